/*
 * Exercises the motion setup dialog from its fields and day selectors to the live preview, along
 * with the zone drawing and colour conversion it uses. Edits are made through the controls and
 * checked in g_MotionConfig after a save, while pictures are pushed into channels and checked on
 * the renderer's surface or the preview window. Most tests use a recording renderer put in through
 * the dialog's static factory; the last two switch to the window renderer. The channels have to
 * outlive the dialog attached to them, and that sets the order of every tear-down here.
 */
#include "settings/MotionSetupDlg.h"

#include "SettingsDialogSupport.h"
#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "core/ColorConvert.h"
#include "core/StationGlobals.h"
#include "core/TextField.h"
#include "platform/LangStrings.h"
#include "platform/ui/UpDownCtrl.h"
#include "channel/media/Media.h"
#include "platform/ui/SurfaceHost.h"
#include "settings/AlarmSetupDlg.h"
#include "support/SyntheticCapture.h"
#include "settings/MotionZoneOverlay.h"
#include "view/controls/DaySelectorDlg.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Records what the dialog draws: a surface of the format it is given.
class CRecordingRenderer : public IPreviewRenderer
{
public:
    // Static because the dialog creates its own renderer, so a test has no instance to ask
    // beforehand. The count runs on across dialogs and tests; compare it with a value taken
    // earlier.
    static inline std::atomic<int> presents{0};
    static inline UINT format = 0x204;
    BOOL Init(HWND, int w, int h) override
    {
        width = w;
        height = h;
        // Four bytes a pixel suit format 0x204, whose low byte is the pixel size. A wider format
        // would need a larger buffer and another pitch in Lock.
        surface.assign(size_t(w) * size_t(h) * 4, 0xEE);
        return TRUE;
    }
    BOOL Lock(BYTE** bits, int* pitch, UINT* packed) override
    {
        *bits = surface.data();
        *pitch = width * 4;
        *packed = format;
        // The buffer belongs to the renderer and keeps its contents after Unlock and Present,
        // which lets a test read the drawn bytes later.
        return TRUE;
    }
    void Unlock() override {}
    void Present(int, int) override { ++presents; }
    void UpdateWindowRect() override {}
    int width = 0;
    int height = 0;
    std::vector<BYTE> surface;
};

// A planar 4:2:0 picture: the two colour planes have half the width and half the height, so a
// quarter of the luma's size. The value 128 is neutral, which makes the picture plain grey. Width
// and height should be even.
struct TPicture
{
    int width;
    int height;
    std::vector<BYTE> y, u, v;
    explicit TPicture(int w, int h, BYTE luma = 200) : width(w), height(h), y(size_t(w) * h, luma), u(size_t(w) * h / 4, 128), v(size_t(w) * h / 4, 128) {}
};

// Sets up six counted channels with known motion settings, of which channels 0 and 1 are real
// objects that can push pictures. The dialog is made by Open, not by SetUp, so a test can change
// the configuration or the renderer factory first.
class MotionSetupDlgTest : public SettingsDialogs
{
public:
    void SetUp() override
    {
        SettingsDialogs::SetUp();
        CMotionSetupDlg::s_MakeRenderer = [] { return std::unique_ptr<IPreviewRenderer>(new CRecordingRenderer); };
        // All MAX_CHANNELS records are filled although only six channels count, so a test can tell
        // that the records beyond the count are left alone.
        g_ChannelCount = 6;
        for (int i = 0; i < MAX_CHANNELS; ++i) {
            g_ChannelConfig[i].status = 1;
            TMOTION_CONFIG& m = g_MotionConfig[i];
            m.rectime = 30;
            m.prerectime = 5;
            m.motsmart = 10;
            m.snpGap = 60;
            // Each row holds two time windows as hour and minute pairs. Day 3 runs from 03:05 to
            // 12:30 and from 13:00 to 23:59; the first hour differs by day, which shows whose row
            // the controls display.
            for (int d = 0; d < 8; ++d) {
                const BYTE w[8] = {BYTE(d), 5, 12, 30, 13, 0, 23, 59};
                std::memcpy(m.motweekday[d], w, 8);
            }
        }
        for (int i = 0; i < 2; ++i) {
            channels[i] = std::make_unique<CChannel>(i);
            g_Channels[i].store(channels[i].get());
        }
    }
    void TearDown() override
    {
        // The dialog goes first, as it is attached to a channel. Then each global pointer is
        // cleared before its channel is destroyed, so no one can fetch a pointer to a deleted
        // object.
        dlg.reset();
        for (int i = 0; i < 2; ++i) {
            g_Channels[i].store(nullptr);
            channels[i].reset();
        }
        g_ChannelCount = 0;
        CMotionSetupDlg::s_MakeRenderer = [] { return std::unique_ptr<IPreviewRenderer>(new CDDrawPreviewRenderer); };
        SettingsDialogs::TearDown();
    }
    void Open()
    {
        // A dialog still held from an earlier Open is destroyed here, after the new object is
        // constructed but before its window is created.
        dlg = std::make_unique<CMotionSetupDlg>();
        ASSERT_TRUE(dlg->Create());
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }
    QWidget* Item(UINT id) const { return dlg->GetDlgItem(static_cast<int>(id)); }
    QLineEdit* Edit(UINT id) const { return qobject_cast<QLineEdit*>(Item(id)); }
    std::string Text(UINT id) const { return Edit(id)->text().toStdString(); }
    void Click(UINT id) { ClickOn(Item(id)); }
    void Type(UINT id, const QString& text) { TypeInto(Edit(id), text); }
    // Moves the focus to the program path, which makes the number field just typed in check its
    // value.
    void Leave() { MoveFocusTo(Item(IDC_MOT_PROGRAM)); }
    void PickDay(CDaySelectorDlg* selector, int cell)
    {
        // Clicks the middle of the day's cell, taking its place from the selector's own layout
        // function, then lets the pending events run so that the controls show the new day.
        const TDAY_CELL c = DayCellRect(cell, selector->width());
        QTest::mouseClick(selector, Qt::LeftButton, {}, QPoint(c.left + c.width / 2, selector->height() / 2));
        QCoreApplication::processEvents();
    }
    void SetTime(UINT id, int hour, int minute)
    {
        qobject_cast<QTimeEdit*>(Item(id))->setTime(QTime(hour, minute));
    }
    bool Detached() const
    {
        // A push after the close reaches nobody.
        TPicture p(16, 16);
        // The pushes themselves are the check: they run after the dialog is gone and must not
        // touch it.
        for (auto& c : channels)
            c->PushMotionPreview(p.y.data(), p.u.data(), p.v.data(), 16, 8, 16, 16);
        return true;
    }

    // Declared before the dialog, so that on destruction the dialog, the later member, goes before
    // the channels.
    std::unique_ptr<CChannel> channels[2];
    std::unique_ptr<CMotionSetupDlg> dlg;
};

TEST_F(MotionSetupDlgTest, DayEditsDefaultsAndAllChannelsReachTheRecords)
{
    Open();
    Click(kMotionChannelButtonIds[3]);
    // Motion day 3 edited, then day 5 chosen: day 3 keeps its windows, day 5 its own.
    PickDay(dlg->MotionSelector(), 3);
    SetTime(IDC_MOT_MOTION_TIME, 7, 45);
    PickDay(dlg->MotionSelector(), 5);
    EXPECT_EQ(qobject_cast<QTimeEdit*>(Item(IDC_MOT_MOTION_TIME))->time(), QTime(5, 5));
    // Channel 3 for all channels, with a zone switched on by a click inside the picture.
    const QRect preview = Item(IDC_MOT_PREVIEW)->geometry();
    // One pixel inside the corner hits zone (0, 0), the one looked up in every channel after the
    // save.
    dlg->OnLButtonDown(preview.left() + 1, preview.top() + 1);
    dlg->OnLButtonDown(preview.left(), preview.top() + 50); // the edge: nothing
    dlg->OnLButtonDown(preview.left() + 50, preview.top());
    Click(IDC_MOT_ALL_CHANNELS);
    // Saving treats a value above the range differently from leaving the field: 25 is stored as 0
    // here, while a 21 that loses the focus becomes 20 in NumberFieldsClampTypedAndSpun.
    Type(IDC_MOT_PRERECORD_TIME, "25");
    Click(IDC_MOT_SAVE);
    ASSERT_TRUE(dlg->IsEnded());
    EXPECT_EQ(dlg->result(), static_cast<int>(IDOK));

    const BYTE day3[8] = {7, 45, 12, 30, 13, 0, 23, 59};
    EXPECT_EQ(std::memcmp(g_MotionConfig[0].motweekday[3], day3, 8), 0);
    const BYTE day5[8] = {5, 5, 12, 30, 13, 0, 23, 59};
    EXPECT_EQ(std::memcmp(g_MotionConfig[0].motweekday[5], day5, 8), 0);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_MotionConfig[i].motregion[0][0], 1) << "channel 3's zones reach every channel";
        EXPECT_EQ(g_MotionConfig[i].prerectime, 0) << "25 is repaired to 0";
    }
    EXPECT_EQ(g_MotionConfig[6].motregion[0][0], 0) << "beyond the channel count nothing changes";
    EXPECT_EQ(g_MotionConfig[6].prerectime, 5);

    // Default 1129 while day 4 is edited: day 0 set and shown, and a save stores the controls there.
    g_MotionConfig[1].rectime = 10;
    Open();
    PickDay(dlg->MotionSelector(), 4);
    Click(IDC_MOT_DEFAULT_MOTION);
    // The default button also moves the selection from day 4 to day 0. The end time set next
    // therefore belongs to day 0, whose expected row has 22:00 as the end of its first window and
    // zeros elsewhere.
    EXPECT_EQ(dlg->MotionSelector()->GetSelection(), 0);
    EXPECT_EQ(Text(IDC_MOT_SENSITIVITY), "4");
    SetTime(IDC_MOT_MOTION_TIME + 1, 22, 0);
    Click(IDC_MOT_SAVE);
    const BYTE day0[8] = {0, 0, 22, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(g_MotionConfig[0].motweekday[0], day0, 8), 0);
    EXPECT_EQ(g_MotionConfig[0].motsmart, 4);
    // Channel 1 was not selected in this dialog, so a save also repairs records other than the one
    // on screen.
    EXPECT_EQ(g_MotionConfig[1].rectime, 15) << "10 is repaired to 15";

    // All channels, an edit, then a channel button: the edit is dropped.
    const WORD kept = g_MotionConfig[0].rectime;
    Open();
    Click(IDC_MOT_ALL_CHANNELS);
    Type(IDC_MOT_RECORD_TIME, "99");
    Click(kMotionChannelButtonIds[2]);
    Click(IDC_MOT_SAVE);
    // Had the 99 survived the switch to channel 2, it would show in one of these two records.
    EXPECT_EQ(g_MotionConfig[0].rectime, kept);
    EXPECT_EQ(g_MotionConfig[2].rectime, 30);
}

TEST_F(MotionSetupDlgTest, NumberFieldsClampTypedAndSpun)
{
    Open();
    struct Case
    {
        UINT edit;
        UINT spin; // 0: typed and left
        const char* start;
        // The sign follows the up-down control: -1 presses the upper button and raises the value,
        // 1 presses the lower one and lowers it. So 899 with -1 becomes 900, and 15 with 1 stays
        // at 15, the lower limit. A typed -3 in the sensitivity field ends at the top, 255, and
        // not at 1.
        int delta;
        const char* shown;
    } cases[] = {
        {IDC_MOT_SENSITIVITY, 0, "-3", 0, "255"},      {IDC_MOT_SENSITIVITY, 0, "0", 0, "1"},
        {IDC_MOT_SENSITIVITY, IDC_MOT_SENSITIVITY_SPIN, "255", -1, "255"},
        {IDC_MOT_SENSITIVITY, IDC_MOT_SENSITIVITY_SPIN, "1", 1, "1"},
        {IDC_MOT_RECORD_TIME, 0, "10", 0, "15"},       {IDC_MOT_RECORD_TIME, 0, "1000", 0, "900"},
        {IDC_MOT_RECORD_TIME, IDC_MOT_RECORD_TIME_SPIN, "15", 1, "15"},
        {IDC_MOT_RECORD_TIME, IDC_MOT_RECORD_TIME_SPIN, "899", -1, "900"},
        {IDC_MOT_PRERECORD_TIME, 0, "21", 0, "20"},
        {IDC_MOT_PRERECORD_TIME, IDC_MOT_PRERECORD_SPIN, "0", 1, "0"},
        {IDC_MOT_PRERECORD_TIME, IDC_MOT_PRERECORD_SPIN, "20", -1, "20"},
        {IDC_MOT_SNAPSHOT_GAP, 0, "0", 0, "1"},        {IDC_MOT_SNAPSHOT_GAP, 0, "9000", 0, "7200"},
        {IDC_MOT_SNAPSHOT_GAP, IDC_MOT_SNAPSHOT_GAP_SPIN, "7200", -1, "7200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.edit) + " " + c.start);
        Type(c.edit, c.start);
        if (c.spin == 0) {
            Leave();
        } else {
            auto* spin = dynamic_cast<CUpDownCtrl*>(Item(c.spin));
            ASSERT_NE(spin, nullptr);
            // The value is not left first, so the button has to work from the text as typed.
            QTest::mouseClick(c.delta < 0 ? static_cast<QAbstractButton*>(spin->UpButton()) : spin->DownButton(),
                              Qt::LeftButton);
        }
        EXPECT_EQ(Text(c.edit), c.shown);
    }
    // The program path keeps 238 bytes.
    Edit(IDC_MOT_PROGRAM)->setText(QString(300, QLatin1Char('p')));
    // The text is set from code, not typed, so the limit has to hold for that way in too. The
    // letter p takes one byte, which makes characters and bytes the same here.
    EXPECT_EQ(Text(IDC_MOT_PROGRAM).size(), kMaxProgramPathBytes);
}

TEST(MotionZoneOverlay, GeometryGridShadeAndConverters)
{
    struct Case
    {
        int w, h, zw, zh, gx, gy;
    } cases[] = {{176, 144, 22, 18, 3, 1}, {120, 96, 15, 12, 0, 0}, {352, 288, 44, 36, 14, 10}};
    // Each zone is an eighth of the picture's width and height. The glyph offsets fit a 16 x 16
    // mark centred in the zone: 22 x 18 gives (3, 1) and 44 x 36 gives (14, 10). Where the zone is
    // smaller than the mark, as with 15 x 12, the offset stays at 0.
    for (const Case& c : cases) {
        const TZONE_GEOMETRY g = ZoneGeometry(c.w, c.h);
        EXPECT_EQ(std::vector<int>({g.zoneWidth, g.zoneHeight, g.glyphX, g.glyphY}),
                  std::vector<int>({c.zw, c.zh, c.gx, c.gy}))
            << c.w << "x" << c.h;
    }
    // Grid lines black, diamonds only in enabled zones, shading halves what is above the sensitivity.
    const int w = 176, h = 144;
    std::vector<BYTE> luma(size_t(w) * h, 200);
    BYTE regions[8][8] = {};
    // The first index is the row and the second the column, so this zone covers y 36 to 53 and x
    // 66 to 87.
    regions[2][3] = 1;
    BYTE values[64] = {};
    values[0] = 11;  // above 10: shaded although disabled
    values[1] = 10;  // not above
    ShadeActiveZones(luma.data(), w, w, h, values, 10);
    DrawZoneGrid(luma.data(), w, w, h, regions);
    for (int i = 1; i < 8; ++i) {
        EXPECT_EQ(luma[size_t(i * 18) * w + 100], 0) << "row line " << i;
        EXPECT_EQ(luma[size_t(70) * w + i * 22], 0) << "column line " << i;
    }
    // Point (5, 5) lies in zone 0, whose value 11 is above 10, so 200 becomes 100. Point (30, 5)
    // lies in zone 1, where the value equals the sensitivity and the luma stays.
    EXPECT_EQ(luma[size_t(5) * w + 5], 100);
    EXPECT_EQ(luma[size_t(5) * w + 30], 200);
    int changedInZone = 0, changedElsewhere = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const BYTE p = luma[size_t(y) * w + x];
            // 0, 100 and 200 are the grid, the shaded luma and the plain luma. Any other value has
            // to come from a diamond, so the count is a lower bound of its size.
            if (p == 0 || p == 100 || p == 200)
                continue;
            (y >= 36 && y < 54 && x >= 66 && x < 88 ? changedInZone : changedElsewhere)++;
        }
    }
    EXPECT_GT(changedInZone, 10) << "the diamond of zone (2, 3)";
    EXPECT_EQ(changedElsewhere, 0);

    // Each format code reaches its converter; an unknown one writes nothing.
    const TPicture p(32, 16, 90);
    using Fn = void (*)(BYTE*, int, const BYTE*, const BYTE*, const BYTE*, int, int, int, int);
    const std::pair<UINT, Fn> formats[] = {{0x102, Yuv420ToYuy2}, {0x204, Yuv420ToRgb32}, {0x303, Yuv420ToRgb24},
                                           {0x402, Yuv420ToRgb565}, {0x502, Yuv420ToRgb555}};
    for (const auto& [format, fn] : formats) {
        // The low byte of a format code is its bytes per pixel: 0x102 has 2 and 0x303 has 3.
        const int bpp = int(format & 0xFF);
        // The rows are 40 pixels long for a picture of 32, so the filler beside the picture is
        // compared too. ConvertPreview takes this pitch in bytes, whereas the converters take it
        // in pixels.
        const int pitch = 40 * bpp;
        std::vector<BYTE> got(size_t(pitch) * 16, 0xEE), want(size_t(pitch) * 16, 0xEE);
        EXPECT_TRUE(ConvertPreview(format, got.data(), pitch, p.y.data(), p.u.data(), p.v.data(), 32, 16, 32, 16));
        fn(want.data(), 40, p.y.data(), p.u.data(), p.v.data(), 32, 16, 32, 16);
        EXPECT_EQ(got, want) << std::hex << format;
    }
    std::vector<BYTE> untouched(64 * 16, 0xEE);
    EXPECT_FALSE(ConvertPreview(0x601, untouched.data(), 64, p.y.data(), p.u.data(), p.v.data(), 32, 16, 32, 16));
    EXPECT_EQ(untouched, std::vector<BYTE>(64 * 16, 0xEE));
}

TEST_F(MotionSetupDlgTest, PreviewGrowsTheRendererAndDrawsTheLatestPicture)
{
    Open();
    const int before = CRecordingRenderer::presents;
    const TPicture big(1280, 720);
    channels[0]->PushMotionPreview(big.y.data(), big.u.data(), big.v.data(), 1280, 640, 1280, 720);
    // A push does not draw at once; the wait runs the event loop until the dialog has presented
    // the picture.
    ASSERT_TRUE(QTest::qWaitFor([&] { return CRecordingRenderer::presents > before; }, 10000));
    EXPECT_EQ(dlg->RendererWidth(), 1280);
    EXPECT_EQ(dlg->RendererHeight(), 720);
    const TPicture small(352, 288);
    channels[0]->PushMotionPreview(small.y.data(), small.u.data(), small.v.data(), 352, 176, 352, 288);
    ASSERT_TRUE(QTest::qWaitFor([&] { return CRecordingRenderer::presents > before + 1; }, 10000));
    EXPECT_EQ(dlg->RendererWidth(), 1280) << "the renderer never shrinks";
    // A grid line of the small picture, in the surface's RGB32 bytes: dark.
    auto* renderer = dynamic_cast<CRecordingRenderer*>(dlg->Renderer());
    ASSERT_NE(renderer, nullptr);
    // The surface kept its 1280 pixel rows, so the offset uses the renderer's width and not the
    // picture's 352. Row 36 is the first grid line, 288 / 8, and byte 1 of an RGB32 pixel is
    // green. Row 10 below is plain picture with luma 200, hence bright.
    const size_t line = size_t(36) * size_t(renderer->width) * 4 + 10 * 4;
    EXPECT_LT(renderer->surface[line + 1], 40);
    const size_t plain = size_t(10) * size_t(renderer->width) * 4 + 10 * 4;
    EXPECT_GT(renderer->surface[plain + 1], 150);
    // Channel 1 is not shown: its pictures go nowhere.
    const int shown = CRecordingRenderer::presents;
    channels[1]->PushMotionPreview(small.y.data(), small.u.data(), small.v.data(), 352, 176, 352, 288);
    // Gives a picture that was wrongly passed on the time to be drawn; without the wait the count
    // could match too early.
    QTest::qWait(50);
    EXPECT_EQ(CRecordingRenderer::presents, shown);
}

TEST_F(MotionSetupDlgTest, EveryClosePathDetachesAndStoresOnlyOnSave)
{
    // Copies the whole array as bytes, so a change to any field of any channel shows up in the
    // comparison.
    const auto live = [] {
        std::vector<BYTE> bytes(sizeof g_MotionConfig);
        std::memcpy(bytes.data(), g_MotionConfig, bytes.size());
        return bytes;
    };
    const std::vector<BYTE> before = live();
    const std::function<void(CMotionSetupDlg*)> closers[] = {
        [](CMotionSetupDlg* d) { QTest::keyClick(d, Qt::Key_Return); },
        [](CMotionSetupDlg* d) { QTest::keyClick(d, Qt::Key_Escape); },
        [](CMotionSetupDlg* d) { d->close(); },
    };
    for (const auto& closeIt : closers) {
        Open();
        Click(IDC_MOT_MOTION_TEST);
        // 600 is within the allowed range and differs from the stored 30, so a close path that
        // saved would leave a trace.
        Type(IDC_MOT_RECORD_TIME, "600");
        closeIt(dlg.get());
        ASSERT_TRUE(dlg->IsEnded());
        EXPECT_EQ(dlg->result(), static_cast<int>(IDCANCEL));
        // The tear-down has to happen on closing, not in the destructor: the dialog object still
        // exists here, yet its renderer and day selector are already gone.
        EXPECT_TRUE(dlg->IsTornDown());
        EXPECT_EQ(dlg->Renderer(), nullptr);
        EXPECT_EQ(dlg->MotionSelector(), nullptr);
        EXPECT_EQ(live(), before);
        dlg.reset();
        Detached();
    }
    Open();
    Click(IDC_MOT_SAVE);
    EXPECT_EQ(dlg->result(), static_cast<int>(IDOK));
    EXPECT_TRUE(dlg->IsTornDown());
}

// Channels push pictures from their own threads while the dialog opens, switches channel and
// closes; a push never reaches a closed dialog.
TEST_F(MotionSetupDlgTest, PushesWhileTheDialogSwitchesAndCloses)
{
    std::atomic<bool> stop{false};
    std::thread pushers[2];
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value, since the loop variable changes while the thread runs.
        // The two channels send widths of 176 and 192, so switching between them also changes the
        // picture size.
        pushers[i] = std::thread([&, i] {
            const TPicture p(176 + 16 * i, 144);
            while (!stop) {
                channels[i]->PushMotionPreview(p.y.data(), p.u.data(), p.v.data(), p.width, p.width / 2, p.width,
                                               p.height);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    for (int round = 0; round < 100; ++round) {
        Open();
        // Even rounds go from channel 0 to 1 and odd rounds from 1 to 0, so both directions are
        // switched while pictures arrive.
        Click(kMotionChannelButtonIds[round % 2]);
        Click(kMotionChannelButtonIds[(round + 1) % 2]);
        QCoreApplication::processEvents();
        // Rounds 0, 3, 6 and so on end with a save, the others with the close box. The cast gives
        // both branches the type void, as the operator needs.
        round % 3 == 0 ? Click(IDC_MOT_SAVE) : (void)dlg->close();
        dlg.reset();
    }
    // The threads have to be joined before the test ends, because TearDown destroys the channels
    // they push into.
    stop = true;
    for (auto& t : pushers)
        t.join();
}

// The window renderer over a moving picture, the motion test on: the grid shows dark in the
// preview window, which lies in control 1115's place. With HW_SCREENSHOT_DIR set the dialogs are
// saved there as pictures.
TEST_F(MotionSetupDlgTest, RealPreviewShowsTheGridOverAMovingPicture)
{
    CMotionSetupDlg::s_MakeRenderer = [] { return std::unique_ptr<IPreviewRenderer>(new CDDrawPreviewRenderer); };
    g_MotionConfig[0].motregion[1][1] = 1;
    g_MotionConfig[0].motregion[5][6] = 1;
    Open();
    Click(IDC_MOT_MOTION_TEST);
    CSurfaceHost* window = dlg->PreviewWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->geometry(), Item(IDC_MOT_PREVIEW)->geometry());
    EXPECT_TRUE(window->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks reach the dialog";
    auto* renderer = dynamic_cast<CDDrawPreviewRenderer*>(dlg->Renderer());
    ASSERT_NE(renderer, nullptr);
    // The renderer's rectangle is in screen coordinates, so the window's corner is mapped to the
    // screen before comparing.
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    const RECT shownAt = renderer->Renderer().GetWindowRect();
    EXPECT_EQ(shownAt.left, origin.x());
    EXPECT_EQ(shownAt.top, origin.y());
    EXPECT_EQ(shownAt.right - shownAt.left, window->width());

    for (int frame = 0; frame < 10; ++frame) {
        TPicture p(352, 288, 0);
        // The luma runs from 60 to 219 and the pattern moves by 8 each frame. The picture itself
        // thus has no near-black luma, and a dark point on a grid line comes from the drawing.
        for (int y = 0; y < 288; ++y)
            for (int x = 0; x < 352; ++x)
                p.y[size_t(y) * 352 + x] = BYTE(60 + (x + y + frame * 8) % 160);
        for (size_t i = 0; i < p.u.size(); ++i)
            p.u[i] = BYTE(100 + (i + frame) % 50);
        channels[0]->PushMotionPreview(p.y.data(), p.u.data(), p.v.data(), 352, 176, 352, 288);
        QTest::qWait(30);
    }
    // Point (20, 160) lies between the grid lines at 144 and 180, so a bright value there means a
    // picture has reached the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return qGray(window->ComposeFrame().pixel(20, 160)) > 40; }, 10000));
    const QImage shown = window->ComposeFrame();
    // The window is the picture's size, so the fourth horizontal line is at 4 x 36.
    ASSERT_EQ(shown.size(), QSize(352, 288));
    EXPECT_LT(qGray(shown.pixel(20, 144)), 40);
    // The fourth vertical line is at 4 x 44 = 176.
    EXPECT_LT(qGray(shown.pixel(176, 20)), 40);
    EXPECT_GT(qGray(shown.pixel(20, 160)), 40);

    // The renderer follows its window: moved within the dialog, then with the dialog.
    window->move(window->x() + 4, window->y() + 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(dynamic_cast<CDDrawPreviewRenderer*>(dlg->Renderer())->Renderer().GetWindowRect().left,
              window->mapToGlobal(QPoint(0, 0)).x());
    if (const char* dir = std::getenv("HW_SCREENSHOT_DIR")) {
        dlg->grab().save(QString(dir) + "/motion-setup-135.png");
        CAlarmSetupDlg alarm;
        ASSERT_TRUE(alarm.Create());
        alarm.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&alarm));
        alarm.grab().save(QString(dir) + "/alarm-setup-264.png");
    }
}

// Channel 0 on the synthetic capture device, the motion test on with sensitivity 1: the moving
// picture's zones rise above it and are shaded in the preview. With HW_SCREENSHOT_DIR set the
// dialog is saved there.
TEST_F(MotionSetupDlgTest, CaptureChannelShadesItsMovingZonesInTheTest)
{
    CMotionSetupDlg::s_MakeRenderer = [] { return std::unique_ptr<IPreviewRenderer>(new CDDrawPreviewRenderer); };
    ASSERT_EQ(MediaInit(), 1);
    // The capture brings its own channel 0, so the fixture's is taken out of the global table
    // first and then destroyed.
    g_Channels[0].store(nullptr);
    channels[0].reset();
    g_MotionConfig[0].motsmart = 1;
    g_MotionConfig[0].motregion[2][3] = 1;
    g_MotionConfig[0].motregion[6][1] = 1;
    {
        // The inner block ends the capture before MediaExit is called.
        CSyntheticCapture capture(352, 288);
        CChannel& channel = capture.AddChannel(0, 4, 0);
        capture.Start();
        Open();
        Click(IDC_MOT_MOTION_TEST);
        CSurfaceHost* window = dlg->PreviewWindow();
        BYTE values[64] = {};
        // Fetches the 64 zone values afresh on each poll and looks for one above the sensitivity
        // of 1, the condition for shading a zone.
        const auto aboveOne = [&] {
            channel.GetMotionValues(values);
            for (BYTE value : values)
                if (value > 1)
                    return true;
            return false;
        };
        // Both conditions are needed: the channel may have measured motion before the window has
        // shown its first picture. The point (100, 100) is off the grid lines, at multiples of 44
        // and 36.
        EXPECT_TRUE(QTest::qWaitFor([&] { return aboveOne() && qGray(window->ComposeFrame().pixel(100, 100)) > 0; },
                                    30000));
        QTest::qWait(300);
        // The fourth grid line (luma 0 under the picture's own colours) is darker than the rows
        // beside it.
        const QImage shown = window->ComposeFrame();
        const auto rowGray = [&](int y) {
            int sum = 0;
            for (int x = 0; x < shown.width(); ++x)
                sum += qGray(shown.pixel(x, y));
            return sum / shown.width();
        };
        EXPECT_LT(rowGray(144) + 40, rowGray(150)) << "a grid line";
        if (const char* dir = std::getenv("HW_SCREENSHOT_DIR"))
            dlg->grab().save(QString(dir) + "/motion-setup-135-capture.png");
        dlg.reset(); // detached before the channel goes
    }
    MediaExit();
}

} // namespace
