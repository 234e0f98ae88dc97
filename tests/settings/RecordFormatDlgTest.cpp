/*
 * Drives the record format dialog through simulated clicks, keys and typing, then checks its
 * widgets, the message boxes it raised and the record globals. A fixture sets up four channels of
 * different kinds and a fixed network address, so that codec rules and URL hints have known
 * answers. Edits made in the dialog collect in g_RecordConfigWork and reach g_RecordConfig when a
 * close succeeds; a refused close leaves one box and an open dialog. Tests therefore change
 * g_RecordConfig before Open() and compare it after Store(). Several tests run TearDown() and
 * SetUp() themselves to get fresh records for each case.
 */
#include "settings/RecordFormatDlg.h"

#include "SettingsDialogSupport.h"
#include "core/StationGlobals.h"
#include "core/SystemProbes.h"
#include "core/TextField.h"
#include "platform/LangStrings.h"
#include "platform/ui/UpDownCtrl.h"
#include "settings/DialogBackground.h"
#include "sources/CameraTable.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

using Lines = std::vector<std::string>;

// The first camera model whose stream kind the predicate likes.
WORD FindModel(bool (*kind)(WORD))
{
    // The BYTE counters end these loops as long as the counts are 255 or less. Brands are tried in
    // ascending order, so the lowest matching key wins.
    for (BYTE brand = 0; brand < GetCameraBrandCount(); ++brand) {
        for (BYTE model = 0; model < GetCameraModelCount(brand); ++model) {
            // Brand in the high byte, model in the low one: brand 2, model 5 gives 0x0205.
            const WORD key = static_cast<WORD>(brand << 8 | model);
            if (kind(key))
                return key;
        }
    }
    // No model matched. The value would read as brand 255, model 255.
    return 0xFFFF;
}

// Four channels: 0 a local device, 1 another station, 2 an MJPEG camera, 3 an H.264 camera.
class RecordFormatDlgTest : public SettingsDialogs
{
public:
    void SetUp() override
    {
        // The base fixture goes first, because the settings below are laid over what it prepares.
        SettingsDialogs::SetUp();
        TSystemProbeHooks hooks;
        // One fixed adapter address makes the URLs in the hint field predictable on whatever
        // machine runs the tests.
        hooks.networkAdapters = [] {
            in_addr address{};
            inet_pton(AF_INET, "192.0.2.7", &address);
            return std::vector<in_addr>{address};
        };
        SetSystemProbeHooks(hooks);
        // The two ports differ from each other, so a hint shows which server it points to.
        nRtspServerPort = 8554;
        nWebServerPort = 8080;
        g_ChannelCount = 4;
        const BYTE modes[4] = {CHANNEL_MODE_LOCAL_DEVICE, CHANNEL_MODE_NETWORK, CHANNEL_MODE_NETWORK,
                               CHANNEL_MODE_NETWORK};
        for (int i = 0; i < 4; ++i) {
            g_ChannelConfig[i].status = 1;
            g_ChannelConfig[i].mode = modes[i];
        }
        // Channels 2 and 3 are network channels like channel 1; the ipcamera flag and the model
        // are what set them apart from a relayed station.
        g_ChannelConfig[2].ipcamera = 1;
        g_ChannelConfig[2].ipcammodel = FindModel(IsHttpJpegModel);
        g_ChannelConfig[3].ipcamera = 1;
        g_ChannelConfig[3].ipcammodel = FindModel(IsHttpH264Model);
        // Fills the records past the four channels in use as well, so a test can prove that a
        // store leaves those alone.
        for (int i = 0; i < MAX_CHANNELS; ++i) {
            TRECORD_CONFIG& r = g_RecordConfig[i];
            r = TRECORD_CONFIG{1, 4, 384, 32, {}, 0, 1, 0, 1, 0, 3, 0, 0, 0, 0, {}};
            CopyTextField(r.chname, "Cam " + std::to_string(i + 1));
            // A different value per channel, 0x80808080 for the first and 0x80808083 for the
            // fourth, so that a copy from one channel to another would show.
            r.videocolor = 0x80808080u + static_cast<DWORD>(i);
        }
    }
    void TearDown() override
    {
        // The dialog is destroyed while the hooks and globals it was opened with are still in
        // place. Resetting an empty pointer does nothing, so this may run again after a test has
        // dropped the dialog itself.
        dlg.reset();
        SetSystemProbeHooks({});
        g_ChannelCount = 0;
        SettingsDialogs::TearDown();
    }

    // Opens the dialog, shown, as the main window would.
    void Open()
    {
        // The function returns void because the ASSERT macros leave the function they stand in
        // with a plain return. The dialog has to be exposed before simulated mouse and focus
        // events can be relied on.
        dlg = std::make_unique<CRecordFormatDlg>();
        ASSERT_TRUE(dlg->Create());
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }
    QWidget* Item(UINT id) const { return dlg->GetDlgItem(static_cast<int>(id)); }
    // The cast gives null if the control is not a line edit, so the id passed in has to belong to
    // one. List() below works the same way.
    QLineEdit* Edit(UINT id) const { return qobject_cast<QLineEdit*>(Item(id)); }
    QListWidget* List(UINT id) const { return qobject_cast<QListWidget*>(Item(id)); }
    void Click(UINT id) { ClickOn(Item(id)); }
    // Channels are counted from 0 here, while the message boxes and URLs count them from 1.
    void ClickChannel(int channel) { Click(kRecordChannelButtonIds[channel]); }
    void Container(int index) { Click(kRecordContainerButtonIds[index]); }
    Lines ListLines(UINT id) const
    {
        Lines lines;
        for (int i = 0; i < List(id)->count(); ++i)
            lines.push_back(List(id)->item(i)->text().toStdString());
        return lines;
    }
    std::string Selected(UINT id) const
    {
        const QListWidgetItem* item = List(id)->currentItem();
        // A list can keep a current item that is not selected, so both are checked. An empty
        // string means that nothing is selected.
        return item != nullptr && item->isSelected() ? item->text().toStdString() : "";
    }
    // Clicks the line with that text, as the user picks a codec.
    void Pick(UINT id, const std::string& line)
    {
        // The text has to match exactly, leading blanks included. Scrolling comes before the
        // rectangle is taken, since visualItemRect() is in viewport coordinates and a click on a
        // line outside the view would miss it.
        QListWidget* list = List(id);
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->text().toStdString() == line) {
                list->scrollToItem(list->item(i));
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(i)).center());
                return;
            }
        }
        // Marks the test as failed but lets it go on, so later checks still report.
        ADD_FAILURE() << "no line " << line;
    }
    // Types into an edit as the user does, replacing its text.
    void Type(UINT id, const QString& text) { TypeInto(Edit(id), text); }
    // Moves the focus away from an edit and lets its focus-loss notification run.
    void Leave() { MoveFocusTo(Item(IDC_REC_NAME)); }
    // Closing the window is how the user saves. The dialog may refuse and stay open, so callers
    // check the boxes, IsEnded() or the result afterwards.
    void Store() { dlg->close(); }
    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& entry : boxes.Entries()) {
            // The caption is the same for the dialog's boxes, so it is checked on the way and the
            // callers compare just the texts.
            EXPECT_EQ(entry.request.captionId, 179u);
            texts.push_back(entry.request.text);
        }
        return texts;
    }
    bool Checked(UINT id) const { return qobject_cast<QAbstractButton*>(Item(id))->isChecked(); }
    bool Pressed(int channel) const
    {
        // The id comes from the dialog's own column object, which also accepts CHANNEL_COLUMN_ALL;
        // the id table behind ClickChannel() is indexed by channel number.
        return qobject_cast<QPushButton*>(Item(dlg->m_ChannelButtons.IdOf(channel)))->isChecked();
    }

    std::unique_ptr<CRecordFormatDlg> dlg;
};

} // namespace

// Clicks through all seven containers on one open dialog, so each click has to replace the
// previous codec lines, not add to them. The row number is the container index. Containers 5 and 6
// offer the same codecs and differ just in the preset: MSMPEG4V3 with MP3 against WMV3 with WMA.
TEST_F(RecordFormatDlgTest, EachContainerListsItsCodecsWithTheirBlanksAndSelectsItsPreset)
{
    struct Case
    {
        Lines video, audio;
        std::string videoSel, audioSel;
    };
    const Lines allAvi = {"     H264", "     H263", "     H261", "    MPEG4", "    MPEG2", "    MPEG1",
                          "     FLV1", "    MJPEG", "     XVID", "  MSMPEG4V3", "     WMV3"};
    const Case cases[7] = {
        {allAvi, {"   MP3", "   AAC", "   WMA"}, "     H264", "   MP3"},
        {{"     H264", "    MPEG4", "     XVID"}, {"   AAC"}, "     XVID", "   AAC"},
        {{"     H264", "    MPEG4", "     XVID"}, {"   AAC"}, "     XVID", "   AAC"},
        {{"     H264", "     FLV1"}, {"   MP3"}, "     FLV1", "   MP3"},
        {{"     H264", "     FLV1"}, {"   MP3"}, "     FLV1", "   MP3"},
        {{"  MSMPEG4V3", "     WMV3"}, {"   MP3", "   WMA"}, "  MSMPEG4V3", "   MP3"},
        {{"  MSMPEG4V3", "     WMV3"}, {"   MP3", "   WMA"}, "     WMV3", "   WMA"},
    };
    Open();
    for (int c = 0; c < 7; ++c) {
        Container(c);
        EXPECT_EQ(ListLines(IDC_REC_VIDEO_LIST), cases[c].video) << c;
        EXPECT_EQ(ListLines(IDC_REC_AUDIO_LIST), cases[c].audio) << c;
        EXPECT_EQ(Selected(IDC_REC_VIDEO_LIST), cases[c].videoSel) << c;
        EXPECT_EQ(Selected(IDC_REC_AUDIO_LIST), cases[c].audioSel) << c;
        EXPECT_EQ(Checked(kRecordContainerButtonIds[c]), true) << c;
    }
}

// Each case prepares bad data or types it, triggers the check and expects exactly one box, an open
// dialog and untouched live records. The work records may still have changed, as the audio case
// shows.
TEST_F(RecordFormatDlgTest, RefusalsNameTheChannelAndKeepWhatTheyShould)
{
    struct Case
    {
        const char* what;
        std::function<void(RecordFormatDlgTest&)> before; // records, before opening
        std::function<void(RecordFormatDlgTest&)> act;    // on the open dialog
        UINT text;
        // Counted from 1, as the message text shows it: a fault in g_RecordConfig[2] is reported
        // as channel 3.
        int channel;
    };
    const Case cases[] = {
        {"17-character name, then a channel button",
         nullptr,
         [](RecordFormatDlgTest& t) {
             // The name is checked when the user tries to leave the channel. After the refusal the
             // button column has to show channel 0 again, although another button was clicked.
             t.Type(IDC_REC_NAME, "ABCDEFGHIJKLMNOPQ");
             t.ClickChannel(2);
             EXPECT_EQ(t.dlg->m_nCurChannel, 0) << "the switch does not happen";
             EXPECT_TRUE(t.Pressed(0));
             EXPECT_FALSE(t.Pressed(2));
         },
         272, 1},
        {"WMV2 stored in AVI on an encoding channel",
         [](RecordFormatDlgTest&) { g_RecordConfig[0].enc_method = 8, g_RecordConfig[0].recfile = 0; },
         [](RecordFormatDlgTest& t) {
             // Type 8 has no line in the AVI list, so there is nothing to select. The stored value
             // is kept and is what the close then refuses.
             EXPECT_EQ(t.Selected(IDC_REC_VIDEO_LIST), "") << "loads with no video selection";
             t.Store();
         },
         274, 1},
        {"an audio codec the container cannot hold: the new video type is stored",
         [](RecordFormatDlgTest&) { g_RecordConfig[0].enc_method = 11, g_RecordConfig[0].aud_method = 6; },
         [](RecordFormatDlgTest& t) {
             t.Pick(IDC_REC_VIDEO_LIST, "     H264");
             t.Store();
             // The video type passes and is written to the work record before the audio codec is
             // found unfit, so 1 replaces 11 here. The live record still holds 11, which the
             // comparison after the case confirms.
             EXPECT_EQ(g_RecordConfigWork[0].enc_method, 1);
             EXPECT_EQ(g_RecordConfigWork[0].aud_method, 0);
         },
         275, 1},
        {"a container index past WMV", [](RecordFormatDlgTest&) { g_RecordConfig[0].recfile = 9; },
         [](RecordFormatDlgTest& t) {
             // Container indexes run from 0 to 6. Index 9 becomes -1, no container, which also
             // leaves the codec list empty.
             EXPECT_EQ(t.dlg->m_nContainer, -1);
             EXPECT_TRUE(t.ListLines(IDC_REC_VIDEO_LIST).empty());
             t.Store();
         },
         273, 1},
        {"the first failing channel of the store, here the MJPEG camera's",
         [](RecordFormatDlgTest&) {
             // Both cameras get a bad record. Channels are examined in order and the first failure
             // ends the store, so the box carries text 274 for channel 3 and nothing is said about
             // the container of channel 4.
             g_RecordConfig[2].enc_method = 8, g_RecordConfig[2].recfile = 0;
             g_RecordConfig[3].recfile = 12;
         },
         [](RecordFormatDlgTest& t) { t.Store(); }, 274, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown(); // a fresh folder and records for each case
        SetUp();
        if (c.before)
            c.before(*this);
        // The copy is taken after the case has planted its bad values, so these belong to the
        // expected state. Comparing whole records bytewise also catches a change in a field that
        // no check names.
        TRECORD_CONFIG live[MAX_CHANNELS];
        std::memcpy(live, g_RecordConfig, sizeof live);
        Open();
        c.act(*this);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{FormatLangString(c.text, c.channel)});
        EXPECT_FALSE(dlg->IsEnded()) << "the dialog stays open";
        EXPECT_EQ(std::memcmp(live, g_RecordConfig, sizeof live), 0) << "nothing stored";
        // The refused dialog is still open, so it is dropped by hand. The boxes are cleared so
        // that the next case again expects a list of one.
        dlg.reset();
        boxes.Clear();
    }
}

// Stores codec pairs that an encoding channel would be refused for, and expects no box, because
// the dialog does not encode these channels. The same WMV2 in AVI on channel 0 raises text 274.
TEST_F(RecordFormatDlgTest, ARelayedOrH264ChannelKeepsItsCodecsAndItsControlsAreOff)
{
    g_RecordConfig[1].enc_method = 8; // WMV2 in AVI: not examined for a relay
    g_RecordConfig[1].recfile = 0;
    g_RecordConfig[3].aud_method = 9;
    Open();
    ClickChannel(1);
    for (UINT id : {IDC_REC_VIDEO_LIST, IDC_REC_AUDIO_LIST, IDC_REC_CUSTOM_BITRATE})
        EXPECT_FALSE(Item(id)->isEnabled()) << id;
    for (UINT id : kRecordBitrateButtonIds)
        EXPECT_FALSE(Item(id)->isEnabled()) << id;
    EXPECT_TRUE(Item(IDC_REC_NAME)->isEnabled());
    ClickChannel(3);
    EXPECT_FALSE(Item(IDC_REC_VIDEO_LIST)->isEnabled()) << "an H.264 camera is recorded as it comes";
    ClickChannel(2);
    EXPECT_TRUE(Item(IDC_REC_VIDEO_LIST)->isEnabled()) << "an MJPEG camera is encoded";
    Click(IDC_REC_ALL_CHANNELS);
    EXPECT_TRUE(Item(IDC_REC_VIDEO_LIST)->isEnabled());
    EXPECT_FALSE(Item(IDC_REC_NAME)->isEnabled()) << "names stay per channel";
    // Choosing a single channel leaves the all-channels mode before the store. Otherwise the
    // shared settings would be copied over the codecs of channels 1 and 3, which the last two
    // checks expect unchanged.
    ClickChannel(0);
    Store();
    EXPECT_TRUE(boxes.Entries().empty());
    EXPECT_EQ(dlg->result(), static_cast<int>(IDOK));
    EXPECT_EQ(g_RecordConfig[1].enc_method, 8);
    EXPECT_EQ(g_RecordConfig[3].aud_method, 9);
}

// On encoding channels the picked codecs decide the URL: H264 with MP3 in container 0 gives RTSP,
// MJPEG gives the still picture address. The relayed channel has its lists disabled, so there the
// container decides. The ch parameter counts from 1, so channel 2 appears as ch=3.
TEST_F(RecordFormatDlgTest, TheHintFollowsTheCodecsOrForARelayTheContainer)
{
    struct Case
    {
        int channel, container;
        const char* video;
        const char* audio;
        std::string hint;
    };
    const Case cases[] = {
        {0, 0, "     H264", "   MP3", "rtsp://192.0.2.7:8554/live.sdp?ch=1"},  // RTSP wins over FLV
        {0, 6, "     WMV3", "   WMA", "http://192.0.2.7:8080/video.asf?ch=1"},
        {0, 3, "     FLV1", "   MP3", "http://192.0.2.7:8080/video.flv?ch=1"},
        {0, 0, "    MJPEG", "   AAC", "http://192.0.2.7:8080/video.jpg?ch=1"},
        {2, 1, "    MPEG4", "   AAC", "rtsp://192.0.2.7:8554/live.sdp?ch=3"},
        {2, 0, "    MJPEG", "   MP3", "http://192.0.2.7:8080/video.jpg?ch=3"},
        {1, 1, nullptr, nullptr, "rtsp://192.0.2.7:8554/live.sdp?ch=2"},
        {1, 4, nullptr, nullptr, "http://192.0.2.7:8080/video.flv?ch=2"},
        {1, 5, nullptr, nullptr, "http://192.0.2.7:8080/video.asf?ch=2"},
    };
    Open();
    for (const Case& c : cases) {
        ClickChannel(c.channel);
        // The container has to come before the codecs, since clicking it refills both lists and
        // selects its preset, which would undo an earlier pick.
        Container(c.container);
        // A null codec marks the relayed channel, whose disabled lists cannot be clicked.
        if (c.video != nullptr) {
            Pick(IDC_REC_VIDEO_LIST, c.video);
            Pick(IDC_REC_AUDIO_LIST, c.audio);
        }
        EXPECT_EQ(Edit(IDC_REC_URL_HINT)->text().toStdString(), c.hint) << c.channel << " " << c.container;
        EXPECT_TRUE(Item(IDC_REC_URL_HINT)->isVisible());
    }
    // setText() works even on a read-only edit, so this goes past the keyboard. The dialog has to
    // put back its own text, which is still that of the last case in the loop.
    Edit(IDC_REC_URL_HINT)->setText("rtsp://elsewhere");
    EXPECT_EQ(Edit(IDC_REC_URL_HINT)->text().toStdString(), cases[8].hint) << "the hint cannot be edited";
}

// Makes the same edits three times and leaves by Enter, Esc and the close box in turn. Enter ends
// with IDCANCEL and drops the edits; the other two end with IDOK and store them.
TEST_F(RecordFormatDlgTest, EnterStoresNothingEscAndTheCloseBoxStore)
{
    for (int way = 0; way < 3; ++way) {
        TearDown(); // a fresh folder and records for each case
        SetUp();
        TRECORD_CONFIG live[MAX_CHANNELS];
        std::memcpy(live, g_RecordConfig, sizeof live);
        Open();
        Type(IDC_REC_NAME, "Gate");
        Click(IDC_REC_DATE);
        Container(0);
        // Button 7 stands for 1024 kbit/s, and combo index 6 on the next line is stored unchanged
        // as switchrecgap.
        Click(kRecordBitrateButtonIds[7]);
        qobject_cast<QComboBox*>(Item(IDC_REC_SEGMENT))->setCurrentIndex(6);
        if (way == 0)
            QTest::keyClick(dlg.get(), Qt::Key_Return);
        else if (way == 1)
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
        else
            Store();
        ASSERT_TRUE(dlg->IsEnded()) << way;
        if (way == 0) {
            EXPECT_EQ(dlg->result(), static_cast<int>(IDCANCEL));
            EXPECT_EQ(std::memcmp(live, g_RecordConfig, sizeof live), 0) << "Enter stores nothing";
        } else {
            EXPECT_EQ(dlg->result(), static_cast<int>(IDOK)) << way;
            const TRECORD_CONFIG& r = g_RecordConfig[0];
            EXPECT_STREQ(r.chname, "Gate");
            EXPECT_EQ(r.osddate, 1);
            EXPECT_EQ(r.recfile, 0);
            EXPECT_EQ(r.enc_method, 1) << "the container's preset";
            EXPECT_EQ(r.aud_method, 1);
            EXPECT_EQ(r.bitrate, 1024);
            EXPECT_EQ(r.audbitrate, 32);
            EXPECT_EQ(r.switchrecgap, 6);
            // Compares from the second record to the end of the array, hence the size less one
            // record. Edits on channel 0 must not reach another channel.
            EXPECT_EQ(std::memcmp(&live[1], &g_RecordConfig[1], sizeof live - sizeof live[0]), 0);
        }
        EXPECT_TRUE(boxes.Entries().empty());
        dlg.reset();
    }
}

// Checks both ends of the all-channels mode: leaving it through a channel button discards what was
// edited in it, and closing while it is on copies the shown settings to the four channels in use.
TEST_F(RecordFormatDlgTest, AllChannelsCopiesElevenFieldsAndAChannelButtonDropsItsEdits)
{
    // The fixture gives the other channels different deletion settings, so finding 45 days
    // everywhere proves that channel 3 was the source.
    g_RecordConfig[3].bAutoDelRec = 1;
    g_RecordConfig[3].nKeepRecDays = 45;
    Open();
    ClickChannel(3);
    Click(IDC_REC_ALL_CHANNELS);
    EXPECT_TRUE(Pressed(CHANNEL_COLUMN_ALL));
    EXPECT_FALSE(Pressed(3));
    Click(kRecordBitrateButtonIds[0]);
    ClickChannel(1); // drops the 32 kbit/s
    EXPECT_TRUE(Pressed(1));
    EXPECT_FALSE(Pressed(CHANNEL_COLUMN_ALL));
    EXPECT_EQ(g_RecordConfigWork[1].bitrate, 384);

    ClickChannel(3);
    Container(3); // FLV: FLV1 and MP3
    Click(IDC_REC_AUTO_DELETE); // lands in channel 0's record, then channel 3's replaces it
    Click(IDC_REC_ALL_CHANNELS);
    // Button 2 stands for 128 kbit/s. This edit is made in the all-channels mode and kept, because
    // the dialog is closed without choosing a channel again.
    Click(kRecordBitrateButtonIds[2]); // on again for all channels
    Store();
    ASSERT_EQ(dlg->result(), static_cast<int>(IDOK)) << (boxes.Count() ? boxes.Entries()[0].request.text : "");
    // The relayed station and the H.264 camera receive the codecs too, although their own lists
    // are disabled when they are chosen singly.
    for (int i = 0; i < 4; ++i) {
        const TRECORD_CONFIG& r = g_RecordConfig[i];
        EXPECT_EQ(r.recfile, 3) << i;
        EXPECT_EQ(r.enc_method, 7) << i;
        EXPECT_EQ(r.aud_method, 1) << i;
        EXPECT_EQ(r.bitrate, 128) << i;
        EXPECT_EQ(r.bAutoDelRec, 1) << i;
        EXPECT_EQ(r.nKeepRecDays, 45) << i;
        EXPECT_EQ(r.chname, "Cam " + std::to_string(i + 1)) << "names are not copied";
        EXPECT_EQ(r.videocolor, 0x80808080u + static_cast<DWORD>(i));
    }
    EXPECT_EQ(g_RecordConfig[4].recfile, 1) << "channels past the count stay";
}

// Checks the limits of the two number fields, 1 to 999 days and 10 to 65535 kbit/s, through the
// spin buttons, on focus loss and on closing. The deletion settings live in channel 0's record,
// whichever channel is on screen.
TEST_F(RecordFormatDlgTest, NumberFieldsClampAndDeletionLandsInChannelZero)
{
    // A rate that none of the fixed buttons offers, so the dialog has to select button 9, the
    // custom one, and show 300 in the edit.
    g_RecordConfig[2].bitrate = 300;
    g_RecordConfig[0].bAutoDelRec = 1;
    g_RecordConfig[0].nKeepRecDays = 999;
    Open();
    EXPECT_TRUE(Item(IDC_REC_KEEP_DAYS)->isEnabled());
    auto* spin = dynamic_cast<CUpDownCtrl*>(Item(IDC_REC_KEEP_DAYS_SPIN));
    ASSERT_NE(spin, nullptr);
    QTest::mouseClick(spin->UpButton(), Qt::LeftButton);
    EXPECT_EQ(Edit(IDC_REC_KEEP_DAYS)->text(), "999");
    Type(IDC_REC_KEEP_DAYS, "1");
    QTest::mouseClick(spin->DownButton(), Qt::LeftButton);
    EXPECT_EQ(Edit(IDC_REC_KEEP_DAYS)->text(), "1");
    QTest::mouseClick(spin->UpButton(), Qt::LeftButton);
    EXPECT_EQ(Edit(IDC_REC_KEEP_DAYS)->text(), "2");

    ClickChannel(2);
    EXPECT_EQ(Checked(kRecordBitrateButtonIds[9]), true);
    EXPECT_EQ(Edit(IDC_REC_CUSTOM_BITRATE)->text(), "300");
    const struct
    {
        const char* typed;
        const char* shown;
    } rates[] = {{"5", "10"}, {"9", "10"}, {"70000", "65535"}, {"4000", "4000"}};
    for (const auto& rate : rates) {
        Type(IDC_REC_CUSTOM_BITRATE, rate.typed);
        // The rate is corrected when the edit loses the focus, so without this step the edit would
        // still show the typed text.
        Leave();
        EXPECT_EQ(Edit(IDC_REC_CUSTOM_BITRATE)->text().toStdString(), rate.shown) << rate.typed;
    }
    Click(IDC_REC_KEEP_BY_AGE); // off: the days go
    EXPECT_FALSE(Item(IDC_REC_KEEP_DAYS)->isEnabled());
    EXPECT_FALSE(Item(IDC_REC_KEEP_DAYS_SPIN)->isEnabled());
    Click(IDC_REC_AUTO_DELETE);
    EXPECT_FALSE(Item(IDC_REC_KEEP_BY_AGE)->isEnabled());
    Click(IDC_REC_AUTO_DELETE);
    // Changing the channel moves the edits of channel 2 into the work records, where the next two
    // checks look for them.
    ClickChannel(0);
    EXPECT_EQ(g_RecordConfigWork[0].nKeepRecDays, 0) << "edited on channel 3, kept in channel 0";
    EXPECT_EQ(g_RecordConfigWork[2].bitrate, 4000);

    // Typed and stored by Esc with no focus change in between.
    const struct
    {
        const char* rate;
        const char* days;
        WORD storedRate, storedDays;
    } typed[] = {{"70000", "0", 65535, 1}, {"3", "5000", 10, 999}, {"65535", "300", 65535, 300}};
    // The same dialog object serves all three rounds, because OnClose() is called directly and the
    // widgets stay usable. The limits have to be applied by the close itself: 70000 is stored as
    // 65535 and 0 days as 1.
    for (const auto& t : typed) {
        Click(kRecordBitrateButtonIds[9]);
        Edit(IDC_REC_CUSTOM_BITRATE)->setText(t.rate);
        // A click toggles the box, so it is made only when the box is off. Zero days were kept
        // above, so it starts off.
        if (!Checked(IDC_REC_KEEP_BY_AGE))
            Click(IDC_REC_KEEP_BY_AGE);
        Edit(IDC_REC_KEEP_DAYS)->setText(t.days);
        dlg->OnClose();
        EXPECT_EQ(g_RecordConfig[0].bitrate, t.storedRate) << t.rate;
        EXPECT_EQ(g_RecordConfig[0].nKeepRecDays, t.storedDays) << t.days;
    }
}

// Samples single pixels of the drawn dialog for the backgrounds and reads the palettes for text
// colours, since a pixel on a thin letter may be blended.
TEST_F(RecordFormatDlgTest, ColoursOfTheControls)
{
    Open();
    QApplication::processEvents();
    const QImage shot = dlg->grab().toImage();
    QImage background;
    LoadDialogBackground(dlg.get(), &background);
    // The same coordinates index both images below, so their sizes have to agree before any pixel
    // is compared.
    ASSERT_EQ(background.size(), dlg->size());
    const QColor control(102, 128, 171);
    const QColor cyan(0, 255, 255);
    const QRect name = Item(IDC_REC_NAME)->geometry();
    // The sample lies near the right end of the edit, clear of the short name at its left.
    EXPECT_EQ(QColor(shot.pixel(name.right() - 4, name.center().y())), control) << "an edit: the control brush";
    const QRect list = Item(IDC_REC_AUDIO_LIST)->geometry();
    EXPECT_EQ(QColor(shot.pixel(list.center().x(), list.bottom() - 6)), control) << "a list: the control brush";
    const QRect hint = Item(IDC_REC_URL_HINT)->geometry();
    const QPoint inHint(hint.right() - 6, hint.bottom() - 4);
    EXPECT_EQ(QColor(shot.pixel(inHint)), QColor(background.pixel(inHint))) << "the hint lies on the pattern";
    const QPoint bare(name.left() - 20, name.bottom() + 3);
    EXPECT_EQ(QColor(shot.pixel(bare)), QColor(background.pixel(bare))) << "the dialog's pattern";
    for (UINT id : {IDC_REC_NAME, IDC_REC_URL_HINT, IDC_REC_CUSTOM_BITRATE, IDC_REC_KEEP_DAYS, IDC_REC_SEGMENT})
        EXPECT_EQ(Item(id)->palette().color(QPalette::Text), cyan) << id;
    EXPECT_EQ(Item(IDC_REC_SEGMENT)->palette().color(QPalette::Base), control);
    EXPECT_EQ(Item(IDC_REC_CAPTION)->palette().color(QPalette::WindowText), QColor(Qt::white));
}
