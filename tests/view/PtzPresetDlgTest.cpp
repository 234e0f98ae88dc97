// The preset panel: which channels it serves, the list from the channel's names, store, go-to
// and refresh, by table against recorded calls and against the fake camera.
#include "view/PtzPresetDlg.h"

#include "channel/ChannelCameraFixture.h"
#include "core/CameraCodes.h"
#include "view/SidePanelTestSupport.h"
#include "view/controls/SkinButton.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QTest>

namespace {

using Panel = CRecordingPanel<CPtzPresetDlg>;

class SidePanelPtzPreset : public SidePanelFixture
{
protected:
    std::unique_ptr<Panel> MakePanel()
    {
        auto panel = std::make_unique<Panel>(&owner);
        EXPECT_TRUE(panel->Create(nullptr));
        return panel;
    }
    static std::vector<std::string> Rows(const Panel& panel)
    {
        std::vector<std::string> rows;
        for (int i = 0; i < panel.List()->count(); ++i)
            rows.push_back(panel.List()->item(i)->text().toStdString());
        return rows;
    }
    static void Names(CChannel& channel, const std::vector<std::string>& names)
    {
        std::string bytes;
        for (const std::string& n : names)
            bytes += n + '\0';
        CChannelTestAccess::SetPresetNames(channel, bytes.data(), bytes.size(), static_cast<BYTE>(names.size()));
    }
    // A user's click on list row `row`.
    static void ClickRow(Panel& panel, int row)
    {
        QListWidget* list = panel.List();
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
};

TEST_F(SidePanelPtzPreset, ServesNetworkCamerasWithASourceOnly)
{
    const struct
    {
        const char* what;
        BYTE selected;
        int sourceType;
        BYTE mode;
        BYTE ipcamera;
        bool ptz;
    } cases[] = {
        {"camera", 1, SOURCE_HTTP_JPEG, CHANNEL_MODE_NETWORK, 1, true},
        {"local device", 1, SOURCE_LOCAL_DEVICE, CHANNEL_MODE_LOCAL_DEVICE, 0, false},
        {"another station", 1, SOURCE_REMOTE_STATION, CHANNEL_MODE_NETWORK, 0, false},
        {"no source", 1, SOURCE_NONE, CHANNEL_MODE_NETWORK, 1, false},
        {"unconfigured", 1, SOURCE_HTTP_JPEG, 0, 1, false},
        {"empty slot", 2, SOURCE_HTTP_JPEG, CHANNEL_MODE_NETWORK, 1, false},
        {"beyond the count", 4, SOURCE_HTTP_JPEG, CHANNEL_MODE_NETWORK, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CChannelSet& set = MakeCameras(4, {2});
        CChannelTestAccess::SetSourceType(set[1], c.sourceType);
        g_ChannelConfig[1].mode = c.mode;
        g_ChannelConfig[1].ipcamera = c.ipcamera;
        Names(set[1], {"01", "02"});
        owner.selected = c.selected;
        auto panel = MakePanel();
        panel->List()->addItem("stale");
        EXPECT_EQ(panel->IsPtzChannel(c.selected), c.ptz);
        panel->LoadChannel();
        for (UINT id : {IDC_PRESET_NUMBER, IDC_PRESET_SET, IDC_PRESET_LIST, IDC_PRESET_REFRESH})
            EXPECT_EQ(panel->GetDlgItem(static_cast<int>(id))->isEnabled(), c.ptz) << id;
        const std::vector<std::string> rows = c.ptz ? std::vector<std::string>{"01", "02"} : std::vector<std::string>{};
        EXPECT_EQ(Rows(*panel), rows);
    }
}

TEST_F(SidePanelPtzPreset, SetGoToAndRefresh)
{
    CChannelSet& set = MakeCameras(1);
    CChannelTestAccess::Connection(set[0]).ipcammodel = 3;
    Names(set[0], {"Gate", "Door", "Yard"});
    auto panel = MakePanel();
    panel->show();
    panel->LoadChannel();
    ASSERT_EQ(Rows(*panel), (std::vector<std::string>{"Gate", "Door", "Yard"}));
    EXPECT_TRUE(panel->Take().empty()); // filling the list moves nothing

    // The third entry is preset 3, whatever its text.
    ClickRow(*panel, 2);
    EXPECT_EQ(panel->Take(), (std::vector<std::string>{"Command 11 3"}));
    QCoreApplication::processEvents(); // the click is over
    panel->List()->setCurrentRow(0); // the program's own selection moves nothing
    EXPECT_TRUE(panel->Take().empty());

    const struct
    {
        const char* typed;
        std::vector<std::string> calls;
    } sets[] = {
        {"", {}},
        {"2", {"Command 10 2"}},
        {"abc", {"Command 10 0"}},
        {"99", {"Command 10 99"}},
        {"99999999999999", {"Command 10 2147483647"}},
    };
    for (const auto& s : sets) {
        panel->SetDlgItemText(IDC_PRESET_NUMBER, s.typed);
        QTest::mouseClick(panel->GetDlgItem(IDC_PRESET_SET), Qt::LeftButton);
        EXPECT_EQ(panel->Take(), s.calls) << s.typed;
    }

    // Refresh reads the model's numbers again (this model has no name reader).
    QTest::mouseClick(panel->GetDlgItem(IDC_PRESET_REFRESH), Qt::LeftButton);
    EXPECT_EQ(panel->Take(), (std::vector<std::string>{"LoadPresetNames"}));
    const std::vector<std::string> numbers{"01", "02", "03", "04", "05", "06", "07", "08"};
    EXPECT_TRUE(DeliverAnswersUntil([&] { return Rows(*panel) == numbers; }));

    // A channel that is no camera of the table: no model, nothing sent or read.
    CChannelTestAccess::SetSourceType(set[0], SOURCE_REMOTE_STATION);
    panel->SetDlgItemText(IDC_PRESET_NUMBER, "2");
    panel->OnCommand(IDC_PRESET_SET);
    panel->OnCommand(IDC_PRESET_REFRESH);
    ClickRow(*panel, 1);
    EXPECT_TRUE(panel->Take().empty());
}

// The list is read again on the channel's thread: the panel shows what it had until the answer,
// an answer for another channel than the selected one refills nothing, and one for a panel closed
// meanwhile is dropped.
TEST_F(SidePanelPtzPreset, RefreshIsAnsweredByTheChannelThread)
{
    CChannelSet& set = MakeCameras(2);
    for (int i = 0; i < 2; ++i) {
        CChannelTestAccess::Connection(set[i]).ipcammodel = 3;
        Names(set[i], {"Gate", "Door"});
    }
    auto panel = MakePanel();
    panel->LoadChannel();
    const std::vector<std::string> names{"Gate", "Door"};
    const std::vector<std::string> numbers{"01", "02", "03", "04", "05", "06", "07", "08"};
    panel->OnCommand(IDC_PRESET_REFRESH);
    EXPECT_EQ(Rows(*panel), names);
    EXPECT_TRUE(DeliverAnswersUntil([&] { return Rows(*panel) == numbers; }));

    // Channel 2 answers after the user chose channel 1 again: the list stays channel 1's.
    Names(set[0], {"Gate", "Door"});
    panel->LoadChannel();
    owner.selected = 1;
    panel->OnCommand(IDC_PRESET_REFRESH);
    owner.selected = 0;
    char buffer[64];
    EXPECT_TRUE(DeliverAnswersUntil([&] { return set[1].GetPresetNames(buffer, sizeof buffer) == 8; }));
    DeliverAnswersFor(20);
    EXPECT_EQ(Rows(*panel), names);

    panel->OnCommand(IDC_PRESET_REFRESH);
    panel.reset();
    DeliverAnswersFor(20);
}

TEST_F(SidePanelPtzPreset, PlacedByGuiSizeWithItsLooks)
{
    MakeCameras(1);
    auto large = MakePanel();
    EXPECT_EQ(large->GetDlgItem(IDC_PRESET_LIST)->geometry(), QRect(5, 56, 109, 98));
    g_GuiSizeIndex = 0;
    auto small = MakePanel();
    EXPECT_EQ(small->GetDlgItem(IDC_PRESET_LIST)->geometry(), QRect(5, 56, 109, 58));
    EXPECT_EQ(small->GetDlgItem(IDC_PRESET_REFRESH)->geometry(), QRect(73, 114, 40, 10));
    auto* set = dynamic_cast<CSkinButton*>(small->GetDlgItem(IDC_PRESET_SET));
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->GetNormalBitmap(), 351u);
    EXPECT_EQ(dynamic_cast<CSkinButton*>(small->GetDlgItem(IDC_PRESET_REFRESH))->GetPressedBitmap(), 350u);
    // The number takes at most 32 characters.
    auto* edit = qobject_cast<QLineEdit*>(small->GetDlgItem(IDC_PRESET_NUMBER));
    QTest::keyClicks(edit, QString(40, '7'));
    EXPECT_EQ(edit->text().size(), PRESET_NUMBER_MAX_CHARS);
}

TEST_F(SidePanelPtzPreset, StoreAndCallReachTheCamera)
{
    FakeCamera camera({"--auth", "basic", "--password", "secret"});
    CChannelSet& set = MakeCameras(1);
    ConnectTo(set[0], 3, camera.port);
    auto panel = MakePanel();
    panel->passOn = true;
    panel->show();
    panel->OnCommand(IDC_PRESET_REFRESH);
    ASSERT_TRUE(DeliverAnswersUntil([&] { return panel->List()->count() >= 3; }));
    ClickRow(*panel, 2);
    panel->SetDlgItemText(IDC_PRESET_NUMBER, "2");
    panel->OnCommand(IDC_PRESET_SET);
    // Sent by the channel's thread, in the order they were asked.
    for (int wait = 0; wait < 2000 && Targets(camera).size() < 2; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Targets(camera),
              (std::vector<std::string>{"/decoder_control.cgi?command=35", "/decoder_control.cgi?command=32"}));
}

} // namespace
