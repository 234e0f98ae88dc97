// The main window's schedule pass over real channels: week-table flags with their log entries, the
// segment clocks, the day change and the daily restart.
#include "mainwnd/MainDlg.h"

#include "../channel/ChannelTestAccess.h"
#include "channel/ChannelGlobals.h"
#include "channel/ChannelLinks.h"
#include "core/AppState.h"
#include "core/EventLog.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "mainwnd/GuiLayout.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"
#include "platform/Threads.h"
#include "platform/ui/LanguagePack.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include <stdlib.h>

namespace fs = std::filesystem;
using A = CChannelTestAccess;

namespace {

// Only the local time can be moved; the tick count and Now stay fixed, and Sleep returns at once.
// The schedule tests therefore step through hours without waiting.
class LocalClock : public IClock
{
public:
    DWORD TickCount() override { return 1000; }
    time_t Now() override { return 1'780'000'000; }
    void LocalTime(SYSTEMTIME* out) override { *out = local; }
    void Sleep(DWORD) override {}
    // Sets a moment in December 2026. The weekday counts from Sunday the 6th as 0, so day 7 gives
    // 1, a Monday, and day 8 gives 2. Days before the 6th would give a negative remainder and must
    // not be used.
    void Set(int day, int hour, int minute, int second)
    {
        local = SYSTEMTIME{2026, 12, WORD((day - 6) % 7), WORD(day), WORD(hour), WORD(minute), WORD(second), 0};
    }
    SYSTEMTIME local{};
};

// The channels' entries. The station's own (channel 0) are left out: the web server the window
// starts writes its start on its own thread, at any point of a test.
std::vector<TEVENTLOG_RECORD> ReadLog()
{
    std::vector<TEVENTLOG_RECORD> records;
    std::FILE* file = std::fopen(CEventLog::FileName(1).c_str(), "rb");
    // No file means nothing was logged yet, which counts as an empty log.
    if (file == nullptr)
        return records;
    TEVENTLOG_RECORD record{};
    // A record is a header followed by its text; reading stops at the first part that cannot be
    // read, so an incomplete last record is not returned.
    while (ReadEventLogHeader(file, &record) && ReadEventLogText(file, &record))
        if (record.channel != 0)
            records.push_back(record);
    std::fclose(file);
    return records;
}

// Stands in for the channel links and notes which channels asked for an upload, by index from 0,
// and how many log entries existed at that moment.
class UploadLinks : public IChannelLinks
{
public:
    bool IsCameraBrand(WORD, const char*) override { return false; }
    void NotifyFtpUploader(int channelIndex) override
    {
        uploads.push_back(channelIndex);
        // Reading the file inside the call fixes the order of events: an entry written after the
        // notification is not counted.
        logLengthAtUpload = ReadLog().size();
    }
    std::vector<int> uploads;
    size_t logLengthAtUpload = 0;
};

// The shutdown of the daily restart runs a login dialog whose loop dispatches the schedule timer
// again: the spy re-enters the pass from inside.
class CRestartSpyDlg : public CMainDlg
{
public:
    // Does not call the base OnOK, so the window stays alive, as after a cancelled shutdown.
    void OnOK() override
    {
        ++okCalls;
        // If the inner pass asked for the restart again, the two functions would call each other
        // without end; okCalls staying at 1 shows that it does not.
        EvaluateSchedules();
    }
    int okCalls = 0;
};

// Turns on the first of eight rows and writes the same start and end time into both of its halves.
// The other rows keep what the caller left in them.
void SetRow(BYTE onOff[8], BYTE rows[8][8], BYTE h1, BYTE m1, BYTE h2, BYTE m2)
{
    onOff[0] = 1;
    const BYTE row[8] = {h1, m1, h2, m2, h1, m1, h2, m2};
    std::copy(row, row + 8, rows[0]);
}

// Channels 1 (a source) and 3 (none) in g_Channels, 2 empty; their thread messages come to the
// test's own queue.
class MainDlgSchedules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        InitGuiLayouts();
        std::string pattern = (fs::temp_directory_path() / "hwschedules.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        previous = fs::current_path();
        // Files written under relative names now land in the temporary folder, which TearDown
        // removes.
        fs::current_path(folder);
        savedSystem = g_SystemConfig;
        savedMotion[0] = g_MotionConfig[0];
        // The saved slots are packed: slot 1 holds the settings of index 2, and TearDown must use
        // the same pairing.
        savedMotion[1] = g_MotionConfig[2];
        savedChannels = nChConfigNum;
        nChConfigNum = 3;
        savedWebPort = nWebServerPort;
        nWebServerPort = 0; // the web server the window starts takes any free port
        // With the restart on, a new day would restart the station instead of posting the day
        // messages; the test that needs it turns it on.
        g_SystemConfig.bDailyRestart = 0;
        for (int i : {0, 2}) {
            TMOTION_CONFIG& m = g_MotionConfig[i];
            m = TMOTION_CONFIG{};
            // Recording runs from 8:00 to 8:01, motion from 8:00 to 8:59 and snapshots from 8:01
            // to 8:01, so the three open and close at different steps.
            SetRow(m.sch_onoff, m.schweekday, 8, 0, 8, 1);
            SetRow(m.mot_onoff, m.motweekday, 8, 0, 8, 59);
            SetRow(m.snp_onoff, m.snpweekday, 8, 1, 8, 1);
        }
        g_SecondCount.store(0);
        clock.Set(7, 7, 59, 59); // a Monday
        SetClock(&clock);
        SetChannelLinks(&links);
        main = std::make_unique<CRestartSpyDlg>(); // (empties g_Channels)
        MSG msg;
        // On Windows a thread has no message queue before its first such call, and thread messages
        // posted earlier are lost.
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE); // the test thread's queue
        for (int i : {0, 2}) {
            channels[i] = std::make_unique<CChannel>(i);
            // Messages for the channel's thread go to the test thread from now on. The real id is
            // kept because TearDown must give it back before the channel is destroyed.
            realThreads[i] = A::SwapThreadId(*channels[i], GetCurrentThreadId());
            g_Channels[i].store(channels[i].get());
        }
        A::SetSourceType(*channels[0], SOURCE_HTTP_JPEG);
        main->OpenEventLog();
        // Stores day 7 as the current day, so the clock must be set before this; otherwise the
        // first pass would report a day change.
        main->StoreToday();
        // Three entries although only two channels exist, so each pass also meets the empty one at
        // index 1.
        g_ChannelCount = 3;
    }
    void TearDown() override
    {
        for (int i : {0, 2}) {
            // The global entry is cleared before the channel is destroyed, so it never points to a
            // deleted object.
            g_Channels[i].store(nullptr);
            A::SetSourceType(*channels[i], SOURCE_NONE);
            A::SwapThreadId(*channels[i], realThreads[i]);
            channels[i].reset();
        }
        main.reset();
        g_ChannelCount = 0;
        MSG msg;
        // Left-over messages would be counted by the next test, which runs on the same thread.
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        // The links and the clock are members of this fixture, so the globals must let go of them
        // before it ends.
        SetChannelLinks(nullptr);
        SetClock(nullptr);
        g_SystemConfig = savedSystem;
        g_MotionConfig[0] = savedMotion[0];
        g_MotionConfig[2] = savedMotion[1];
        nChConfigNum = savedChannels;
        nWebServerPort = savedWebPort;
        g_SecondCount.store(0);
        g_RestartRequested.store(0);
        g_Running.store(1);
        UnloadLanguagePack();
        // The process has to leave the folder before deleting it.
        fs::current_path(previous);
        fs::remove_all(folder);
    }

    // Empties the whole queue and counts only the day messages; others are dropped. A second call
    // therefore counts just what was posted since the first.
    int DayChangesPosted()
    {
        int count = 0;
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            count += msg.message == UM_DAY_CHANGED;
        return count;
    }
    CChannel& Source() { return *channels[0]; }
    CChannel& Idle() { return *channels[2]; }

    fs::path folder;
    fs::path previous;
    LocalClock clock;
    UploadLinks links;
    std::unique_ptr<CChannel> channels[3];
    DWORD realThreads[3] = {};
    std::unique_ptr<CRestartSpyDlg> main;
    TSYSTEM_CONFIG savedSystem{};
    TMOTION_CONFIG savedMotion[2]{};
    BYTE savedChannels = 0;
    WORD savedWebPort = 0;
};

} // namespace

TEST_F(MainDlgSchedules, WindowsSwitchTheFlagsOfChannelsWithASourceAndLogEachTransitionOnce)
{
    struct Step
    {
        int hour, minute, second, tickSeconds;
        int recording, motion, snapshots;
    };
    // The end minute counts in full: recording, set to end at 8:01, is still on at 8:01:59 and off
    // at 8:02:00. Snapshots, with 8:01 as both start and end, are open for that one minute.
    const Step steps[] = {
        {7, 59, 59, 0, 0, 0, 0},
        {8, 0, 0, 3, 1, 0, 0},  // recording opens; motion waits for the tick's fourth second
        {8, 0, 30, 4, 1, 1, 0},
        {8, 1, 0, 5, 1, 1, 1},  // snapshots open: the uploader is told before the entry
        {8, 1, 59, 6, 1, 1, 1},
        {8, 2, 0, 7, 0, 1, 0},
        {9, 0, 0, 8, 0, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.hour << ":" << s.minute << ":" << s.second);
        clock.Set(7, s.hour, s.minute, s.second);
        g_SecondCount.store(s.tickSeconds);
        main->EvaluateSchedules();
        EXPECT_EQ(Source().GetScheduledRecording(), s.recording);
        EXPECT_EQ(Source().GetMotionDetection(), s.motion);
        EXPECT_EQ(Source().IsSnapshotScheduleActive(), s.snapshots);
        // This channel has the same week tables as the other, so only the missing source can keep
        // its three flags at 0.
        EXPECT_EQ(Idle().GetScheduledRecording() + Idle().GetMotionDetection() + Idle().IsSnapshotScheduleActive(), 0);
    }
    EXPECT_EQ(DayChangesPosted(), 0) << "the first pass sees the day stored at start";
    EXPECT_EQ(links.uploads, std::vector<int>{0});
    // Only the recording entry of 8:00 existed when the uploader was told; the snapshot entry came
    // after.
    EXPECT_EQ(links.logLengthAtUpload, 1u);
    const std::vector<TEVENTLOG_RECORD> log = ReadLog();
    // Recording and snapshots each log one opening and one closing. Motion logs nothing, and
    // neither do the passes inside an open window.
    ASSERT_EQ(log.size(), 4u);
    const std::pair<int, std::string> expected[] = {
        {EVENTLOG_RECORDING, FormatLangString(414, 1)},
        {EVENTLOG_SYSTEM, FormatLangString(416, 1)},
        {EVENTLOG_RECORDING, FormatLangString(415, 1)},
        {EVENTLOG_SYSTEM, FormatLangString(417, 1)},
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log[i].type, expected[i].first) << i;
        EXPECT_EQ(log[i].channel, 1) << i;
        EXPECT_EQ(log[i].text, expected[i].second) << i;
    }
}

TEST_F(MainDlgSchedules, ANewDayIsPostedToEveryChannelOrRestartsTheStationOnce)
{
    main->EvaluateSchedules();
    EXPECT_EQ(DayChangesPosted(), 0);
    clock.Set(8, 0, 0, 0);
    main->EvaluateSchedules();
    EXPECT_EQ(DayChangesPosted(), 2) << "both existing channels, the empty entry skipped";
    // The pass before has stored day 8, so the same day is not announced twice.
    main->EvaluateSchedules();
    EXPECT_EQ(DayChangesPosted(), 0);

    g_SystemConfig.bDailyRestart = 1;
    clock.Set(9, 0, 0, 0);
    main->EvaluateSchedules(); // the spy's shutdown re-enters the pass
    EXPECT_EQ(main->okCalls, 1);
    EXPECT_EQ(g_RestartRequested.load(), 1);
    // The restart takes the place of the day messages.
    EXPECT_EQ(DayChangesPosted(), 0);
    // The shutdown was cancelled: the day stays stored, and the next pass evaluates again.
    main->EvaluateSchedules();
    EXPECT_EQ(main->okCalls, 1);
}

TEST_F(MainDlgSchedules, AChannelIsScheduledAsSoonAsItGetsItsSource)
{
    clock.Set(7, 8, 0, 30); // inside the recording window
    main->EvaluateSchedules();
    EXPECT_EQ(Idle().GetScheduledRecording(), 0) << "no source yet";
    A::SetSourceType(Idle(), SOURCE_HTTP_JPEG);
    // The message carries the index from 0; the log below names the same channel as 3.
    ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), UM_SOURCE_STARTED, 2, 0));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Idle().GetScheduledRecording(), 1) << "taken at once, not at the next timer tick";
    const std::vector<TEVENTLOG_RECORD> log = ReadLog();
    // The first entry belongs to channel 1, whose recording opened in the direct pass above.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].channel, 3);
    EXPECT_EQ(log[1].text, FormatLangString(414, 3));
}
