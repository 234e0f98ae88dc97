// Button 1219 and the main window's remote-access panel: one panel at the layout's place, deleted
// by its close strip, the failure box, the hover, and the station's answers while the window lives.
#include "mainwnd/MainDlg.h"

#include "core/GuiSizes.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainDlgTestAccess.h"
#include "mainwnd/StationRemoteAccess.h"
#include "platform/DriveMap.h"
#include "platform/LangStrings.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"
#include "view/RemoteAccessDlg.h"
#include "view/RemoteAccessHost.h"
#include "view/controls/SkinButton.h"

#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

// Menu-style command id of the button; the tests use it both to send the command and to look the
// button up for its hover state.
constexpr UINT ID_REMOTE_ACCESS = 1219;

// Each test starts with a new main window shown at (100, 80) in layout 0, with its buttons bound.
// The addresses, the layout index and the application's window pointer are global, so TearDown
// puts them back or empties them for the next test.
class MainDlgRemoteAccess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        InitGuiLayouts();
        savedSize = g_GuiSizeIndex;
        g_GuiSizeIndex = 0;
        // Known addresses: the panel looks nothing up, so no check leaves the machine.
        std::strcpy(g_szLanAddress, "192.0.2.10");
        std::strcpy(g_szWanAddress, "203.0.113.7");
        main = std::make_unique<CMainDlg>();
        CMainDlgTestAccess::BindButtons(*main);
        main->setGeometry(100, 80, 1024, 600);
        main->show();
        // theApp gets a bare pointer while the fixture keeps ownership, so TearDown has to clear
        // it as well as destroy the window.
        theApp.SetMainWnd(main.get());
    }
    void TearDown() override
    {
        // The last test has already destroyed the window; resetting an empty unique_ptr does
        // nothing, so both cases end here alike.
        main.reset();
        theApp.SetMainWnd(nullptr);
        g_szLanAddress[0] = '\0';
        g_szWanAddress[0] = '\0';
        g_GuiSizeIndex = savedSize;
        UnloadLanguagePack();
    }

    void Press() { main->Dispatch(WM_COMMAND, ID_REMOTE_ACCESS, 0); }
    // Works out the place anew from the window's current position. With layout 0 and the window at
    // (240, 160), the offset (313, 246) gives (553, 406).
    QRect Expected() const
    {
        const POINT& offset = g_GuiLayouts[g_GuiSizeIndex].ptRemoteAccess;
        return QRect(main->mapToGlobal(QPoint(0, 0)) + QPoint(offset.x, offset.y), QSize(198, 266));
    }
    // Sends the mouse move straight to the button, with no mouse button held, so the hover state
    // has changed before this returns. A failed ASSERT leaves only this helper, not the calling
    // test.
    void Hover(CSkinButton* button)
    {
        const QPoint at(4, 4);
        QMouseEvent move(QEvent::MouseMove, at, button->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &move);
        ASSERT_TRUE(button->IsHover());
    }

    std::unique_ptr<CMainDlg> main;
    BYTE savedSize = 0;
    CMessageBoxRecorder boxes;
};

TEST_F(MainDlgRemoteAccess, OnePanelAtTheLayoutPlaceThatStaysWhenTheWindowMovesUntilPressedAgain)
{
    struct Case
    {
        BYTE guiSize;
        QPoint offset; // the two base records' places
    };
    for (const Case c : {Case{0, {313, 246}}, Case{1, {313, 414}}}) {
        // The index changes while the same window lives, so the press has to read the place from
        // the current layout.
        g_GuiSizeIndex = c.guiSize;
        // The previous case left the window at (240, 160).
        main->move(100, 80);
        Press();
        CRemoteAccessDlg* panel = main->GetRemoteAccessPanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->geometry(), QRect(QPoint(100, 80) + c.offset, QSize(198, 266))) << int(c.guiSize);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(panel->isWindow()) << "a pop-up of its own";
        EXPECT_EQ(panel->parentWidget(), main.get()) << "owned by the main window";

        main->move(240, 160);
        EXPECT_EQ(panel->geometry().topLeft(), QPoint(100, 80) + c.offset) << "it does not follow";
        // With a panel already open, the press moves it to the window's new position and keeps the
        // object. In layout 0 its corner goes from (413, 326) to (553, 406).
        Press();
        EXPECT_EQ(main->GetRemoteAccessPanel(), panel) << "still one panel";
        EXPECT_EQ(panel->geometry(), Expected());
        EXPECT_EQ(panel->geometry().topLeft(), QPoint(240, 160) + c.offset);
        // Without this close the second case would find the first panel and never test how a new
        // one is placed.
        main->Dispatch(UM_CLOSE_REMOTE_ACCESS, 0, 0);
    }
    EXPECT_TRUE(boxes.Entries().empty());
}

TEST_F(MainDlgRemoteAccess, TheOpenedPanelShowsItsAddressesAndSixIcons)
{
    Press();
    CRemoteAccessDlg* panel = main->GetRemoteAccessPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetDlgItemText(IDC_REMOTE_LAN_ADDRESS), "192.0.2.10");
    EXPECT_EQ(panel->GetDlgItemText(IDC_REMOTE_WAN_ADDRESS), "203.0.113.7");
    EXPECT_EQ(panel->AddressTimer(), 0u) << "nothing to look up";
    const QImage shot = panel->grab().toImage();
    for (const TREMOTE_ACCESS_ICON& icon : g_RemoteAccessIcons) {
        const QImage expected = LoadLangIcon(icon.icon).scaled(16, 16);
        // The icons are drawn 16 by 16 with their left edge at 18, so panel pixel (26, top + 4)
        // must match pixel (8, 4) of the scaled icon.
        EXPECT_EQ(shot.pixelColor(18 + 8, icon.top + 4), expected.pixelColor(8, 4)) << icon.icon;
    }
}

TEST_F(MainDlgRemoteAccess, TheCloseStripDeletesThePanelASecondCloseDoesNothingAndThenANewPanelComes)
{
    Press();
    // A QPointer turns null when its object is deleted, so the deletion can be checked without
    // touching freed memory.
    QPointer<CRemoteAccessDlg> first = main->GetRemoteAccessPanel();
    ASSERT_FALSE(first.isNull());
    QTest::mouseClick(first->CloseButton(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 5));
    // Delivers whatever the click left in the event queue before the result is checked.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(first.isNull()) << "deleted";
    EXPECT_EQ(main->GetRemoteAccessPanel(), nullptr);

    // Both messages arrive when no panel exists, so the handler must accept a null panel.
    ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), UM_CLOSE_REMOTE_ACCESS, 0, 0));
    ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), UM_CLOSE_REMOTE_ACCESS, 0, 0));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(main->GetRemoteAccessPanel(), nullptr);

    Press();
    ASSERT_NE(main->GetRemoteAccessPanel(), nullptr) << "a new panel";
    EXPECT_TRUE(main->GetRemoteAccessPanel()->isVisible());
    main->DestroyRemoteAccessPanel();
    EXPECT_EQ(main->GetRemoteAccessPanel(), nullptr);
}

TEST_F(MainDlgRemoteAccess, OpeningClearsTheHoverAndAPanelThatCannotBeMadeShowsItsBoxAndKeepsIt)
{
    CSkinButton* button = main->Button(ID_REMOTE_ACCESS);
    ASSERT_NE(button, nullptr);
    Hover(button);
    Press();
    EXPECT_FALSE(button->IsHover());
    EXPECT_FALSE(button->IsHoverTimerRunning());
    // The open panel must go first: a press that finds one has no need of the template and would
    // not fail.
    main->Dispatch(UM_CLOSE_REMOTE_ACCESS, 0, 0);

    // A pack without the panel's template.
    UnloadLanguagePack();
    // The successful press cleared the hover, so it is set again to show what the failed one does
    // with it.
    Hover(button);
    Press();
    EXPECT_EQ(main->GetRemoteAccessPanel(), nullptr) << "nothing kept";
    // One box for the whole test also proves that the first, successful press showed none.
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Entries()[0].request.captionId, 179u);
    EXPECT_EQ(boxes.Entries()[0].request.textId, 203u);
    EXPECT_TRUE(button->IsHover()) << "the failed command leaves the hover";

    ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
    Press();
    EXPECT_NE(main->GetRemoteAccessPanel(), nullptr) << "the next press tries again";
}

TEST_F(MainDlgRemoteAccess, ThePanelAsksTheStationWhileTheWindowLives)
{
    std::string pattern = (fs::temp_directory_path() / "hw-sk-remote.XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    fs::create_directory(folder / "Rec");
    ::setenv("HALCYONWATCH_DRIVES", ("C=" + folder.string()).c_str(), 1);
    // The map has to be read again after the variable changes; from here C:\Rec means the Rec
    // folder made above.
    ReloadDriveMap();

    // The export goes into the main window's recording folder.
    EXPECT_NE(dynamic_cast<CStationRemoteAccess*>(&GetRemoteAccessHost()), nullptr);
    EXPECT_EQ(GetRemoteAccessHost().ExportViewerPages(IDC_REMOTE_EXPORT_JPEG, "192.0.2.10").text,
              LoadLangString(593)) << "no folder yet";
    main->SetRecordFolder("C:\\Rec");
    const TREMOTE_ACCESS_MESSAGE written = GetRemoteAccessHost().ExportViewerPages(IDC_REMOTE_EXPORT_JPEG, "192.0.2.10");
    EXPECT_NE(written.text, LoadLangString(593));
    EXPECT_TRUE(fs::exists(folder / "Rec" / "jpgviewer.html")) << written.text;

    Press();
    // The panel is still open here, so the window is destroyed while it owns one.
    theApp.SetMainWnd(nullptr);
    main.reset();
    // The accessor still returns an object after the window is gone, but of another type, so a
    // reference taken earlier must not be kept.
    EXPECT_EQ(dynamic_cast<CStationRemoteAccess*>(&GetRemoteAccessHost()), nullptr) << "removed at exit";

    ::unsetenv("HALCYONWATCH_DRIVES");
    // The mapping is dropped before its folder is removed, so later tests do not resolve C: to a
    // deleted path.
    ReloadDriveMap();
    fs::remove_all(folder);
}

} // namespace
