// The system settings command against the running RTSP server and a real player: an account
// renamed in the dialog plays at once under its new name, the old name is refused.
#include "channel/media/MuxerTestSupport.h"
#include "servers/rtsp/RtspTestSupport.h"
#include "settings/SettingsDialogSupport.h"

#include "core/GuiSizes.h"
#include "core/MonitorList.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainDlg.h"
#include "mainwnd/MainWindowGlobals.h"
#include "settings/SystemSetupDlg.h"
#include "view/controls/AutoExtentListBox.h"

#include <QApplication>
#include <QTest>

#include <filesystem>

namespace {

// The main window with the real account mirror; the drive choice and the shutdown are left out.
class CStationMainDlg : public CMainDlg
{
public:
    void ChooseRecordDrive() override {}
    void OnOK() override { shutdowns++; }
    int shutdowns = 0;
};

class SystemSettingsCommandRtsp : public SettingsDialogs
{
protected:
    void SetUp() override
    {
        SettingsDialogs::SetUp();
        InitGuiLayouts();
        MediaInit();
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        g_ChannelCount = 4;
        g_SystemConfig.bOverlay = 1;
        g_SystemConfig.bFccyuy2 = 1;
        g_SystemConfig.nStartMonitor = 1;
        g_SystemConfig.bRtspServerLogin = 1;
        std::strcpy(g_SystemConfig.sRecSnapPath, "Rec");
        std::strcpy(g_SystemConfig.username[0], "alice");
        std::strcpy(g_SystemConfig.password[0], "wonder");
        g_SystemConfig.viewchannel[0][0] = 1;
        g_StartMonitor = 1;
        g_GuiSizeIndex = 0;
        g_RtspLogin.store(1);
    }
    void TearDown() override
    {
        g_RtspLogin.store(0);
        g_ChannelCount = 0;
        MediaExit();
        std::filesystem::current_path(previous);
        SettingsDialogs::TearDown();
    }
    static std::string PlayedCodec(const std::string& url)
    {
        auto v = ProbeFlat(url, {"-rtsp_transport", "tcp", "-show_streams", "-show_entries", "stream=codec_name"});
        return v["streams.stream.0.codec_name"];
    }
    std::filesystem::path previous;
};

} // namespace

TEST_F(SystemSettingsCommandRtsp, ARenamedUserPlaysAtOnceAndTheOldNameIsRefused)
{
    CStationMainDlg main; // first: the main window starts with an empty channel table
    CTestRtspServer server(1); // takes alice from the accounts
    CFedChannel channel(0, 1, 0);
    const std::string url = "rtsp://%s@127.0.0.1:" + std::to_string(server.Port()) + "/live.sdp?ch=1";
    auto as = [&](const char* credentials) {
        std::string u = url;
        return u.replace(u.find("%s"), 2, credentials);
    };
    ASSERT_EQ(PlayedCodec(as("alice:wonder")), "h264");

    QTimer::singleShot(0, [&] {
        auto* d = dynamic_cast<CSystemSetupDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(d));
        CAutoExtentListBox* list = d->UserList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        d->SetDlgItemText(IDC_SYS_USER_NAME, "carol");
        d->OnCommand(IDC_SYS_MODIFY_USER);
        d->OnCommand(IDC_SYS_APPLY);
    });
    main.Dispatch(WM_COMMAND, 1082, 0);
    EXPECT_EQ(main.shutdowns, 0);
    ASSERT_STREQ(g_SystemConfig.username[0], "carol");

    EXPECT_EQ(PlayedCodec(as("carol:wonder")), "h264");
    EXPECT_EQ(PlayedCodec(as("alice:wonder")), "") << "the old name is refused";
}
