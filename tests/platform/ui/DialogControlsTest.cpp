/*
 * Drives dialogs built from the language pack's templates and checks how clicks, up-down steps and
 * popup picks reach handlers through static message maps. Each dialog class returns its own map,
 * which links to CDialog's map; the handlers append to a list that the test then compares. The
 * language pack has to be loaded before a dialog is created, and the popup menu is answered by a
 * script instead of a user.
 */
#include "platform/ui/Dialog.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/PopupMenu.h"
#include "platform/ui/UpDownCtrl.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

constexpr UINT kArrows = 903;

// Records the up-down's notifications and the menu's command.
class CArrowsDlg : public CDialog
{
public:
    CArrowsDlg() : CDialog(kArrows) {}
    const TDIALOG_MSGMAP* GetMessageMap() const override { return &messageMap; }
    void OnMenuPick() { events.push_back("menu"); }
    LRESULT OnDelta(WPARAM id, LPARAM delta)
    {
        events.push_back("delta " + std::to_string(id) + " " + std::to_string(delta));
        return 0;
    }

    std::vector<std::string> events;
    static const TDIALOG_MSGMAP messageMap;
};

const TDIALOG_MSGMAP_ENTRY kEntries[] = {
    OnControlNotifyEntry(UDN_DELTAPOS, 1021, &CArrowsDlg::OnDelta),
    OnCommandEntry(32101, &CArrowsDlg::OnMenuPick),
};
// The base map comes first, then the entries and their number; sizeof keeps the number right when
// an entry is added.
const TDIALOG_MSGMAP CArrowsDlg::messageMap = {&CDialog::messageMap, kEntries, sizeof kEntries / sizeof kEntries[0]};

class DialogControlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_DIALOGS_PACK));
        ASSERT_TRUE(dlg.Create());
        dlg.show();
    }
    void TearDown() override { UnloadLanguagePack(); }

    CArrowsDlg dlg;
};

} // namespace

TEST_F(DialogControlsTest, UpDownArrowsGiveTheDefaultRangeDeltasAndHiddenControlsStayHidden)
{
    auto* updown = dynamic_cast<CUpDownCtrl*>(dlg.GetDlgItem(1021));
    ASSERT_NE(updown, nullptr);
    // In a Windows up-down whose range was never set the upper limit lies below the lower one, so
    // the up arrow reports -1 and the down arrow 1.
    QTest::mouseClick(updown->UpButton(), Qt::LeftButton);
    QTest::mouseClick(updown->DownButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.events, (std::vector<std::string>{"delta 1021 -1", "delta 1021 1"}));
    updown->setEnabled(false);
    updown->Step(-1);
    EXPECT_EQ(dlg.events.size(), 2u);
    EXPECT_TRUE(dlg.GetDlgItem(1040)->isHidden());
}

TEST_F(DialogControlsTest, APopupMenuSendsThePickedCommandToItsOwner)
{
    CPopupMenuScript script;
    CMenu menu;
    menu.CreatePopupMenu();
    menu.AppendMenu(MF_STRING, 32101, "CH 1");
    menu.AppendMenu(MF_STRING, 32102, "CH 2");
    script.Pick(32101);
    EXPECT_TRUE(menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, 40, 50, &dlg, &dlg));
    // The one scripted pick is used up, so this call returns false and sends no command, yet the
    // script still records its request.
    EXPECT_FALSE(menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, 40, 50, &dlg, &dlg));
    EXPECT_EQ(dlg.events, std::vector<std::string>{"menu"});
    ASSERT_EQ(script.Requests().size(), 2u);
    EXPECT_EQ(script.Requests()[0].x, 40);
    ASSERT_EQ(script.Requests()[0].items.size(), 2u);
    EXPECT_EQ(script.Requests()[0].items[1].text, "CH 2");
}

namespace {

// Template 910: buttons 1050-1052, served by one entry.
class CRunDlg : public CDialog
{
public:
    CRunDlg() : CDialog(910) {}
    const TDIALOG_MSGMAP* GetMessageMap() const override { return &messageMap; }
    void OnRun(UINT id) { ids.push_back(id); }
    std::vector<UINT> ids;
    static const TDIALOG_MSGMAP messageMap;
};

const TDIALOG_MSGMAP_ENTRY kRunEntries[] = {OnCommandRangeEntry(1050, 1052, &CRunDlg::OnRun)};
const TDIALOG_MSGMAP CRunDlg::messageMap = {&CDialog::messageMap, kRunEntries, 1};

} // namespace

TEST(DialogCommandRange, OneEntryServesARunOfButtonsAndSubclassedButtonsKeepTextAndDefault)
{
    ASSERT_TRUE(LoadLanguagePack(HW_DIALOGS_PACK));
    {
        // An inner block, so that the dialog is destroyed before the language pack is unloaded.
        CRunDlg dialog;
        ASSERT_TRUE(dialog.Create());
        auto* own = dialog.SubclassDlgItem<QPushButton>(1051);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->text(), "c2");
        EXPECT_TRUE(own->isDefault());
        QTest::mouseClick(dialog.GetDlgItem(1050), Qt::LeftButton);
        QTest::mouseClick(dialog.GetDlgItem(1051), Qt::LeftButton);
        dialog.OnCommand(1052);
        // 1053 lies just past the range and EN_CHANGE is not a button click, so neither this call
        // nor the next one adds an id.
        dialog.OnCommand(1053);
        dialog.OnCommand(1050, EN_CHANGE);
        EXPECT_EQ(dialog.ids, (std::vector<UINT>{1050, 1051, 1052}));
    }
    UnloadLanguagePack();
}
