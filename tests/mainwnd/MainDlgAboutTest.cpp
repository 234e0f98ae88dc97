// The About box (template 100) from its button and from the system menu's path, its two links,
// and the edition notice.
#include "mainwnd/MainDlg.h"

#include "core/AppState.h"
#include "core/Messages.h"
#include "mainwnd/AboutDlg.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainDlgTestAccess.h"
#include "platform/LangStrings.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/OpenUrl.h"
#include "view/controls/SkinButton.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

constexpr UINT ID_ABOUT = 1175;

// Builds a main window with its buttons bound and a known title. The language pack is loaded first
// because the boxes take their template and texts from it.
class MainDlgAbout : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        InitGuiLayouts();
        // The title is a global, so the old one is kept for TearDown to put back.
        savedTitle = g_TitleText.Get();
        g_TitleText.Set("Halcyonwatch 7.2.1");
        main = std::make_unique<CMainDlg>();
        CMainDlgTestAccess::BindButtons(*main);
    }
    void TearDown() override
    {
        // The window goes while the language pack is still loaded and the two recorders below
        // still exist.
        main.reset();
        g_TitleText.Set(savedTitle);
        UnloadLanguagePack();
    }

    // Runs `open` and hands the modal About box, while it runs, to `inside`; false when no box came.
    bool WithAboutBox(const std::function<void()>& open, const std::function<void(CAboutDlg&)>& inside)
    {
        bool seen = false;
        // `open` does not return while a modal box runs, so the box has to be reached from inside
        // its own event loop. The zero timer fires there, once the box is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* box = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            seen = true;
            inside(*box);
            // Without this, `open` would never return. It runs even when an ASSERT in `inside`
            // fails, because that leaves just the inner lambda.
            box->EndDialog(IDOK);
        });
        open();
        return seen;
    }
    void Hover(CSkinButton* button)
    {
        // A synthetic move over the button starts its hover, so a test can tell afterwards whether
        // a command ended it.
        const QPoint at(4, 4);
        QMouseEvent move(QEvent::MouseMove, at, button->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &move);
        ASSERT_TRUE(button->IsHover());
    }

    std::unique_ptr<CMainDlg> main;
    std::string savedTitle;
    CMessageBoxRecorder boxes;
    COpenUrlRecorder urls;
};

TEST_F(MainDlgAbout, TheBoxShowsTheTitleHidesTwoControlsAndOpensBothLinksWhileStayingOpen)
{
    CSkinButton* button = main->Button(ID_ABOUT);
    ASSERT_NE(button, nullptr);
    Hover(button);
    // Dispatch comes back after the box has closed, so checks on the open box belong in the second
    // lambda and checks on the button follow the call.
    const bool shown = WithAboutBox([&] { main->Dispatch(WM_COMMAND, ID_ABOUT, 0); }, [&](CAboutDlg& box) {
        EXPECT_EQ(box.TemplateId(), 100u);
        EXPECT_EQ(box.parentWidget(), nullptr);
        EXPECT_EQ(box.windowTitle().toStdString(), LoadLangString(464));
        EXPECT_EQ(box.GetDlgItemText(IDC_ABOUT_TITLE), "Halcyonwatch 7.2.1");
        // The pack's template leaves them visible: the box hides them itself.
        for (int id : {1229, 1130}) {
            ASSERT_NE(box.GetDlgItem(id), nullptr) << id;
            EXPECT_FALSE(box.GetDlgItem(id)->isVisible()) << id;
        }
        EXPECT_TRUE(box.GetDlgItem(IDC_ABOUT_HOME_PAGE)->isVisible());
        box.OnCommand(IDC_ABOUT_HOME_PAGE);
        box.OnCommand(IDC_ABOUT_SUPPORT_MAIL);
        EXPECT_FALSE(box.IsEnded()) << "the links leave the box open";
    });
    // Had no box come up, none of the checks in the lambda would have run, and the test must not
    // pass on that account.
    ASSERT_TRUE(shown);
    ASSERT_EQ(urls.Urls().size(), 2u);
    EXPECT_EQ(urls.Urls()[0], QUrl("http://www.brackmoore.example/"));
    EXPECT_EQ(urls.Urls()[1], QUrl("mailto:support@brackmoore.example"));
    EXPECT_FALSE(button->IsHover()) << "the About button leaves its hover";
    EXPECT_FALSE(button->IsHoverTimerRunning());
}

TEST_F(MainDlgAbout, TheSystemMenuPathShowsTheSameBoxAndLeavesTheHover)
{
    CSkinButton* button = main->Button(ID_ABOUT);
    Hover(button);
    EXPECT_TRUE(WithAboutBox([&] { main->RunAboutBox(); },
                             [](CAboutDlg& box) { EXPECT_EQ(box.GetDlgItemText(IDC_ABOUT_TITLE), "Halcyonwatch 7.2.1"); }));
    // Unlike the WM_COMMAND route, RunAboutBox leaves the button alone: ending the hover is the
    // command's part, not the box's.
    EXPECT_TRUE(button->IsHover());
}

TEST_F(MainDlgAbout, WithoutItsTemplateNoBoxIsShownAndTheCommandEndsAsAfterAClose)
{
    CSkinButton* button = main->Button(ID_ABOUT);
    Hover(button);
    // Unloaded after the window is built, so that only the box lacks its template. TearDown
    // unloads a second time.
    UnloadLanguagePack();
    EXPECT_FALSE(WithAboutBox([&] { main->Dispatch(WM_COMMAND, ID_ABOUT, 0); }, [](CAboutDlg&) {}));
    // The command still ends the hover when the box could not be created.
    EXPECT_FALSE(button->IsHover());
    EXPECT_TRUE(urls.Urls().empty());
}

TEST_F(MainDlgAbout, TheEditionNoticeIsAnOwnerlessBoxNamingTheMaker)
{
    ASSERT_TRUE(PostMessage(main->GetSafeHwnd(), UM_SHOW_EDITION_INFO, 0, 0));
    // Delivers the posted message now, as no event loop runs in the test.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(boxes.Count(), 1u);
    const MessageBoxRequest box = boxes.Entries()[0].request;
    EXPECT_EQ(box.text, "KORVEX OEM from Brackmoore Software!");
    EXPECT_NE(box.caption.find("Brackmoore Software"), std::string::npos) << box.caption;
    EXPECT_EQ(box.caption.find('\n'), std::string::npos) << "one line";
    // The notice has no owner, so the main window is not left disabled by it.
    EXPECT_TRUE(main->isEnabled());
    // Dispatched directly this time, because a posted message cannot hand back its result.
    EXPECT_EQ(main->Dispatch(UM_SHOW_EDITION_INFO, 0, 0), static_cast<LRESULT>(IDOK));
}

} // namespace
