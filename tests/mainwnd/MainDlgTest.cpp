/*
 * Tests how the main window routes its messages and commands, and how a real window behaves from
 * start to Exit. For the routing, a spy subclass counts handler calls by name: a message is posted
 * or a button clicked, the queue is delivered, and the whole count map is compared with a table.
 * The other tests use the real class for button order, the modal run, the tray, placement on a
 * monitor and a second program instance. The fixture puts the shared globals back before each
 * test, since an Exit changes them. A test that runs the start-up has to end with Exit, so that
 * the started workers stop before the window is destroyed.
 */
#include "mainwnd/MainDlg.h"

#include "core/IniSettings.h"
#include "core/GuiSizes.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "core/MonitorList.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/SingleInstance.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/NotifyIcon.h"
#include "servers/rtsp/RtspServer.h"
#include "platform/ui/DlgItem.h"
#include "view/controls/SkinButton.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

// A second instance asks for the window with the tray icon's own message, so both ways of bringing
// it back go through the same handler.
static constexpr UINT kRestoreMessage = UM_TRAY_NOTIFY;

namespace {

namespace fs = std::filesystem;

// Every handler counts its calls by name instead of acting.
class CSpyMainDlg : public CMainDlg
{
public:
    // A name gets an entry only when its handler runs. Comparing the whole map with a single entry
    // of 1 therefore shows that the right handler ran once and no other ran.
    std::map<std::string, int> hits;

    // Binds the button members without OnInitDialog, so the command test can click them with no
    // worker or server started.
    void BindButtons() { DoDataExchange(); }

private:
    void Hit(const std::string& name) { ++hits[name]; }

// The key is made from the handler's own name, so the two cannot drift apart, and override makes a
// handler that the base class no longer has a compile error.
#define HW_SPY_MESSAGE(name)                                                                                           \
    LRESULT name(WPARAM, LPARAM) override                                                                              \
    {                                                                                                                  \
        Hit(#name);                                                                                                    \
        return 0;                                                                                                      \
    }
#define HW_SPY_COMMAND(name)                                                                                           \
    void name() override { Hit(#name); }

    HW_SPY_MESSAGE(OnSysCommand)
    HW_SPY_MESSAGE(OnPaint)
    HW_SPY_MESSAGE(OnQueryDragIcon)
    HW_SPY_MESSAGE(OnMove)
    HW_SPY_MESSAGE(OnSize)
    HW_SPY_MESSAGE(OnShowWindow)
    HW_SPY_MESSAGE(OnNcHitTest)
    HW_SPY_MESSAGE(OnNcLButtonDown)
    HW_SPY_MESSAGE(OnMouseWheel)
    HW_SPY_MESSAGE(OnPowerBroadcast)
    HW_SPY_MESSAGE(OnToggleVideoOnly)
    HW_SPY_MESSAGE(OnUpdateClock)
    HW_SPY_MESSAGE(OnAudioFormat)
    HW_SPY_MESSAGE(OnDiskFullWarning)
    HW_SPY_MESSAGE(OnUpdateControls)
    HW_SPY_MESSAGE(OnSaveSettings)
    HW_SPY_MESSAGE(OnCloseRemoteAccess)
    HW_SPY_MESSAGE(OnRtspServerFailed)
    HW_SPY_MESSAGE(OnChannelStatus)
    HW_SPY_MESSAGE(OnRemotePtz)
    HW_SPY_MESSAGE(OnScanThreadDone)
    HW_SPY_MESSAGE(OnRecordDriveDone)
    HW_SPY_MESSAGE(OnSourceStarted)
    HW_SPY_MESSAGE(OnSettingsImported)
    HW_SPY_MESSAGE(OnPresetTourRound)
    HW_SPY_MESSAGE(OnShowEditionInfo)
    HW_SPY_MESSAGE(OnMiniView)
    HW_SPY_COMMAND(OnRecordSettings)
    HW_SPY_COMMAND(OnChannelSettings)
    HW_SPY_COMMAND(OnMotionSettings)
    HW_SPY_COMMAND(OnSystemSettings)
    HW_SPY_COMMAND(OnLayoutGroup0)
    HW_SPY_COMMAND(OnLayoutGroup1)
    HW_SPY_COMMAND(OnTakeSnapshot)
    HW_SPY_COMMAND(OnMuteAudio)
    HW_SPY_COMMAND(OnOpenRecordFolder)
    HW_SPY_COMMAND(OnAbout)
    HW_SPY_COMMAND(OnHelp)
    HW_SPY_COMMAND(OnLogViewer)
    HW_SPY_COMMAND(OnCaptureProperties)
    HW_SPY_COMMAND(OnMinimize)
    HW_SPY_COMMAND(OnVideoOnlyButton)
    HW_SPY_COMMAND(OnHideToTray)
    HW_SPY_COMMAND(OnShowRemoteAccess)
    HW_SPY_COMMAND(OnMiniViewButton)
    HW_SPY_COMMAND(OnPtzHome)
    HW_SPY_COMMAND(OnAuxOn)
    HW_SPY_COMMAND(OnAuxOff)
    HW_SPY_COMMAND(OnSettingsBackup)
    HW_SPY_COMMAND(OnShowPtzPanel)
    HW_SPY_COMMAND(OnShowTourPanel)
    HW_SPY_COMMAND(OnShowImagePanel)
    HW_SPY_COMMAND(OnTrayRestore)
    HW_SPY_COMMAND(OnTrayExit)
    HW_SPY_COMMAND(OnOK)
    HW_SPY_COMMAND(OnCancel)
#undef HW_SPY_MESSAGE
#undef HW_SPY_COMMAND

    void OnTimer(UINT_PTR) override { Hit("OnTimer"); }
    // Written out by hand because it takes message parameters but returns nothing, which neither
    // macro covers.
    void OnTrayNotify(WPARAM, LPARAM) override { Hit("OnTrayNotify"); }
    // The code is part of the key, so a button wired to the wrong layout fails:
    // "OnLayoutButton(6)" and "OnLayoutButton(66)" are different entries.
    void OnLayoutButton(int code) override { Hit("OnLayoutButton(" + std::to_string(code) + ")"); }
    void OnChannelButton(int channel) override { Hit("OnChannelButton(" + std::to_string(channel) + ")"); }
};

using Hits = std::map<std::string, int>;

// Delivers what is queued and returns at once. Unlike a run of the event loop it does not wait for
// new events, so the counts can be read straight afterwards.
void DeliverPosted()
{
    QCoreApplication::sendPostedEvents();
}

class MainDlg : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitGuiLayouts();
        g_GuiSizeIndex = GUI_SIZE_DEFAULT;
        g_StartMonitor = 0;
        // Start-up extends this text with the program's name, so each test begins again from the
        // bare version.
        g_TitleText.Set("ver1.3");
        // Exit leaves this at 0, and the next window must not find the program already ending.
        g_Running.store(1);
        // The servers the window starts take any free port, RTSP on loopback only.
        nWebServerPort = 0;
        nH264ServerPort = 0;
        nRtspServerPort = 0;
        SetRtspServerAddress("127.0.0.1");
        // No channels, so a test that starts the window starts no video source.
        nChConfigNum = 0;
    }
    CMessageBoxRecorder boxes;
};

// The window messages and the program messages of the main window, with their handlers.
const std::pair<UINT, const char*> kMessages[] = {
    {WM_SYSCOMMAND, "OnSysCommand"},
    {WM_PAINT, "OnPaint"},
    {WM_QUERYDRAGICON, "OnQueryDragIcon"},
    {WM_TIMER, "OnTimer"},
    {WM_MOVE, "OnMove"},
    {WM_SIZE, "OnSize"},
    {WM_SHOWWINDOW, "OnShowWindow"},
    {WM_NCHITTEST, "OnNcHitTest"},
    {WM_NCLBUTTONDOWN, "OnNcLButtonDown"},
    {WM_MOUSEWHEEL, "OnMouseWheel"},
    {WM_POWERBROADCAST, "OnPowerBroadcast"},
    {1854, "OnToggleVideoOnly"},
    {1856, "OnUpdateClock"},
    {1870, "OnTrayNotify"},
    {1880, "OnAudioFormat"},
    {1883, "OnDiskFullWarning"},
    {1884, "OnUpdateControls"},
    {1885, "OnSaveSettings"},
    {1896, "OnCloseRemoteAccess"},
    {1900, "OnRtspServerFailed"},
    {1903, "OnChannelStatus"},
    {1904, "OnRemotePtz"},
    {1909, "OnScanThreadDone"},
    {1926, "OnSettingsImported"},
    {1927, "OnPresetTourRound"},
    {1931, "OnShowEditionInfo"},
    {1954, "OnMiniView"},
    {1970, "OnRecordDriveDone"},
    {1971, "OnSourceStarted"},
};

TEST_F(MainDlg, EveryMessageReachesItsHandlerOnce)
{
    CSpyMainDlg dlg;
    // The program messages stand in the table as plain numbers, so a changed message constant is
    // noticed here.
    for (const auto& [message, handler] : kMessages) {
        dlg.hits.clear();
        ASSERT_TRUE(PostMessage(dlg.GetSafeHwnd(), message, 0, 0));
        DeliverPosted();
        // The message number is printed on failure, as the loop runs through the whole table.
        EXPECT_EQ(dlg.hits, (Hits{{handler, 1}})) << message;
    }
    // One entry per message; the tray notification is handled before the table.
    EXPECT_EQ(CMainDlg::kMessageMapSize, std::size(kMessages) - 1);
    // Numbers the main window does not handle reach nothing.
    dlg.hits.clear();
    for (UINT other : {UM_QUIT_THREAD, UM_SET_LAYOUT, UM_CONNECT_CAMERA})
        PostMessage(dlg.GetSafeHwnd(), other, 0, 0);
    DeliverPosted();
    EXPECT_TRUE(dlg.hits.empty());
}

// The commands of the buttons and the tray menu, with their handlers.
std::map<UINT, std::string> ExpectedCommands()
{
    std::map<UINT, std::string> c = {
        {1000, "OnRecordSettings"}, {1001, "OnChannelSettings"}, {1073, "OnMotionSettings"},
        {1082, "OnSystemSettings"}, {1125, "OnLayoutGroup0"},    {1126, "OnLayoutGroup1"},
        {1099, "OnTakeSnapshot"},   {1128, "OnMuteAudio"},       {1138, "OnOpenRecordFolder"},
        {1175, "OnAbout"},          {1176, "OnHelp"},            {1177, "OnLogViewer"},
        {1178, "OnCaptureProperties"}, {1216, "OnMinimize"},     {1217, "OnVideoOnlyButton"},
        {1218, "OnHideToTray"},     {1219, "OnShowRemoteAccess"}, {1220, "OnMiniViewButton"},
        {1252, "OnPtzHome"},        {1254, "OnAuxOn"},           {1255, "OnAuxOff"},
        {1261, "OnSettingsBackup"}, {1265, "OnShowPtzPanel"},    {1266, "OnShowTourPanel"},
        {1267, "OnShowImagePanel"}, {32771, "OnTrayRestore"},    {32772, "OnTrayExit"},
        {1, "OnOK"},
    };
    // Pairs of control id and layout code. The ids do not follow the order of the codes, so each
    // pair is spelled out.
    const std::pair<UINT, int> layouts[] = {{1074, 1},   {1080, 2},  {1118, 3},  {1075, 4},  {1076, 6},
                                            {1119, 66},  {1078, 9},  {1120, 99}, {1121, 12}, {1122, 15},
                                            {1079, 16},  {1123, 20}, {1109, 25}, {1124, 30}, {1110, 36},
                                            {1077, 100}, {1081, 101}};
    for (const auto& [id, code] : layouts)
        c[id] = "OnLayoutButton(" + std::to_string(code) + ")";
    // The position in the array is the channel number. The ids are not consecutive: 1084 belongs
    // to channel 8 and comes after 1091, and the run skips 1099, 1109 and 1110.
    const UINT channels[] = {1083, 1085, 1086, 1087, 1088, 1089, 1090, 1091, 1084, 1092, 1093,
                             1094, 1095, 1096, 1097, 1098, 1100, 1101, 1102, 1103, 1104, 1105,
                             1106, 1107, 1108, 1111, 1112, 1113, 1114, 1115, 1116, 1117};
    for (int n = 0; n < 32; ++n)
        c[channels[n]] = "OnChannelButton(" + std::to_string(n) + ")";
    return c;
}

TEST_F(MainDlg, EveryCommandReachesItsHandlerOnce)
{
    CSpyMainDlg dlg;
    // Needed because this window is never started, and start-up is where the buttons would
    // otherwise be bound.
    dlg.BindButtons();
    const auto expected = ExpectedCommands();
    size_t clicked = 0;
    for (UINT id : kMainButtonIds) {
        dlg.hits.clear();
        CSkinButton* button = dlg.Button(id);
        ASSERT_NE(button, nullptr) << id;
        // Emits the click as a user's press would, so the path from the button to its handler is
        // tested and not the command table alone.
        button->click();
        const auto it = expected.find(id);
        if (it == expected.end()) {
            // The six PTZ move buttons act through their press and release functions only.
            EXPECT_TRUE(dlg.hits.empty()) << id;
            continue;
        }
        EXPECT_EQ(dlg.hits, (Hits{{it->second, 1}})) << id;
        // Counted so that an expected command whose button is absent from kMainButtonIds is
        // noticed as well.
        ++clicked;
    }
    // 28 single commands, 17 layouts and 32 channels make 77 expected entries; without the two
    // tray commands 75 buttons must have been clicked.
    EXPECT_EQ(clicked, expected.size() - 2); // all but the two tray menu commands
    for (UINT id : {ID_TRAY_RESTORE, ID_TRAY_EXIT}) {
        dlg.hits.clear();
        // A menu choice arrives as WM_COMMAND with its id in the first parameter, so no button is
        // involved.
        PostMessage(dlg.GetSafeHwnd(), WM_COMMAND, id, 0);
        DeliverPosted();
        EXPECT_EQ(dlg.hits, (Hits{{expected.at(id), 1}})) << id;
    }
    // Control 1 reaches OnOK as the dialog's own command, not through the table.
    EXPECT_EQ(CMainDlg::kCommandMapSize, expected.size() - 1);
}

TEST_F(MainDlg, TheButtonsAreBoundInDeclarationOrder)
{
    CMainDlg dlg;
    dlg.OnInitDialog();
    // Qt lists children in the order they were added, so the list shows the order in which the
    // buttons were bound. Buttons inside child windows are left out.
    const QList<CSkinButton*> children = dlg.findChildren<CSkinButton*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(children.size(), MAIN_BUTTON_COUNT);
    for (int i = 0; i < MAIN_BUTTON_COUNT; ++i) {
        // Checked both ways: the child at position i carries the i-th id, and looking up that id
        // finds this very child.
        EXPECT_EQ(GetDlgCtrlID(children[i]), static_cast<int>(kMainButtonIds[i]));
        EXPECT_EQ(GetDlgItem(&dlg, static_cast<int>(kMainButtonIds[i])), children[i]);
    }
    // Record n of the channel buttons is member 38 + n.
    const std::pair<int, UINT> channels[] = {{0, 1083}, {8, 1084}, {9, 1092}, {16, 1100}, {25, 1111}, {31, 1117}};
    // The chosen channels include the places where the ids jump, such as 8 with 1084 and 9 with
    // 1092, where a mapping that merely counted upwards would go wrong.
    for (const auto& [channel, id] : channels)
        EXPECT_EQ(dlg.ChannelButton(channel).button, dlg.Button(id)) << channel;
    // Until the skin places them, the buttons lie where the design size puts them.
    EXPECT_EQ(dlg.Button(1)->pos(), QPoint(952, 689));
    // Stops the workers that OnInitDialog started before the window is destroyed.
    dlg.OnOK();
}

TEST_F(MainDlg, ExitEndsTheModalRunAndEscDoesNot)
{
    CMainDlg dlg;
    bool shownAfterEsc = false;
    // Queued, so it runs once DoModal has entered its loop. The inner timer gives the Esc key a
    // full turn of that loop to take effect before the visibility is read.
    QTimer::singleShot(0, &dlg, [&] {
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QTimer::singleShot(0, &dlg, [&] {
            shownAfterEsc = dlg.isVisible();
            dlg.Button(1)->click();
        });
    });
    EXPECT_EQ(dlg.DoModal(), static_cast<int>(IDOK));
    EXPECT_TRUE(shownAfterEsc);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(g_Running.load(), 0);
    // The fixture's "ver1.3" with the name that start-up puts before it; the window title shows
    // the same text.
    EXPECT_EQ(g_TitleText.Get(), "Halcyonwatch ver1.3");
    EXPECT_EQ(dlg.windowTitle(), "Halcyonwatch ver1.3");
}

TEST_F(MainDlg, ExitFromTheTrayEndsTheModalRunOfTheHiddenWindow)
{
    CNotifyIconScript tray;
    CMainDlg dlg;
    bool hidden = false;
    QTimer::singleShot(0, &dlg, [&] {
        // Called directly, so the window is in the tray when the next statement looks. Closing by
        // the system command hides the window and does not end the run.
        dlg.WindowProc(WM_SYSCOMMAND, SC_CLOSE, 0);
        hidden = !dlg.isVisible() && dlg.IsInTray();
        // Posted, so that the exit is handled by the loop of the hidden window after this function
        // has returned.
        PostMessage(dlg.GetSafeHwnd(), WM_COMMAND, ID_TRAY_EXIT, 0);
    });
    // Only so that a run which never ends fails instead of hanging.
    bool rescued = false;
    // Bound to dlg, so the timer is dropped with the window when the run ends in time.
    QTimer::singleShot(60000, &dlg, [&] {
        rescued = true;
        QCoreApplication::exit();
    });
    EXPECT_EQ(dlg.DoModal(), static_cast<int>(IDOK));
    EXPECT_FALSE(rescued);
    EXPECT_TRUE(hidden);
    EXPECT_EQ(g_Running.load(), 0);
    EXPECT_FALSE(tray.IconShown());
}

TEST_F(MainDlg, TheWindowOpensOnItsStartMonitorWithTheSizeOfItsLayout)
{
    // The expected positions need two monitors, the second beginning at x = 1024.
    ASSERT_EQ(EnumMonitorList(), 2);
    struct Case
    {
        BYTE startMonitor;
        BYTE guiSize;
        QRect placed;
    };
    // 0 and 1 both mean the first monitor and 2 the second. The layout size index changes the
    // height: 1 gives 1024x768 and 0 gives 1024x600.
    const Case cases[] = {
        {0, 1, QRect(0, 0, 1024, 768)},
        {1, 1, QRect(0, 0, 1024, 768)},
        {2, 1, QRect(1024, 0, 1024, 768)},
        {3, 1, QRect(1024, 0, 1024, 768)}, // more than there are: the last monitor
        {2, 0, QRect(1024, 0, 1024, 600)},
    };
    for (const Case& c : cases) {
        CMainDlg dlg;
        g_StartMonitor = c.startMonitor;
        g_GuiSizeIndex = c.guiSize;
        // Places the window without starting it, so these windows need no Exit.
        dlg.PlaceWindow();
        EXPECT_EQ(dlg.geometry(), c.placed) << int(c.startMonitor) << " " << int(c.guiSize);
    }

    // Start-up then centres the window in the work area of that monitor.
    g_StartMonitor = 2;
    g_GuiSizeIndex = 1;
    CMainDlg dlg;
    dlg.OnInitDialog();
    // Centring 1024x768 in an area of 1280x1024 leaves (1280 - 1024) / 2 = 128 at the left and
    // (1024 - 768) / 2 = 128 at the top, added to the monitor's origin at x = 1024.
    EXPECT_EQ(dlg.geometry(), QRect(1024 + 128, 128, 1024, 768));
    dlg.OnOK();
}

// A private runtime folder for the instance lock.
class MainDlgInstance : public MainDlg
{
protected:
    void SetUp() override
    {
        MainDlg::SetUp();
        std::string pattern = (fs::temp_directory_path() / "hwdlg.XXXXXX").string();
        // mkdtemp replaces the X's inside the string's own buffer, so pattern holds the real
        // folder name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // Copied at once, because the pointer from getenv may no longer be valid after setenv
        // changes the variable.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            previous = old;
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    void TearDown() override
    {
        // An empty string stands for a variable that was not set before, so it is removed again
        // and not left empty.
        if (previous.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
        fs::remove_all(folder);
    }
    std::string folder;
    std::string previous;
};

TEST_F(MainDlgInstance, ASecondInstanceBringsTheWindowBack)
{
    CMainApp app;
    // This process has to be the first instance before another one can ask it for its window.
    ASSERT_TRUE(app.SingleInstance().Acquire());
    CMainDlg dlg;
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.showMinimized();
    ASSERT_TRUE(dlg.isMinimized());

    bool taken = false;
    // Sent from another thread because the window handles the request on this one, whose event
    // loop the wait below keeps running.
    std::thread second([&] { taken = CSingleInstance::SendRestoreRequest(kRestoreMessage); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg.isMinimized(); }, 5000));
    // Joined before taken is read, since the other thread writes it.
    second.join();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(dlg.isVisible());

    // A hidden window comes back the same way.
    dlg.hide();
    // The same message as a double click on the tray icon, sent here without an icon.
    ASSERT_TRUE(PostMessage(dlg.GetSafeHwnd(), UM_TRAY_NOTIFY, 128, WM_LBUTTONDBLCLK));
    DeliverPosted();
    EXPECT_TRUE(dlg.isVisible());

    // The shutdown takes the window property away: a later instance finds no window.
    dlg.OnOK();
    EXPECT_FALSE(CSingleInstance::SendRestoreRequest(kRestoreMessage));
}

} // namespace
