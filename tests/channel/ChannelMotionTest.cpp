/*
 * Feeds made-up pictures to a channel's motion detection one at a time and checks when an alarm
 * starts and ends, what the event log records and which senders are called. The fixture replaces
 * the channel's shared motion settings and the global second counter, and puts both back
 * afterwards; time passes only when a test stores a new second. Each test lets three plain
 * pictures through before it shows a changed zone, because detection compares with kept pictures,
 * and an alarm takes two hits in a row. The last test rewrites the settings under their lock while
 * two other threads use them.
 */
#include "channel/Channel.h"

#include "channel/AlarmSenders.h"
#include "channel/ChannelEventLog.h"
#include "channel/ChannelGlobals.h"
#include "channel/ChannelTestAccess.h"
#include "core/SettingsRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using A = CChannelTestAccess;

namespace {

constexpr int kChannel = 4; // channel number 5
constexpr int kWidth = 352;
constexpr int kHeight = 288;
// Each row has 32 bytes of padding, so code that took the width for the stride would read shifted
// rows and find changes in the wrong zones.
constexpr int kStride = 384;

// Keeps the calls in order as text. The tests compare the whole list, so a repeated call or an
// unexpected picture fails them as well.
class CAlarmRecorder : public IAlarmSenders
{
public:
    void NotifyAlarmSenders(int channelIndex) override { calls.push_back("senders " + std::to_string(channelIndex)); }
    void PostRunProgram(int channelIndex) override { calls.push_back("program " + std::to_string(channelIndex)); }
    void StoreAlarmPicture(int, const BYTE*, int32_t, const char*) override { calls.push_back("picture"); }
    std::vector<std::string> calls;
};

// Pictures on a padded stride: plain grey, or grey with a bright block inside one zone.
class ChannelMotion : public testing::Test
{
protected:
    void SetUp() override
    {
        saved = g_MotionConfig[kChannel];
        savedSecond = g_SecondCount.load();
        g_MotionConfig[kChannel] = TMOTION_CONFIG{};
        memset(g_MotionConfig[kChannel].motregion, 1, sizeof g_MotionConfig[kChannel].motregion);
        // A changed zone differs by 250 - 100 = 150, well above this threshold.
        g_MotionConfig[kChannel].motsmart = 30;
        g_MotionConfig[kChannel].rectime = 5;
        g_SecondCount.store(1000);
        SetAlarmSenders(&senders);
    }
    void TearDown() override
    {
        // The recorder is a member of the fixture, so it is withdrawn before the fixture is
        // destroyed.
        SetAlarmSenders(nullptr);
        g_MotionConfig[kChannel] = saved;
        g_SecondCount.store(savedSecond);
    }

    // Zone `zone` (-1: none) whitened over its whole area.
    std::vector<BYTE> Picture(int zone) const
    {
        std::vector<BYTE> luma(size_t(kStride) * kHeight, 100);
        if (zone >= 0) {
            for (int row = 0; row < kHeight / 8; ++row)
                memset(&luma[size_t((zone / 8) * (kHeight / 8) + row) * kStride + (zone % 8) * (kWidth / 8)], 250,
                       kWidth / 8);
        }
        return luma;
    }
    void Step(CChannel& channel, int zone) const
    {
        const std::vector<BYTE> luma = Picture(zone);
        A::RunMotionStep(channel, luma.data(), kStride, kWidth, kHeight);
    }
    // Start and end entries of the alarm log, in order.
    static std::vector<std::string> AlarmEntries(const CTestEventLog& log)
    {
        std::vector<std::string> texts;
        for (const TEVENTLOG_RECORD& record : log.Records()) {
            EXPECT_EQ(record.type, EVENTLOG_ALARM);
            // The log counts channels from 1 while the settings and the senders use the index from
            // 0, hence 5 here and 4 in the recorded calls.
            EXPECT_EQ(record.channel, kChannel + 1);
            texts.push_back(record.text);
        }
        return texts;
    }

    CAlarmRecorder senders;
    TMOTION_CONFIG saved{};
    int32_t savedSecond = 0;
};

} // namespace

TEST_F(ChannelMotion, EachAlarmStartsAndEndsOnceWithOneCallToEachSender)
{
    CTestEventLog log;
    CChannel channel(kChannel);
    A::SetSourceType(channel, SOURCE_HTTP_JPEG);
    A::SetMotionDetection(channel, 1);
    for (int i = 0; i < 3; ++i)
        Step(channel, -1); // warm-up: nothing to compare yet
    EXPECT_EQ(channel.IsMotionActive(), 0);

    Step(channel, 10); // first hit picture
    EXPECT_EQ(channel.IsMotionActive(), 0);
    Step(channel, -1); // second consecutive hit (against the kept picture with the block): stamped
    EXPECT_EQ(channel.IsMotionActive(), 1);
    EXPECT_EQ(A::Motion(channel).lastMotionSecond, 1000);
    EXPECT_EQ(senders.calls, (std::vector<std::string>{"senders 4", "program 4"}));

    // The block stays among the three kept pictures and hits once more within this second.
    for (int i = 0; i < 3; ++i)
        Step(channel, -1);
    // Quiet pictures hold the alarm for `rectime` seconds after the stamp, then end it.
    for (int second = 1001; second <= 1004; ++second) {
        // The stamp is 1000 and `rectime` is 5, so the alarm has to last through 1004 and be over
        // at 1005.
        g_SecondCount.store(second);
        Step(channel, -1);
        EXPECT_EQ(channel.IsMotionActive(), 1) << second;
    }
    g_SecondCount.store(1005);
    Step(channel, -1);
    Step(channel, -1);
    EXPECT_EQ(channel.IsMotionActive(), 0);

    // A second alarm, ended by the schedule switching detection off.
    g_SecondCount.store(2000);
    // Both pictures differ from the plain ones still kept, which gives the two hits in a row.
    Step(channel, 20);
    Step(channel, 20);
    EXPECT_EQ(channel.IsMotionActive(), 1);
    // The clock stays at 2000, so the hold time cannot have run out: this alarm can end only
    // because detection was switched off.
    A::SetMotionDetection(channel, 0);
    Step(channel, -1);
    Step(channel, -1);
    EXPECT_EQ(channel.IsMotionActive(), 0);
    EXPECT_EQ(A::Motion(channel).keptSetCount, 0); // refills when detection comes back

    EXPECT_EQ(AlarmEntries(log),
              (std::vector<std::string>{"Channel 5: motion alarm started", "Channel 5: motion alarm ended",
                                        "Channel 5: motion alarm started", "Channel 5: motion alarm ended"}));
    EXPECT_EQ(senders.calls, (std::vector<std::string>{"senders 4", "program 4", "senders 4", "program 4"}));
}

TEST_F(ChannelMotion, SettingsDialogSeesZoneValuesWhileDetectionIsOff)
{
    CTestEventLog log;
    CChannel channel(kChannel);
    A::SetSourceType(channel, SOURCE_HTTP_H264);
    // Asks for the zone values alone; detection is never switched on in this test.
    A::SetMotionValuesWanted(channel, 1);
    for (int i = 0; i < 3; ++i)
        Step(channel, -1);
    Step(channel, 27);
    BYTE values[MOTION_ZONES];
    EXPECT_EQ(channel.GetMotionValues(values), 1);
    // The full difference of 250 - 100 appears in the changed zone, and exactly 0 in all the
    // others.
    for (int zone = 0; zone < MOTION_ZONES; ++zone)
        EXPECT_EQ(values[zone], zone == 27 ? 150 : 0) << zone;
    // A second hit in a row would raise the alarm if detection were on; without it the next check
    // would prove nothing.
    Step(channel, 27);
    EXPECT_EQ(channel.IsMotionActive(), 0); // analysed, never alarmed
    EXPECT_TRUE(senders.calls.empty());
    EXPECT_TRUE(log.Records().empty());
}

TEST_F(ChannelMotion, TheChannelsZonesThresholdAndSourceDecide)
{
    struct Case
    {
        const char* name;
        int32_t source;
        int zone;         // the changed zone
        int enabledZone;  // -1: every zone enabled
        BYTE threshold;
        bool alarm;
    };
    // The change is always 150 and has to exceed the threshold: 149 raises the alarm, 150 does
    // not. For a remote station the last zone, 63, is ignored, and its neighbour 62 shows that the
    // rest still count.
    const Case cases[] = {
        {"bottom-right zone, camera", SOURCE_HTTP_H264, 63, -1, 30, true},
        {"bottom-right zone, local device", SOURCE_LOCAL_DEVICE, 63, -1, 30, true},
        {"bottom-right zone, remote station (its own stamp)", SOURCE_REMOTE_STATION, 63, -1, 30, false},
        {"other zone, remote station", SOURCE_REMOTE_STATION, 62, -1, 30, true},
        {"change outside the enabled zone", SOURCE_HTTP_H264, 5, 6, 30, false},
        {"change in the only enabled zone", SOURCE_HTTP_H264, 6, 6, 30, true},
        {"change of exactly the threshold", SOURCE_HTTP_H264, 6, -1, 150, false},
        {"change one above the threshold", SOURCE_HTTP_H264, 6, -1, 149, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case has its own log and channel, because kept pictures and a running alarm would
        // otherwise carry over into the next one.
        CTestEventLog log;
        TMOTION_CONFIG& config = g_MotionConfig[kChannel];
        memset(config.motregion, c.enabledZone < 0 ? 1 : 0, sizeof config.motregion);
        // Zone 6, the one enabled by the cases here, is row 0, column 6.
        if (c.enabledZone >= 0)
            config.motregion[c.enabledZone / 8][c.enabledZone % 8] = 1;
        config.motsmart = c.threshold;
        CChannel channel(kChannel);
        A::SetSourceType(channel, c.source);
        A::SetMotionDetection(channel, 1);
        for (int i = 0; i < 3; ++i)
            Step(channel, -1);
        Step(channel, c.zone);
        Step(channel, c.zone);
        EXPECT_EQ(channel.IsMotionActive(), c.alarm ? 1 : 0);
        // The alarm is still running at this point, so the log holds its start and no end.
        EXPECT_EQ(log.Records().size(), c.alarm ? 1u : 0u);
        A::SetSourceType(channel, SOURCE_NONE);
    }
}

namespace {

// Adds nothing to the fixture, but gives the threaded test a suite name of its own by which it can
// be run or left out.
class ChannelMotionConcurrency : public ChannelMotion
{
};

} // namespace

// The motion settings are stored over and over, as their dialog does, while the channel detects
// motion and the FTP thread asks for the snapshot gap.
TEST_F(ChannelMotionConcurrency, TheChannelReadsOneWholeVersion)
{
    TMOTION_CONFIG everyZone = g_MotionConfig[kChannel];
    // The gap tells the two versions apart: 5 goes with every zone enabled, 9 with zone 6 alone.
    everyZone.snpGap = 5;
    TMOTION_CONFIG oneZone = everyZone;
    memset(oneZone.motregion, 0, sizeof oneZone.motregion);
    oneZone.motregion[0][6] = 1;
    oneZone.motsmart = 149;
    oneZone.prerectime = 3;
    oneZone.snpGap = 9;
    g_MotionConfig[kChannel] = everyZone;

    CTestEventLog log;
    CChannel channel(kChannel);
    A::SetSourceType(channel, SOURCE_HTTP_H264);
    A::SetMotionDetection(channel, 1);
    // Each reader takes itself off when it has finished, and the writing loop runs until none is
    // left, so every read can meet a write.
    std::atomic<int> readersLeft{2};
    std::atomic<int> mixed{0};
    std::thread detector([&] {
        // One picture in four changes zone 63, which only one of the two versions enables. Whether
        // an alarm results depends on timing, so it is not checked.
        for (int i = 0; i < 300; ++i)
            Step(channel, i % 4 == 0 ? 63 : -1);
        readersLeft.fetch_sub(1);
    });
    std::thread gaps([&] {
        for (int i = 0; i < 3000; ++i) {
            const WORD gap = channel.GetSnapshotGap();
            if (gap != 5 && gap != 9)
                mixed.fetch_add(1);
        }
        readersLeft.fetch_sub(1);
    });
    for (int i = 0; readersLeft.load() > 0; ++i) {
        {
            // The whole record is copied under the lock, even rounds storing one version and odd
            // rounds the other. The block ends before the yield, so the readers can take the lock
            // in between.
            CScopedLock lock(g_MotionConfigLock);
            std::memcpy(&g_MotionConfig[kChannel], i % 2 == 0 ? &oneZone : &everyZone, sizeof(TMOTION_CONFIG));
        }
        std::this_thread::yield();
    }
    detector.join();
    gaps.join();
    EXPECT_EQ(mixed.load(), 0);
    A::SetSourceType(channel, SOURCE_NONE);
}
