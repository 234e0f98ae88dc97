/*
 * Drives the main window through button presses, posted messages and timer ticks, then checks what
 * it passes on to channels and to the render thread, what it logs and what it saves. CPtzSpyDlg
 * stands at the window's outgoing calls and turns each into a line of text, so a test does
 * something, calls Take() and compares whole sequences in order. The fixture gives each test a
 * scratch folder as current directory, which holds the settings file and the event log that Log()
 * reads back. Selection, settings path, mute state and configuration are process-wide globals, so
 * tests and TearDown put back what they change. The window must be made before the channels.
 */
#include "mainwnd/MainDlg.h"
#include "mainwnd/MainDlgTestAccess.h"

#include "core/CameraCodes.h"
#include "core/EventLog.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/SettingsPaths.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainWindowGlobals.h"
#include "mainwnd/SidePanels.h"
#include "mainwnd/threads/TickTestSupport.h"
#include "platform/Ini.h"
#include "platform/LangStrings.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"
#include "view/ImageAdjustDlg.h"
#include "view/PtzPresetDlg.h"
#include "view/PtzTourDlg.h"
#include "view/controls/SkinButton.h"
#include "view/controls/SkinSlider.h"

#include <QListWidget>

#include "channel/ChannelTestAccess.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>


namespace {

using Calls = std::vector<std::string>;
using Access = CMainDlgTestAccess;

// Camera commands, channel posts and relays to the render thread, in order.
class CPtzSpyDlg : public CMainDlg
{
public:
    // One list for all three kinds of call, so a test can check their order against each other and
    // not just their number.
    Calls calls;
    BOOL loginPassed = TRUE;
    int logins = 0;
    bool passOn = false; // commands and posts go on to the channels

    int SendChannelCameraCommand(int channel, WPARAM command, LPARAM parameter) override
    {
        // A call that is passed on is not recorded, so Take() shows nothing of it.
        if (passOn)
            return CMainDlg::SendChannelCameraCommand(channel, command, parameter);
        calls.push_back("Send " + std::to_string(channel) + " " + std::to_string(command) + " " +
                        std::to_string(parameter));
        return 1;
    }
    BOOL PostToChannel(int channel, UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (passOn)
            return CMainDlg::PostToChannel(channel, msg, wParam, lParam);
        calls.push_back("Post " + std::to_string(channel) + " " + std::to_string(msg) + " " + std::to_string(wParam) +
                        " " + std::to_string(lParam));
        return TRUE;
    }
    void RelayChannelStatus(WPARAM code, LPARAM channel) override
    {
        // WPARAM is unsigned. Without the cast, code -1 would be written as a huge positive number
        // instead of the "Relay -1 2" that the status test expects.
        calls.push_back("Relay " + std::to_string(static_cast<int32_t>(code)) + " " + std::to_string(channel));
    }
    BOOL RunExitLogin() override
    {
        // Answers at once with loginPassed, so no test has to operate a login dialog.
        ++logins;
        return loginPassed;
    }
    // Hands over the list and leaves it empty, so each expectation sees only the calls made since
    // the previous Take().
    Calls Take() { return std::exchange(calls, {}); }
};

// Holds its own copy of the text, because Log() reads every entry into the same record buffer.
struct TLogEntry
{
    int type;
    int channel;
    std::string text;
};

class PtzAndStatus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Expected texts are built from this pack. A failed ASSERT in SetUp also keeps the test
        // body from running.
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        InitGuiLayouts();
        ResetTickWorld();
        // mkdtemp writes the real name over the X's in place, so the string must be writable and
        // is copied to folder only afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "hwptz.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // Log() opens the event log by its bare file name, so the scratch folder has to be the
        // current directory before OpenEventLog() runs.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        // An absolute path, set before the window exists, so settings go to the scratch folder
        // from the start.
        std::snprintf(g_IniFilePath, sizeof g_IniFilePath, "%s", (folder / "Halcyonwatch.ini").c_str());
        main = std::make_unique<CPtzSpyDlg>();
        main->OpenEventLog();
    }
    void TearDown() override
    {
        // The window goes first, so none is left that could address a channel already destroyed.
        // Left to the members' own destruction, the order would be the reverse, since channels is
        // declared after main.
        main.reset();
        channels.reset();
        ResetTickWorld();
        // The mute state is global and would carry over into the next test if one stopped while
        // muted.
        bMuteAudOut.store(0);
        UnloadLanguagePack();
        FlushPendingIniWrites(nullptr, 10000); // the settings writer's temporary file lands in the folder
        // Leave the folder before deleting it; it is still the current directory of the process.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }
    // The main window clears the channel table when it is made, so channels come after it.
    CChannelSet& MakeChannels(int count, std::initializer_list<int> empty = {})
    {
        // Assigning straight away would build the new set first and destroy the old one
        // afterwards, and that destructor would wipe the entries just made.
        channels.reset(); // its destructor empties the whole table
        channels = std::make_unique<CChannelSet>(count, empty);
        return *channels;
    }
    // Reads the log from its beginning on each call, oldest entry first, so indices stay valid as
    // the log grows. A log file that does not exist gives an empty list, not a failure.
    std::vector<TLogEntry> Log()
    {
        std::vector<TLogEntry> entries;
        std::FILE* file = std::fopen("Halcyonwatch.001", "rb");
        if (file == nullptr)
            return entries;
        TEVENTLOG_RECORD record{};
        // Each entry is a header followed by its text, read in that order into the same record.
        // The first read that fails, as at the end of the file, ends the list.
        while (ReadEventLogHeader(file, &record) && ReadEventLogText(file, &record))
            entries.push_back({record.type, record.channel, record.text});
        std::fclose(file);
        return entries;
    }
    // The event goes straight to the button widget and has been handled when the call returns, so
    // results can be checked on the next line. Tests that press buttons call BindButtons first.
    void Press(UINT id) { QTest::mousePress(main->Button(id), Qt::LeftButton); }
    void Release(UINT id) { QTest::mouseRelease(main->Button(id), Qt::LeftButton); }

    std::filesystem::path folder;
    std::filesystem::path previous;
    std::unique_ptr<CPtzSpyDlg> main;
    std::unique_ptr<CChannelSet> channels;
};

// Builds the line that CPtzSpyDlg records for a command. The two formats must be changed together,
// or every comparison fails.
std::string Send(int ch, int cmd, int param)
{
    return "Send " + std::to_string(ch) + " " + std::to_string(cmd) + " " + std::to_string(param);
}
// The last argument is 0 for a plain command; a posted stop carries the move it ends there.
std::string Post(int ch, UINT msg, int w, int l = 0)
{
    return "Post " + std::to_string(ch) + " " + std::to_string(msg) + " " + std::to_string(w) + " " + std::to_string(l);
}

} // namespace

// One window serves all three cases while the channels are made anew, so each case also relies on
// the previous one having ended its move and its timer.
TEST_F(PtzAndStatus, HeldButtonRepeatsOnlyWhereTheCameraNeedsIt)
{
    struct TCase
    {
        const char* name;
        int32_t source;
        bool repeats;
    };
    const TCase cases[] = {
        {"another station", SOURCE_REMOTE_STATION, true},
        {"local device", SOURCE_LOCAL_DEVICE, false},
        {"no source", SOURCE_NONE, false},
    };
    Access::BindButtons(*main);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CChannelSet& set = MakeChannels(1);
        CChannelTestAccess::SetSourceType(set[0], c.source);
        main->Take();
        Press(1248);
        // The first step is a direct command, while the repeats below are posted to the channel.
        EXPECT_EQ(main->Take(), Calls{Send(0, PTZ_LEFT, 0)});
        EXPECT_EQ(Access::HeldPtzMove(*main), PTZ_LEFT);
        EXPECT_EQ(Access::TimerPtzRepeat(*main) != 0, c.repeats);
        // The spy only notes the posts and no channel works them off, so both are still pending
        // when the third tick comes.
        for (int tick = 0; tick < 3 && c.repeats; ++tick)
            main->OnTimer(TIMER_PTZ_REPEAT);
        // Two pending at most: the third tick is skipped.
        const Calls repeats = c.repeats ? Calls{Post(0, UM_CAMERA_COMMAND, PTZ_LEFT), Post(0, UM_CAMERA_COMMAND, PTZ_LEFT)}
                                        : Calls{};
        EXPECT_EQ(main->Take(), repeats);
        Release(1248);
        // The stop names the move it ends in its parameter.
        EXPECT_EQ(main->Take(), Calls{Send(0, PTZ_STOP, PTZ_LEFT)});
        // The release leaves the timer to its next tick, which finds no held move. Where no timer
        // was started, this tick must change nothing.
        main->OnTimer(TIMER_PTZ_REPEAT);
        EXPECT_EQ(Access::TimerPtzRepeat(*main), 0u) << "the tick after the release ends the timer";
        EXPECT_TRUE(main->Take().empty());
    }
}

// A camera that takes a command and never answers holds its channel's thread, never the window:
// when the press and the release have returned, the camera holds the move's request still waiting
// for its answer; answered, it gets the stop after it.
TEST_F(PtzAndStatus, AMoveToACameraThatNeverAnswersHoldsItsChannelNotTheWindow)
{
    const int camera = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(camera, 0);
    // The port stays 0, so the system picks a free one at bind; getsockname then reads it back for
    // the channel's settings.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(camera, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The backlog lets the system complete connections before anyone accepts them, so the sender
    // can connect while the test is still pressing buttons.
    ASSERT_EQ(::listen(camera, 8), 0);
    ASSERT_EQ(::getsockname(camera, reinterpret_cast<sockaddr*>(&address), &length), 0);
    CChannelSet& set = MakeChannels(1);
    TCHANNEL_CONFIG& connection = CChannelTestAccess::Connection(set[0]);
    // Starts from zeros, so only the fields set below describe the camera.
    connection = {};
    connection.ipcammodel = 3;
    std::snprintf(connection.netipaddr, sizeof connection.netipaddr, "127.0.0.1");
    // The socket address holds the port in network byte order, the settings in host order.
    connection.netport = ntohs(address.sin_port);
    CChannelTestAccess::SetSourceType(set[0], SOURCE_HTTP_JPEG);
    CChannelTestAccess::SetReceiveStop(set[0], false);
    g_SelectedChannel.store(0);
    // Here the command has to reach the real channel and its connection, not the spy's list.
    main->passOn = true;
    Access::BindButtons(*main);
    // Nothing is accepted or answered until both calls have returned, so a window that waited for
    // the camera would be stuck here.
    Press(1248);
    Release(1248);

    // The request as the camera reads it, within 20 s; empty when none came.
    const auto request = [&](int fd) {
        std::string text;
        char chunk[1024];
        pollfd in{fd, POLLIN, 0};
        // TCP may deliver the request in pieces, so they are joined until the blank line that ends
        // the HTTP headers. A time-out, an error or a closed connection ends the reading with what
        // has come so far.
        while (text.find("\r\n\r\n") == std::string::npos && ::poll(&in, 1, 20000) == 1) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            text.append(chunk, static_cast<size_t>(n));
        }
        return text;
    };
    // A listening socket becomes readable when a connection is queued, so the accept after this
    // poll does not block.
    pollfd waiting{camera, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 20000), 1);
    const int move = ::accept4(camera, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(move, 0);
    // The space after the number is part of the match: "command=4 " is not found in "command=40 ".
    EXPECT_NE(request(move).find("/decoder_control.cgi?command=4 "), std::string::npos);
    pollfd open{move, POLLIN, 0};
    // Zero means neither data nor an end of the connection. Had the sender closed its side, the
    // socket would count as readable and poll would return 1.
    EXPECT_EQ(::poll(&open, 1, 0), 0) << "the sender gave up on the answer before the window went on";
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    // The length leaves out the terminating zero byte. MSG_NOSIGNAL makes a closed connection an
    // error return instead of a SIGPIPE that would end the test program.
    EXPECT_EQ(::send(move, answer, sizeof answer - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof answer - 1));
    ::close(move);
    // The stop comes on a connection of its own, and it is awaited only after the move has been
    // answered.
    ASSERT_EQ(::poll(&waiting, 1, 20000), 1);
    const int stop = ::accept4(camera, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(stop, 0);
    EXPECT_NE(request(stop).find("/decoder_control.cgi?command=5 "), std::string::npos);
    ::send(stop, answer, sizeof answer - 1, MSG_NOSIGNAL);
    ::close(stop);
    ::close(camera);
    main->passOn = false;
}

TEST_F(PtzAndStatus, ButtonsFollowTheSelectionAndSkipChannelsBeyondTheCount)
{
    Access::BindButtons(*main);
    // The empty positions count from 0, so {2} leaves the third of the three channels without an
    // object.
    CChannelSet& set = MakeChannels(3, {2});
    CChannelTestAccess::SetSourceType(set[0], SOURCE_REMOTE_STATION);
    CChannelTestAccess::SetSourceType(set[1], SOURCE_REMOTE_STATION);
    Press(1250);
    g_SelectedChannel.store(1); // changed while held
    main->OnTimer(TIMER_PTZ_REPEAT);
    Release(1250);
    // The channel is looked up at every step and only the move is remembered: pressed on 0, then
    // repeated and stopped on 1 after the selection changed. Channel 0 gets no stop.
    EXPECT_EQ(main->Take(), (Calls{Send(0, PTZ_ZOOM_IN, 0), Post(1, UM_CAMERA_COMMAND, PTZ_ZOOM_IN), Send(1, PTZ_STOP, PTZ_ZOOM_IN)}));

    // Home and the auxiliary output: once each, the held move untouched.
    Press(1246);
    main->Dispatch(WM_COMMAND, 1252, 0);
    main->Dispatch(WM_COMMAND, 1254, 0);
    main->Dispatch(WM_COMMAND, 1255, 0);
    EXPECT_EQ(main->Take(), (Calls{Send(1, PTZ_UP, 0), Send(1, PTZ_HOME, 0), Send(1, PTZ_AUX_ON, 0), Send(1, PTZ_AUX_OFF, 0)}));
    EXPECT_EQ(Access::HeldPtzMove(*main), PTZ_UP);
    Release(1246);
    main->Take();

    // Three channels have the indices 0 to 2, so 3 is the first one outside.
    g_SelectedChannel.store(3); // beyond the count
    Press(1251);
    Release(1251);
    main->Dispatch(WM_COMMAND, 1252, 0);
    main->OnTakeSnapshot();
    EXPECT_TRUE(main->Take().empty());
    g_SelectedChannel.store(1);
    // The same call with a valid selection does post, which shows that the silence above came from
    // the selection.
    main->OnTakeSnapshot();
    EXPECT_EQ(main->Take(), Calls{Post(1, UM_TAKE_SNAPSHOT, 0)});
}

TEST_F(PtzAndStatus, RemoteMovesStopsHomeAndInvalidCommands)
{
    CChannelSet& set = MakeChannels(2);
    CChannelTestAccess::SetSourceType(set[1], SOURCE_REMOTE_STATION);
    struct TStep
    {
        WPARAM command;
        // Counted from 0. The higher bit in 0x101 must not matter: that step still posts to
        // channel 1.
        LPARAM channel;
        Calls posted;
        // The move remembered after the step. It carries over to the next row, so the order of
        // rows matters: PTZ_RIGHT from the second row survives the refused third and is what the
        // stop in the fourth names.
        BYTE remembered;
    };
    const TStep steps[] = {
        {PTZ_STOP, 1, {}, 0},                                          // no move to stop
        {PTZ_RIGHT, 1, {Post(1, UM_CAMERA_COMMAND, PTZ_RIGHT)}, PTZ_RIGHT},
        {PTZ_DOWN, 2, {}, PTZ_RIGHT},                                  // beyond the count: nothing changes
        {PTZ_STOP, 0x101, {Post(1, UM_CAMERA_COMMAND, PTZ_STOP, PTZ_RIGHT)}, 0},
        {PTZ_UP, 1, {Post(1, UM_CAMERA_COMMAND, PTZ_UP)}, PTZ_UP},
        {8, 1, {}, 0},                                                 // invalid clears the move
        {PTZ_LEFT, 1, {Post(1, UM_CAMERA_COMMAND, PTZ_LEFT)}, PTZ_LEFT},
        {PTZ_HOME, 1, {Post(1, UM_CAMERA_COMMAND, PTZ_HOME)}, 0},
    };
    for (const TStep& s : steps) {
        SCOPED_TRACE(::testing::Message() << "command " << s.command << " channel " << s.channel);
        ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), UM_REMOTE_PTZ, s.command, s.channel));
        // PostMessage only queues the message; this runs the handler now, so each step is checked
        // before the next is posted.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(main->Take(), s.posted);
        EXPECT_EQ(Access::RemotePtzMove(*main), s.remembered);
    }
    EXPECT_NE(Access::TimerRemotePtzRepeat(*main), 0u) << "another station moves a step per request";
    // The home command has cleared the remembered move, so this tick finds nothing to repeat and
    // ends the timer.
    main->OnTimer(TIMER_REMOTE_PTZ_REPEAT);
    EXPECT_EQ(Access::TimerRemotePtzRepeat(*main), 0u);
}

TEST_F(PtzAndStatus, ChannelButtonSwitchesManualRecordingAndLogsIt)
{
    CChannelSet& set = MakeChannels(10, {3});
    CChannelTestAccess::SetSourceType(set[8], SOURCE_HTTP_JPEG);
    // Button ids do not run in channel order: 1083 is channel 1 and 1084 is channel 9, so a
    // channel cannot be found by subtracting a base id.
    main->Dispatch(WM_COMMAND, 1084, 0); // channel 9
    EXPECT_EQ(set[8].GetManualRecording(), 1);
    main->Dispatch(WM_COMMAND, 1084, 0);
    EXPECT_EQ(set[8].GetManualRecording(), 0);
    main->Dispatch(WM_COMMAND, 1083, 0); // channel 1: no source
    main->Dispatch(WM_COMMAND, 1088, 0); // channel 4: no channel
    main->Dispatch(WM_COMMAND, 1100, 0); // channel 17: beyond the count
    EXPECT_EQ(set[0].GetManualRecording(), 0);
    const std::vector<TLogEntry> log = Log();
    // Only the two switches of channel 9 are logged; the three presses without effect leave no
    // line.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].type, EVENTLOG_RECORDING);
    // The log counts channels from 1, so set[8] appears as 9.
    EXPECT_EQ(log[0].channel, 9);
    EXPECT_EQ(log[0].text, FormatLangString(428, 9));
    EXPECT_EQ(log[1].text, FormatLangString(427, 9));
}

TEST_F(PtzAndStatus, StatusCodesAreLoggedAndRelayedInOrder)
{
    struct TCase
    {
        int32_t code;
        // For code 11 three values are packed: the channel from bit 24, a selector from bit 8 and
        // a number in the low byte. (2 << 24) | (2 << 8) | 16 gives text 441 with channel 3 and
        // 16, while the relay carries only channel 2. Selectors 0 and 4 are logged with text 443
        // and not relayed. The quiet flag is 65536, as 4 with it is relayed as 65540, so it lies
        // between channel and selector.
        LPARAM details;
        std::string text; // "" none
        std::string relay; // "" none
    };
    const TCase cases[] = {
        {3, 4, FormatLangString(432, 5), "Relay 3 4"},
        {0, 0, FormatLangString(429, 1), "Relay 0 0"},
        {10, 31, FormatLangString(439, 32), "Relay 10 31"},
        {11, (2 << 24) | (2 << 8) | 16, FormatLangString(441, 3, 16), "Relay 11 2"},
        {11, (5 << 24) | (1 << 8) | 4, FormatLangString(440, 6, 4), "Relay 11 5"},
        {11, (0 << 24) | (3 << 8) | 0, FormatLangString(442, 1, 0), "Relay 11 0"},
        {11, (7 << 24) | (0 << 8) | 9, FormatLangString(443, 8, 9), ""},
        {11, (7 << 24) | (4 << 8) | 9, FormatLangString(443, 8, 9), ""},
        {12, 6, "", "Relay 12 6"},
        {20, 6, "", "Relay 20 6"}, // not recording, and again: the channel logs its own reason
        {21, 6, "", "Relay 21 6"},
        {13, 4, FormatLangString(450, 5), "Relay 13 4"},
        {14, 4, FormatLangString(451, 5), "Relay 14 4"},
        {17, 4, FormatLangString(724, 5), "Relay 17 4"},
        // A quiet connection attempt: the caption changes, the log hears nothing.
        {4, 4 | kChannelStatusQuiet, "", "Relay 4 65540"},
        {17, 4 | kChannelStatusQuiet, "", "Relay 17 65540"},
        {11, (2 << 24) | (2 << 8) | 16 | kChannelStatusQuiet, "", "Relay 11 2"},
        {36, 7, FormatLangString(429, 8), "Relay 36 7"},
        {-1, 2, FormatLangString(429, 3), "Relay -1 2"},
    };
    Calls relays;
    std::vector<std::string> texts;
    for (const TCase& c : cases) {
        // All messages are queued before any is handled, so the comparison below also proves that
        // their order is kept.
        ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), UM_CHANNEL_STATUS, static_cast<WPARAM>(c.code), c.details));
        if (!c.relay.empty())
            relays.push_back(c.relay);
        if (!c.text.empty())
            texts.push_back(c.text);
    }
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(main->Take(), relays);
    const std::vector<TLogEntry> log = Log();
    // Checked with ASSERT because the loop indexes texts by the size of the log.
    ASSERT_EQ(log.size(), texts.size());
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].text, texts[i]);
        EXPECT_EQ(log[i].type, EVENTLOG_NETWORK);
        // The channel stands only in the text, counted from 1; the entry's own channel field stays
        // 0.
        EXPECT_EQ(log[i].channel, 0);
    }
}

TEST_F(PtzAndStatus, RelayReachesTheRenderThreadQueue)
{
    // A plain window, because the spy overrides the very relay that is tested here.
    CMainDlg plain;
    const DWORD self = GetCurrentThreadId();
    // The test's own thread poses as the render thread, so the relayed message lands in a queue
    // that the test can read.
    g_RenderThreadId.store(self);
    ASSERT_TRUE(PostMessage(plain.GetSafeHwnd(), UM_CHANNEL_STATUS, 11, (2 << 24) | (2 << 8) | 16));
    QCoreApplication::sendPostedEvents();
    MSG msg{};
    // PeekMessage returns at once when the queue is empty, so a missing relay fails the test
    // instead of hanging it.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, UM_CHANNEL_STATUS);
    EXPECT_EQ(msg.wParam, 11u);
    // Only the channel is left of the packed details; selector and number are dropped.
    EXPECT_EQ(msg.lParam, 2);
    // Otherwise later tests would go on relaying into this thread's queue.
    g_RenderThreadId.store(0);
}

TEST_F(PtzAndStatus, MuteTogglesTheSettingTheButtonAndTheLog)
{
    Access::BindButtons(*main);
    CSkinButton* mute = main->Button(1128);
    ASSERT_NE(mute, nullptr);
    main->Dispatch(WM_COMMAND, 1128, 0);
    EXPECT_EQ(bMuteAudOut.load(), 1u);
    // The default 9 is neither state, so a setting that was never written cannot pass for a saved
    // one.
    EXPECT_EQ(IniReadInt("setting", "bMuteAudOut", 9, g_IniFilePath), 1u);
    // The pictures change with the state: 153 at rest and 152 pressed while muted, 151 at rest and
    // 152 under the mouse when not.
    EXPECT_EQ(mute->GetNormalBitmap(), 153u);
    EXPECT_EQ(mute->GetPressedBitmap(), 152u);
    main->Dispatch(WM_COMMAND, 1128, 0);
    EXPECT_EQ(bMuteAudOut.load(), 0u);
    EXPECT_EQ(IniReadInt("setting", "bMuteAudOut", 9, g_IniFilePath), 0u);
    EXPECT_EQ(mute->GetNormalBitmap(), 151u);
    EXPECT_EQ(mute->GetHoverBitmap(), 152u);
    const std::vector<TLogEntry> log = Log();
    ASSERT_EQ(log.size(), 2u);
    // Muting logs text 422 and unmuting 421, oldest entry first.
    EXPECT_EQ(log[0].text, LoadLangString(422));
    EXPECT_EQ(log[1].text, LoadLangString(421));
}

// A mute whose save fails still mutes, and says so once, naming the file, without waiting for the
// operator; the next failure of the same file is quiet.
TEST_F(PtzAndStatus, AMuteThatCannotBeSavedIsToldOnceNamingTheFile)
{
    CMessageBoxRecorder boxes;
    Access::BindButtons(*main);
    // The subfolder is never created at this point, so every write to this path fails.
    const std::string gone = (folder / "gone" / "Halcyonwatch.ini").string();
    std::snprintf(g_IniFilePath, sizeof g_IniFilePath, "%s", gone.c_str());
    main->Dispatch(WM_COMMAND, 1128, 0);
    EXPECT_EQ(bMuteAudOut.load(), 1u) << "muted for this run";
    EXPECT_TRUE(boxes.Entries().empty()) << "the box waits for the window's event loop";
    main->Dispatch(WM_COMMAND, 1128, 0);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(boxes.Entries().size(), 1u);
    EXPECT_NE(boxes.Entries()[0].request.text.find(gone), std::string::npos) << boxes.Entries()[0].request.text;
    const std::vector<TLogEntry> log = Log();
    // Mute, the failed save, unmute: the second failure adds no line of its own.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].text, boxes.Entries()[0].request.text) << "logged as shown";
    // Writable again: the save works, and a later failure is told anew.
    std::filesystem::create_directory(folder / "gone");
    main->Dispatch(WM_COMMAND, 1128, 0);
    // Compared with the live value, so the check holds whichever state the presses before it have
    // led to.
    EXPECT_EQ(IniReadInt("setting", "bMuteAudOut", 9, g_IniFilePath), bMuteAudOut.load());
    std::filesystem::remove_all(folder / "gone");
    main->Dispatch(WM_COMMAND, 1128, 0);
    QCoreApplication::sendPostedEvents();
    // One box for each run of failures: the save that worked in between is what allows the second
    // one.
    EXPECT_EQ(boxes.Entries().size(), 2u);
    std::snprintf(g_IniFilePath, sizeof g_IniFilePath, "%s", (folder / "Halcyonwatch.ini").c_str());
}

TEST_F(PtzAndStatus, SuspendQueryShutsDownOnceOtherPowerEventsDoNothing)
{
    // Another power event than the query: the program must keep running and log nothing.
    ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), WM_POWERBROADCAST, 4, 0));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(g_Running.load(), 1);
    EXPECT_TRUE(Log().empty());
    ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), WM_POWERBROADCAST, 0, 0));
    // Both queries are queued before either is handled, so the second one meets a shutdown that
    // has already begun.
    ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), WM_POWERBROADCAST, 0, 0));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(g_Running.load(), 0) << "the shutdown ran";
    const std::vector<TLogEntry> log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].text, LoadLangString(419));
    size_t shutdownEntries = 0;
    for (const TLogEntry& e : log)
        shutdownEntries += e.text == LoadLangString(402);
    // Counting the shutdown text shows that the second query did not run the shutdown again.
    EXPECT_EQ(shutdownEntries, 1u) << "one shutdown";
}

namespace {

// The three panels made as start-up makes them, beside the spy window.
void MakePanels(CMainDlg& main)
{
    // The index is both the slot and the panel's enum value, so the two must keep the same order.
    for (int i = 0; i < 3; ++i)
        Access::SidePanels(main)[i] = MakeSidePanel(static_cast<ESidePanel>(i), &main);
}

} // namespace

TEST_F(PtzAndStatus, SidePanelsFollowTheSelectedChannel)
{
    CChannelSet& set = MakeChannels(2);
    for (int i = 0; i < 2; ++i) {
        CChannelTestAccess::SetSourceType(set[i], SOURCE_HTTP_JPEG);
        CChannelTestAccess::Connection(set[i]).ipcammodel = 3;
        g_ChannelConfig[i].mode = CHANNEL_MODE_NETWORK;
        g_ChannelConfig[i].ipcamera = 1;
    }
    // One byte per slider, lowest byte first: the label at offset 3 shows 4 and slider 2 stands at
    // 3.
    set[1].SetImageValue(0x04030201);
    // Two names of three bytes each, zero byte included: 6 bytes, the last being the literal's own
    // terminator. The literal is split because "\002" would be read as a single octal character.
    CChannelTestAccess::SetPresetNames(set[1], "01\0" "02", 6, 2);
    g_RecordConfig[1].nAutoPTZCycles = 9;
    g_RecordConfig[1].nAutoPTZGap = 20;
    g_RecordConfig[1].nAutoPTZList[0] = 2;
    MakePanels(*main);
    auto* image = dynamic_cast<CImageAdjustDlg*>(main->GetSidePanel(ESidePanel::ImageAdjust));
    auto* presets = dynamic_cast<CPtzPresetDlg*>(main->GetSidePanel(ESidePanel::PtzPreset));
    auto* tour = dynamic_cast<CPtzTourDlg*>(main->GetSidePanel(ESidePanel::PtzTour));
    // A panel of the wrong class gives null from dynamic_cast, so this checks the classes as well
    // as the presence.
    ASSERT_TRUE(image && presets && tour);
    EXPECT_EQ(image->parentWidget(), main.get());
    EXPECT_FALSE(tour->isWindow()); // inside the main window's client area
    EXPECT_TRUE(image->isHidden());

    g_SelectedChannel.store(1);
    // Changing the selection alone does not refresh the panels; this call makes them show channel
    // 1's values.
    main->OnUpdateControls(0, 0);
    EXPECT_EQ(image->GetDlgItemText(IDC_IMAGE_FIRST_LABEL + 3), "4");
    EXPECT_EQ(image->Slider(2)->GetValue(), 3);
    EXPECT_EQ(presets->List()->count(), 2);
    EXPECT_EQ(tour->GetDlgItemText(IDC_TOUR_CYCLES), "9");
    EXPECT_EQ(tour->GetDlgItemText(IDC_TOUR_LIST), "2");

    // A round ended on another channel: nothing; on the shown one: the rounds left.
    g_RecordConfig[1].nAutoPTZCycles = 8;
    main->OnPresetTourRound(0, 0);
    EXPECT_EQ(tour->GetDlgItemText(IDC_TOUR_CYCLES), "9");
    main->OnPresetTourRound(1, 0);
    EXPECT_EQ(tour->GetDlgItemText(IDC_TOUR_CYCLES), "8");

    // A slider's release reaches the picture panel: here a device that takes nothing, so all 0.
    CChannelTestAccess::SetSourceType(set[1], SOURCE_LOCAL_DEVICE);
    // The 77 is not kept: the device accepts no value, so both the channel and its saved setting
    // end at 0.
    main->OnSliderReleased(image->Slider(0), 77);
    EXPECT_EQ(set[1].GetImageValue(), 0u);
    EXPECT_EQ(g_RecordConfig[1].videocolor, 0u);
    EXPECT_EQ(Log().back().text, FormatLangString(348, 2, "0"));
    EXPECT_EQ(Log().back().channel, 2);
    // The channel configuration is global and outlives the test, so the modes set above are
    // cleared.
    std::memset(g_ChannelConfig, 0, sizeof g_ChannelConfig);
}
