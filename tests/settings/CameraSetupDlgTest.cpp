/*
 * Exercises the channel setup dialog on top of a fake capture backend with two video and two sound
 * devices. Tests fill the live records, open the dialog, and act on its controls as a user would;
 * the edits land at once in the working records, which most checks read. Only the store button
 * carries the working records over to the live ones, so tests that look at live records press it
 * first. The fixture installs the backend before the capture devices are initialised and takes it
 * away after they are released.
 */
#include "settings/CameraSetupDlg.h"

#include "SettingsDialogSupport.h"
#include "core/IniSettings.h"
#include "core/TextField.h"
#include "platform/LangStrings.h"
#include "platform/ui/UpDownCtrl.h"
#include "settings/StreamOptionsDlg.h"
#include "sources/CameraTable.h"
#include "sources/capture/CaptureDevices.h"
#include "tests/sources/capture/FakeCaptureBackend.h"
#include "view/controls/SkinListCtrl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Capture modes: a fixed size and its fastest rate.
TVIDEO_CAPABILITY Mode(int32_t w, int32_t h, int maxRate)
{
    // Times are in ten-millionths of a second, so a rate becomes an interval by division: 25 per
    // second gives 400000 and 30 gives 333333, rounded down.
    return CFakeCaptureBackend::Fixed(4, w, h, 10000000 / 25, 10000000 / maxRate);
}

class CameraSetupDlgTest : public SettingsDialogs
{
protected:
    void SetUp() override
    {
        SettingsDialogs::SetUp();
        // Two video devices (the first with sizes in no order and two inputs), two sound inputs.
        backend = std::make_shared<CFakeCaptureBackend>();
        CFakeCaptureBackend::TDevice cam;
        cam.name = "Cam A";
        // The 1 per second mode and the 60 per second mode are there for the rate list, which
        // turns out empty for the first and stops at 30 for the second.
        cam.caps = {Mode(640, 480, 60), Mode(320, 240, 30), Mode(1280, 720, 30), Mode(160, 120, 1),
                    Mode(1280, 960, 15)};
        cam.inputs = {1, 2};
        CFakeCaptureBackend::TDevice cam2;
        cam2.name = "Cam B";
        cam2.caps = {Mode(352, 288, 25)};
        CFakeCaptureBackend::TDevice mic;
        mic.kind = CAPTURE_KIND_AUDIO;
        mic.name = "Mic C";
        mic.audioCaps = {{22050, 1, 16}};
        CFakeCaptureBackend::TDevice mic2 = mic;
        mic2.name = "Mic D";
        // The sound devices sit at positions 2 and 3 here, yet the dialog numbers them from 1 in
        // their own combo.
        backend->devices = {cam, cam2, mic, mic2};
        // The backend has to be in place before the next call, which looks for devices through it.
        SetCaptureBackend(backend);
        ASSERT_EQ(InitAVCaptureDevices(), 1);
    }
    void TearDown() override
    {
        // The devices are released while their backend is still installed; the backend goes
        // afterwards.
        ReleaseAVCaptureDevices();
        SetCaptureBackend(nullptr);
        // One test installs a query table that lives on its own stack, so the pointer must not
        // stay behind for the next test.
        SetCameraSetupCaptureQuery(nullptr);
        SettingsDialogs::TearDown();
    }

    // A station channel and a local channel, three configured.
    static void TwoChannels()
    {
        nChConfigNum = 3;
        TCHANNEL_CONFIG& net = g_ChannelConfig[0];
        net.status = 1;
        net.mode = CHANNEL_MODE_NETWORK;
        CopyTextField(net.netipaddr, "10.0.0.5");
        net.netport = 17518;
        net.netchno = 2;
        CopyTextField(net.username, "op");
        CopyTextField(net.passwd, "pw");
        TCHANNEL_CONFIG& local = g_ChannelConfig[1];
        local.status = 1;
        local.mode = CHANNEL_MODE_LOCAL_DEVICE;
        // Device numbers in a record start at 1, with 0 for none: 1 is Cam A and, for sound, 2 is
        // Mic D. The matching names carry the same number in front.
        local.videoin = 1;
        CopyTextField(local.videoname, "01 - Cam A");
        local.width = 320;
        local.height = 240;
        local.framenum = 15;
        local.videosubin = 2;
        local.audioin = 2;
        CopyTextField(local.audioname, "02 - Mic D");
    }

    // Gives null when the control is missing or of another class, so T has to match the control
    // behind the id.
    template <class T> T* Item(CDialog& dlg, int id) { return qobject_cast<T*>(dlg.GetDlgItem(id)); }
    static std::vector<std::string> Lines(QComboBox* combo)
    {
        std::vector<std::string> lines;
        for (int i = 0; i < combo->count(); ++i)
            lines.push_back(combo->itemText(i).toStdString());
        return lines;
    }
    // What the user does: pick a line, type a text, click.
    void Pick(CDialog& dlg, int id, int line)
    {
        QComboBox* combo = Item<QComboBox>(dlg, id);
        combo->setCurrentIndex(line);
        emit combo->activated(line);
    }
    // Replaces the whole text in one step. Qt emits textChanged for this but not textEdited, so it
    // reaches only handlers of the former.
    void Type(CDialog& dlg, int id, const char* text) { Item<QLineEdit>(dlg, id)->setText(text); }
    void Click(CDialog& dlg, int id) { qobject_cast<QAbstractButton*>(dlg.GetDlgItem(id))->click(); }
    void Select(CCameraSetupDlg& dlg, int channel) { Pick(dlg, IDC_CHANNEL_SELECT, channel); }

    std::shared_ptr<CFakeCaptureBackend> backend;
};

// Runs `step` once a modal dialog of that class is up and its own loop runs (a dialog sees its
// first events while it is being shown, before its loop runs, and ending it then hangs the loop).
template <class T> void WhenShown(QObject* context, std::function<void(T*)> step)
{
    auto* timer = new QTimer(context);
    // Taken before the modal dialog opens. Its own loop raises the level by at least one, and that
    // is how the timer tells a running dialog from one that is only being shown.
    const int level = QThread::currentThread()->loopLevel();
    QObject::connect(timer, &QTimer::timeout, context, [timer, step, level] {
        auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible() || QThread::currentThread()->loopLevel() <= level)
            return;
        // Stopped before the step runs, since the step may process events or end the dialog and
        // must not be entered a second time.
        timer->stop();
        timer->deleteLater();
        step(dialog);
    });
    timer->start(5);
}

// Compares every byte of all MAX_CHANNELS records, including what follows the end of a text. Both
// arguments must point to full arrays, and an expected array has to be a copy or start out zeroed.
bool SameRecords(const TCHANNEL_CONFIG* a, const TCHANNEL_CONFIG* b)
{
    return std::memcmp(a, b, sizeof(TCHANNEL_CONFIG) * MAX_CHANNELS) == 0;
}

} // namespace

TEST_F(CameraSetupDlgTest, OnlyTheStoreButtonStoresEveryOtherWayOutLeavesTheLiveRecords)
{
    enum Way { Enter, CloseButton, Escape, Store };
    for (Way way : {Enter, CloseButton, Escape, Store}) {
        // Each way out starts from freshly filled live records, so one pass cannot influence the
        // next.
        ClearRecords();
        TwoChannels();
        TCHANNEL_CONFIG before[MAX_CHANNELS];
        std::memcpy(before, g_ChannelConfig, sizeof before);
        CCameraSetupDlg dlg;
        // Registered first because DoModal does not return until the dialog has ended; the steps
        // run inside its loop.
        WhenRunning(&dlg, [&] {
            Type(dlg, IDC_HOST, "camera.example");
            if (way == Enter)
                QTest::keyClick(&dlg, Qt::Key_Return);
            else if (way == CloseButton)
                Click(dlg, IDOK);
            else if (way == Escape)
                QTest::keyClick(&dlg, Qt::Key_Escape);
            else
                Click(dlg, IDC_STORE_CHANNELS);
        });
        const int result = dlg.DoModal();
        // Just the store button yields IDOK. Clicking the button whose id is IDOK gives IDCANCEL
        // like Enter and Escape do, so callers can take the result as meaning stored or not
        // stored.
        if (way == Store) {
            EXPECT_EQ(result, static_cast<int>(IDOK));
            EXPECT_STREQ(g_ChannelConfig[0].netipaddr, "camera.example");
            EXPECT_TRUE(SameRecords(g_ChannelConfig, g_WorkChannelConfig));
        } else {
            EXPECT_EQ(result, static_cast<int>(IDCANCEL)) << way;
            EXPECT_TRUE(SameRecords(g_ChannelConfig, before)) << way;
        }
        // The size lists are dropped on each of the four ways out.
        EXPECT_TRUE(dlg.SizeLists().empty()) << way;
    }
}

TEST_F(CameraSetupDlgTest, SavedFieldsFollowTheSourceKindAndEveryOtherFieldIsZero)
{
    TwoChannels();
    CCameraSetupDlg dlg;
    ASSERT_TRUE(dlg.Create());
    // Filled with a nonzero pattern so that a field the dialog fails to reset shows up in the byte
    // comparison.
    std::memset(&g_WorkChannelConfig[2], 0xAB, sizeof g_WorkChannelConfig[2]);
    Select(dlg, 2);
    // None: nothing checked.
    EXPECT_EQ(g_WorkChannelConfig[2].status, 0);
    TCHANNEL_CONFIG zero{};
    EXPECT_EQ(std::memcmp(&g_WorkChannelConfig[2], &zero, sizeof zero), 0);

    // Local: device 1, its second size after sorting, rate 10, input 1, sound 2.
    Click(dlg, IDC_SOURCE_LOCAL);
    Pick(dlg, IDC_VIDEO_DEVICE, 1);
    Pick(dlg, IDC_PICTURE_SIZES, 1);
    Pick(dlg, IDC_FRAME_RATE, 8);
    Pick(dlg, IDC_VIDEO_INPUT, 1);
    Pick(dlg, IDC_AUDIO_DEVICE, 2);
    // Built from a zeroed record, so the comparison also proves that each field not named here is
    // 0.
    TCHANNEL_CONFIG local{};
    local.status = 1;
    local.mode = CHANNEL_MODE_LOCAL_DEVICE;
    local.videoin = 1;
    CopyTextField(local.videoname, "01 - Cam A");
    local.width = 320;
    local.height = 240;
    local.framenum = 10;
    local.videosubin = 1;
    local.audioin = 2;
    CopyTextField(local.audioname, "02 - Mic D");
    EXPECT_EQ(std::memcmp(&g_WorkChannelConfig[2], &local, sizeof local), 0);

    // Network: a station with an empty host.
    Click(dlg, IDC_SOURCE_NETWORK);
    // An empty host is stored as the text NULL, not as an empty string.
    Type(dlg, IDC_HOST, "");
    Type(dlg, IDC_PORT, "9000");
    Type(dlg, IDC_REMOTE_CHANNEL, "3");
    Type(dlg, IDC_USER_NAME, "guard");
    Type(dlg, IDC_PASSWORD, "secret");
    TCHANNEL_CONFIG net{};
    net.status = 1;
    net.mode = CHANNEL_MODE_NETWORK;
    CopyTextField(net.netipaddr, "NULL");
    net.netport = 9000;
    // The control counts remote channels from 1 and the record from 0, so a typed 3 becomes 2.
    net.netchno = 2;
    CopyTextField(net.username, "guard");
    CopyTextField(net.passwd, "secret");
    net.rtspport = 554;
    const TCHANNEL_CONFIG& got = g_WorkChannelConfig[2];
    EXPECT_EQ(std::memcmp(&got, &net, sizeof net), 0)
        << got.netipaddr << " " << got.netport << " " << int(got.netchno) << " " << got.ipcammodel << " "
        << got.accessname << " " << got.rtspport;
}

TEST_F(CameraSetupDlgTest, LongTextsAreCutToWhatTheLoaderReadsBackAndComeBackWhole)
{
    TwoChannels();
    CCameraSetupDlg dlg;
    ASSERT_TRUE(dlg.Create());
    Select(dlg, 0);
    // 77 ASCII bytes then a two-byte character: the cut at 78 bytes keeps the character out whole.
    const std::string host = std::string(77, 'h') + "\xC3\xA9" + "tail";
    // The euro sign takes three bytes, from byte 29 to byte 31. A cut at 29 bytes would split it,
    // so the whole character goes and 28 bytes remain.
    const std::string password = std::string(28, 'p') + "\xE2\x82\xAC" + "rest";
    Type(dlg, IDC_HOST, host.c_str());
    Type(dlg, IDC_PASSWORD, password.c_str());
    EXPECT_EQ(std::string(g_WorkChannelConfig[0].netipaddr), std::string(77, 'h'));
    EXPECT_EQ(std::string(g_WorkChannelConfig[0].passwd), std::string(28, 'p'));
    // A 29-byte password with a character at its end is kept whole.
    const std::string fits = std::string(27, 'q') + "\xC3\xA9";
    Type(dlg, IDC_PASSWORD, fits.c_str());
    EXPECT_EQ(std::string(g_WorkChannelConfig[0].passwd), fits);
    Click(dlg, IDC_STORE_CHANNELS);
    SaveIniSettings();
    // Wiping the live records between saving and loading makes sure that the values checked below
    // come from the settings file and not from memory.
    std::memset(g_ChannelConfig, 0, sizeof g_ChannelConfig);
    LoadIniSettings();
    EXPECT_EQ(std::string(g_ChannelConfig[0].passwd), fits);
    EXPECT_EQ(std::string(g_ChannelConfig[0].netipaddr), std::string(77, 'h'));
    EXPECT_EQ(std::string(g_ChannelConfig[1].audioname), "02 - Mic D");
}

TEST_F(CameraSetupDlgTest, SourceKindAndCameraBoxEnableTheirControls)
{
    TwoChannels();
    CCameraSetupDlg dlg;
    ASSERT_TRUE(dlg.Create());
    // The ids are grouped by what enables them: a local source, any network source, a network
    // source without the camera box, and one with it.
    const std::vector<int> local = {1009, 1020, 1024, 1026, 1010};
    const std::vector<int> network = {1011, 1013, 1014, 1078, 1080};
    const std::vector<int> station = {1012, 1019};
    const std::vector<int> camera = {1228, 1236, 1129};
    struct Case
    {
        int kind;
        bool cameraBox;
        std::vector<std::vector<int>> enabled;
    } cases[] = {
        {0, false, {local}},
        {1, false, {network, station}},
        {1, true, {network, camera}},
    };
    for (const Case& c : cases) {
        Select(dlg, 0);
        Click(dlg, c.kind == 0 ? IDC_SOURCE_LOCAL : IDC_SOURCE_NETWORK);
        // A click toggles the box and the dialog is shared by all cases, so it is clicked only
        // when its state differs from the wanted one.
        if (Item<QCheckBox>(dlg, IDC_IP_CAMERA)->isChecked() != c.cameraBox)
            Click(dlg, IDC_IP_CAMERA);
        for (const auto& group : {local, network, station, camera}) {
            // A group is found by comparing its ids, which works because no two groups hold the
            // same list.
            const bool expected = std::find(c.enabled.begin(), c.enabled.end(), group) != c.enabled.end();
            for (int id : group)
                EXPECT_EQ(dlg.GetDlgItem(id)->isEnabled(), expected) << "kind " << c.kind << " box " << c.cameraBox
                                                                   << " id " << id;
        }
    }
}

TEST_F(CameraSetupDlgTest, TypedNumbersArePulledIntoRangeAndTheCameraBoxSetsPortsAndLabels)
{
    TwoChannels();
    CCameraSetupDlg dlg;
    ASSERT_TRUE(dlg.Create());
    Select(dlg, 0);
    // Values above the range go to the upper limit and 0 goes to 1, but negative ones also end at
    // the upper limit: -3 gives port 65535 and -1 gives channel 16.
    struct Case
    {
        int id;
        const char* typed;
        const char* shown;
    } cases[] = {{IDC_PORT, "70000", "65535"}, {IDC_PORT, "-3", "65535"}, {IDC_PORT, "0", "1"},
                 {IDC_PORT, "8080", "8080"},   {IDC_REMOTE_CHANNEL, "0", "1"}, {IDC_REMOTE_CHANNEL, "17", "16"},
                 {IDC_REMOTE_CHANNEL, "-1", "16"}, {IDC_REMOTE_CHANNEL, "7", "7"}};
    for (const Case& c : cases) {
        Type(dlg, c.id, c.typed);
        EXPECT_EQ(dlg.GetDlgItemText(c.id), c.shown) << c.typed;
    }
    // The last value typed into each field is what the record holds: port 8080, and channel 7
    // stored as 6.
    EXPECT_EQ(g_WorkChannelConfig[0].netport, 8080);
    EXPECT_EQ(g_WorkChannelConfig[0].netchno, 6);

    auto* spin = dynamic_cast<CUpDownCtrl*>(dlg.GetDlgItem(IDC_REMOTE_CHANNEL_SPIN));
    ASSERT_NE(spin, nullptr);
    Type(dlg, IDC_REMOTE_CHANNEL, "1");
    spin->Step(1); // the lower arrow: down from 1 stays 1
    EXPECT_EQ(dlg.GetDlgItemText(IDC_REMOTE_CHANNEL), "1");
    // Negative steps count up, as with the upper arrow; at 16 the same step has no effect.
    spin->Step(-1);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_REMOTE_CHANNEL), "2");
    Type(dlg, IDC_REMOTE_CHANNEL, "16");
    spin->Step(-1);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_REMOTE_CHANNEL), "16");

    // The camera box: port 80 and, for a valid model, RTSP port 554; clearing it gives 17518.
    Pick(dlg, IDC_CAMERA_BRAND, 0);
    // A value the dialog would not choose itself, so the 554 below can only come from the click on
    // the box.
    dlg.m_nRtspPort = 9;
    Click(dlg, IDC_IP_CAMERA);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_PORT), "80");
    EXPECT_EQ(dlg.m_nRtspPort, 554);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_ADDRESS_LABEL), LoadLangString(305));
    Click(dlg, IDC_IP_CAMERA);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_PORT), "17518");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_ADDRESS_LABEL), LoadLangString(306));
    // A station channel keeps the brand/model and stream values shown at that moment.
    EXPECT_EQ(g_WorkChannelConfig[0].ipcammodel, 0);
    EXPECT_STREQ(g_WorkChannelConfig[0].accessname, dlg.m_strAccessName.c_str());
    EXPECT_FALSE(dlg.m_strAccessName.empty());
}

TEST_F(CameraSetupDlgTest, AHostWithTheSchemeIsCutWithAMessage)
{
    TwoChannels();
    CCameraSetupDlg dlg;
    ASSERT_TRUE(dlg.Create());
    Select(dlg, 0);
    // Capital letters show that the scheme is found regardless of case. The five characters up to
    // the colon are removed and the slashes stay.
    Type(dlg, IDC_HOST, "HTTP://10.1.2.3");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_HOST), "//10.1.2.3");
    EXPECT_STREQ(g_WorkChannelConfig[0].netipaddr, "//10.1.2.3");
    // Writing the shortened text back changes the field again, yet only one message may appear.
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Entries()[0].request.captionId, 179u);
    EXPECT_EQ(boxes.Entries()[0].request.textId, 251u);
}

TEST_F(CameraSetupDlgTest, ChannelCountAndTheListKeys)
{
    nChConfigNum = 8;
    for (int i = 0; i < 8; ++i) {
        g_ChannelConfig[i].status = 1;
        g_ChannelConfig[i].mode = CHANNEL_MODE_NETWORK;
        CopyTextField(g_ChannelConfig[i].netipaddr, "10.0.0." + std::to_string(i + 1));
    }
    CCameraSetupDlg dlg;
    ASSERT_TRUE(dlg.Create());
    CSkinListCtrl* list = dlg.ChannelList();
    ASSERT_EQ(list->GetItemCount(), 8);
    EXPECT_EQ(list->item(7, 0)->text().toStdString(), "CH08");
    EXPECT_EQ(list->item(2, 1)->text().toStdString(), LoadLangString(301));

    // Space switches a channel off; looking at it again keeps it off; editing it switches it on.
    list->clearSelection();
    // The keys act on the selected rows, so the selection is cleared first to leave just this row.
    list->SetItemSelected(2, TRUE);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(g_WorkChannelConfig[2].status, 0);
    EXPECT_EQ(list->item(2, 1)->text().toStdString(), LoadLangString(302));
    // Selecting a channel fills the controls from its record. This must not count as an edit, or
    // merely looking at a channel would switch it on.
    Select(dlg, 2);
    EXPECT_EQ(g_WorkChannelConfig[2].status, 0);
    EXPECT_STREQ(g_WorkChannelConfig[2].netipaddr, "10.0.0.3");
    Type(dlg, IDC_USER_NAME, "x");
    EXPECT_EQ(g_WorkChannelConfig[2].status, 1);
    // Delete clears the selected row's record.
    list->clearSelection();
    list->SetItemSelected(5, TRUE);
    // Delete goes further than Space: it clears the record's values, whereas a row switched off
    // with Space keeps its address.
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(g_WorkChannelConfig[5].mode, 0);

    // 8 -> 4: records 5..32 are zeroed at once and stored so; the selector is left empty.
    Pick(dlg, IDC_CHANNEL_COUNT, 4);
    Click(dlg, IDC_APPLY_COUNT);
    EXPECT_EQ(list->GetItemCount(), 4);
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_CHANNEL_SELECT)->count(), 4);
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_CHANNEL_SELECT)->currentIndex(), -1);
    // Index 4 is the fifth channel, the first one beyond the new count.
    EXPECT_EQ(g_WorkChannelConfig[4].status, 0);
    EXPECT_STREQ(g_WorkChannelConfig[4].netipaddr, "");
    Click(dlg, IDC_STORE_CHANNELS);
    // The live count and live records are read only after the store; channel 4, at index 3, must
    // have kept its address.
    EXPECT_EQ(nChConfigNum, 4);
    EXPECT_STREQ(g_ChannelConfig[7].netipaddr, "");
    EXPECT_STREQ(g_ChannelConfig[3].netipaddr, "10.0.0.4");
}

TEST_F(CameraSetupDlgTest, WithNoChannelsNothingIsStored)
{
    CCameraSetupDlg dlg;
    ASSERT_TRUE(dlg.Create());
    // An empty selector means there is no current channel, so the edits below have no record to go
    // to and must leave the working array untouched.
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_CHANNEL_SELECT)->count(), 0);
    Click(dlg, IDC_SOURCE_NETWORK);
    Type(dlg, IDC_HOST, "somewhere");
    Pick(dlg, IDC_VIDEO_DEVICE, 1);
    TCHANNEL_CONFIG zero[MAX_CHANNELS] = {};
    EXPECT_TRUE(SameRecords(g_WorkChannelConfig, zero));
}

TEST_F(CameraSetupDlgTest, DevicesSizesAndRatesFromTheCaptureModule)
{
    TwoChannels();
    CCameraSetupDlg dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(Lines(Item<QComboBox>(dlg, IDC_VIDEO_DEVICE)),
              (std::vector<std::string>{LoadLangString(299), "01 - Cam A", "02 - Cam B"}));
    // Sound inputs count from the first sound device.
    EXPECT_EQ(Lines(Item<QComboBox>(dlg, IDC_AUDIO_DEVICE)),
              (std::vector<std::string>{LoadLangString(299), "01 - Mic C", "02 - Mic D"}));

    // The local channel's stored values are selected again.
    Select(dlg, 1);
    EXPECT_EQ(Lines(Item<QComboBox>(dlg, IDC_PICTURE_SIZES)),
              (std::vector<std::string>{"160*120", "320*240", "640*480", "1280*720", "1280*960"}));
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_PICTURE_SIZES)->currentText().toStdString(), "320*240");
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_FRAME_RATE)->currentText().toStdString(), "15");
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_VIDEO_INPUT)->currentIndex(), 2);
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_VIDEO_INPUT)->itemText(0).toStdString(), LoadLangString(304));
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_AUDIO_DEVICE)->currentIndex(), 2);

    struct Case
    {
        int sizeLine;
        size_t rates;
        const char* last;
    } cases[] = {{2, 29, "30"}, {0, 0, ""}, {4, 14, "15"}};
    for (const Case& c : cases) {
        Pick(dlg, IDC_PICTURE_SIZES, c.sizeLine);
        const auto rates = Lines(Item<QComboBox>(dlg, IDC_FRAME_RATE));
        EXPECT_EQ(rates.size(), c.rates) << c.sizeLine;
        if (!rates.empty()) {
            EXPECT_EQ(rates.front(), "02");
            EXPECT_EQ(rates.back(), c.last);
        }
    }
    // Choosing "none" takes the device away from the record.
    Pick(dlg, IDC_VIDEO_DEVICE, 0);
    EXPECT_EQ(g_WorkChannelConfig[1].videoin, 0);
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_PICTURE_SIZES)->count(), 0);
}

namespace {

// The capture module with its first device unreadable.
int InputsExceptTheFirst(int32_t device, char* name, int nameSize, BYTE* inputs, int inputsSize)
{
    return device == 0 ? 0 : GetCaptureDeviceInputs(device, name, nameSize, inputs, inputsSize);
}

} // namespace

TEST_F(CameraSetupDlgTest, ADeviceWhoseInputsCannotBeReadIsInNoCombo)
{
    // Handed over by address, so it has to outlive the dialog; being declared first, it is
    // destroyed after it.
    const TCAPTURE_DEVICE_QUERY query = {GetCaptureDeviceCount, IsVideoCaptureDevice, InputsExceptTheFirst,
                                         GetVideoDevSizes, ShowCaptureDevicePropertyPage};
    SetCameraSetupCaptureQuery(&query);
    CCameraSetupDlg dlg;
    ASSERT_TRUE(dlg.Create());
    // Cam B keeps the number 02 although it is now the only video device listed: the number
    // follows the device's position, so stored names stay valid when another device drops out.
    EXPECT_EQ(Lines(Item<QComboBox>(dlg, IDC_VIDEO_DEVICE)),
              (std::vector<std::string>{LoadLangString(299), "02 - Cam B"}));
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_AUDIO_DEVICE)->count(), 3);
    // The number in a size list counts from 0, so 1 is Cam B.
    EXPECT_EQ(dlg.SizeLists().size(), 1u);
    EXPECT_EQ(dlg.SizeLists()[0].device, 1);
}

TEST_F(CameraSetupDlgTest, SizesAreSortedByWidthThenHeight)
{
    // The sizes 640x360 and 640x480 share a width, so height decides between them. The two 640x480
    // entries differ only in rate, and their order among themselves is left unchecked.
    std::vector<TDEVICE_SIZE> sizes = {{640, 480, 2, 30}, {320, 240, 2, 30}, {640, 360, 2, 30}, {160, 120, 2, 30},
                                       {640, 480, 2, 15}};
    SortDeviceSizes(&sizes);
    const std::vector<std::pair<int, int>> expected = {{160, 120}, {320, 240}, {640, 360}, {640, 480}, {640, 480}};
    for (size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(std::make_pair(int(sizes[i].width), int(sizes[i].height)), expected[i]) << i;
}

TEST_F(CameraSetupDlgTest, AnUnreadablePortOnStoreChangesNothingAndKeepsTheLists)
{
    TwoChannels();
    TCHANNEL_CONFIG before[MAX_CHANNELS];
    std::memcpy(before, g_ChannelConfig, sizeof before);
    CCameraSetupDlg dlg;
    ASSERT_TRUE(dlg.Create());
    Select(dlg, 0);
    Type(dlg, IDC_HOST, "changed");
    // Text that is no number cannot be pulled into range the way 70000 is, so the store is refused
    // with one message and the dialog stays open.
    Type(dlg, IDC_PORT, "abc");
    Click(dlg, IDC_STORE_CHANNELS);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_FALSE(dlg.IsEnded());
    EXPECT_TRUE(SameRecords(g_ChannelConfig, before));
    // The device lists are still there for the local channel.
    Select(dlg, 1);
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_PICTURE_SIZES)->count(), 5);
    EXPECT_GT(Item<QComboBox>(dlg, IDC_FRAME_RATE)->count(), 0);
    // Only the port is typed again. The host checked at the end is the one entered before the
    // refused store, so it must have survived that and the change of channel.
    Select(dlg, 0);
    Type(dlg, IDC_PORT, "81");
    Click(dlg, IDC_STORE_CHANNELS);
    EXPECT_TRUE(dlg.IsEnded());
    EXPECT_EQ(g_ChannelConfig[0].netport, 81);
    EXPECT_STREQ(g_ChannelConfig[0].netipaddr, "changed");
}

TEST_F(CameraSetupDlgTest, StreamOptionsComeBackAsTheirBitValuesAndCancelKeepsThem)
{
    TwoChannels();
    CCameraSetupDlg dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    Select(dlg, 0);
    Click(dlg, IDC_IP_CAMERA);
    Pick(dlg, IDC_CAMERA_BRAND, 0);
    Pick(dlg, IDC_CAMERA_MODEL, 2);
    // Kept to show that cancelling the options leaves the access mode alone too.
    const BYTE kindBefore = dlg.m_nAccessMode;
    // Cancel comes first: the fields are still 0 then, so any value that slips through is visible.
    // With the order reversed, the clicks would switch off options already set by OK.
    for (bool ok : {false, true}) {
        // The step is set up before the button is clicked, because that click returns only after
        // the options dialog has closed.
        WhenShown<CStreamOptionsDlg>(&dlg, [&](CStreamOptionsDlg* options) {
            for (int id : {IDC_PICTURE_UPSIDE_DOWN, IDC_PICTURE_MIRROR, IDC_STREAM_AUDIO, IDC_PAN_REVERSE,
                           IDC_TILT_REVERSE})
                qobject_cast<QAbstractButton*>(options->GetDlgItem(id))->click();
            qobject_cast<QComboBox*>(options->GetDlgItem(IDC_PICTURE_SIZE))->setCurrentIndex(1);
            options->OnCommand(ok ? IDOK : IDCANCEL);
        });
        Click(dlg, IDC_STREAM_OPTIONS);
        const TCHANNEL_CONFIG& c = g_WorkChannelConfig[0];
        if (!ok) {
            EXPECT_EQ(c.vidreverse + c.vidmirror + c.audioasf + c.vidsize + c.panreverse + c.tiltreverse, 0);
            EXPECT_EQ(dlg.m_nAccessMode, kindBefore);
            continue;
        }
        // Each option is stored as a bit value and not as 0 or 1: upside down 1, mirror 2, audio 4
        // and the second picture size 8, with pan 2 and tilt 1 as a pair of their own.
        EXPECT_EQ(c.vidreverse, 1);
        EXPECT_EQ(c.vidmirror, 2);
        EXPECT_EQ(c.audioasf, 4);
        EXPECT_EQ(c.vidsize, 8);
        EXPECT_EQ(c.panreverse, 2);
        EXPECT_EQ(c.tiltreverse, 1);
        EXPECT_EQ(c.accessmode, 3);
    }
}

TEST_F(CameraSetupDlgTest, ControlColoursFollowTheTableById)
{
    TwoChannels();
    CCameraSetupDlg dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    const QImage shot = dlg.grab().toImage();
    // geometry is relative to the parent, so it fits the grabbed picture for controls placed
    // directly on the dialog and with one image pixel per screen unit.
    auto colourInside = [&](int id) {
        const QRect r = dlg.GetDlgItem(id)->geometry();
        // A point near the right edge, clear of the text.
        return QColor(shot.pixel(r.x() + r.width() - 5, r.y() + r.height() / 2));
    };
    const QColor control = ToQColor(RGB(102, 128, 171));
    for (int id : {IDC_HOST, IDC_PORT, IDC_USER_NAME})
        EXPECT_EQ(colourInside(id), control) << id;
    // The style shades a combo's face from its button colour, so the combos are read from it.
    for (int id : {IDC_CHANNEL_COUNT, IDC_CHANNEL_SELECT, IDC_VIDEO_DEVICE, IDC_PICTURE_SIZES, IDC_FRAME_RATE,
                   IDC_VIDEO_INPUT, IDC_AUDIO_DEVICE})
        EXPECT_EQ(Item<QComboBox>(dlg, id)->palette().color(QPalette::Button), control) << id;
    auto* label = qobject_cast<QLabel*>(dlg.GetDlgItem(IDC_ADDRESS_LABEL));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::white));
    auto* combo = Item<QComboBox>(dlg, IDC_CHANNEL_COUNT);
    // A combo draws its text in the ButtonText role and a line edit in Text, so the same colour is
    // looked up under two roles.
    EXPECT_EQ(combo->palette().color(QPalette::ButtonText), ToQColor(RGB(0, 255, 255)));
    EXPECT_EQ(Item<QLineEdit>(dlg, IDC_HOST)->palette().color(QPalette::Text), ToQColor(RGB(0, 255, 255)));
}
