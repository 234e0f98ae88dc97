/*
 * Tests how a channel turns the picture it shows into JPEGs for snapshot files, alarm senders and
 * web viewers. The fixture builds a channel on a temporary folder mapped as drive C, with a clock,
 * folder source and alarm sender it controls, and paints frames straight into a decoder slot
 * instead of decoding video. A test then sends a snapshot message or asks for a JPEG, and checks
 * the files, log records, sender calls or decoded pixels that result. The clock, links, senders
 * and settings are process-wide, so they are installed before the channel is built and put back
 * after it is destroyed.
 */
#include "channel/Channel.h"

#include "channel/AlarmSenders.h"
#include "channel/ChannelEventLog.h"
#include "channel/ChannelLinks.h"
#include "channel/ChannelTestAccess.h"
#include "channel/HungDrive.h"
#include "channel/media/MediaTypes.h"
#include "core/JpegCodec.h"
#include "core/Messages.h"
#include "core/ScopedLock.h"
#include "core/SettingsRecords.h"
#include "platform/Clock.h"
#include "platform/DriveMap.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using A = CChannelTestAccess;

namespace {

constexpr int kChannel = 2; // channel number 3
constexpr int kWidth = 352;
constexpr int kHeight = 288;
// Wider than kWidth on purpose: each luma row ends in 32 bytes of padding, so code that steps by
// width instead of stride would give a skewed picture.
constexpr int kStride = 384;
constexpr time_t kMoment = 1714979289; // 2024-05-06 07:08:09 (the clock's local time is UTC)

// Time stands still until a test moves it. The fields are atomic because the channel's thread and
// viewer threads may read them while a test runs.
class CTestClock : public IClock
{
public:
    DWORD TickCount() override { return tick.load(); }
    time_t Now() override { return now.load(); }
    void LocalTime(SYSTEMTIME* out) override
    {
        const time_t t = now.load();
        tm parts{};
        // tm counts years from 1900 and months from 0, so 2024-05 arrives as 124 and 4 and needs
        // the two offsets below.
        gmtime_r(&t, &parts);
        *out = SYSTEMTIME{WORD(parts.tm_year + 1900), WORD(parts.tm_mon + 1), WORD(parts.tm_wday), WORD(parts.tm_mday),
                          WORD(parts.tm_hour), WORD(parts.tm_min), WORD(parts.tm_sec), 0};
    }
    void Sleep(DWORD) override {}
    std::atomic<DWORD> tick{5000};
    // The channel is built a minute before kMoment; SetUp then moves on to kMoment, which leaves
    // that second unused for a test's first snapshot.
    std::atomic<time_t> now{kMoment - 60};
};

class CFolderLinks : public IChannelLinks
{
public:
    bool IsCameraBrand(WORD, const char*) override { return false; }
    void NotifyFtpUploader(int) override {}
    std::string GetRecordFolder() override { return folder; }
    std::string folder = "C:\\Rec";
};

// Keeps what the channel hands to the alarm senders. The three vectors grow together, so one index
// means one picture across them, unless a test clears just one of them.
class CPictureRecorder : public IAlarmSenders
{
public:
    void NotifyAlarmSenders(int) override {}
    void PostRunProgram(int) override {}
    void StoreAlarmPicture(int channelIndex, const BYTE* jpeg, int32_t length, const char* name) override
    {
        channels.push_back(channelIndex);
        names.push_back(name);
        // Copies the bytes, so a test can decode the picture after the call has returned.
        pictures.emplace_back(jpeg, jpeg + length);
    }
    std::vector<int> channels;
    std::vector<std::string> names;
    std::vector<std::vector<BYTE>> pictures;
};

struct Decoded
{
    int width = 0;
    int height = 0;
    std::vector<BYTE> yuv;
    // The luma plane comes first and has no row padding, so the step is the decoded width: in a
    // 352-wide picture, (20, 20) is byte 20 * 352 + 20 = 7060.
    int Luma(int x, int y) const { return yuv[size_t(y) * width + x]; }
};

Decoded Decode(const BYTE* jpeg, size_t length)
{
    Decoded d;
    // Room for two bytes a pixel, 202,752 in all, where 4:2:0 needs one and a half (152,064). This
    // fits pictures of the fixture's own size; tests with larger ones bring their own buffer.
    d.yuv.resize(size_t(kWidth) * kHeight * 2);
    EXPECT_EQ(JpegDecompressToYuv420(d.yuv.data(), d.yuv.size(), jpeg, length, &d.width, &d.height), 0);
    return d;
}

Decoded DecodeFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Decode(bytes.data(), bytes.size());
}

// A network channel whose decoder has shown one picture: dark left half, bright right half.
class ChannelSnapshots : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char folder[] = "/tmp/hw-snapshots-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        fs::create_directories(root / "Rec");
        // Maps drive C to the temporary folder, so C:\Rec\Snapshot in a log text is
        // root/Rec/Snapshot on disk. The map is reloaded to pick up the variable.
        setenv("HALCYONWATCH_DRIVES", ("C=" + root.string()).c_str(), 1);
        ReloadDriveMap();
        SetClock(&clock);
        SetChannelLinks(&links);
        SetAlarmSenders(&recorder);
        savedSystem = g_SystemConfig;
        savedMotion = g_MotionConfig[kChannel];
        g_SystemConfig.nSnapQulity = 7;
        // Alarm pictures go to the senders but not to a file unless a test sets this to 1.
        g_MotionConfig[kChannel].snpSave = 0;

        channel = std::make_unique<CChannel>(kChannel);
        A::SetSourceType(*channel, SOURCE_HTTP_H264);
        A::SetDecoderSession(*channel, &session);
        // The size is the padded luma, 384 * 288 = 110,592 bytes, plus two quarter-size chroma
        // planes without padding, 352 * 288 / 2 = 50,688.
        A::AllocSlots(*channel, kWidth, kHeight, kStride * kHeight + kWidth * kHeight / 2, kStride);
        FillPicture(60, 200);
        clock.now = kMoment;
    }
    void TearDown() override
    {
        // The session is a member of the fixture, not the channel's own, so it is detached before
        // the channel is destroyed. The channel in turn goes before the clock, links and senders
        // it was given.
        A::SetDecoderSession(*channel, nullptr);
        A::SetSourceType(*channel, SOURCE_NONE);
        channel.reset();
        SetAlarmSenders(nullptr);
        SetChannelLinks(nullptr);
        SetClock(nullptr);
        g_SystemConfig = savedSystem;
        g_MotionConfig[kChannel] = savedMotion;
        unsetenv("HALCYONWATCH_DRIVES");
        ReloadDriveMap();
        fs::remove_all(root);
    }

    // A new picture shown: dark or bright halves.
    void FillPicture(BYTE left, BYTE right)
    {
        {
            CScopedLock guard(A::SlotGuard(*channel));
            // Every picture reuses slot 1, so a cache that compared slot numbers alone would miss
            // the change.
            TFRAME_SLOT& slot = A::Slot(*channel, 1);
            for (int row = 0; row < kHeight; ++row) {
                memset(slot.buffer + row * kStride, left, kWidth / 2);
                // Fills the right half and the padding in one go: 384 - 176 = 208 bytes, of which
                // 176 are visible.
                memset(slot.buffer + row * kStride + kWidth / 2, right, kStride - kWidth / 2);
            }
            // 128 is neutral chroma, which leaves a grey picture whose luma alone carries the test
            // value.
            memset(slot.buffer + kStride * kHeight, 128, kWidth * kHeight / 2);
        }
        A::SetLastShownSlot(*channel, 1);
    }
    // Kept apart from SetUp, which has already filled a slot, so that a test can also look at a
    // channel that has shown nothing yet.
    void ShowFirstPicture() { A::SetVideoPresent(*channel, 1); }
    // A snapshot message handled, and its file written.
    void Take(UINT message)
    {
        A::Dispatch(*channel, message);
        // Files are written apart from the handling of the message, so files and log records are
        // checked after this wait; without it a test would race with the write.
        A::SettleRecording(*channel);
    }

    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        if (fs::exists(root / "Rec" / "Snapshot"))
            for (const auto& entry : fs::directory_iterator(root / "Rec" / "Snapshot"))
                names.push_back(entry.path().filename().string());
        // A directory is listed in no set order. The names carry fixed-width times, so sorting
        // puts one channel's files in time order.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root;
    CTestClock clock;
    CFolderLinks links;
    CPictureRecorder recorder;
    TMEDIA_SESSION session{};
    TSYSTEM_CONFIG savedSystem{};
    TMOTION_CONFIG savedMotion{};
    std::unique_ptr<CChannel> channel;
};

} // namespace

TEST_F(ChannelSnapshots, ManualSnapshotIsSavedUnderTheRecordingFolderOncePerSecond)
{
    CTestEventLog log;
    ShowFirstPicture();
    // Goes through the thread's real message queue, unlike Take, which dispatches directly.
    // Handling is therefore asynchronous, and the loop below waits up to 1000 * 10 ms = 10 s for
    // the log record.
    ASSERT_TRUE(PostThreadMessage(channel->GetThreadId(), UM_TAKE_SNAPSHOT, 0, 0));
    for (int i = 0; i < 1000 && log.Records().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0].type, EVENTLOG_SYSTEM);
    // The record's channel field is 0, not kChannel; the camera shows up in the file name alone,
    // as CH03 for index 2.
    EXPECT_EQ(log.Records()[0].channel, 0);
    EXPECT_EQ(log.Records()[0].text, "Snapshot saved: C:\\Rec\\Snapshot\\CH03_20240506_070809.jpg");
    ASSERT_EQ(Files(), std::vector<std::string>{"CH03_20240506_070809.jpg"});
    const Decoded picture = DecodeFile(root / "Rec" / "Snapshot" / "CH03_20240506_070809.jpg");
    EXPECT_EQ(picture.width, kWidth);
    EXPECT_EQ(picture.height, kHeight);
    // JPEG is lossy, hence the tolerance of 6. Both sample points lie well away from the edge at
    // column 176, where compression smears the two halves.
    EXPECT_NEAR(picture.Luma(20, 20), 60, 6);
    EXPECT_NEAR(picture.Luma(kWidth - 20, kHeight - 20), 200, 6);

    // The same second again: nothing saved, nothing logged.
    Take(UM_TAKE_SNAPSHOT);
    EXPECT_EQ(log.Records().size(), 1u);
    clock.now = kMoment + 1;
    Take(UM_TAKE_SNAPSHOT);
    EXPECT_EQ(Files(), (std::vector<std::string>{"CH03_20240506_070809.jpg", "CH03_20240506_070810.jpg"}));
    EXPECT_EQ(log.Records().size(), 2u);
}

TEST_F(ChannelSnapshots, TimedAndAlarmPicturesShareOnePerSecondAndAlarmFilesNeedSnpSave)
{
    ShowFirstPicture();
    Take(UM_INTERVAL_SNAPSHOT);
    Take(UM_ALARM_SNAPSHOT); // same second: not taken
    EXPECT_EQ(Files(), std::vector<std::string>{"CH03_20240506_070809.jpg"});
    // The shared limit drops the alarm picture altogether: the senders get nothing either, not
    // just the folder.
    EXPECT_TRUE(recorder.names.empty());

    clock.now = kMoment + 1;
    // A new second with snpSave still 0: the senders get the picture, but no file is written,
    // which is why 070810 is absent from the files below.
    Take(UM_ALARM_SNAPSHOT);
    clock.now = kMoment + 2;
    g_MotionConfig[kChannel].snpSave = 1;
    Take(UM_ALARM_SNAPSHOT);

    EXPECT_EQ(recorder.channels, (std::vector<int>{kChannel, kChannel}));
    EXPECT_EQ(recorder.names, (std::vector<std::string>{"CH03_20240506_070810.jpg", "CH03_20240506_070811.jpg"}));
    const Decoded picture = Decode(recorder.pictures[0].data(), recorder.pictures[0].size());
    EXPECT_EQ(picture.width, kWidth);
    EXPECT_EQ(picture.height, kHeight);
    EXPECT_EQ(Files(), (std::vector<std::string>{"CH03_20240506_070809.jpg", "CH03_20240506_070811.jpg"}));
}

TEST_F(ChannelSnapshots, BeforeTheFirstPictureThereIsNoJpeg)
{
    CTestEventLog log;
    // The filler byte shows whether a failed call touched the caller's buffer: both calls must
    // return 0 and leave it alone.
    std::vector<BYTE> out(16, 0xEE);
    EXPECT_EQ(channel->EncodeCurrentJpeg(&out), 0);
    EXPECT_EQ(channel->GetWebJpeg(out), 0);
    EXPECT_EQ(out[0], 0xEE);
    Take(UM_TAKE_SNAPSHOT);
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0].text, "Snapshot could not be saved: C:\\Rec\\Snapshot\\CH03_20240506_070809.jpg");
    EXPECT_TRUE(Files().empty());
}

TEST_F(ChannelSnapshots, WithoutARecordingFolderNoFileIsWrittenButAlarmPicturesStillGo)
{
    CTestEventLog log;
    ShowFirstPicture();
    links.folder.clear();
    g_MotionConfig[kChannel].snpSave = 1;
    Take(UM_TAKE_SNAPSHOT);
    // Same second as the failed manual snapshot, which must not use up the alarm's turn. The
    // alarm's own file cannot be written either, yet the log stays at one record.
    Take(UM_ALARM_SNAPSHOT);
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0].text, "Snapshot could not be saved: \\Snapshot\\CH03_20240506_070809.jpg");
    EXPECT_EQ(recorder.names, std::vector<std::string>{"CH03_20240506_070809.jpg"});
    // With an empty folder the path becomes \Snapshot\..., so a careless write could land at the
    // root of the mapped drive.
    EXPECT_FALSE(fs::exists(root / "Snapshot"));
    EXPECT_TRUE(Files().empty());
}

// The cache holds the last picture encoded: asked again for that picture it answers from the cache
// however long ago it was made (across the tick's wrap too), and a newer picture is encoded anew
// however soon it comes.
TEST_F(ChannelSnapshots, TheCacheServesOnlyThePictureItWasMadeOf)
{
    ShowFirstPicture();
    std::vector<BYTE> out;
    // 256 ms before the 32-bit tick wraps. The next reading, 0x100, is numerically smaller
    // although just 512 ms have passed.
    clock.tick = 0xFFFFFF00;
    const int32_t first = channel->EncodeCurrentJpeg(&out);
    ASSERT_GT(first, 0);
    const std::vector<BYTE> firstJpeg = out;
    clock.tick = 0x100; // past the wrap, the same picture: the cached bytes
    EXPECT_EQ(channel->EncodeCurrentJpeg(&out), first);
    EXPECT_EQ(out, firstJpeg);
    FillPicture(30, 30);
    clock.tick = 0x100 + 10; // a picture 10 ms newer: encoded
    const int32_t second = channel->EncodeCurrentJpeg(&out);
    ASSERT_GT(second, 0);
    EXPECT_NEAR(Decode(out.data(), size_t(second)).Luma(20, 20), 30, 6);

    // The web takes the cache of the newest picture as it is, without a refresh asked for.
    out.clear();
    // A minute later but with no new picture: age alone must not cause a new encoding or leave a
    // refresh pending.
    clock.tick = 0x100 + 60000;
    EXPECT_EQ(channel->GetWebJpeg(out), second);
    EXPECT_EQ(out.size(), size_t(second));
    EXPECT_EQ(A::RefreshPending(*channel), 0);
}

// A viewer polling /video.jpg at any period gets the picture the channel shows now, never one the
// cache kept while a newer came (polling every 0.05 to 1.5 s, and after long pauses).
TEST_F(ChannelSnapshots, TheWebGetsTheNewestPictureWhateverItsPollingPeriod)
{
    ShowFirstPicture();
    std::vector<BYTE> out;
    int shade = 20;
    for (DWORD period : {50u, 100u, 500u, 900u, 1000u, 1500u, 9000u, 600000u}) {
        SCOPED_TRACE(period);
        // Shades run from 40 to 180 in steps of 20. A picture one step old would be off by 20, far
        // beyond the tolerance of 6, so a stale answer fails.
        shade += 20;
        FillPicture(BYTE(shade), BYTE(shade));
        clock.tick = clock.tick + period;
        const int32_t length = channel->GetWebJpeg(out);
        ASSERT_GT(length, 0);
        EXPECT_NEAR(Decode(out.data(), size_t(length)).Luma(20, 20), shade, 6);
    }
}

// Viewers asking together for a picture newer than the cache: each gets it.
TEST_F(ChannelSnapshots, ViewersAskingTogetherEachGetTheNewestPicture)
{
    ShowFirstPicture();
    std::vector<BYTE> out;
    // Fills the cache with the old picture, whose left half is 60, so a viewer served from it
    // would fall outside 84 to 96.
    ASSERT_GT(channel->GetWebJpeg(out), 0);
    FillPicture(90, 90);
    std::vector<std::future<int>> viewers;
    // The async policy gives each viewer its own thread, so the requests can overlap. A viewer
    // without a JPEG returns -1, which also fails the check.
    for (int i = 0; i < 8; ++i)
        viewers.push_back(std::async(std::launch::async, [&] {
            std::vector<BYTE> mine;
            const int32_t length = channel->GetWebJpeg(mine);
            return length > 0 ? Decode(mine.data(), size_t(length)).Luma(20, 20) : -1;
        }));
    for (auto& v : viewers)
        EXPECT_NEAR(v.get(), 90, 6);
}

// A channel no pane shows decodes every picture all the same: the web gets each picture it has,
// on the first request and on every one after.
TEST_F(ChannelSnapshots, TheWebGetsTheCurrentPictureOfAChannelTheGridDoesNotShow)
{
    ShowFirstPicture();
    std::vector<BYTE> out;
    for (int picture = 0; picture < 5; ++picture) {
        SCOPED_TRACE(picture);
        // Runs from 40 to 200, which stays within a byte, with steps too large for an earlier
        // picture to pass as the current one.
        const BYTE shade = BYTE(40 + 40 * picture);
        FillPicture(shade, shade);
        clock.tick = clock.tick + 1500; // a viewer asking now and then
        const int32_t length = channel->GetWebJpeg(out);
        ASSERT_GT(length, 0);
        EXPECT_NEAR(Decode(out.data(), size_t(length)).Luma(kWidth - 20, kHeight - 20), shade, 6);
    }
}

TEST_F(ChannelSnapshots, CamerasOfEverySizeGiveAPicture)
{
    // The encoder takes pictures narrower than 1700 pixels: wider ones are halved until they fit.
    const struct
    {
        int width, height, outWidth, outHeight;
    } sizes[] = {{1698, 960, 1698, 960}, {1700, 956, 850, 478}, {1920, 1080, 960, 540}, {3840, 2160, 960, 540}};
    ShowFirstPicture();
    for (const auto& size : sizes) {
        const int chroma = size.width / 2 * (size.height / 2);
        // Allocates the slots anew for each size, here without row padding, so the slot is looked
        // up again afterwards. The tick does not move in this test, so the new size has to be
        // noticed from the picture itself.
        A::AllocSlots(*channel, size.width, size.height, size.width * size.height + 2 * chroma, size.width);
        {
            CScopedLock guard(A::SlotGuard(*channel));
            TFRAME_SLOT& slot = A::Slot(*channel, 1);
            for (int row = 0; row < size.height; ++row) {
                memset(slot.buffer + size_t(row) * size.width, 50, size_t(size.width / 2));
                memset(slot.buffer + size_t(row) * size.width + size.width / 2, 210, size_t(size.width - size.width / 2));
            }
            memset(slot.buffer + size_t(size.width) * size.height, 128, size_t(2 * chroma));
        }
        A::SetLastShownSlot(*channel, 1);
        std::vector<BYTE> out;
        const int32_t length = channel->EncodeCurrentJpeg(&out);
        ASSERT_GT(length, 0) << size.width;
        std::vector<BYTE> yuv(size_t(size.outWidth) * size.outHeight * 2);
        int width = 0, height = 0;
        ASSERT_EQ(JpegDecompressToYuv420(yuv.data(), yuv.size(), out.data(), size_t(length), &width, &height), 0);
        EXPECT_EQ(width, size.outWidth);
        EXPECT_EQ(height, size.outHeight);
        EXPECT_NEAR(yuv[size_t(height / 2) * width + 10], 50, 6) << size.width;
        EXPECT_NEAR(yuv[size_t(height / 2) * width + width - 10], 210, 6) << size.width;
    }
}

// A 5 MP and a 4K camera of fine detail at the best quality: their JPEGs are far longer than a
// fixed 200,000- or 256,000-byte buffer holds. The web, snapshots and alarm pictures get them
// whole, as long as they come.
TEST_F(ChannelSnapshots, PicturesOfEveryDetailGiveTheirWholeJpeg)
{
    g_SystemConfig.nSnapQulity = 11; // 100
    g_MotionConfig[kChannel].snpSave = 1;
    const struct
    {
        int width, height, outWidth, outHeight;
    } sizes[] = {{2592, 1944, 1296, 972}, {3840, 2160, 960, 540}};
    ShowFirstPicture();
    // Noise hardly compresses, which makes the JPEG long; the fixed seed gives the same bytes on
    // every run.
    std::mt19937 random(11);
    const auto sideOf = [](const std::vector<BYTE>& jpeg) {
        // 1300 rows are more than the tallest result expected here, 972.
        std::vector<BYTE> yuv(size_t(JPEG_MAX_WIDTH) * 1300 * 2);
        int width = 0, height = 0;
        EXPECT_EQ(JpegDecompressToYuv420(yuv.data(), yuv.size(), jpeg.data(), jpeg.size(), &width, &height), 0);
        return std::pair{width, height};
    };
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.width);
        const int chroma = size.width / 2 * (size.height / 2);
        const int bytes = size.width * size.height + 2 * chroma;
        A::AllocSlots(*channel, size.width, size.height, bytes, size.width);
        {
            CScopedLock guard(A::SlotGuard(*channel));
            TFRAME_SLOT& slot = A::Slot(*channel, 1);
            for (int i = 0; i < bytes; ++i)
                slot.buffer[i] = BYTE(random());
        }
        A::SetLastShownSlot(*channel, 1);
        std::vector<BYTE> out;
        const int32_t length = channel->GetWebJpeg(out);
        ASSERT_GT(length, 256000) << "the picture's detail makes a long JPEG";
        ASSERT_EQ(out.size(), size_t(length));
        EXPECT_EQ(sideOf(out), std::pair(size.outWidth, size.outHeight));

        // Makes index 0 the picture of this size and not of the one before.
        recorder.pictures.clear();
        Take(UM_ALARM_SNAPSHOT);
        ASSERT_EQ(recorder.pictures.size(), 1u);
        EXPECT_EQ(sideOf({recorder.pictures[0].begin(), recorder.pictures[0].end()}),
                  std::pair(size.outWidth, size.outHeight));
        // Moves to a fresh second; otherwise the next alarm picture would be dropped by the
        // one-per-second limit and the second file would be missing.
        clock.now = clock.now + 1;
    }
    A::SettleRecording(*channel);
    ASSERT_EQ(Files().size(), 2u);
    for (const std::string& name : Files())
        EXPECT_GT(fs::file_size(root / "Rec" / "Snapshot" / name), 256000u) << name;
}

TEST_F(ChannelSnapshots, SnapshotFilesAndFoldersAreTheUsersOwn)
{
    ShowFirstPicture();
    Take(UM_TAKE_SNAPSHOT);
    ASSERT_EQ(Files().size(), 1u);
    // Keeps just the permission bits for owner, group and others, so the folder must be exactly
    // 0700 and the file 0600.
    const auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    EXPECT_EQ(mode(root / "Rec" / "Snapshot"), fs::perms::owner_all);
    EXPECT_EQ(mode(root / "Rec" / "Snapshot" / Files()[0]), fs::perms::owner_read | fs::perms::owner_write);
}

// Manual, timed and alarm snapshots while the drive hangs: the channel hands the pictures on and
// goes on at once; once the drive answers, each file is written and the manual one logged.
TEST_F(ChannelSnapshots, AHungDriveHoldsUpNoSnapshotAndEveryFileFollowsWhenItAnswers)
{
    // The test is picked by its full name, so renaming the one below means changing this string
    // too.
    EXPECT_EQ(RunOnHungDrive("ChannelSnapshots.DISABLED_SnapshotsWhileTheDriveHangs", root / "hung", "/Rec/Snapshot/"),
              0);
}

// The DISABLED_ prefix keeps it out of ordinary runs, where the marker variable it needs is not
// set.
TEST_F(ChannelSnapshots, DISABLED_SnapshotsWhileTheDriveHangs)
{
    const char* marker = std::getenv(kHungDriveMarker);
    ASSERT_NE(marker, nullptr);
    CTestEventLog log;
    ShowFirstPicture();
    g_MotionConfig[kChannel].snpSave = 1;
    // The drive hangs for as long as this file exists: creating it starts the hang and removing it
    // further down ends it.
    std::ofstream(marker).close();
    std::future<void> running;
    const bool returned = ReturnsWhileTheDriveHangs([&] {
        A::Dispatch(*channel, UM_TAKE_SNAPSHOT);
        // Each message gets its own second, so the three file names differ and the alarm picture
        // is not dropped for following the timed one.
        clock.now = kMoment + 1;
        A::Dispatch(*channel, UM_INTERVAL_SNAPSHOT);
        clock.now = kMoment + 2;
        A::Dispatch(*channel, UM_ALARM_SNAPSHOT);
    }, &running);
    // Counted before the marker is removed, since the manual snapshot may be logged as soon as the
    // drive answers.
    const size_t loggedWhileHung = log.Records().size();
    fs::remove(marker);
    // Waits before the assertion on purpose: a failed ASSERT leaves the function at once, while
    // the work still running uses these locals by reference.
    running.wait();
    ASSERT_TRUE(returned) << "the channel waited for the drive";
    A::SettleRecording(*channel);

    EXPECT_EQ(loggedWhileHung, 0u) << "nothing is logged as saved before it is";
    EXPECT_EQ(Files(), (std::vector<std::string>{"CH03_20240506_070809.jpg", "CH03_20240506_070810.jpg",
                                                 "CH03_20240506_070811.jpg"}));
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0].text, "Snapshot saved: C:\\Rec\\Snapshot\\CH03_20240506_070809.jpg");
    EXPECT_EQ(recorder.names, std::vector<std::string>{"CH03_20240506_070811.jpg"}) << "the alarm picture went at once";
    EXPECT_EQ(DecodeFile(root / "Rec" / "Snapshot" / "CH03_20240506_070811.jpg").width, kWidth);
}

TEST(SnapshotQuality, SettingsMapToJpegQualities)
{
    // The pairs fit steps of ten up to setting 7, (7 + 1) * 10 = 80, and steps of five above it,
    // 80 + 4 * 5 = 100 at setting 11.
    const int cases[][2] = {{0, 10}, {3, 40}, {7, 80}, {8, 85}, {11, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(SnapshotJpegQuality(BYTE(c[0])), c[1]) << c[0];
}
