// The picture panel on its template: steps, slider values, refusing cameras and devices, reset,
// the placements, and the real requests a camera gets.
#include "view/ImageAdjustDlg.h"

#include "channel/ChannelCameraFixture.h"
#include "platform/LangStrings.h"
#include "view/SidePanelTestSupport.h"
#include "view/controls/SkinButton.h"
#include "view/controls/SkinSlider.h"

#include <QTest>

namespace {

using Panel = CRecordingPanel<CImageAdjustDlg>;

class SidePanelImageAdjust : public SidePanelFixture
{
protected:
    std::unique_ptr<Panel> MakePanel()
    {
        auto panel = std::make_unique<Panel>(&owner);
        EXPECT_TRUE(panel->Create(nullptr));
        return panel;
    }
    std::vector<std::string> Labels(const Panel& panel)
    {
        std::vector<std::string> labels;
        for (int k = 0; k < 4; ++k)
            labels.push_back(panel.GetDlgItemText(static_cast<int>(IDC_IMAGE_FIRST_LABEL + k)));
        return labels;
    }
    // A panel passing its requests on to channel 1, a camera of model 4 on `port` with brightness
    // 96 and contrast 128.
    std::unique_ptr<Panel> CameraPanel(CChannel& channel, uint16_t port)
    {
        ConnectTo(channel, 4, port);
        channel.SetImageValue(0x00008060);
        auto panel = MakePanel();
        panel->passOn = true;
        panel->ShowChannelValues();
        return panel;
    }
    static std::string Change(int k, int channel, int value)
    {
        return FormatLangString(348 + k, channel, std::to_string(value));
    }
};

TEST_F(SidePanelImageAdjust, StepButtonsByTable)
{
    enum Source { Camera, Device };
    const struct
    {
        Source source;
        bool refuses;
        DWORD packed;
        UINT button;
        std::vector<std::string> calls;
        DWORD after; // the channel's value and its videocolor afterwards
        std::string log;
    } cases[] = {
        {Camera, false, 0x10203000, 1129, {}, 0x10203000, ""}, // brightness 0: no lower
        {Camera, false, 0x102030FF, 1130, {}, 0x102030FF, ""}, // brightness 255: no higher
        {Camera, false, 0x1020FF60, 1132, {}, 0x1020FF60, ""},
        {Camera, false, 0x00203060, 1135, {}, 0x00203060, ""},
        {Camera, false, 0x10203060, 1130, {"Image 1 97"}, 0x10203061, Change(0, 3, 97)},
        {Camera, false, 0x10203060, 1131, {"Image 2 47"}, 0x10202F60, Change(1, 3, 47)},
        {Camera, false, 0x10203060, 1134, {"Image 3 33"}, 0x10213060, Change(2, 3, 33)},
        {Camera, false, 0xFF203060, 1135, {"Image 4 254"}, 0xFE203060, Change(3, 3, 254)},
        {Camera, true, 0x10203060, 1130, {"Image 1 97"}, 0x10203060, ""}, // refused: all stays
        {Device, false, 0x10203060, 1136, {"ProcAmp -1 11203060"}, 0x11203060, Change(3, 3, 17)},
        // A device that cannot be set answers 0: all four values become 0.
        {Device, true, 0x10203060, 1133, {"ProcAmp -1 101F3060"}, 0, Change(2, 3, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        CChannelSet& set = MakeCameras(3);
        owner.selected = 2;
        if (c.source == Device)
            CChannelTestAccess::SetSourceType(set[2], SOURCE_LOCAL_DEVICE);
        set[2].SetImageValue(c.packed);
        g_RecordConfig[2].videocolor = c.packed;
        auto panel = MakePanel();
        panel->deviceRefuses = c.refuses;
        panel->cameraResult = c.refuses ? 0 : 1;
        panel->ShowChannelValues();
        const size_t logged = EventLogTexts().size();

        QTest::mouseClick(panel->Button(c.button), Qt::LeftButton);
        EXPECT_EQ(panel->Take(), c.calls);
        EXPECT_EQ(set[2].GetImageValue(), c.after);
        EXPECT_EQ(g_RecordConfig[2].videocolor, c.after);
        const int k = static_cast<int>((c.button - 1129) / 2);
        EXPECT_EQ(panel->GetDlgItemText(static_cast<int>(IDC_IMAGE_FIRST_LABEL + k)),
                  std::to_string(ImageByte(c.after, k)));
        EXPECT_EQ(panel->Slider(k)->GetValue(), ImageByte(c.after, k));
        const std::vector<std::string> texts = EventLogTexts();
        if (c.log.empty()) {
            EXPECT_EQ(texts.size(), logged);
        } else {
            ASSERT_EQ(texts.size(), logged + 1);
            EXPECT_EQ(texts.back(), c.log);
        }
    }
}

TEST_F(SidePanelImageAdjust, SliderValueAppliedWhereTheUserLeftIt)
{
    CChannelSet& set = MakeCameras(1);
    set[0].SetImageValue(0x40302010);
    auto panel = MakePanel();
    panel->ShowChannelValues();
    EXPECT_EQ(Labels(*panel), (std::vector<std::string>{"16", "32", "48", "64"}));

    panel->Slider(1)->SetPos(200); // the thumb where the user let go
    panel->ApplyValue(panel->Slider(1), 200);
    EXPECT_EQ(panel->Take(), (std::vector<std::string>{"Image 2 200"}));
    EXPECT_EQ(set[0].GetImageValue(), 0x4030C810u);
    EXPECT_EQ(Labels(*panel)[1], "200");
    EXPECT_EQ(EventLogTexts().back(), Change(1, 1, 200));

    // Refused: label and value stay, the slider stays where it was left.
    panel->cameraResult = 0;
    panel->Slider(2)->SetPos(90);
    panel->ApplyValue(panel->Slider(2), 90);
    EXPECT_EQ(panel->Take(), (std::vector<std::string>{"Image 3 90"}));
    EXPECT_EQ(Labels(*panel)[2], "48");
    EXPECT_EQ(panel->Slider(2)->GetValue(), 90);
    EXPECT_EQ(set[0].GetImageValue(), 0x4030C810u);

    // Another slider, or none, does nothing.
    CSkinSlider foreign;
    panel->ApplyValue(&foreign, 5);
    panel->ApplyValue(nullptr, 5);
    EXPECT_TRUE(panel->Take().empty());
}

TEST_F(SidePanelImageAdjust, ResetShowsAndLogsWhatTheChannelHolds)
{
    CChannelSet& set = MakeCameras(2);
    owner.selected = 1;
    set[1].SetImageValue(0x01020304);
    auto panel = MakePanel();
    // A camera whose reset fails still logs the values the channel had.
    panel->cameraResult = 0;
    panel->OnCommand(IDC_IMAGE_RESET);
    EXPECT_EQ(panel->Take(), (std::vector<std::string>{"Image 0 0"}));
    EXPECT_EQ(Labels(*panel), (std::vector<std::string>{"4", "3", "2", "1"}));
    EXPECT_EQ(g_RecordConfig[1].videocolor, 0x01020304u);
    EXPECT_EQ(EventLogTexts().back(), FormatLangString(352, 2, "4", "3", "2", "1"));

    // A local device takes its defaults.
    CChannelTestAccess::SetSourceType(set[1], SOURCE_LOCAL_DEVICE);
    panel->deviceDefaults = 0x0000AA60;
    panel->OnCommand(IDC_IMAGE_RESET);
    EXPECT_EQ(panel->Take(), (std::vector<std::string>{"ResetProcAmp -1"}));
    EXPECT_EQ(Labels(*panel), (std::vector<std::string>{"96", "170", "0", "0"}));
    EXPECT_EQ(set[1].GetImageValue(), 0x0000AA60u);
    EXPECT_EQ(g_RecordConfig[1].videocolor, 0x0000AA60u);
    EXPECT_EQ(panel->Slider(1)->GetValue(), 170);
    EXPECT_EQ(EventLogTexts().back(), FormatLangString(352, 2, "96", "170", "0", "0"));
}

TEST_F(SidePanelImageAdjust, NoSelectedChannelNoChange)
{
    MakeCameras(3, {1});
    auto panel = MakePanel();
    for (int k = 0; k < 4; ++k)
        panel->SetDlgItemText(static_cast<int>(IDC_IMAGE_FIRST_LABEL + k), "7");
    for (BYTE selected : {BYTE(1), BYTE(3), BYTE(31), BYTE(200)}) {
        owner.selected = selected;
        panel->ShowChannelValues();
        for (UINT id = 1129; id <= IDC_IMAGE_RESET; ++id)
            panel->OnCommand(id);
        panel->ApplyValue(panel->Slider(0), 9);
        EXPECT_TRUE(panel->Take().empty());
        EXPECT_EQ(Labels(*panel), (std::vector<std::string>{"7", "7", "7", "7"}));
    }
    EXPECT_TRUE(EventLogTexts().empty());
}

TEST_F(SidePanelImageAdjust, PlacedByGuiSize)
{
    MakeCameras(1);
    auto large = MakePanel();
    EXPECT_EQ(large->GetDlgItem(1136)->geometry(), QRect(108, 133, 8, 16));
    EXPECT_EQ(large->GetDlgItem(1137)->geometry(), QRect(57, 158, 47, 13));
    EXPECT_EQ(large->Slider(3)->geometry(), QRect(13, 132, 93, 17));
    g_GuiSizeIndex = 0;
    auto small = MakePanel();
    EXPECT_EQ(small->GetDlgItem(1170)->geometry(), QRect(78, 0, 24, 9));
    EXPECT_EQ(small->GetDlgItem(1137)->geometry(), QRect(57, 112, 47, 13));
    EXPECT_EQ(small->Slider(3)->geometry(), QRect(13, 93, 93, 17));
    EXPECT_EQ(small->Button(1129)->GetNormalBitmap(), 157u);
    EXPECT_EQ(small->Button(1130)->GetPressedBitmap(), 156u);
    EXPECT_EQ(small->Button(IDC_IMAGE_RESET)->GetHoverBitmap(), 254u);
    EXPECT_TRUE(small->isHidden()); // the main window shows it
}

// A camera that takes a setting and never answers holds its channel's thread, never the panel: the
// press returns while the camera still holds the request, the panel shows what it had until the
// answer, and an answer for a panel closed meanwhile is dropped.
TEST_F(SidePanelImageAdjust, ACameraThatNeverAnswersHoldsItsChannelNotThePanel)
{
    CSilentCamera camera;
    CChannelSet& set = MakeCameras(1);
    auto panel = CameraPanel(set[0], camera.port);
    const std::vector<std::string> before{"96", "128", "0", "0"};
    const struct
    {
        const char* what;
        UINT button;
        const char* target;
        std::vector<std::string> after;
    } presses[] = {
        {"brightness up", 1130, "GET /camera_control.cgi?param=1&value=", {"97", "128", "0", "0"}},
        {"reset", IDC_IMAGE_RESET, "GET /camera_control.cgi?param=1&value=96 ", {"96", "170", "0", "0"}},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(p.what);
        set[0].SetImageValue(0x00008060);
        panel->ShowChannelValues();
        panel->OnCommand(p.button);
        std::string request;
        const int fd = camera.Accept(&request);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(request.rfind(p.target, 0), 0u) << request;
        EXPECT_TRUE(CSilentCamera::StillWaiting(fd)) << "the sender gave up on the answer before the panel went on";
        DeliverPostedMessages();
        EXPECT_EQ(Labels(*panel), before);
        CSilentCamera::AnswerAndClose(fd);
        if (p.button == IDC_IMAGE_RESET) { // the reset's second request
            std::string second;
            const int next = camera.Accept(&second);
            ASSERT_GE(next, 0);
            CSilentCamera::AnswerAndClose(next);
        }
        EXPECT_TRUE(DeliverAnswersUntil([&] { return Labels(*panel) == p.after; }));
    }

    // Closed before the camera answers: the answer finds no window.
    const size_t logged = EventLogTexts().size();
    panel->OnCommand(1130);
    std::string request;
    const int fd = camera.Accept(&request);
    ASSERT_GE(fd, 0);
    panel.reset();
    CSilentCamera::AnswerAndClose(fd);
    // Time for the channel to post its answer to the window that is gone.
    DeliverAnswersFor(50);
    EXPECT_EQ(EventLogTexts().size(), logged);
}

// The camera's own requests: one step, a slider value, a setting the model lacks, the reset.
TEST_F(SidePanelImageAdjust, RequestsReachTheCamera)
{
    FakeCamera camera({"--auth", "basic", "--password", "secret"});
    CChannelSet& set = MakeCameras(1);
    auto panel = CameraPanel(set[0], camera.port);
    panel->OnCommand(1130);
    panel->ApplyValue(panel->Slider(1), 50);
    panel->OnCommand(1134); // saturation: no such request on this model
    // The answers come in the order asked.
    const std::vector<std::string> changed{"97", "50", "0", "0"};
    EXPECT_TRUE(DeliverAnswersUntil([&] { return Labels(*panel) == changed; }));
    const size_t logged = EventLogTexts().size();
    panel->OnCommand(IDC_IMAGE_RESET);
    const std::vector<std::string> defaults{"96", "170", "0", "0"};
    EXPECT_TRUE(DeliverAnswersUntil([&] { return Labels(*panel) == defaults; }));
    EXPECT_EQ(EventLogTexts().size(), logged + 1);
    const std::vector<std::string> targets = Targets(camera);
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_EQ(targets[0].rfind("/camera_control.cgi?param=1&value=", 0), 0u) << targets[0];
    EXPECT_EQ(targets[1].rfind("/camera_control.cgi?param=2&value=", 0), 0u) << targets[1];
    EXPECT_EQ(targets[2], "/camera_control.cgi?param=1&value=96");
    EXPECT_EQ(targets[3], "/camera_control.cgi?param=2&value=4");
}

} // namespace
