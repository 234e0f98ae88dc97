// The window renderer on the emulated screens: the packed format by screen and YUY2 support, the
// fallback to the screen's format, a picture that fills the window (also on the screen at
// x = 1024), a window that is gone, and a lost surface.
#include "view/DDrawRenderer.h"

#include "core/MonitorList.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/SurfaceHost.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Drives the window renderer through its whole cycle (Init on a window, Lock, fill, Unlock,
// Present) on an emulated DirectDraw whose settings and failures are shared by the process. The
// fixture shows a 200x100 host window before each test and puts those globals back afterwards.
// Tests set the emulated screen or its failures before Init and build a new renderer whenever
// these change, so each Init starts from nothing.
class DDrawRenderer : public ::testing::Test
{
protected:
    void SetUp() override { ShowHost(60, 40); }
    void TearDown() override
    {
        // The renderer goes before the host, whose window handle Init gave it.
        renderer.reset();
        host.reset();
        g_StartMonitor = 0;
        SetDirectDrawSettings(nullptr);
        SetDirectDrawFailures(TDirectDrawFailures{});
    }

    // Replaces the host, so a renderer set up on the earlier window has to be made anew. The
    // events are processed here so that the window is really up before a renderer measures it.
    void ShowHost(int x, int y)
    {
        host = std::make_unique<CSurfaceHost>();
        host->setGeometry(x, y, 200, 100);
        host->show();
        QApplication::processEvents();
    }

    // A flat picture in the reported format: YUY2 (luma 235, grey) or RGB white.
    void FillWhite()
    {
        BYTE* bits = nullptr;
        int32_t pitch = 0;
        DWORD format = 0;
        // A failed ASSERT leaves only this helper; the calling test goes on to its own checks.
        ASSERT_TRUE(renderer->Lock(&bits, &pitch, &format));
        for (int y = 0; y < 60; ++y) {
            // Rows are stepped by the reported pitch, which may be larger than the 80 pixels
            // written.
            BYTE* row = bits + y * pitch;
            if (format == DDRAW_PACKED_YUY2) {
                for (int x = 0; x < 80; ++x) {
                    row[x * 2] = 235;
                    row[x * 2 + 1] = 128;
                }
            } else {
                // The low byte of the packed format serves as bytes per pixel: 0x0204 gives 4, so
                // 320 bytes of each row are set.
                std::memset(row, 0xFF, static_cast<size_t>(80 * (format & 0xFF)));
            }
        }
        renderer->Unlock();
    }

    std::unique_ptr<CSurfaceHost> host;
    std::unique_ptr<CDDrawRenderer> renderer = std::make_unique<CDDrawRenderer>();
};

struct FormatCase
{
    int depth;
    DWORD redMask;
    bool yuy2;
    DWORD packed;
};

TEST_F(DDrawRenderer, PackedFormatFollowsTheScreenAndYuy2)
{
    // YUY2 wins over the screen's own format where it is offered. Without it the depth decides,
    // and at 16 bits the red mask tells 0x0402 from 0x0502. At 8 bits Init and Lock still succeed,
    // but the format is 0.
    for (const FormatCase& c : {FormatCase{32, 0xFF0000, true, 0x0102}, FormatCase{32, 0xFF0000, false, 0x0204},
                                FormatCase{24, 0xFF0000, false, 0x0303}, FormatCase{16, 0xF800, false, 0x0402},
                                FormatCase{16, 0x7C00, false, 0x0502}, FormatCase{8, 0, false, 0}}) {
        TDirectDrawSettings settings;
        settings.screenDepth = c.depth;
        settings.redMask = c.redMask;
        settings.yuy2Blt = c.yuy2;
        SetDirectDrawSettings(&settings);
        renderer = std::make_unique<CDDrawRenderer>();
        ASSERT_TRUE(renderer->Init(host->GetSafeHwnd(), 80, 60)) << c.depth;
        BYTE* bits = nullptr;
        int32_t pitch = 0;
        // Starts at a value no case expects, so the 0 of the 8-bit case must have come from Lock.
        DWORD packed = 0xFFFF;
        ASSERT_TRUE(renderer->Lock(&bits, &pitch, &packed));
        renderer->Unlock();
        EXPECT_EQ(packed, c.packed) << c.depth << " " << std::hex << c.redMask << " yuy2 " << c.yuy2;
    }
}

TEST_F(DDrawRenderer, Yuy2ThatCannotBeMadeFallsBackToTheScreenFormat)
{
    TDirectDrawFailures failures;
    failures.fourccSurface = true;
    SetDirectDrawFailures(failures);
    CMessageBoxRecorder boxes;
    ASSERT_TRUE(renderer->Init(host->GetSafeHwnd(), 80, 60));
    EXPECT_FALSE(renderer->IsYuy2());
    BYTE* bits = nullptr;
    int32_t pitch = 0;
    DWORD packed = 0;
    ASSERT_TRUE(renderer->Lock(&bits, &pitch, &packed));
    renderer->Unlock();
    EXPECT_EQ(packed, DDRAW_PACKED_RGB32);
    // Falling back is silent; a message box comes only when no surface can be made at all.
    EXPECT_EQ(boxes.Count(), 0u);

    // The fourcc failure from above is still set in this struct, so now all three flags are on.
    failures.videoMemory = failures.systemMemory = true;
    SetDirectDrawFailures(failures);
    renderer = std::make_unique<CDDrawRenderer>();
    EXPECT_FALSE(renderer->Init(host->GetSafeHwnd(), 80, 60));
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Entries()[0].request.captionId, 179u);
    EXPECT_EQ(boxes.Entries()[0].request.textId, 237u);
    EXPECT_EQ(renderer->GetScreenBits(), 0) << "released";
}

// The picture fills the window, corners included, on the first screen and on the one at x = 1024
// (per-monitor device: the window's rectangle less the monitor's corner).
TEST_F(DDrawRenderer, PresentFillsTheWindow)
{
    // The second window covers x = 1100 to 1299, wholly on the screen that begins at 1024.
    for (const int x : {60, 1100}) {
        ShowHost(x, 40);
        g_StartMonitor = x > 1024 ? 2 : 0;
        renderer = std::make_unique<CDDrawRenderer>();
        ASSERT_TRUE(renderer->Init(host->GetSafeHwnd(), 80, 60)) << x;
        FillWhite();
        EXPECT_TRUE(renderer->Present(80, 60));
        const QImage store = host->GrabStore();
        // The 80x60 picture has to be stretched to 200x100, so 199 and 99 are the last column and
        // row. Luma 235 is video white and becomes about 255 in RGB, hence a limit of 240 that
        // unconverted luma would miss.
        for (const QPoint p : {QPoint(0, 0), QPoint(199, 0), QPoint(0, 99), QPoint(199, 99), QPoint(100, 50)})
            EXPECT_GT(qGreen(store.pixel(p)), 240) << x << " at " << p.x() << "," << p.y();
        EXPECT_EQ(renderer->GetMonitorRect().left, x > 1024 ? 1024 : 0);
    }
}

TEST_F(DDrawRenderer, AWindowThatIsGoneIsNotPresentedTo)
{
    ASSERT_TRUE(renderer->Init(host->GetSafeHwnd(), 80, 60));
    // This success shows that the refusal below comes from the lost window and not from the setup.
    EXPECT_TRUE(renderer->Present(80, 60));
    host.reset();
    renderer->UpdateWindowRect();
    const RECT r = renderer->GetWindowRect();
    EXPECT_TRUE(r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0);
    EXPECT_FALSE(renderer->Present(80, 60));
}

TEST_F(DDrawRenderer, ALostSurfaceSkipsOnePicture)
{
    ASSERT_TRUE(renderer->Init(host->GetSafeHwnd(), 80, 60));
    LoseDirectDrawSurfaces();
    BYTE* bits = nullptr;
    int32_t pitch = 0;
    DWORD packed = 0;
    EXPECT_FALSE(renderer->Lock(&bits, &pitch, &packed));
    // The second Lock works without another Init. Only this one is paired with Unlock, as the
    // failed Lock handed out nothing.
    EXPECT_TRUE(renderer->Lock(&bits, &pitch, &packed));
    renderer->Unlock();
}

} // namespace
