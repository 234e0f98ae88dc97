/*
 * Checks a video pane by itself, with a host window to draw into and a fake grid as its owner.
 * Simulated DirectDraw settings and failures steer which source surface a pane gets; the pictures
 * are then written through Lock and Unlock, shown by Blit and read back as pixels of the host's
 * store. The settings, the failures and the start monitor are global, so a case sets them before
 * InitDirectDraw and the fixture's TearDown puts them back. Parameterised cases cover the choice
 * of surface and clearing, and the single tests cover placement, scaling, lost surfaces and
 * closing.
 */
#include "view/VideoPaneDlg.h"

#include "core/ColorConvert.h"
#include "core/MonitorList.h"
#include "core/SurfaceFormats.h"
#include "platform/ui/SurfacePixels.h"
#include "view/ZoomRect.h"

#include <QApplication>
#include <QPainter>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The two things a pane needs from its grid. The format it reports decides whether Lock cares
// about the screen surface, and the counter shows how often a pane reported a lost surface.
class FakeGrid : public IVideoPaneOwner
{
public:
    BYTE format = SURFACE_FMT_YUY2;
    int lost = 0;
    BYTE GetSurfaceFormat() const override { return format; }
    void SetSurfaceLost() override { ++lost; }
};

// A grid host on the second screen (x = 1024 on the three screens of the test's screens file).
class VideoPane : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.setGeometry(1100, 50, 400, 300);
        host.show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // These three outlive the fixture, so a value left behind would change which surfaces the
        // next test gets. The panes are locals of the test bodies and are gone by the time this
        // runs.
        g_StartMonitor = 0;
        SetDirectDrawSettings(nullptr);
        SetDirectDrawFailures(TDirectDrawFailures{});
    }

    // A shown pane at (20, 10) of the host, 160 x 120.
    std::unique_ptr<CVideoPaneDlg> Pane(BOOL useYuy2 = TRUE)
    {
        // The caller owns the pane, which is given pointers to the fixture's grid and host and so
        // must not outlive them. EXPECT is used because an ASSERT cannot return from a function
        // that has a return value.
        auto pane = std::make_unique<CVideoPaneDlg>(&grid, useYuy2);
        EXPECT_TRUE(pane->Create(&host));
        pane->MoveWindow(20, 10, 160, 120);
        pane->ShowWindow(SW_SHOW);
        return pane;
    }

    // Keeps only the two memory bits of the caps, so that the result compares directly with kVideo
    // or kSystem. The pane must have a source surface.
    static DWORD SourceMemory(CVideoPaneDlg& pane)
    {
        DDSURFACEDESC desc{};
        desc.dwSize = sizeof(desc);
        pane.GetSourceSurface()->GetSurfaceDesc(&desc);
        return desc.ddsCaps.dwCaps & (DDSCAPS_VIDEOMEMORY | DDSCAPS_SYSTEMMEMORY);
    }

    CSurfaceHost host;
    FakeGrid grid;
};

// One row of the choice table: name, useYuy2, settings and failures go in, the rest is expected.
// Where made is FALSE the memory is not looked at, as there is no surface to ask.
struct ChoiceCase
{
    const char* name;
    BOOL useYuy2;
    TDirectDrawSettings settings;
    TDirectDrawFailures failures;
    BOOL made;
    BYTE format;
    DWORD memory;
};

class SurfaceChoice : public VideoPane, public ::testing::WithParamInterface<ChoiceCase>
{
};

TEST_P(SurfaceChoice, FollowsTheChain)
{
    const ChoiceCase& c = GetParam();
    // Settings and failures have to be in place before InitDirectDraw, which makes its choice
    // under them.
    SetDirectDrawSettings(&c.settings);
    SetDirectDrawFailures(c.failures);
    auto pane = Pane(c.useYuy2);
    ASSERT_EQ(pane->InitDirectDraw(64, 48), c.made);
    EXPECT_EQ(pane->GetSurfaceFormat(), c.format);
    // A failed init must leave no source behind, and SourceMemory would then call through a null
    // pointer, so the case ends here.
    if (!c.made) {
        EXPECT_EQ(pane->GetSourceSurface(), nullptr);
        return;
    }
    EXPECT_EQ(SourceMemory(*pane), c.memory);
    EXPECT_EQ(pane->GetSourceWidth(), 64);
    EXPECT_EQ(pane->GetSourceHeight(), 48);
}

constexpr TDirectDrawSettings kDefault{};
// Only the last flag differs from the 32-bit form of the settings written out below; with it false
// a pane that asks for YUY2 gets RGB32.
constexpr TDirectDrawSettings kNoYuy2{32, 0xFF0000, true, false};
constexpr DWORD kVideo = DDSCAPS_VIDEOMEMORY;
constexpr DWORD kSystem = DDSCAPS_SYSTEMMEMORY;

// The first five rows walk down the chain: YUY2 in video memory, YUY2 in system memory, RGB in
// video memory, RGB in system memory, then failure. At 16 bits the red mask tells the formats
// apart: 0xF800 gives RGB16 and 0x7C00 gives RGB15. An 8-bit screen still gets a surface, but its
// format is 0. The names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, SurfaceChoice,
    ::testing::Values(
        ChoiceCase{"Yuy2InVideoMemory", TRUE, kDefault, {}, TRUE, SURFACE_FMT_YUY2, kVideo},
        ChoiceCase{"Yuy2InSystemMemory", TRUE, kDefault, {.videoMemory = true}, TRUE, SURFACE_FMT_YUY2, kSystem},
        ChoiceCase{"RgbInVideoMemory", TRUE, kDefault, {.fourccSurface = true}, TRUE, SURFACE_FMT_RGB32, kVideo},
        ChoiceCase{"RgbInSystemMemory", TRUE, kDefault, {.videoMemory = true, .fourccSurface = true}, TRUE,
                   SURFACE_FMT_RGB32, kSystem},
        ChoiceCase{"NoSurfaceAtAll", TRUE, kDefault, {.videoMemory = true, .systemMemory = true}, FALSE, 0, 0},
        ChoiceCase{"DriverWithoutYuy2", TRUE, kNoYuy2, {}, TRUE, SURFACE_FMT_RGB32, kVideo},
        ChoiceCase{"Yuy2NotAllowed", FALSE, kDefault, {}, TRUE, SURFACE_FMT_RGB32, kVideo},
        ChoiceCase{"Screen565", FALSE, TDirectDrawSettings{16, 0xF800, true, true}, {}, TRUE, SURFACE_FMT_RGB16,
                   kVideo},
        ChoiceCase{"Screen555", FALSE, TDirectDrawSettings{16, 0x7C00, true, true}, {}, TRUE, SURFACE_FMT_RGB15,
                   kVideo},
        ChoiceCase{"Screen24", FALSE, TDirectDrawSettings{24, 0xFF0000, true, true}, {}, TRUE, SURFACE_FMT_RGB24,
                   kVideo},
        ChoiceCase{"Screen8", FALSE, TDirectDrawSettings{8, 0, true, true}, {}, TRUE, 0, kVideo},
        ChoiceCase{"NoDevice", TRUE, kDefault, {.create = true}, FALSE, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct ClearCase
{
    const char* name;
    BOOL useYuy2;
    TDirectDrawSettings settings;
    int bytesPerPixel;
};

class PaneClear : public VideoPane, public ::testing::WithParamInterface<ClearCase>
{
};

// YUY2 black over the picture's width and nothing else; RGB black over whole pitches; nothing
// past the last row (the buffer ends there, so ASan would see it).
TEST_P(PaneClear, WritesBlackWhereItShould)
{
    const ClearCase& c = GetParam();
    SetDirectDrawSettings(&c.settings);
    auto pane = Pane(c.useYuy2);
    // The odd width leaves padding at the end of each row, which the check on the pitch below
    // insists on: 13 pixels take 26 bytes in YUY2 and RGB16, 39 in RGB24 and 52 in RGB32.
    ASSERT_TRUE(pane->InitDirectDraw(13, 7));
    BYTE* bits = nullptr;
    int pitch = 0;
    ASSERT_TRUE(pane->Lock(&bits, &pitch));
    const int rowBytes = 13 * c.bytesPerPixel;
    ASSERT_GT(pitch, rowBytes);
    // 0x5A is neither 0x00 nor 0x80, so a byte that Clear leaves alone can be told from one it
    // wrote.
    std::fill_n(bits, pitch * 7, BYTE{0x5A}); // padding included
    pane->Unlock();

    pane->Clear();
    ASSERT_TRUE(pane->Lock(&bits, &pitch));
    for (int y = 0; y < 7; ++y) {
        const BYTE* row = bits + y * pitch;
        for (int b = 0; b < pitch; ++b) {
            BYTE expected = 0;
            // YUY2 alternates luma and chroma, so black is 0x00 in even bytes and 0x80 in odd
            // ones. Bytes 0 to 25 follow that pattern and from byte 26 on the filler must survive,
            // while in RGB the padding turns zero too.
            if (c.useYuy2)
                expected = b >= rowBytes ? 0x5A : (b % 2 == 0 ? 0x00 : 0x80);
            ASSERT_EQ(row[b], expected) << "row " << y << " byte " << b;
        }
    }
    pane->Unlock();
}

INSTANTIATE_TEST_SUITE_P(Formats, PaneClear,
                         ::testing::Values(ClearCase{"Yuy2", TRUE, kDefault, 2},
                                           ClearCase{"Rgb32", FALSE, kDefault, 4},
                                           ClearCase{"Rgb24", FALSE, TDirectDrawSettings{24, 0xFF0000, true, true}, 3},
                                           ClearCase{"Rgb16", FALSE, TDirectDrawSettings{16, 0xF800, true, true}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Quadrants of an RGB32 source in four colours: blue, green, red, white from the top-left.
void FillQuadrants(CVideoPaneDlg& pane)
{
    BYTE* bits = nullptr;
    int pitch = 0;
    // A failure here leaves only this helper; the calling test goes on and fails at its pixels.
    ASSERT_TRUE(pane.Lock(&bits, &pitch));
    const int w = pane.GetSourceWidth();
    const int h = pane.GetSourceHeight();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The lower half adds 2 and the right half adds 1. In a 32 x 24 source the pixel (20,
            // 15) gives 2 + 1 = 3, which is white.
            const int q = (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0);
            const BYTE bgr[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
            BYTE* p = bits + y * pitch + x * 4;
            p[0] = bgr[q][0];
            p[1] = bgr[q][1];
            p[2] = bgr[q][2];
            p[3] = 0;
        }
    pane.Unlock();
}

// With and without per-monitor devices, the picture lands on the pane's own rectangle of the host.
TEST_F(VideoPane, BlitOnTheSecondScreenLandsInItsWindow)
{
    for (const BYTE startMonitor : {BYTE{0}, BYTE{2}}) {
        SCOPED_TRACE(startMonitor);
        g_StartMonitor = startMonitor;
        auto pane = Pane(FALSE);
        ASSERT_TRUE(pane->InitDirectDraw(32, 24));
        EXPECT_EQ(pane->GetMonitorRect().left, startMonitor != 0 ? 1024 : 0);
        // A background that is none of the four quadrant colours, so that a pixel drawn outside
        // the pane shows.
        host.DrawStore([](QPainter& p) { p.fillRect(0, 0, 400, 300, QColor(1, 2, 3)); });
        FillQuadrants(*pane);
        pane->Blit(ZOOM_RECT_FULL);
        QImage store = host.GrabStore();
        // The pane covers x 20 to 179 and y 10 to 129 of the host. The four corners must show
        // their quadrants, and the pixels one step to the left, right and below must keep the
        // background.
        EXPECT_EQ(store.pixel(20, 10), qRgb(0, 0, 255));
        EXPECT_EQ(store.pixel(179, 10), qRgb(0, 255, 0));
        EXPECT_EQ(store.pixel(20, 129), qRgb(255, 0, 0));
        EXPECT_EQ(store.pixel(179, 129), qRgb(255, 255, 255));
        EXPECT_EQ(store.pixel(19, 10), qRgb(1, 2, 3));
        EXPECT_EQ(store.pixel(180, 129), qRgb(1, 2, 3));
        EXPECT_EQ(store.pixel(179, 130), qRgb(1, 2, 3));

        // Zoomed to the lower-right quarter, that quarter fills the pane.
        pane->Blit(0x32323232);
        store = host.GrabStore();
        EXPECT_EQ(store.pixel(20, 10), qRgb(255, 255, 255));
        EXPECT_EQ(store.pixel(179, 129), qRgb(255, 255, 255));
    }
}

// A picture written at the pane's show size (what the render pass now asks for) shows the same
// window pixels as the full-size picture scaled by the blit, in both source layouts; a zoom then
// crops the content, and a re-made source holds a whole picture again.
TEST_F(VideoPane, APictureWrittenAtTheShowSizeShowsWhatTheFullSizeOneShows)
{
    const int w = 320;
    const int h = 240;
    // Noise makes neighbouring pixels differ, so sampling even one pixel off would show; the fixed
    // seed makes each run the same.
    std::mt19937 rng(11);
    std::vector<BYTE> planes(size_t(w) * h * 3 / 2);
    for (BYTE& b : planes)
        b = BYTE(rng());
    const BYTE* y = planes.data();
    const BYTE* u = y + w * h;
    const BYTE* v = u + w * h / 4;
    for (const BOOL useYuy2 : {FALSE, TRUE}) {
        SCOPED_TRACE(useYuy2);
        auto pane = Pane(useYuy2);
        ASSERT_TRUE(pane->InitDirectDraw(w, h));
        const BYTE format = pane->GetSurfaceFormat();
        int32_t showWidth = 0;
        int32_t showHeight = 0;
        ASSERT_TRUE(pane->GetShowSize(&showWidth, &showHeight));
        // 320 x 240 and the 160 x 120 pane are both 4:3, so the show size is the whole pane with
        // no bars.
        EXPECT_EQ(showWidth, 160);
        EXPECT_EQ(showHeight, 120);
        BYTE* bits = nullptr;
        int pitch = 0;

        ASSERT_TRUE(pane->Lock(&bits, &pitch));
        ConvertYuv420ToDisplay(format, bits, pitch, y, u, v, w, w / 2, w, h);
        pane->Unlock();
        pane->Blit(ZOOM_RECT_FULL);
        const QImage full = host.GrabStore().copy(20, 10, 160, 120);

        ASSERT_TRUE(pane->Lock(&bits, &pitch));
        // The scaled picture fills only the top-left 160 x 120 of the source, and the full-size
        // one stays around it. Until SetContentSize narrows the content, a blit would take in
        // both.
        ConvertYuv420ToDisplay(format, bits, pitch, y, u, v, w, w / 2, w, h);
        ASSERT_TRUE(ConvertYuv420ToDisplayScaled(format, bits, pitch, y, u, v, w, w / 2, w, h, showWidth, showHeight));
        pane->Unlock();
        pane->SetContentSize(showWidth, showHeight);
        EXPECT_EQ(pane->GetContentRect().right, 160);
        // Wipes the first blit from the store, so the comparison cannot pass on pixels left over
        // from it.
        host.DrawStore([](QPainter& p) { p.fillRect(0, 0, 400, 300, QColor(1, 2, 3)); });
        pane->Blit(ZOOM_RECT_FULL);
        EXPECT_EQ(host.GrabStore().copy(20, 10, 160, 120), full);

        // Zoomed into the lower-right quarter: the same area of the content, scaled up.
        pane->Blit(0x32323232);
        const QImage zoomed = host.GrabStore();
        // The copy starts at (20, 10), so its pixel (159, 119) is the store's (179, 129): the last
        // pixel of the picture stays in the corner when zoomed.
        EXPECT_EQ(zoomed.pixel(179, 129), full.pixel(159, 119));

        pane->SetContentSize(w + 1, h);
        EXPECT_EQ(pane->GetContentRect().right, 160) << "larger than the source: refused";
        ASSERT_TRUE(pane->InitDirectDraw(w, h));
        EXPECT_EQ(pane->GetContentRect().right, w);
        EXPECT_EQ(pane->GetContentRect().bottom, h);
    }
}

TEST_F(VideoPane, BlitKeepsThePictureAspect)
{
    auto pane = Pane(FALSE);
    // At 160 wide the 4:1 picture is 40 high, centred in 120: rows 40 to 79 of the pane, or 50 to
    // 89 of the host. Rows 15 and 120 lie in the bars, where Blit leaves the host's background as
    // it was.
    ASSERT_TRUE(pane->InitDirectDraw(32, 8)); // 4:1 in a 4:3 pane: letterboxed
    host.DrawStore([](QPainter& p) { p.fillRect(0, 0, 400, 300, QColor(1, 2, 3)); });
    FillQuadrants(*pane);
    pane->Blit(ZOOM_RECT_FULL);
    const QImage store = host.GrabStore();
    EXPECT_EQ(store.pixel(100, 15), qRgb(1, 2, 3));
    EXPECT_EQ(store.pixel(20, 70 - 20 + 1), qRgb(0, 0, 255));
    EXPECT_EQ(store.pixel(100, 120), qRgb(1, 2, 3));
}

TEST_F(VideoPane, LockRestoresALostScreenOnlyInPaneMode)
{
    auto pane = Pane();
    ASSERT_TRUE(pane->InitDirectDraw(16, 16));
    BYTE* bits = nullptr;
    int pitch = 0;

    // The source itself lost: the lock fails and tells the grid.
    LoseDirectDrawSurfaces();
    EXPECT_FALSE(pane->Lock(&bits, &pitch));
    EXPECT_EQ(grid.lost, 1);
    // Lock does not bring back a lost source, so the test restores it by hand.
    ASSERT_EQ(pane->GetSourceSurface()->Restore(), DD_OK);
    // The primary was restored before the lock in pane mode, so the lock now succeeds.
    ASSERT_TRUE(pane->Lock(&bits, &pitch));
    pane->Unlock();

    // Overlay mode leaves the screen alone: a primary that cannot be restored does not matter.
    grid.format = SURFACE_FMT_OVERLAY;
    LoseDirectDrawSurfaces();
    // The source has to be restored before the failure is switched on, or it would stay lost too
    // and the lock would fail for the wrong reason.
    pane->GetSourceSurface()->Restore();
    SetDirectDrawFailures(TDirectDrawFailures{.restore = true});
    EXPECT_TRUE(pane->Lock(&bits, &pitch));
    pane->Unlock();
    grid.format = SURFACE_FMT_YUY2;
    EXPECT_FALSE(pane->Lock(&bits, &pitch)) << "pane mode needs the screen back first";
    // Still the one report from the lost source: a screen that cannot be restored makes Lock fail
    // without telling the grid.
    EXPECT_EQ(grid.lost, 1);
}

TEST_F(VideoPane, ReinitKeepsTheSizeAndCloseReleases)
{
    auto pane = Pane();
    ASSERT_TRUE(pane->InitDirectDraw(64, 48));
    ASSERT_TRUE(pane->Reinit());
    EXPECT_EQ(pane->GetSourceWidth(), 64);
    EXPECT_EQ(pane->GetSourceHeight(), 48);
    EXPECT_EQ(pane->GetSurfaceFormat(), SURFACE_FMT_YUY2);
    // Closing drops the source and sets its size to 0; Lock, Blit and Clear may still be called
    // afterwards, and Lock then returns false.
    pane->OnClose();
    EXPECT_EQ(pane->GetSourceSurface(), nullptr);
    EXPECT_EQ(pane->GetSourceWidth(), 0);
    BYTE* bits = nullptr;
    int pitch = 0;
    EXPECT_FALSE(pane->Lock(&bits, &pitch));
    pane->Blit(ZOOM_RECT_FULL); // harmless without surfaces
    pane->Clear();
}

TEST_F(VideoPane, PanePaintsBlack)
{
    // InitDirectDraw is not called, so the black comes from the pane's own painting and not from a
    // surface. (100, 60) lies inside the pane, (300, 200) outside it.
    auto pane = Pane();
    host.DrawStore([](QPainter& p) { p.fillRect(0, 0, 400, 300, Qt::white); });
    pane->Invalidate();
    host.repaint();
    const QImage store = host.GrabStore();
    EXPECT_EQ(store.pixel(100, 60), qRgb(0, 0, 0));
    EXPECT_EQ(store.pixel(300, 200), qRgb(255, 255, 255));
}

} // namespace
