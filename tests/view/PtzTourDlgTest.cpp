// The tour panel: typing key by key stores record and INI at once; filling the edits (a channel
// change, a tour round) stores nothing; a bad list changes neither record nor INI.
#include "view/PtzTourDlg.h"

#include "view/PresetTourList.h"
#include "view/SidePanelTestSupport.h"

#include <QApplication>
#include <QTest>

#include <atomic>

namespace {

using Panel = CRecordingPanel<CPtzTourDlg>;

class SidePanelPtzTour : public SidePanelFixture
{
protected:
    std::unique_ptr<Panel> MakePanel()
    {
        auto panel = std::make_unique<Panel>(&owner);
        EXPECT_TRUE(panel->Create(nullptr));
        return panel;
    }
    static QLineEdit* Edit(Panel& panel, UINT id) { return qobject_cast<QLineEdit*>(panel.GetDlgItem(static_cast<int>(id))); }
    // Keys typed one by one at the end of the edit; Backspace as '\b'.
    static void Type(Panel& panel, UINT id, const std::string& keys)
    {
        QLineEdit* edit = Edit(panel, id);
        edit->end(false);
        for (char key : keys) {
            if (key == '\b')
                QTest::keyClick(edit, Qt::Key_Backspace);
            else
                QTest::keyClick(edit, key);
        }
    }
    std::string StoredList(int channel)
    {
        std::string text;
        for (BYTE entry : g_RecordConfig[channel].nAutoPTZList)
            text += std::to_string(entry) + " ";
        return text;
    }
};

TEST_F(SidePanelPtzTour, PresetListTypedKeyByKey)
{
    MakeCameras(2);
    owner.selected = 1;
    auto panel = MakePanel();
    panel->LoadChannel();
    const struct
    {
        std::string keys; // typed after clearing the edit
        std::vector<std::string> iniAfterEachKey;
        UINT box; // 0: none
    } cases[] = {
        {"1,5,12", {"1", "1", "1,5", "1,5", "1,5,1", "1,5,12"}, 0},
        {"1,2,", {"1", "1", "1,2", "1,2"}, 0},
        // 31: the 3 is stored, the 1 makes 31: cleared and refused, the 3 stays.
        {"31", {"3", "3"}, 240},
        {",", {"(none)"}, 240},
        {"1,,", {"1", "1", "1"}, 240},
        {"0", {"(none)"}, 240},
        {"4 ", {"4", "4"}, 239},
        {"a", {"(none)"}, 239},
        {"-", {"(none)"}, 239},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        FlushPendingIniWrites(g_IniFilePath, 10000); // nothing of the last case lands later
        std::filesystem::remove(g_IniFilePath);
        std::memset(g_RecordConfig[1].nAutoPTZList, 0, 32);
        Edit(*panel, IDC_TOUR_LIST)->clear(); // an emptied edit stores nothing
        boxes.Clear();
        std::vector<std::string> ini;
        for (char key : c.keys) {
            Type(*panel, IDC_TOUR_LIST, std::string(1, key));
            ini.push_back(Ini(1, "nAutoPTZList"));
        }
        EXPECT_EQ(ini, c.iniAfterEachKey);
        // The record holds what the INI holds.
        BYTE expected[32] = {};
        const std::string last = c.iniAfterEachKey.back() == "(none)" ? "" : c.iniAfterEachKey.back();
        ASSERT_EQ(ParsePresetTourList(last, expected), ETourListParse::Ok);
        EXPECT_EQ(StoredList(1), [&] {
            std::string text;
            for (BYTE entry : expected)
                text += std::to_string(entry) + " ";
            return text;
        }());
        if (c.box == 0) {
            EXPECT_EQ(boxes.Count(), 0u);
        } else {
            ASSERT_EQ(boxes.Count(), 1u);
            EXPECT_EQ(boxes.Entries()[0].request.captionId, 179u);
            EXPECT_EQ(boxes.Entries()[0].request.textId, c.box);
            EXPECT_EQ(Edit(*panel, IDC_TOUR_LIST)->text(), "");
        }
    }
    EXPECT_TRUE(panel->Take().empty());
    EXPECT_EQ(StoredList(0), StoredList(2)); // other channels untouched
}

TEST_F(SidePanelPtzTour, GapAndCycles)
{
    MakeCameras(1);
    g_RecordConfig[0].nAutoPTZGap = 30;
    auto panel = MakePanel();
    panel->show();
    QApplication::setActiveWindow(panel.get());
    panel->LoadChannel();

    // 1 then 2: stored only at the second digit.
    Edit(*panel, IDC_TOUR_GAP)->clear();
    Type(*panel, IDC_TOUR_GAP, "1");
    EXPECT_EQ(Ini(0, "nAutoPTZGap"), "(none)");
    EXPECT_EQ(g_RecordConfig[0].nAutoPTZGap, 30);
    Type(*panel, IDC_TOUR_GAP, "2");
    EXPECT_EQ(Ini(0, "nAutoPTZGap"), "12");
    EXPECT_EQ(g_RecordConfig[0].nAutoPTZGap, 12);

    // Leaving the edit limits what it holds to 5 ... 1800.
    const struct
    {
        const char* text;
        const char* stored;
    } leaving[] = {{"1", "5"}, {"-3", "1800"}, {"", "5"}, {"99999", "1800"}, {"1800", "1800"}, {"7", "7"}};
    for (const auto& l : leaving) {
        Edit(*panel, IDC_TOUR_GAP)->setFocus();
        QCoreApplication::processEvents();
        Edit(*panel, IDC_TOUR_GAP)->clear();
        Type(*panel, IDC_TOUR_GAP, l.text);
        Edit(*panel, IDC_TOUR_CYCLES)->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(Ini(0, "nAutoPTZGap"), std::string(l.stored), 5000);
        EXPECT_EQ(Edit(*panel, IDC_TOUR_GAP)->text().toStdString(), l.stored) << l.text;
        EXPECT_EQ(std::to_string(g_RecordConfig[0].nAutoPTZGap), l.stored);
    }

    // Cycles: any number, stored as its low 16 bits (pasted: typing '-' alone shows 0 at once).
    const struct
    {
        const char* text;
        const char* stored;
    } cycles[] = {{"-1", "65535"}, {"3", "3"}, {"70000", "4464"}, {"x", "0"}};
    for (const auto& c : cycles) {
        Edit(*panel, IDC_TOUR_CYCLES)->selectAll();
        Edit(*panel, IDC_TOUR_CYCLES)->insert(c.text);
        EXPECT_EQ(Ini(0, "nAutoPTZCycles"), c.stored) << c.text;
        EXPECT_EQ(std::to_string(g_RecordConfig[0].nAutoPTZCycles), c.stored);
    }
}

TEST_F(SidePanelPtzTour, FillingStoresNothing)
{
    // Made before the channels: 0, 0 and an empty list, nothing written.
    auto panel = MakePanel();
    EXPECT_EQ(Edit(*panel, IDC_TOUR_CYCLES)->text(), "0");
    EXPECT_EQ(Edit(*panel, IDC_TOUR_GAP)->text(), "0");
    EXPECT_FALSE(Edit(*panel, IDC_TOUR_CYCLES)->isEnabled());

    CChannelSet& set = MakeCameras(3);
    CChannelTestAccess::SetSourceType(set[2], SOURCE_LOCAL_DEVICE);
    g_ChannelConfig[2].mode = CHANNEL_MODE_LOCAL_DEVICE;
    g_RecordConfig[1] = {};
    g_RecordConfig[1].nAutoPTZCycles = 4;
    g_RecordConfig[1].nAutoPTZGap = 2; // below the range as loaded: shown, never repaired by showing
    const BYTE list[] = {7, 3, 30, 31, 5};
    std::memcpy(g_RecordConfig[1].nAutoPTZList, list, sizeof list);
    for (BYTE selected : {BYTE(1), BYTE(2), BYTE(1), BYTE(0)}) {
        owner.selected = selected;
        panel->LoadChannel();
    }
    owner.selected = 1;
    panel->LoadChannel();
    EXPECT_EQ(Edit(*panel, IDC_TOUR_CYCLES)->text(), "4");
    EXPECT_EQ(Edit(*panel, IDC_TOUR_GAP)->text(), "2");
    EXPECT_EQ(Edit(*panel, IDC_TOUR_LIST)->text(), "7,3,30");
    EXPECT_TRUE(Edit(*panel, IDC_TOUR_LIST)->isEnabled());
    // A round ended: the panel shows the counted-down rounds, stores nothing.
    std::atomic_ref<WORD>(g_RecordConfig[1].nAutoPTZCycles).store(3);
    panel->LoadChannel();
    EXPECT_EQ(Edit(*panel, IDC_TOUR_CYCLES)->text(), "3");
    // A channel without PTZ: 0, 0, empty, off.
    owner.selected = 2;
    panel->LoadChannel();
    EXPECT_EQ(Edit(*panel, IDC_TOUR_LIST)->text(), "");
    EXPECT_FALSE(Edit(*panel, IDC_TOUR_GAP)->isEnabled());

    EXPECT_FALSE(std::filesystem::exists(g_IniFilePath));
    EXPECT_EQ(g_RecordConfig[1].nAutoPTZGap, 2);
    EXPECT_EQ(g_RecordConfig[1].nAutoPTZList[3], 31);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(SidePanelPtzTour, PlacedByGuiSize)
{
    g_GuiSizeIndex = 0;
    auto small = MakePanel();
    EXPECT_EQ(small->GetDlgItem(1009)->geometry(), QRect(5, 86, 109, 14));
    EXPECT_EQ(small->GetDlgItem(IDC_TOUR_LIST)->geometry(), QRect(5, 102, 109, 21));
    g_GuiSizeIndex = 1;
    auto large = MakePanel();
    EXPECT_EQ(large->GetDlgItem(IDC_TOUR_LIST)->geometry(), QRect(5, 136, 109, 24));
}

} // namespace
