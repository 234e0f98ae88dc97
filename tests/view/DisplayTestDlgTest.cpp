// The display test: the card scaled exactly, shown in the mode under trial, the three trials of the
// first start, and a grid that cannot be made.
#include "view/DisplayTestDlg.h"

#include "core/SettingsRecords.h"
#include "core/SurfaceFormats.h"
#include "core/SystemProbes.h"
#include "platform/LangStrings.h"
#include "platform/ui/DirectDraw.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"
#include "view/TestCard.h"
#include "view/VideoGridDlg.h"
#include "view/VideoPaneDlg.h"
#include "view/YuvScale.h"

#include <QApplication>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Checks the YUV scaler on its own, then the display test dialog as the start-up probe and a
// direct DoModal run it. Both calls block until the dialog ends, so each dialog test first arms
// WhenShown, whose timer fires inside the modal loop and plays the user. Probe hooks lead the
// probe to the real confirmation and record the mode it stores. The fixture loads the language
// pack the titles come from and resets the shared settings, failures and hooks.
TEST(DisplayTestScale, ScaleYuv420MapsEverySampleInside)
{
    // Luma and chroma rows count their column, or (second plane set) their row.
    std::vector<BYTE> byColumn(120 * 90), byRow(120 * 90), uByColumn(60 * 45), vByRow(60 * 45);
    // Each sample holds its own column or row number, so an output value names the source sample
    // it was taken from.
    for (int r = 0; r < 90; ++r)
        for (int c = 0; c < 120; ++c) {
            byColumn[r * 120 + c] = static_cast<BYTE>(c);
            byRow[r * 120 + c] = static_cast<BYTE>(r);
        }
    for (int r = 0; r < 45; ++r)
        for (int c = 0; c < 60; ++c) {
            uByColumn[r * 60 + c] = static_cast<BYTE>(c);
            vByRow[r * 60 + c] = static_cast<BYTE>(r);
        }
    std::vector<BYTE> y(320 * 240), u(160 * 120), v(160 * 120);
    TYUV_PICTURE columns{120, 90, 120, 60, 60, byColumn.data(), uByColumn.data(), vByRow.data(), 0};
    EXPECT_TRUE(ScaleYuv420(&columns, 320, 240, y.data(), u.data(), v.data()));
    // The step is 16.16 fixed point: 120 * 65536 / 320 = 24576, plus 1. Height gives the same
    // number, and so do the half-size chroma planes, so one step serves every check here. The last
    // column, 319 * 24577 >> 16, is 119, still inside the 120 source columns.
    const uint32_t step = (120u << 16) / 320 + 1;
    ASSERT_EQ(step, 24577u);
    ASSERT_EQ((90u << 16) / 240 + 1, 24577u);
    // Reading the bottom row shows that the columns are mapped over the full height, not just in
    // the first row.
    for (int j = 0; j < 320; ++j)
        EXPECT_EQ(y[239 * 320 + j], (j * step) >> 16) << j;
    EXPECT_EQ(y[319], 119);
    EXPECT_EQ(u[159], 59);
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(v[i * 160 + 159], (i * step) >> 16) << i;
    // Row 119 of the scaled chroma comes from 119 * 24577 >> 16 = 44, the last of the 45 source
    // rows.
    EXPECT_EQ(v[119 * 160], 44);
    // The scaler rewrites the picture it is given: size, strides and plane pointers now describe
    // the output buffers. That is why the second run below needs a fresh TYUV_PICTURE on the
    // source planes.
    EXPECT_EQ(columns.width, 320);
    EXPECT_EQ(columns.height, 240);
    EXPECT_EQ(columns.yStride, 320);
    EXPECT_EQ(columns.uStride, 160);
    EXPECT_EQ(columns.vStride, 160);
    EXPECT_EQ(columns.y, y.data());
    EXPECT_EQ(columns.u, u.data());
    EXPECT_EQ(columns.v, v.data());

    TYUV_PICTURE rows{120, 90, 120, 60, 60, byRow.data(), uByColumn.data(), vByRow.data(), 0};
    ScaleYuv420(&rows, 320, 240, y.data(), u.data(), v.data());
    for (int i = 0; i < 240; ++i)
        EXPECT_EQ(y[i * 320 + 319], (i * step) >> 16) << i;
    EXPECT_EQ(y[239 * 320], 89);
}

class DisplayTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK)); }
    void TearDown() override
    {
        UnloadLanguagePack();
        SetDirectDrawSettings(nullptr);
        SetDirectDrawFailures(TDirectDrawFailures{});
        SetSystemProbeHooks({});
    }

    // Runs `step` with the dialog once its modal loop runs.
    static void WhenShown(const std::function<void(CDisplayTestDlg&)>& step)
    {
        // The timer has no parent and frees itself once it has found the dialog. It polls because
        // no modal dialog exists yet when the test arms it.
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, step] {
            auto* dialog = dynamic_cast<CDisplayTestDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible())
                return;
            // Stopped before the step runs, since a step may process events and would otherwise be
            // entered again by the next tick. Deletion is deferred because this code runs from the
            // timer's own signal.
            poll->stop();
            poll->deleteLater();
            step(*dialog);
        });
        poll->start(10);
    }

    CMessageBoxRecorder boxes;
};

// The driver offers no overlay: the first trial shows the card in pane mode on YUY2 surfaces.
TEST_F(DisplayTest, FirstTrialWithoutOverlayShowsTheCardInPaneMode)
{
    TDirectDrawSettings noOverlay;
    noOverlay.overlay = false;
    SetDirectDrawSettings(&noOverlay);
    std::vector<QRgb> centres;
    std::string title;
    BYTE format = 0;
    // Armed before the probe, which returns only after the dialog ends. The locals captured by
    // reference outlive the step because the probe runs within this test.
    WhenShown([&](CDisplayTestDlg& dialog) {
        title = dialog.windowTitle().toStdString();
        format = dialog.GetDisplayFormat();
        // The window's own paints after showing first (black panes), then one tick of the card.
        QApplication::processEvents();
        dialog.GetGrid()->grab();
        // The tick is called directly, so the card is drawn at a known moment, after the first
        // paints.
        dialog.OnTimer(DISPLAY_TEST_TIMER);
        const QImage frame = dialog.GetGrid()->ComposeFrame();
        for (int i = 0; i < 4; ++i) {
            RECT r{};
            dialog.GetGrid()->GetPane(i)->GetHostRect(&r);
            centres.push_back(frame.pixel((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        }
        dialog.OnCommand(IDOK);
    });
    TSystemProbeHooks hooks;
    std::vector<std::pair<BYTE, BYTE>> stored;
    hooks.confirmDisplayMode = &ConfirmDisplayMode;
    hooks.setDisplayMode = [&](BYTE overlay, BYTE yuy2) { stored.emplace_back(overlay, yuy2); };
    SetSystemProbeHooks(hooks);
    EXPECT_TRUE(RunDisplayModeProbe());

    // One store, as overlay then YUY2. The confirmed trial's mode is kept with overlay set,
    // although the driver here offers none.
    EXPECT_EQ(stored, (std::vector<std::pair<BYTE, BYTE>>{{1, 1}}));
    EXPECT_EQ(title, LoadLangString(317));
    EXPECT_EQ(format, SURFACE_FMT_YUY2);
    ASSERT_EQ(centres.size(), 4u);
    // Quarter centres: cyan and blue bars above, two grey steps below.
    EXPECT_TRUE(qRed(centres[0]) < 60 && qGreen(centres[0]) > 120 && qBlue(centres[0]) > 120) << std::hex << centres[0];
    EXPECT_TRUE(qBlue(centres[1]) > 120 && qRed(centres[1]) < 60 && qGreen(centres[1]) < 60) << std::hex << centres[1];
    for (QRgb grey : {centres[2], centres[3]})
        EXPECT_TRUE(std::abs(qRed(grey) - qGreen(grey)) < 8 && std::abs(qBlue(grey) - qGreen(grey)) < 8) << std::hex << grey;
    // The lower left grey must be more than 40 levels darker than the lower right one, so two
    // equal greys would fail.
    EXPECT_LT(qGreen(centres[2]) + 40, qGreen(centres[3]));
    EXPECT_EQ(boxes.Count(), 0u);
}

// Cancel, Cancel, OK keeps the last mode: neither overlay nor YUY2.
TEST_F(DisplayTest, TheFirstConfirmedTrialIsStored)
{
    std::vector<std::string> titles;
    // Takes itself by reference so that it can arm the poll again for the next trial's dialog. The
    // titles seen so far count the trials: the first and second are cancelled, the third is
    // confirmed.
    std::function<void(CDisplayTestDlg&)> answer = [&](CDisplayTestDlg& dialog) {
        titles.push_back(dialog.windowTitle().toStdString());
        const bool last = titles.size() == 3;
        dialog.OnCommand(last ? IDOK : IDCANCEL);
        if (!last)
            WhenShown(answer);
    };
    WhenShown(answer);
    TSystemProbeHooks hooks;
    std::vector<std::pair<BYTE, BYTE>> stored;
    hooks.confirmDisplayMode = &ConfirmDisplayMode;
    hooks.setDisplayMode = [&](BYTE overlay, BYTE yuy2) { stored.emplace_back(overlay, yuy2); };
    SetSystemProbeHooks(hooks);
    EXPECT_TRUE(RunDisplayModeProbe());
    // The cancelled trials store nothing; only the confirmed one reaches the hook.
    EXPECT_EQ(stored, (std::vector<std::pair<BYTE, BYTE>>{{0, 0}}));
    EXPECT_EQ(titles, (std::vector<std::string>{LoadLangString(317), LoadLangString(318), LoadLangString(319)}));
}

// Without DirectDraw the dialog says so and stays; OK and Cancel still end it.
TEST_F(DisplayTest, AGridThatCannotBeMadeLeavesTheChoiceToTheUser)
{
    TDirectDrawFailures failures;
    failures.create = true;
    SetDirectDrawFailures(failures);
    for (UINT answer : {IDOK, IDCANCEL}) {
        // A recorder for each pass, so the count of one box below belongs to this dialog alone.
        CMessageBoxRecorder shown;
        bool stayed = false;
        WhenShown([&](CDisplayTestDlg& dialog) {
            // Gives the dialog the chance to close by itself before its state is read.
            QApplication::processEvents();
            stayed = dialog.isVisible() && !dialog.IsEnded() && dialog.GetGrid() != nullptr;
            // With no usable grid there is no card to draw, so the card's timer is not running.
            EXPECT_EQ(dialog.GetTimer(), 0u);
            dialog.OnCommand(answer);
        });
        CDisplayTestDlg dialog(nullptr, TRUE, TRUE);
        // DoModal returns the id of the command that ended the dialog.
        EXPECT_EQ(dialog.DoModal(), static_cast<int>(answer));
        EXPECT_TRUE(stayed);
        ASSERT_EQ(shown.Count(), 1u);
        EXPECT_EQ(shown.Entries()[0].request.captionId, 179u);
        EXPECT_EQ(shown.Entries()[0].request.textId, 260u);
        EXPECT_EQ(dialog.GetGrid(), nullptr) << "the grid goes with the dialog's end";
    }
}

} // namespace
