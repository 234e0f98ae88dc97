#include "MediaTestSupport.h"

#include "channel/media/MediaTypes.h"
#include "channel/media/RecordingProbe.h"

#include <atomic>
#include <chrono>
#include <future>
#include <utility>

// FFmpeg answers: an encoder missing from this machine, one that refuses the picture size, a
// container's writer that refuses a codec; a size not known yet is judged at 352 x 288.
TEST_F(MediaTest, RecordingWorksOnlyWhereTheEncodersOpenAndTheContainerTakesThem)
{
    const struct
    {
        const char* name;
        BYTE video, audio;
        int width, height;
        bool works;
    } cases[] = {
        {"a.avi", 3, 1, 640, 480, false},   // H.261 knows 176 x 144 and 352 x 288 only
        {"a.avi", 3, 1, 352, 288, true},
        {"a.avi", 3, 0, 0, 0, true},        // size not known
        {"a.avi", 13, 1, 640, 480, false},  // no WMV 9 encoder
        {"a.asf", 13, 5, 0, 0, false},
        {"a.wmv", 12, 5, 1920, 1080, true},
        {"a.swf", 1, 1, 640, 480, false},   // FFmpeg's SWF writer takes no H.264
        {"a.swf", 7, 1, 640, 480, true},
        {"a.avi", 1, 0, 641, 480, false},   // x264 takes even sides only
        {"a.mp4", 1, 4, 1920, 1080, true},
        {"a.mp4", 0, 4, 0, 0, true},        // sound alone
        {"a.mp4", 0, 6, 0, 0, false},       // FFmpeg's MP4 writer takes no AMR-NB
        {"a.avi", 0, 0, 640, 480, false},
        {"a.xyz", 1, 1, 640, 480, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << int(c.video) << "/" << int(c.audio) << " at " << c.width
                                        << "x" << c.height);
        EXPECT_EQ(MediaRecordingWorks(c.name, c.video, c.audio, c.width, c.height), c.works);
    }
}

// The settings dialog asks at every opening, on the window's thread; the channels' sessions hold
// the media lock while they open and close their codecs. A question answered once is answered
// again without waiting for that lock.
TEST_F(MediaTest, ARecordingAnsweredOnceIsAnsweredAgainWithoutTheMediaLock)
{
    ASSERT_TRUE(MediaRecordingWorks("a.avi", 3, 1, 352, 288));
    ASSERT_FALSE(MediaRecordingWorks("a.avi", 3, 1, 640, 480));
    g_MediaLock.Lock(INFINITE);
    auto again = std::async(std::launch::async, [] {
        return std::make_pair(MediaRecordingWorks("a.avi", 3, 1, 352, 288), MediaRecordingWorks("a.avi", 3, 1, 640, 480));
    });
    const bool answered = again.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    g_MediaLock.Unlock();
    EXPECT_TRUE(answered) << "the second asking waited for the media lock";
    EXPECT_EQ(again.get(), std::make_pair(true, false));
}

// Asked ahead on a worker while a channel holds the media lock: the asker waits its turn without
// taking the lock, gives up when told to stop and keeps no answer then; asked with the lock free,
// its answer is kept for the dialog, which then needs no lock.
TEST_F(MediaTest, AQuestionAskedAheadWaitsForAFreeLockAndKeepsOnlyARealAnswer)
{
    std::atomic<bool> stop{false};
    g_MediaLock.Lock(INFINITE);
    auto ahead = std::async(std::launch::async, [&] { AskMediaRecordingWorksAhead("b.avi", 3, 1, 352, 288, stop); });
    stop.store(true);
    const bool gaveUp = ahead.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(gaveUp) << "the asker did not give up its wait";
    // Not kept: the dialog's asking needs the lock, held still.
    auto asked = std::async(std::launch::async, [] { return MediaRecordingWorks("b.avi", 3, 1, 352, 288); });
    EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "an answer was kept for a question never asked";
    g_MediaLock.Unlock();
    EXPECT_TRUE(asked.get());
    ahead.wait();

    stop.store(false);
    AskMediaRecordingWorksAhead("b.avi", 3, 1, 176, 144, stop);
    g_MediaLock.Lock(INFINITE);
    auto again = std::async(std::launch::async, [] { return MediaRecordingWorks("b.avi", 3, 1, 176, 144); });
    const bool answered = again.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    g_MediaLock.Unlock();
    EXPECT_TRUE(answered) << "the answer asked ahead was not kept";
    EXPECT_TRUE(again.get());
}
