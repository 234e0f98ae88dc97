/*
 * Checks the step between channel buttons as a plain function, then the whole column inside a real
 * dialog. The Host dialog has nothing but one command range, so the ids it records are what the
 * buttons send when clicked. The order is fixed: the dialog is created, the column is attached to
 * it with its ids, and Place then sets positions and enabled states from the channel
 * configuration.
 */
#include "settings/ChannelButtonColumn.h"

#include "SettingsDialogSupport.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The recording format's column: channels 0-24 on 1031-1055, then 1065, 1073-1077, 1085.
constexpr UINT kIds[CHANNEL_COLUMN_BUTTONS] = {1031, 1032, 1033, 1034, 1035, 1036, 1037, 1038, 1039, 1040, 1041,
                                             1042, 1043, 1044, 1045, 1046, 1047, 1048, 1049, 1050, 1051, 1052,
                                             1053, 1054, 1055, 1065, 1073, 1074, 1075, 1076, 1077, 1085};
constexpr UINT kAll = 1082;

class ChannelButtonColumnTest : public SettingsDialogs
{
protected:
    // A dialog whose only map entry is the column's range of commands.
    struct Host : CDialog
    {
        Host() : CDialog(134) {}
        std::vector<UINT> clicks;
        void OnButton(UINT id) { clicks.push_back(id); }
        const TDIALOG_MSGMAP* GetMessageMap() const override { return &map; }
        static const TDIALOG_MSGMAP_ENTRY entries[];
        static const TDIALOG_MSGMAP map;
    };
};

const TDIALOG_MSGMAP_ENTRY ChannelButtonColumnTest::Host::entries[] = {
    OnCommandRangeEntry(1031, 1085, &Host::OnButton),
};
// The last value is the length of entries and has to change with it.
const TDIALOG_MSGMAP ChannelButtonColumnTest::Host::map = {&CDialog::messageMap, entries, 1};

TEST(ChannelButtonStep, SharesOutTheHeightAbove578)
{
    // The cases fit 16 plus one for each full 33 above 578, 33 being the 32 channels plus the
    // all-channels button. 610 is 32 above and adds nothing, 611 adds 1, and 1080 is 502 above and
    // adds 15.
    const int cases[][2] = {{0, 16}, {578, 16}, {579, 16}, {610, 16}, {611, 17}, {644, 18}, {1080, 31}};
    for (const auto& c : cases)
        EXPECT_EQ(ChannelButtonStep(c[0]), c[1]) << c[0];
}

TEST_F(ChannelButtonColumnTest, PlacesEnablesAndPressesTheButtons)
{
    Host dialog;
    dialog.Create();
    CChannelButtonColumn column;
    column.Attach(&dialog, kIds, kAll);
    for (int i : {0, 1, 3})
        g_ChannelConfig[i].status = 1;
    column.Place(611, 4, g_ChannelConfig);

    for (int i = 0; i < CHANNEL_COLUMN_BUTTONS; ++i) {
        QWidget* button = dialog.GetDlgItem(static_cast<int>(kIds[i]));
        ASSERT_NE(dynamic_cast<CChannelButton*>(button), nullptr) << i;
        EXPECT_EQ(button->geometry(), QRect(3, 1 + i * 17, 128, 16)) << i;
        // Channel 2 falls within the 4 given to Place but its status was not set, so it has to
        // stay disabled.
        EXPECT_EQ(button->isEnabled(), i == 0 || i == 1 || i == 3) << i;
        EXPECT_EQ(column.IndexOf(kIds[i]), i);
    }
    EXPECT_EQ(dialog.GetDlgItem(kAll)->geometry(), QRect(3, 1 + 32 * 17, 128, 16));
    EXPECT_TRUE(dialog.GetDlgItem(kAll)->isEnabled());
    EXPECT_EQ(column.IndexOf(kAll), CHANNEL_COLUMN_ALL);
    // 1056 lies inside the dialog's command range but is not one of the column's ids.
    EXPECT_EQ(column.IndexOf(1056), -1);
    EXPECT_EQ(column.IdOf(40), kAll) << "32 and above stand for the all-channels button";
    EXPECT_EQ(qobject_cast<QPushButton*>(dialog.GetDlgItem(1085))->text(), "CH32");

    column.Check(1);
    QTest::mouseClick(dialog.GetDlgItem(1032), Qt::LeftButton);
    QTest::mouseClick(dialog.GetDlgItem(1031), Qt::LeftButton);
    EXPECT_TRUE(column.IsChecked(1)) << "a click leaves the pressed look to the dialog";
    EXPECT_FALSE(column.IsChecked(0));
    EXPECT_EQ(dialog.clicks, (std::vector<UINT>{1032, 1031}));
    column.Uncheck(1);
    column.Check(CHANNEL_COLUMN_ALL);
    EXPECT_FALSE(column.IsChecked(1));
    EXPECT_TRUE(qobject_cast<QPushButton*>(dialog.GetDlgItem(kAll))->isChecked());
}

} // namespace
