/*
 * Checks how a pass over the channel records becomes calls on a source binder, and what command
 * 1001 of the main window does when its dialog stores, changes the channel count, closes without
 * storing or fails to write. The pass is first run directly against a recording binder, then
 * against the station's own binder with the capture graph replaced. The remaining tests drive the
 * real dialog and compare the binder's calls, the INI file, the event log, the message boxes and
 * g_Running. Records and counts are globals, so a test fills them before it runs the pass or the
 * command.
 */
#include "mainwnd/ChannelSourceBinding.h"

#include "EventLogTexts.h"
#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/media/Media.h"
#include "core/AppState.h"
#include "core/EventLog.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/SettingsPaths.h"
#include "core/StationGlobals.h"
#include "core/TextField.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainDlg.h"
#include "platform/Ini.h"
#include "platform/LangStrings.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"
#include "settings/CameraSetupDlg.h"
#include "sources/capture/CaptureDevices.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Notes every call of the pass in order; channels as a test describes them.
class CRecordingBinder : public IChannelSourceBinder
{
public:
    std::vector<std::string> calls;
    // Channels listed here differ from the default, which is an existing channel that is neither a
    // local device nor a network source. The sets describe what a channel is now; g_ChannelConfig
    // describes what it is to become.
    std::set<int> missing, local, network;

    bool HasChannel(int i) override { return missing.count(i) == 0; }
    bool IsLocalDevice(int i) override { return local.count(i) != 0; }
    bool IsNetworkSource(int i) override { return network.count(i) != 0; }
    void StopCaptureDevice(int i) override { Note("stop-device " + std::to_string(i)); }
    void SetEncoderSettings(int i, const TENCODER_SETTINGS& s) override
    {
        Note("encoder " + std::to_string(i) + " " + std::to_string(s.width) + "x" + std::to_string(s.height) + " " +
             std::to_string(s.sampleRate) + " " + std::to_string(s.channels));
    }
    void StartCaptureDevice(int i, int32_t video, int32_t audio, int32_t input) override
    {
        Note("start-device " + std::to_string(i) + " " + std::to_string(video) + " " + std::to_string(audio) + " " +
             std::to_string(input));
    }
    void PostToChannel(int i, UINT msg, WPARAM w, LPARAM l) override { Note(Post("channel " + std::to_string(i), msg, w, l)); }
    void PostToRender(UINT msg, WPARAM w, LPARAM l) override { Note(Post("render", msg, w, l)); }
    void PostToMainWindow(UINT msg, WPARAM w, LPARAM l) override { Note(Post("main", msg, w, l)); }
    void ConnectNetworkChannel(int i) override { Note("connect " + std::to_string(i)); }
    void StopCaptureGraph() override { Note("graph-stop"); }
    void SelectCrossbarInput(int32_t device, int32_t input) override
    {
        Note("crossbar " + std::to_string(device) + " " + std::to_string(input));
    }
    void ChangeVideoDevMode(int32_t device, int32_t w, int32_t h, int32_t rate) override
    {
        Note("mode " + std::to_string(device) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
             std::to_string(rate));
    }
    // A fixed mask, so "graph-start 5" at the end of a pass shows that the binder's own answer was
    // handed on and not a mask worked out from the records.
    DWORD GetUsedCaptureDevices() override { return 5; }
    void StartCaptureGraph(DWORD mask) override { Note("graph-start " + std::to_string(mask)); }

private:
    void Note(std::string text) { calls.push_back(std::move(text)); }
    static std::string Post(const std::string& to, UINT msg, WPARAM w, LPARAM l)
    {
        // Message numbers are written in decimal, followed by both parameters: "main 1903 36 0" is
        // message 1903 with w = 36 and l = 0.
        return to + " " + std::to_string(msg) + " " + std::to_string(w) + " " + std::to_string(l);
    }
};

class ChannelSettingsCommand : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        InitGuiLayouts();
        // The shutdown sets this to 0, so starting from 1 lets a test tell whether the program was
        // ended.
        g_Running.store(1);
        std::string pattern = (std::filesystem::temp_directory_path() / "hwchannels.XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the writable buffer, and the
        // folder name can be taken from the string only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // Must be read before the change of folder below; TearDown goes back to it.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        ASSERT_EQ(InitSettingsPathsIn(folder.c_str()), 1);
        // The records are globals that outlive a test. Zeroed, every channel has status 0 and mode
        // 0, and a test fills in just the ones it needs.
        std::memset(g_ChannelConfig, 0, sizeof g_ChannelConfig);
        std::memset(g_RecordConfig, 0, sizeof g_RecordConfig);
    }
    void TearDown() override
    {
        UnloadLanguagePack();
        FlushPendingIniWrites(nullptr, 10000); // the settings writer's temporary file lands in the folder
        // The working folder is moved out of the temporary one before that is deleted.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }

    // Fills record i as a switched-on network channel; Network(0) gets the address 10.0.0.1. The
    // reference returned is the global record itself, so a caller can change a field afterwards,
    // as with status = 0.
    static TCHANNEL_CONFIG& Network(int i)
    {
        TCHANNEL_CONFIG& c = g_ChannelConfig[i];
        c.status = 1;
        c.mode = CHANNEL_MODE_NETWORK;
        CopyTextField(c.netipaddr, "10.0.0." + std::to_string(i + 1));
        c.netport = 17518;
        return c;
    }
    // Fills record i as a local device. videoin counts from 1 and 0 means no video device: 1 leads
    // to device 0 in the expected calls, 0 to device -1. A nonzero input also counts from 1 for
    // the crossbar, so input 2 selects crossbar input 1.
    static TCHANNEL_CONFIG& Local(int i, BYTE videoin, BYTE input, BYTE rate)
    {
        TCHANNEL_CONFIG& c = g_ChannelConfig[i];
        c.status = 1;
        c.mode = CHANNEL_MODE_LOCAL_DEVICE;
        c.videoin = videoin;
        c.videosubin = input;
        c.framenum = rate;
        c.width = 320;
        c.height = 240;
        return c;
    }
    // Runs command 1001 on the main window; `step` acts on the channel sources dialog once its
    // loop runs.
    void RunCommand(CMainDlg& main, std::function<void(CCameraSetupDlg&)> step)
    {
        auto* timer = new QTimer(&main);
        // Taken before the command runs. The dialog's own loop is one level deeper, so a higher
        // level in the timer shows that the dialog is really running and not merely visible.
        const int level = QThread::currentThread()->loopLevel();
        QObject::connect(timer, &QTimer::timeout, &main, [timer, step, level] {
            auto* dialog = dynamic_cast<CCameraSetupDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible() || QThread::currentThread()->loopLevel() <= level)
                return;
            // Stopped before the step, because the step may open a message box whose loop would
            // fire the timer again. The timer is the sender of the running signal, hence
            // deleteLater and not a direct delete.
            timer->stop();
            timer->deleteLater();
            step(*dialog);
        });
        // Started before the dispatch, since the modal dialog keeps control until it closes and
        // the step can only run from inside its loop.
        timer->start(5);
        main.Dispatch(WM_COMMAND, 1001, 0);
    }
    static void Pick(CDialog& dlg, int id, int line)
    {
        auto* combo = qobject_cast<QComboBox*>(dlg.GetDlgItem(id));
        combo->setCurrentIndex(line);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
        // signal is sent by hand.
        emit combo->activated(line);
    }
    // Returns the keys of one section in file order, so tests can compare the order too. A missing
    // file or section gives an empty list.
    std::vector<std::string> IniKeys(const std::string& section)
    {
        FlushPendingIniWrites(g_IniFilePath, 10000); // the file as another program finds it
        std::ifstream in(g_IniFilePath);
        std::vector<std::string> keys;
        bool inside = false;
        for (std::string line; std::getline(in, line);) {
            // getline leaves the carriage return of a CRLF line ending, which would make the
            // comparison with the section header fail.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty() && line[0] == '[') {
                // Evaluated at each header, so the next section switches collecting off again.
                inside = line == "[" + section + "]";
                continue;
            }
            if (inside && line.find('=') != std::string::npos)
                keys.push_back(line.substr(0, line.find('=')));
        }
        return keys;
    }

    std::filesystem::path folder;
    std::filesystem::path previous;
    CMessageBoxRecorder boxes;
};

} // namespace

TEST_F(ChannelSettingsCommand, ThePassBindsEachChannelByItsRecordInOrder)
{
    struct Case
    {
        const char* name;
        std::function<void(CRecordingBinder&)> setUp;
        int channels;
        std::vector<std::string> calls;
    } cases[] = {
        {"a network channel switched off",
         [](CRecordingBinder& b) {
             // The record keeps its network mode; status 0 alone is enough to switch the channel
             // off.
             Network(0).status = 0;
             b.network = {0};
         },
         1,
         {"graph-stop", "render 1881 0 0", "channel 0 1848 0 0", "main 1903 36 0", "graph-start 5"}},
        {"status 1 without a mode is switched off; a local device is detached",
         [](CRecordingBinder& b) {
             // Mode stays 0 from the memset. The channel is a local device now, so stop-device
             // takes the place of message 1848 that a network channel gets.
             g_ChannelConfig[0].status = 1;
             b.local = {0};
         },
         1,
         {"graph-stop", "render 1881 0 0", "stop-device 0", "main 1903 36 0", "graph-start 5"}},
        {"another mode is left alone; a missing channel is skipped",
         [](CRecordingBinder& b) {
             g_ChannelConfig[0].status = 1;
             g_ChannelConfig[0].mode = 5;
             Network(1);
             // Record 1 asks for a network connection, yet without a channel nothing is called
             // between graph-stop and graph-start.
             b.missing = {1};
         },
         2,
         {"graph-stop", "graph-start 5"}},
        {"a network channel is disconnected and connected again",
         [](CRecordingBinder& b) {
             Network(0);
             Network(1);
             // Only channel 0 is a network source already, so only it gets message 1848 before
             // connect; channel 1 is connected straight away.
             b.network = {0};
         },
         2,
         {"graph-stop", "channel 0 1848 0 0", "connect 0", "connect 1", "graph-start 5"}},
        {"channels through inputs of one device: the first sets its rate, the others 30",
         [](CRecordingBinder& b) {
             Local(0, 1, 1, 15);
             Local(1, 1, 2, 25);
             Local(2, 1, 3, 12);
             Local(3, 1, 0, 20);
             // Channel 0 is not yet a local device and is the only one to get encoder settings.
             // Channels 1 and 2 ask for 25 and 12 but are set to 30. Channel 3 has input 0, so it
             // has no crossbar call and keeps its 20.
             b.local = {1, 2, 3};
         },
         4,
         {"graph-stop", "encoder 0 320x240 22050 1", "start-device 0 0 -1 1", "crossbar 0 0", "mode 0 320x240 15",
          "start-device 1 0 -1 2", "crossbar 0 1", "mode 0 320x240 30", "start-device 2 0 -1 3", "crossbar 0 2",
          "mode 0 320x240 30", "start-device 3 0 -1 0", "mode 0 320x240 20", "graph-start 5"}},
        {"no video device: no input, no mode",
         [](CRecordingBinder& b) {
             // videoin 0 becomes -1 and audioin 2 becomes sound device 1. Input 2 still reaches
             // start-device, but without a video device there is no crossbar or mode call.
             Local(0, 0, 2, 15).audioin = 2;
             b.local = {0};
         },
         1,
         {"graph-stop", "start-device 0 -1 1 2", "graph-start 5"}},
    };
    for (const Case& c : cases) {
        // Clears what the previous case left in the records, which would otherwise add calls to
        // this one.
        std::memset(g_ChannelConfig, 0, sizeof g_ChannelConfig);
        CRecordingBinder binder;
        c.setUp(binder);
        BindChannelSources(binder, c.channels);
        EXPECT_EQ(binder.calls, c.calls) << c.name;
    }
}

// The station's binder starts the graph with what the channels hold after the pass, counted as the
// channel start counts it: not what the records name for a channel that has no object.
TEST_F(ChannelSettingsCommand, TheStationsBinderStartsTheGraphWithTheDevicesTheChannelsHold)
{
    // Replaces just the stop and start of the graph, so the rest of the pass runs through the
    // station's binder and real channels while the masks are kept for comparison.
    class CGraphWatch : public CMainWindowSourceBinder
    {
    public:
        using CMainWindowSourceBinder::CMainWindowSourceBinder;
        std::vector<DWORD> masks;
        void StopCaptureGraph() override {}
        void StartCaptureGraph(DWORD mask) override { masks.push_back(mask); }
    };
    ASSERT_EQ(MediaInit(), 1);
    const BYTE firstAudio = g_FirstAudioDevice.load();
    // Sound devices take the mask bits from this one on: with 2, sound device 0 is bit 2. The
    // earlier value is put back at the end for later tests.
    g_FirstAudioDevice.store(2);
    g_ChannelCount = 3;
    for (int i = 0; i < 3; ++i) {
        g_RecordConfig[i].enc_method = 1;
        g_RecordConfig[i].bitrate = 800;
        g_RecordConfig[i].recfile = REC_FILE_MP4;
    }
    CMainDlg main; // before the channels: it starts with none
    CGraphWatch binder(main);
    CChannel first(0), third(2);
    g_Channels[0].store(&first);
    g_Channels[2].store(&third);
    // Channel 3 held device 0 until this store switched it off.
    Local(2, 1, 0, 25);
    // Done while record 2 still names device 0, since the settings are built from that record; it
    // is cleared only after the device has been started.
    binder.SetEncoderSettings(2, LocalEncoderSettings(2));
    third.StartCaptureDevice(0, -1, 0);
    g_ChannelConfig[2] = TCHANNEL_CONFIG{};
    Local(0, 2, 0, 25).audioin = 1; // video device 1, sound device 0: bits 1 and 2
    Local(1, 1, 0, 25);             // names device 0, but has no channel object

    BindChannelSources(binder, g_ChannelCount);
    // Bits 1 and 2 give 2 + 4 = 6. Bit 0 must be missing: the third channel gave device 0 up in
    // the pass, and record 1 names it without a channel.
    EXPECT_EQ(binder.masks, std::vector<DWORD>{0x6});
    // The streamed text is evaluated only when the check fails, and then there is at least one
    // entry to read.
    EXPECT_EQ(boxes.Count(), 0u) << boxes.Entries()[0].request.textId;
    EXPECT_EQ(first.GetCaptureDevice(), 1);
    EXPECT_EQ(first.GetAudioCaptureDevice(), 0);
    EXPECT_EQ(third.GetCaptureDevice(), -1);

    // The channels are locals of this test, so the global table must let go of them before they
    // are destroyed.
    for (auto& channel : g_Channels)
        channel.store(nullptr);
    first.StopCaptureDevice();
    g_ChannelCount = 0;
    g_FirstAudioDevice.store(firstAudio);
    MediaExit();
}

TEST_F(ChannelSettingsCommand, StoringSavesLogsAndRebindsWithoutARestart)
{
    g_ChannelCount = 8;
    // Equal to the running count, so storing rebinds the channels and does not end the program.
    nChConfigNum = 8;
    Network(0);
    CMainDlg main;
    main.OpenEventLog();
    CRecordingBinder binder;
    binder.network = {0};
    main.SetChannelSourceBinder(&binder);
    RunCommand(main, [](CCameraSetupDlg& dlg) {
        qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_HOST))->setText("10.9.9.9");
        dlg.OnCommand(IDC_STORE_CHANNELS);
    });
    EXPECT_STREQ(g_ChannelConfig[0].netipaddr, "10.9.9.9");
    EXPECT_EQ(IniKeys("setting"), (std::vector<std::string>{"nChConfigNum", "bOverlay", "bFccyuy2", "nCurRecDriver"}));
    EXPECT_EQ(IniKeys("Channel01"),
              (std::vector<std::string>{"status", "mode", "videoin", "videoname", "width", "height", "framenum",
                                        "videosubin", "audioin", "audioname", "netipaddr", "netport", "netchno",
                                        "username", "passwd", "netdomain", "ipcamera", "ipcammodel", "accessname",
                                        "accessmode", "rtspport", "video_reverse", "video_mirror", "vidsize",
                                        "audioasf", "pan_reverse", "tilt_reverse"}));
    EXPECT_FALSE(IniKeys("Channel08").empty());
    EXPECT_TRUE(IniKeys("Channel09").empty());
    EXPECT_EQ(EventLogTexts(), std::vector<std::string>{LoadLangString(423)});
    // Stops the test before the indexed reads below if there are too few calls. What the seven
    // empty records add between connect and graph-start is not compared.
    ASSERT_GE(binder.calls.size(), 4u);
    EXPECT_EQ(binder.calls[0], "graph-stop");
    EXPECT_EQ(binder.calls[1], "channel 0 1848 0 0");
    EXPECT_EQ(binder.calls[2], "connect 0");
    EXPECT_EQ(binder.calls.back(), "graph-start 5");
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(g_Running.load(), 1);
}

TEST_F(ChannelSettingsCommand, ANewChannelCountIsSavedAnnouncedAndEndsTheProgramTouchingNoChannel)
{
    g_ChannelCount = 8;
    nChConfigNum = 8;
    CMainDlg main;
    main.OpenEventLog();
    CRecordingBinder binder;
    main.SetChannelSourceBinder(&binder);
    RunCommand(main, [this](CCameraSetupDlg& dlg) {
        Pick(dlg, IDC_CHANNEL_COUNT, 16);
        dlg.OnCommand(IDC_APPLY_COUNT);
        dlg.OnCommand(IDC_STORE_CHANNELS);
    });
    EXPECT_EQ(nChConfigNum, 16);
    EXPECT_FALSE(IniKeys("Channel16").empty());
    // Only the first entry is compared, as the shutdown that follows may log more.
    EXPECT_EQ(EventLogTexts().front(), LoadLangString(423));
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Entries()[0].request.captionId, 114u);
    EXPECT_EQ(boxes.Entries()[0].request.textId, 204u);
    EXPECT_EQ(g_Running.load(), 0) << "the shutdown ran";
    EXPECT_TRUE(binder.calls.empty());
}

TEST_F(ChannelSettingsCommand, ClosingWithoutStoringWritesAndBindsNothing)
{
    g_ChannelCount = 2;
    nChConfigNum = 2;
    Network(0);
    CMainDlg main;
    main.OpenEventLog();
    CRecordingBinder binder;
    main.SetChannelSourceBinder(&binder);
    RunCommand(main, [](CCameraSetupDlg& dlg) {
        qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_HOST))->setText("elsewhere");
        dlg.OnCommand(IDOK);
    });
    // The text typed into the dialog is dropped, and the record still holds the address that
    // Network(0) gave it.
    EXPECT_STREQ(g_ChannelConfig[0].netipaddr, "10.0.0.1");
    EXPECT_FALSE(std::filesystem::exists(g_IniFilePath));
    EXPECT_TRUE(EventLogTexts().empty());
    EXPECT_TRUE(binder.calls.empty());
}

TEST_F(ChannelSettingsCommand, AFailedSettingsWriteIsShownAndLoggedAndEndsNothing)
{
    g_ChannelCount = 2;
    nChConfigNum = 2;
    Network(0);
    CMainDlg main;
    main.OpenEventLog();
    CRecordingBinder binder;
    main.SetChannelSourceBinder(&binder);
    // The folder "gone" is never created, so the settings file cannot be opened for writing.
    const std::string unwritable = (folder / "gone" / "Halcyonwatch.ini").string();
    std::snprintf(g_IniFilePath, sizeof g_IniFilePath, "%s", unwritable.c_str());
    RunCommand(main, [this](CCameraSetupDlg& dlg) {
        // A changed count would end the program after a successful store, which makes the running
        // flag below a real check that the failure stops that path.
        Pick(dlg, IDC_CHANNEL_COUNT, 4);
        dlg.OnCommand(IDC_APPLY_COUNT);
        dlg.OnCommand(IDC_STORE_CHANNELS);
    });
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Entries()[0].request.captionId, 179u);
    EXPECT_EQ(boxes.Entries()[0].request.textId, 660u);
    // The failure text is the sole entry; text 423, logged by a successful store, must not appear.
    EXPECT_EQ(EventLogTexts(), std::vector<std::string>{LoadLangString(660)});
    EXPECT_EQ(g_Running.load(), 1) << "no shutdown";
    EXPECT_TRUE(binder.calls.empty()) << "a changed count binds nothing before the restart";
}
