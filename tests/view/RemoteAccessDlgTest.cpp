// The remote-access panel on real widgets found by control id: address look-ups (the public one
// on a worker), the cached texts, the exports into the recording folder, its colours and icons.
#include "core/MainApp.h"
#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "core/SystemProbes.h"
#include "core/IniSettings.h"
#include "mainwnd/StationRemoteAccess.h"
#include "notify/DdnsProviders.h"
#include "notify/DynDns.h"
#include "notify/MailTestSupport.h"
#include "platform/DriveMap.h"
#include "platform/LangStrings.h"
#include "platform/ui/DlgItem.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"
#include "view/PublicAddressLookup.h"
#include "view/RemoteAccessDlg.h"
#include "view/controls/SkinButton.h"

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for the main window: records the close requests of the panel.
class MainWindowProbe : public CWnd
{
public:
    // The request is counted before the base class sees it, and each message, counted or not,
    // still gets the normal window handling and its result.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == UM_CLOSE_REMOTE_ACCESS)
            ++closeRequests;
        return CWnd::WindowProc(msg, wParam, lParam);
    }
    int closeRequests = 0;
};

// Pumps the GUI thread's events until the condition holds or the limit passes. The condition is
// tested first, so one that already holds returns true without handling an event. A condition that
// is always false turns the call into a fixed stretch of event handling, as the later tests use
// it.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Gives each test an own recording folder, empty address texts and a fake station behind the
// panel. The panel, its worker and the test body share the host and the counters below, so the
// order of the steps in TearDown matters as much as that in SetUp.
class RemoteAccessDlg : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        std::string pattern = (fs::temp_directory_path() / "hw-remote.XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the string holds the real folder name
        // afterwards and can be stored as the path.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        // C:\Rec maps to this folder through the drive setting below. C:\Gone has no folder behind
        // it, which the export test relies on.
        fs::create_directory(m_folder / "Rec");
        ::setenv("HALCYONWATCH_DRIVES", ("C=" + m_folder.string()).c_str(), 1);
        // The environment variable has just changed, so the map has to be read again. TearDown
        // does the same after removing the variable, or later tests would keep a drive that points
        // to a deleted folder.
        ReloadDriveMap();
        std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
        g_ChannelCount = 8;
        nWebServerPort = 8080;
        nRtspServerPort = 8554;
        nH264ServerPort = 17518;
        // Both texts must be empty for the first panel of a test to start its look-up. With both
        // filled it shows them and asks nobody.
        g_szLanAddress[0] = '\0';
        g_szWanAddress[0] = '\0';
        // Both callbacks go through the fixture when they are called, so a test can change the
        // folder or the public address after the host exists.
        m_host = std::make_unique<CStationRemoteAccess>([this] { return m_recordFolder; },
                                                        [this] { return PublicAddress(); });
        SetRemoteAccessHost(m_host.get());
        TSystemProbeHooks hooks;
        // The LAN address is fixed here, so the expected text does not depend on the machine's
        // network. inet_pton stores it in network byte order, unlike the public address, which is
        // a plain number with its first octet on top.
        hooks.networkAdapters = [] {
            in_addr address{};
            inet_pton(AF_INET, "192.0.2.10", &address);
            return std::vector<in_addr>{address};
        };
        SetSystemProbeHooks(hooks);
        theApp.SetMainWnd(&m_mainWindow);
    }
    void TearDown() override
    {
        // The panel goes first, so that no window is left to take a late answer. Then the worker
        // is waited for, because its check calls back into this fixture and its host. Only after
        // that can the host be withdrawn.
        m_panel.reset();
        WaitForPublicAddressLookup();
        theApp.SetMainWnd(nullptr);
        SetRemoteAccessHost(nullptr);
        SetSystemProbeHooks({});
        ::unsetenv("HALCYONWATCH_DRIVES");
        ReloadDriveMap();
        UnloadLanguagePack();
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    // Plays the public-address check. The count rises before the sleep, so a test can tell that a
    // check has begun while its answer is still held back. The look-up runs it on a worker while
    // the test reads the count, hence the atomic members.
    DWORD PublicAddress()
    {
        ++m_publicAsked;
        std::this_thread::sleep_for(std::chrono::milliseconds(m_publicDelayMs.load()));
        return m_publicAddress.load();
    }

    // Replaces any earlier panel and shows the new one without pumping events. A look-up timer
    // started by Create can therefore not have fired yet when this returns.
    CRemoteAccessDlg& Open()
    {
        m_panel = std::make_unique<CRemoteAccessDlg>();
        EXPECT_TRUE(m_panel->Create(nullptr));
        m_panel->move(40, 40);
        m_panel->show();
        return *m_panel;
    }
    std::string Text(UINT id) const { return m_panel->GetDlgItemText(static_cast<int>(id)); }
    void Click(UINT id) { QTest::mouseClick(m_panel->GetDlgItem(static_cast<int>(id)), Qt::LeftButton); }
    // Opens the panel and lets its one look-up finish.
    void OpenAndLookUp()
    {
        Open();
        // Reading the count after Open is early enough, since the look-up hangs on a timer and no
        // event has been handled so far.
        const int asked = m_publicAsked.load();
        ASSERT_TRUE(WaitUntil([&] { return m_publicAsked.load() > asked && m_panel->AddressTimer() == 0; }));
        // The check has been asked by now but may not have answered. Waiting ends the worker, and
        // the event round after it delivers the answer to the panel.
        WaitForPublicAddressLookup();
        QApplication::processEvents();
    }

    fs::path m_folder;
    std::string m_recordFolder = "C:\\Rec";
    // The address as a number with its first octet in the top byte: 0x0A000001 is shown as
    // 10.0.0.1. Zero stands for a check that found nothing.
    std::atomic<DWORD> m_publicAddress{0};
    std::atomic<int> m_publicAsked{0};
    // Read once per check, so it has to be set before the look-up starts.
    std::atomic<int> m_publicDelayMs{0};
    std::unique_ptr<CStationRemoteAccess> m_host;
    std::unique_ptr<CRemoteAccessDlg> m_panel;
    MainWindowProbe m_mainWindow;
    CMessageBoxRecorder m_boxes;
};

} // namespace

TEST_F(RemoteAccessDlg, ControlsStandWhereTheLayoutSays)
{
    Open();
    const struct
    {
        UINT id;
        QRect place;
    } controls[] = {
        {1128, {2, 2, 195, 11}},     {1048, {19, 52, 65, 15}},    {1049, {19, 70, 65, 15}},
        {1220, {85, 51, 89, 15}},    {1221, {85, 69, 89, 15}},    {1129, {55, 89, 96, 19}},
        {1133, {39, 113, 135, 19}},  {1132, {39, 136, 135, 19}},  {1131, {39, 159, 135, 19}},
        {1222, {39, 182, 135, 19}},  {1223, {39, 205, 135, 19}},  {1224, {39, 228, 135, 19}},
    };
    for (const auto& c : controls) {
        QWidget* control = m_panel->GetDlgItem(static_cast<int>(c.id));
        ASSERT_NE(control, nullptr) << c.id;
        EXPECT_EQ(control->geometry(), c.place) << c.id;
        EXPECT_TRUE(control->isVisible()) << c.id;
    }
    EXPECT_EQ(m_panel->size(), QSize(198, 266));
    // A bitmap number of 0 for the disabled state means that none is set.
    CSkinButton* close = m_panel->CloseButton();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->GetNormalBitmap(), 305u);
    EXPECT_EQ(close->GetHoverBitmap(), 307u);
    EXPECT_EQ(close->GetPressedBitmap(), 304u);
    EXPECT_EQ(close->GetDisabledBitmap(), 0u);
    // The WAN address is the first choice.
    EXPECT_TRUE(qobject_cast<QRadioButton*>(m_panel->GetDlgItem(1049))->isChecked());

    // The close strip asks the main window to close the panel; Enter and Esc leave it open.
    QTest::keyClick(m_panel.get(), Qt::Key_Escape);
    QTest::keyClick(m_panel.get(), Qt::Key_Return);
    EXPECT_TRUE(m_panel->isVisible());
    QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, QPoint(20, 5));
    EXPECT_TRUE(WaitUntil([&] { return m_mainWindow.closeRequests >= 1; }));
    // Goes on handling events for 200 ms after the first request, so that a second one posted by
    // the same click would be counted. The result is false by design and is ignored.
    WaitUntil([] { return false; }, 200ms);
    EXPECT_EQ(m_mainWindow.closeRequests, 1) << "one click, one request";
}

// The WAN text: the dynamic-DNS name when an account is set (whatever the check says), else the
// public address most significant byte first, else a box and "0.0.0.0" with the old text kept.
TEST_F(RemoteAccessDlg, WanAddressFromTheAccountOrTheCheck)
{
    m_publicAddress = 0xCB007107; // 203.0.113.7
    OpenAndLookUp();
    EXPECT_EQ(Text(1221), "203.0.113.7");
    EXPECT_STREQ(g_szWanAddress, "203.0.113.7");
    EXPECT_EQ(Text(1220), "192.0.2.10");
    EXPECT_EQ(Text(1225), "");
    EXPECT_EQ(m_boxes.Count(), 0u);

    const struct
    {
        const char* domain;
        const char* user;
        DWORD address;
        // What the WAN field shows once the look-up is over, as opposed to the next member, which
        // is the global text that outlives the panel.
        const char* shown;
        const char* kept;
        bool box;
    } cases[] = {
        {"cam.example.org", "me", 0, "cam.example.org", "cam.example.org", false},
        {"cam.example.org", "me", 0x0A000001, "cam.example.org", "cam.example.org", false},
        {"cam.example.org", "", 0x0A000001, "10.0.0.1", "10.0.0.1", false},
        {"", "me", 0, "0.0.0.0", "10.0.0.1", true},
        {"", "", 0, "0.0.0.0", "10.0.0.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        std::strcpy(g_SystemConfig.dyndnsDomain, c.domain);
        std::strcpy(g_SystemConfig.dyndnsUser, c.user);
        m_publicAddress = c.address;
        m_boxes.Clear();
        // Taken before the click, so the wait below sees the check that this click starts and not
        // one from an earlier row.
        const int asked = m_publicAsked.load();
        Click(1129);
        // The button resets the field at once. This is read before any events are pumped, so the
        // answer cannot have replaced it yet.
        EXPECT_EQ(Text(1221), "0.0.0.0");
        ASSERT_TRUE(WaitUntil([&] { return m_publicAsked.load() > asked; })) << "asked in every case";
        WaitForPublicAddressLookup();
        QApplication::processEvents();
        EXPECT_EQ(Text(1221), c.shown);
        EXPECT_STREQ(g_szWanAddress, c.kept);
        ASSERT_EQ(m_boxes.Count(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(m_boxes.Entries()[0].request.captionId, 179u);
            EXPECT_EQ(m_boxes.Entries()[0].request.textId, 226u);
        }
    }

    // With the WAN choice at "0.0.0.0" the pages address 0.0.0.0.
    Click(1224);
    std::ifstream page(m_folder / "Rec" / "jpgviewer.html", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("src=\"http://0.0.0.0:8080/loading.jpg\""), std::string::npos);
}

// The texts outlive the panel: a panel opened again shows them without a look-up; with one of
// them empty, timer 23 fires once and looks both up.
TEST_F(RemoteAccessDlg, AddressTextsAreKeptBetweenPanels)
{
    m_publicAddress = 0xCB007107;
    OpenAndLookUp();
    EXPECT_EQ(m_publicAsked.load(), 1);
    // With the panel gone, the two global texts are what the next one can fill its fields from.
    m_panel.reset();

    Open();
    EXPECT_EQ(m_panel->AddressTimer(), 0u);
    EXPECT_EQ(Text(1220), "192.0.2.10");
    EXPECT_EQ(Text(1221), "203.0.113.7");
    // Leaves time for a look-up that should not happen; without this wait the unchanged count
    // would prove little.
    WaitUntil([] { return false; }, 400ms);
    EXPECT_EQ(m_publicAsked.load(), 1);
    m_panel.reset();

    // One empty text is enough to start the timer. The LAN text is still filled and is shown right
    // away.
    g_szWanAddress[0] = '\0';
    Open();
    EXPECT_EQ(m_panel->AddressTimer(), TIMER_REMOTE_ADDRESSES);
    EXPECT_EQ(Text(1220), "192.0.2.10");
    EXPECT_EQ(Text(1221), "");
    // The count covers the whole test: one check from the first panel, none from the second and
    // one from this third.
    ASSERT_TRUE(WaitUntil([&] { return m_publicAsked.load() == 2; }));
    EXPECT_EQ(m_panel->AddressTimer(), 0u);
    WaitForPublicAddressLookup();
    WaitUntil([] { return false; }, 400ms);
    EXPECT_EQ(m_publicAsked.load(), 2) << "the timer fires once";
    EXPECT_EQ(Text(1221), "203.0.113.7");
}

// A public-address check that takes 5 s: the GUI thread goes on with its timers and posts, and the
// address appears when the check answers; a panel closed meanwhile gets nothing.
TEST_F(RemoteAccessDlg, SlowCheckLeavesTheGuiThreadFree)
{
    m_publicAddress = 0xCB007107;
    m_publicDelayMs = 5000;
    Open();
    // Returns while the check is still asleep, because the count rises before the delay. The
    // status text below is thus read in the middle of the look-up.
    ASSERT_TRUE(WaitUntil([&] { return m_publicAsked.load() == 1; }));
    EXPECT_EQ(Text(1225), LoadLangString(374));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // At 100 ms a free event loop gives about 50 ticks in the five seconds. The test asks for 10,
    // which leaves room for a slow machine, while a blocked loop would give hardly any.
    timer.start(100);
    MainWindowProbe other;
    const auto start = std::chrono::steady_clock::now();
    // The message goes to a window that has nothing to do with the panel and is handled only if
    // the event loop runs.
    EXPECT_TRUE(PostMessage(other.GetSafeHwnd(), UM_CLOSE_REMOTE_ACCESS, 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return Text(1221) == "203.0.113.7"; }, 20s));
    // The clock starts after the check has begun, so less than the full 5 s can be left. 3 s still
    // shows that the address did not come early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_GE(ticks, 10) << "timers ran during the check";
    EXPECT_EQ(other.closeRequests, 1) << "posts were handled during the check";
    EXPECT_EQ(Text(1225), "");

    // Closed during the check: the answer finds no window.
    g_szWanAddress[0] = '\0';
    // The text was emptied first, so that the new panel looks up again instead of showing the kept
    // address.
    m_panel.reset();
    Open();
    ASSERT_TRUE(WaitUntil([&] { return m_publicAsked.load() == 2; }));
    m_panel.reset();
    WaitForPublicAddressLookup();
    QApplication::processEvents();
    // The global is still empty although the check has answered with a valid address. The result
    // is stored on the panel's side, so without a panel nothing is written.
    EXPECT_STREQ(g_szWanAddress, "");
}

// The exports from the panel: the chosen address into the pages, the message of files written or
// of the folder that is missing.
TEST_F(RemoteAccessDlg, ExportsUseTheChosenAddress)
{
    m_publicAddress = 0xCB007107;
    OpenAndLookUp();
    // Takes the LAN choice; the panel starts with WAN. The page must then carry 192.0.2.10.
    QTest::mouseClick(m_panel->GetDlgItem(1048), Qt::LeftButton);
    m_boxes.Clear();
    Click(1132);
    ASSERT_EQ(m_boxes.Count(), 1u);
    const std::string rec = (m_folder / "Rec").string();
    EXPECT_EQ(m_boxes.Entries()[0].request.captionId, 229u);
    // The box names the real paths behind C:\Rec, the second on its own indented line between the
    // two language texts.
    EXPECT_EQ(m_boxes.Entries()[0].request.text, LoadLangString(266) + " " + rec + "/wmpviewer.html\r\n              " +
                                                     rec + "/wmpvideo.html\r\n\r\n" + LoadLangString(264));
    std::ifstream page(m_folder / "Rec" / "wmpvideo.html", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"http://192.0.2.10:8080/video.asf?ch=\""), std::string::npos);

    // Back to WAN. This export uses the RTSP port, so the link has both the other address and 8554
    // instead of 8080.
    QTest::mouseClick(m_panel->GetDlgItem(1049), Qt::LeftButton);
    Click(1131);
    std::ifstream qt(m_folder / "Rec" / "qtvideo.html", std::ios::binary);
    std::string qtText((std::istreambuf_iterator<char>(qt)), std::istreambuf_iterator<char>());
    EXPECT_NE(qtText.find("\"rtsp://203.0.113.7:8554/live.sdp?ch=\""), std::string::npos);

    // The host asks for the folder again at the next export, so the change works on the open
    // panel.
    m_recordFolder = "C:\\Gone";
    m_boxes.Clear();
    Click(1224);
    ASSERT_EQ(m_boxes.Count(), 1u);
    EXPECT_EQ(m_boxes.Entries()[0].request.captionId, 179u);
    EXPECT_EQ(m_boxes.Entries()[0].request.text,
              "The recording folder " + m_folder.string() + "/Gone does not exist; no page was written.");
}

// Colours as the panel asks for them: red status text, cyan on dark in the address fields; the
// six icons beside the export buttons. The picture is kept for looking at.
TEST_F(RemoteAccessDlg, ColoursAndIcons)
{
    m_publicAddress = 0xCB007107;
    OpenAndLookUp();
    // Wide letters fill the status line, so there are enough fully red pixels to count.
    m_panel->SetDlgItemText(IDC_REMOTE_STATUS, "WWWWWWWWWWWW");
    QApplication::processEvents();
    const QImage shot = m_panel->grab().toImage();
    shot.save(QString::fromStdString((fs::temp_directory_path() / "hw-remote-access-panel.png").string()));

    // Only exact matches count, so the blended pixels at the edges of smoothed letters are left
    // out. The area is the status line at the foot of the 266-pixel-high panel.
    int red = 0;
    for (int y = 250; y < 264; ++y)
        for (int x = 8; x < 190; ++x)
            red += shot.pixelColor(x, y) == QColor(235, 0, 0) ? 1 : 0;
    EXPECT_GT(red, 10) << "status text";

    QLineEdit* lan = qobject_cast<QLineEdit*>(m_panel->GetDlgItem(1220));
    ASSERT_NE(lan, nullptr);
    EXPECT_EQ(lan->palette().color(QPalette::Base), QColor(12, 12, 12));
    EXPECT_EQ(lan->palette().color(QPalette::Text), QColor(0, 255, 255));
    // The field is 89 x 15 pixels at (85, 51). The scan stays inside its frame with 85 x 13 = 1105
    // pixels, of which more than 300 must be plain background. The cyan test is a loose range
    // because smoothing mixes the letters with the background.
    int dark = 0, cyanish = 0;
    for (int y = 52; y < 65; ++y) {
        for (int x = 87; x < 172; ++x) {
            const QColor c = shot.pixelColor(x, y);
            dark += c == QColor(12, 12, 12) ? 1 : 0;
            cyanish += (c.red() < 60 && c.green() > 120 && c.blue() > 120) ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 300) << "dark field";
    EXPECT_GT(cyanish, 5) << "cyan address";

    // Compares one pixel per icon. The icons are drawn 16 x 16 with their left edge at 18, so
    // pixel (8, 4) of an icon is at x = 26 and four rows below its top.
    for (const TREMOTE_ACCESS_ICON& icon : g_RemoteAccessIcons) {
        const QImage expected = LoadLangIcon(icon.icon).scaled(16, 16);
        EXPECT_EQ(shot.pixelColor(18 + 8, icon.top + 4), expected.pixelColor(8, 4)) << icon.icon;
    }
}

// The station's own check: the HTTPS check page on loopback holds its answer 5 s; the panel and the
// GUI thread's timers go on meanwhile, then the address appears.
TEST_F(RemoteAccessDlg, HttpsCheckPageHeldFiveSeconds)
{
    mailtest::CertFolder();
    mailtest::PeerProcess peer({"https", mailtest::Cert("good"), mailtest::Key("good")},
                               std::string(HW_SOURCE_DIR) + "/tests/fixtures/alarm_peers.py");
    // The peer reports its port first. From a line such as "port 40123" the part after the first
    // five characters is the number, and the check server becomes "localhost:40123".
    const std::string portLine = peer.ReadLine();
    ASSERT_EQ(portLine.rfind("port ", 0), 0u) << portLine;
    ASSERT_TRUE(SetDdnsCheckServer("localhost:" + portLine.substr(5)));
    peer.WriteLine("hold 5");
    // The peer confirms the delay before the panel opens, so the first request is sure to be held.
    ASSERT_EQ(peer.ReadLine(), "ok");
    // An address cached by an earlier check could be returned without asking the page, and the
    // delay would not be seen.
    ResetPublicIpAddressCache();
    // Without the second callback the station uses its own HTTPS check instead of the fixture's
    // fake. It is a local object, so the panel and the worker must be finished before it goes out
    // of scope.
    CStationRemoteAccess station([this] { return m_recordFolder; });
    SetRemoteAccessHost(&station);

    Open();
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(100);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return Text(1221) == "203.0.113.7"; }, 40s)) << Text(1221);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_GE(ticks, 20) << "timers ran during the check";
    EXPECT_EQ(m_boxes.Count(), 0u);

    // Panel, worker, host: the same order as in TearDown, here so that nothing still uses the
    // local station. The cache and the check server are global and are put back for the tests that
    // follow.
    m_panel.reset();
    WaitForPublicAddressLookup();
    SetRemoteAccessHost(m_host.get());
    ResetPublicIpAddressCache();
    SetDdnsCheckServer(kDdnsCheckServerDefault);
}
