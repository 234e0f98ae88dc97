/*
 * Checks a channel's answers by writing its private state through CChannelTestAccess and reading
 * the result back through the public getters, so source types, formats and record flags need no
 * device or connection. The thread tests instead post messages to the channel's own running thread
 * and poll for their effect, since a post returns before the message is handled. The zoom tests
 * drive the window purely through public calls and compare all four of its values. Objects on a
 * test's stack that are lent to the channel code, such as a session or the links, are taken back
 * before the test ends.
 */
#include "channel/Channel.h"

#include "channel/ChannelLinks.h"
#include "channel/ChannelTestAccess.h"
#include "core/Messages.h"
#include "platform/Clock.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using A = CChannelTestAccess;

namespace {

using Zoom = std::array<BYTE, 4>;

// Returns the window as left, top, width and height in percent of the picture, in one array so a
// single comparison covers all four.
Zoom ZoomOf(const CChannel& channel)
{
    Zoom z{};
    channel.GetZoomWindow(z.data());
    return z;
}

// Waits (generously) until `done` holds; false when it never does.
template <typename Pred>
bool WaitFor(Pred done)
{
    // 2000 rounds of 5 ms give about ten seconds, yet a condition that already holds returns
    // without sleeping.
    for (int i = 0; i < 2000; ++i) {
        if (done())
            return true;
        Sleep(5);
    }
    // One last look, because the condition may have come true during the final sleep.
    return done();
}

} // namespace

TEST(Channel, NewChannelHasNoSourceWholePictureAndFallbackFormat)
{
    CChannel channel(5);
    EXPECT_TRUE(channel.HasThread());
    EXPECT_EQ(channel.GetChannelIndex(), 5);
    EXPECT_EQ(channel.GetSourceType(), SOURCE_NONE);
    EXPECT_EQ(channel.HasSource(), 0);
    EXPECT_EQ(channel.GetCaptureDevice(), -1);
    EXPECT_EQ(channel.GetAudioCaptureDevice(), -1);
    EXPECT_EQ(ZoomOf(channel), (Zoom{0, 0, 100, 100}));
    EXPECT_EQ(channel.GetLastPaneStatus(), 38);
    EXPECT_EQ(channel.GetVideoWidth(), 320);
    EXPECT_EQ(channel.GetVideoHeight(), 240);
    EXPECT_EQ(channel.GetAudioSampleRate(), 22050);
    EXPECT_EQ(channel.GetCodecSession(), nullptr);
    EXPECT_EQ(channel.GetStatus(), 0);

    // Without a source, RenderFrame returns 0 and must leave the caller's size as it was, so the
    // values are ones the fallback format would not produce.
    int32_t width = 704, height = 576;
    BYTE surface[16] = {};
    EXPECT_EQ(channel.RenderFrame(surface, 1, &width, &height, 16), 0);
    EXPECT_EQ(width, 704);
    EXPECT_EQ(height, 576);
}

TEST(Channel, ThreadIgnoresUnknownMessagesAndCountsCameraCommandsDown)
{
    CChannel channel(0);
    channel.SetPendingCameraCommands(2);
    // Messages posted from one thread are taken in order, so the count reaching 1 also shows that
    // the thread got past this unknown message.
    ASSERT_TRUE(PostThreadMessage(channel.GetThreadId(), 1849, 0, 0));
    ASSERT_TRUE(PostThreadMessage(channel.GetThreadId(), UM_CAMERA_COMMAND, 1, 0));
    EXPECT_TRUE(WaitFor([&] { return channel.GetPendingCameraCommands() == 1; }));

    // With nothing pending the command runs and the count stays at 0.
    channel.SetPendingCameraCommands(0);
    ASSERT_TRUE(PostThreadMessage(channel.GetThreadId(), UM_CAMERA_COMMAND, 0, 0));
    // The first command may run before or after this store. Either it finds 0 and the second
    // command takes 1 down to 0, or it takes the 1 itself and the second finds 0; both orders end
    // at 0.
    channel.SetPendingCameraCommands(1);
    ASSERT_TRUE(PostThreadMessage(channel.GetThreadId(), UM_CAMERA_COMMAND, 0, 0));
    EXPECT_TRUE(WaitFor([&] { return channel.GetPendingCameraCommands() == 0; }));
    // Leaves time for a second command still queued when the count reached 0; a decrement below
    // zero would show in the next check.
    Sleep(20);
    EXPECT_EQ(channel.GetPendingCameraCommands(), 0);
}

TEST(Channel, QuitEndsTheThreadLaterPostsStayUnhandledAndDeleteCompletes)
{
    auto* channel = new CChannel(3);
    const DWORD id = channel->GetThreadId();
    channel->PostQuit();
    channel->SetPendingCameraCommands(2);
    // The result is ignored because the thread may or may not have ended by now. If the command
    // were handled after the quit, the count of 2 would drop to 1.
    PostThreadMessage(id, UM_CAMERA_COMMAND, 0, 0);
    // A post to an ended thread fails: the thread is gone once posts stop being taken.
    EXPECT_TRUE(WaitFor([&] { return !PostThreadMessage(id, 1849, 0, 0); }));
    EXPECT_EQ(channel->GetPendingCameraCommands(), 2);
    delete channel;
}

TEST(Channel, SourceTypeAnswers)
{
    struct Case
    {
        int32_t type;
        int hasSource, local, network;
    };
    const Case cases[] = {
        {SOURCE_NONE, 0, 0, 0},           {SOURCE_LOCAL_DEVICE, 1, 1, 0}, {SOURCE_REMOTE_STATION, 1, 0, 1},
        {SOURCE_HTTP_H264, 1, 0, 1},      {SOURCE_HTTP_JPEG, 1, 0, 1},
    };
    CChannel channel(0);
    TMEDIA_SESSION encoder{};
    A::SetEncoderSession(channel, &encoder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        A::SetSourceType(channel, c.type);
        EXPECT_EQ(channel.HasSource(), c.hasSource);
        EXPECT_EQ(channel.IsLocalDevice(), c.local);
        EXPECT_EQ(channel.IsNetworkSource(), c.network);
        EXPECT_EQ(channel.GetCodecSession(), c.local ? &encoder : nullptr);
    }
    // The encoder is declared after the channel and so is destroyed first; without this the
    // channel's destructor would run holding a pointer to a dead object.
    A::SetEncoderSession(channel, nullptr);
}

TEST(Channel, VideoSizeAnswersFallBackOutsideTheirRange)
{
    struct Case
    {
        int32_t type;
        WORD width, height;
        int32_t wantWidth, wantHeight;
    };
    // The limits themselves are refused: 100x80 and 1800x1500 fall back to 320x240, while 101x81
    // and 1799x1499 pass. A channel without a source answers from the decoder record.
    const Case cases[] = {
        {SOURCE_LOCAL_DEVICE, 352, 288, 352, 288}, {SOURCE_LOCAL_DEVICE, 100, 80, 320, 240},
        {SOURCE_LOCAL_DEVICE, 101, 81, 101, 81},   {SOURCE_HTTP_H264, 1799, 1499, 1799, 1499},
        {SOURCE_HTTP_JPEG, 1800, 1500, 320, 240},  {SOURCE_NONE, 640, 480, 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.width << "x" << c.height);
        CChannel channel(1);
        A::SetSourceType(channel, c.type);
        // The other record holds a size that must not be chosen.
        TENCODER_SETTINGS& enc = A::EncoderSettings(channel);
        // 999 is within the accepted range for both width and height, so reading the wrong record
        // would return 999 instead of being hidden by the fallback.
        TDECODER_SETTINGS& dec = A::DecoderSettings(channel);
        (c.type == SOURCE_LOCAL_DEVICE ? enc.width : dec.width) = c.width;
        (c.type == SOURCE_LOCAL_DEVICE ? enc.height : dec.height) = c.height;
        (c.type == SOURCE_LOCAL_DEVICE ? dec.width : enc.width) = 999;
        (c.type == SOURCE_LOCAL_DEVICE ? dec.height : enc.height) = 999;
        EXPECT_EQ(channel.GetVideoWidth(), c.wantWidth);
        EXPECT_EQ(channel.GetVideoHeight(), c.wantHeight);
    }
}

TEST(Channel, AudioFormatAnswers)
{
    struct Case
    {
        int32_t type;
        BYTE transcode;
        WORD rate, channels;
        int32_t wantRate, wantChannels;
    };
    // Here the limits are accepted: 4000 and 44100 pass, while 3999 and 44101 give 22050. A rate
    // that falls back leaves the channel count alone.
    const Case cases[] = {
        {SOURCE_LOCAL_DEVICE, 4, 8000, 2, 8000, 2},   // a local device ignores the transcoder
        {SOURCE_HTTP_H264, 4, 8000, 2, 22050, 1},     // transcoded audio is 22,050 Hz mono
        {SOURCE_HTTP_H264, 0, 44100, 2, 44100, 2},
        {SOURCE_HTTP_H264, 0, 44101, 0, 22050, 0},    // the channel count has no range check
        {SOURCE_REMOTE_STATION, 0, 4000, 1, 4000, 1},
        {SOURCE_REMOTE_STATION, 0, 3999, 1, 22050, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << int(c.transcode) << " " << c.rate);
        CChannel channel(2);
        A::SetSourceType(channel, c.type);
        A::SetAudioTranscodeTarget(channel, c.transcode);
        TENCODER_SETTINGS& enc = A::EncoderSettings(channel);
        TDECODER_SETTINGS& dec = A::DecoderSettings(channel);
        if (c.type == SOURCE_LOCAL_DEVICE) {
            enc.sampleRate = c.rate;
            enc.channels = c.channels;
        } else {
            dec.sampleRate = c.rate;
            dec.channels = c.channels;
        }
        EXPECT_EQ(channel.GetAudioSampleRate(), c.wantRate);
        EXPECT_EQ(channel.GetAudioChannels(), c.wantChannels);
    }
}

namespace {

// Stands in for the station's side of the links: it answers the brand question from the key alone
// and records each upload request for the test to compare.
class FakeLinks : public IChannelLinks
{
public:
    // Brand 0 is the station's own brand.
    bool IsCameraBrand(WORD modelKey, const char* brandName) override
    {
        // The key's high byte is the brand and its low byte the model, so 0x0104 has model 4 but
        // brand 1 and is refused.
        return (modelKey >> 8) == 0 && std::string(brandName) == "KORVEX";
    }
    void NotifyFtpUploader(int channelIndex) override { uploads.push_back(channelIndex); }
    std::vector<int> uploads;
};

} // namespace

TEST(Channel, CameraModelAnswersAndLinks)
{
    CChannel channel(7);
    A::Connection(channel).ipcammodel = 0x0004;
    EXPECT_EQ(channel.IsKorvexModel4(), 0); // no camera table linked yet
    channel.RequestFtpUpload();              // and nobody to tell

    FakeLinks links;
    SetChannelLinks(&links);
    struct Case
    {
        int32_t type;
        WORD key;
        int korvex4;
        int32_t modelId;
    };
    // The model id is the whole key, given only for the HTTP sources and -1 for the others,
    // whereas the model 4 check ignores the source type. 0xFF04 must come back as a positive
    // 65284, not sign-extended.
    const Case cases[] = {
        {SOURCE_HTTP_H264, 0x0004, 1, 4},         {SOURCE_HTTP_JPEG, 0x0003, 0, 3},
        {SOURCE_HTTP_JPEG, 0x0104, 0, 0x0104},    {SOURCE_HTTP_H264, 0xFF04, 0, 0xFF04},
        {SOURCE_LOCAL_DEVICE, 0x0004, 1, -1},     {SOURCE_REMOTE_STATION, 0x0004, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.key);
        A::SetSourceType(channel, c.type);
        A::Connection(channel).ipcammodel = c.key;
        EXPECT_EQ(channel.IsKorvexModel4(), c.korvex4);
        EXPECT_EQ(channel.GetCameraModelId(), c.modelId);
    }
    channel.RequestFtpUpload();
    // The links object lives on this stack, so the pointer must be cleared before the test
    // returns, or a later channel could call into it.
    SetChannelLinks(nullptr);
    // A single entry shows that the request made before linking was dropped rather than kept for
    // later.
    EXPECT_EQ(links.uploads, std::vector<int>{7});
}

TEST(Channel, StatusNeedsAnOpenFileThenAlarmBeatsScheduleBeatsManual)
{
    struct Case
    {
        int fileOpen, manual, scheduled, alarm;
        BYTE status;
    };
    // With all flags set but no file open the status is 0. With a file open, manual plus alarm
    // gives 3, manual plus schedule gives 2, and manual alone gives 1.
    const Case cases[] = {
        {0, 1, 1, 1, 0}, {1, 1, 0, 1, 3}, {1, 1, 1, 0, 2}, {1, 1, 0, 0, 1}, {1, 0, 0, 0, 0},
    };
    CChannel channel(0);
    for (const Case& c : cases) {
        A::SetRecordFlags(channel, c.fileOpen, c.manual, c.scheduled, c.alarm);
        EXPECT_EQ(channel.GetStatus(), c.status) << c.fileOpen << c.manual << c.scheduled << c.alarm;
    }
}

TEST(Channel, FrameCountKeepsItsLowByteAndRestarts)
{
    CChannel channel(0);
    A::AddFrames(channel, 300);
    channel.TakeFrameCount();
    // 300 is 256 + 44, so the reported rate is 44.
    EXPECT_EQ(channel.GetFrameRate(), 300 & 0xFF);
    channel.TakeFrameCount();
    EXPECT_EQ(channel.GetFrameRate(), 0);
}

TEST(ChannelZoom, ZoomInStepsToTheSmallestWindowAndStops)
{
    CChannel channel(0);
    channel.ZoomIn(2);
    // The size shrinks by the step and each offset moves by half of it: 100 - 2 = 98 and 0 + 1 =
    // 1.
    EXPECT_EQ(ZoomOf(channel), (Zoom{1, 1, 98, 98}));
    // Starts at 1 because one step is already taken; 49 steps in all leave 100 - 98 = 2 at offset
    // 49.
    for (int i = 1; i < 49; ++i)
        channel.ZoomIn(2);
    EXPECT_EQ(ZoomOf(channel), (Zoom{49, 49, 2, 2}));
    channel.ZoomIn(2);
    // A step larger than the remaining size must not wrap the byte values.
    channel.ZoomIn(30);
    EXPECT_EQ(ZoomOf(channel), (Zoom{49, 49, 2, 2}));
}

TEST(ChannelZoom, ZoomOutGrowsAndStaysInsideThePicture)
{
    CChannel channel(0);
    for (int i = 0; i < 49; ++i)
        channel.ZoomIn(2);
    channel.ZoomOut(2);
    EXPECT_EQ(ZoomOf(channel), (Zoom{48, 48, 4, 4}));

    channel.ResetZoom();
    channel.ZoomIn(1);
    // Half of a step of 1 rounds down to 0, so the offsets stay put and only the size changes.
    EXPECT_EQ(ZoomOf(channel), (Zoom{0, 0, 99, 99}));
    // 99 + 2 would be 101, so the size is held at 100 and the offsets at 0.
    channel.ZoomOut(2);
    EXPECT_EQ(ZoomOf(channel), (Zoom{0, 0, 100, 100}));

    // A window at the right edge grows back toward the left.
    channel.ZoomIn(50);
    // The high word is the horizontal position and the low word the vertical, both biased by 1000
    // so that negative drags fit. A drag of 100 at size 50 moves the window by 50; 25 + 50 = 75 is
    // held at 100 - 50 = 50.
    channel.PanZoom(1, (1000 + 100) << 16 | (1000 + 100));
    EXPECT_EQ(ZoomOf(channel), (Zoom{50, 50, 50, 50}));
    // Half the step would put the offset at 45, but 45 + 60 passes 100, so it becomes 40.
    channel.ZoomOut(10);
    EXPECT_EQ(ZoomOf(channel), (Zoom{40, 40, 60, 60}));
}

TEST(ChannelZoom, PanMovesFromTheDragStartAndClampsToTheEdges)
{
    CChannel channel(0);
    channel.ZoomIn(50);
    ASSERT_EQ(ZoomOf(channel), (Zoom{25, 25, 50, 50}));
    // Movement is scaled by the window size: 50 at size 50 moves 25, from 25 to 50.
    channel.PanZoom(1, (1000 + 50) << 16 | 1000);
    EXPECT_EQ(ZoomOf(channel), (Zoom{50, 25, 50, 50}));
    channel.PanZoom(0, (1000 + 80) << 16 | 1000); // 25 + 40 = 65 passes the edge
    EXPECT_EQ(ZoomOf(channel), (Zoom{50, 25, 50, 50}));
    // -300 scales to -150 and stops at the left edge, while -10 scales to -5 and gives 25 - 5 =
    // 20.
    channel.PanZoom(1, (1000 - 300) << 16 | (1000 - 10));
    EXPECT_EQ(ZoomOf(channel), (Zoom{0, 20, 50, 50}));

    channel.ResetZoom();
    // A window of the whole picture has no room to move, so offset 0 is the only one allowed in
    // either direction.
    channel.PanZoom(1, (1000 + 40) << 16 | (1000 - 40));
    EXPECT_EQ(ZoomOf(channel), (Zoom{0, 0, 100, 100}));
}
