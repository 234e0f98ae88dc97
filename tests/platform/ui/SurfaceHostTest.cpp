#include "DirectDrawTestSupport.h"

#include "platform/ui/SurfaceHost.h"

#include <QApplication>
#include <QBackingStore>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Luma 235 through the station's RGB32 formula.
const QRgb kOverlayWhite = qRgb(253, 253, 253);

class PaintedChild : public CVirtualWindow
{
public:
    QColor colour = Qt::red;

protected:
    void OnPaint(QPainter& painter) override { painter.fillRect(0, 0, 10000, 10000, colour); }
};

class SurfaceHost : public DirectDrawFixture
{
protected:
    void SetUp() override
    {
        DirectDrawFixture::SetUp();
        host.setGeometry(100, 80, 320, 240);
        host.show();
        QApplication::processEvents();
    }

    // A primary surface whose clipper is bound to `window`.
    IDirectDrawSurface* PrimaryFor(IDirectDraw* dd, HWND window)
    {
        IDirectDrawSurface* primary = Primary(dd);
        IDirectDrawClipper* clipper = nullptr;
        EXPECT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
        clipper->SetHWnd(0, window);
        primary->SetClipper(clipper);
        clipper->Release();
        return primary;
    }

    struct TShownOverlay
    {
        IDirectDraw* dd = nullptr;
        IDirectDrawSurface* primary = nullptr; // clipped to the window
        IDirectDrawSurface* front = nullptr;   // null when the overlay could not be made
        IDirectDrawSurface* back = nullptr;
    };
    // `window` shown at `geometry`, and an overlay whose two buffers hold grey of luma `luma`.
    TShownOverlay ShowWithOverlay(CSurfaceHost& window, const QRect& geometry, BYTE luma)
    {
        window.setGeometry(geometry);
        window.show();
        QApplication::processEvents();
        TShownOverlay shown;
        shown.dd = Device();
        shown.primary = PrimaryFor(shown.dd, window.GetSafeHwnd());
        shown.front = Overlay(shown.dd, &shown.back);
        if (shown.front != nullptr) {
            FillYuy2(shown.front, luma, 128, 128);
            FillYuy2(shown.back, luma, 128, 128);
        }
        return shown;
    }

    // Shows the whole 768 x 576 overlay at `onScreen`, where the screen holds `key`.
    static HRESULT ShowKeyed(IDirectDrawSurface* front, IDirectDrawSurface* primary, RECT onScreen, DWORD key)
    {
        RECT src{0, 0, 768, 576};
        DDOVERLAYFX fx{};
        fx.dwSize = sizeof(fx);
        fx.dckDestColorkey = DDCOLORKEY{key, key};
        return front->UpdateOverlay(&src, primary, &onScreen, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE | DDOVER_DDFX, &fx);
    }

    IDirectDrawSurface* Solid(IDirectDraw* dd, BYTE b, BYTE g, BYTE r)
    {
        IDirectDrawSurface* s = Surface(dd, false, 16, 16);
        const Locked l = Lock(s);
        for (int y = 0; y < l.height; ++y)
            for (int x = 0; x < 16; ++x) {
                BYTE* p = l.bits + y * l.pitch + x * 4;
                p[0] = b;
                p[1] = g;
                p[2] = r;
                p[3] = 0;
            }
        s->Unlock(nullptr);
        return s;
    }

    CSurfaceHost host;
};

// What the last paint of a top-level window left in its backing store.
QImage Painted(QWidget& window)
{
    QPaintDevice* device = window.backingStore()->paintDevice();
    const QImage backing = device->devType() == QInternal::Image ? *static_cast<QImage*>(device)
                                                                 : static_cast<QPixmap*>(device)->toImage();
    return backing.copy(0, 0, window.width(), window.height()).convertToFormat(QImage::Format_RGB32);
}

TEST_F(SurfaceHost, BltThroughAChildClipperStaysInsideTheChild)
{
    PaintedChild child;
    ASSERT_TRUE(child.CreateIn(&host));
    child.MoveWindow(40, 30, 100, 80);
    child.ShowWindow(SW_SHOW);
    IDirectDraw* dd = Device();
    IDirectDrawSurface* primary = PrimaryFor(dd, child.GetSafeHwnd());
    IDirectDrawSurface* green = Solid(dd, 0, 255, 0);
    host.DrawStore([](QPainter& p) { p.fillRect(0, 0, 320, 240, Qt::blue); });

    RECT screen{};
    child.GetWindowRect(&screen);
    EXPECT_EQ(screen.left, 140);
    EXPECT_EQ(screen.top, 110);
    // A destination far larger than the child: the clipper keeps it inside.
    RECT dst{screen.left - 50, screen.top - 50, screen.right + 300, screen.bottom + 300};
    ASSERT_EQ(primary->Blt(&dst, green, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    const QImage store = host.GrabStore();
    EXPECT_EQ(store.pixel(40, 30), qRgb(0, 255, 0));
    EXPECT_EQ(store.pixel(139, 109), qRgb(0, 255, 0));
    EXPECT_EQ(store.pixel(39, 30), qRgb(0, 0, 255));
    EXPECT_EQ(store.pixel(140, 109), qRgb(0, 0, 255));
    EXPECT_EQ(store.pixel(139, 110), qRgb(0, 0, 255));

    // Hidden, the child takes nothing; the host's own clipper takes its whole client area.
    child.ShowWindow(SW_HIDE);
    IDirectDrawSurface* red = Solid(dd, 0, 0, 255);
    primary->Blt(&dst, red, nullptr, DDBLT_WAIT, nullptr);
    EXPECT_EQ(host.GrabStore().pixel(60, 60), qRgb(0, 255, 0));
    IDirectDrawSurface* hostPrimary = PrimaryFor(dd, host.GetSafeHwnd());
    RECT whole{100, 80, 420, 320};
    ASSERT_EQ(hostPrimary->Blt(&whole, red, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(host.GrabStore().pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(host.GrabStore().pixel(319, 239), qRgb(255, 0, 0));
}

TEST_F(SurfaceHost, ChildPaintsAfterItIsShownOrMoved)
{
    PaintedChild child;
    ASSERT_TRUE(child.CreateIn(&host));
    child.MoveWindow(10, 10, 20, 20);
    host.repaint();
    EXPECT_EQ(host.GrabStore().pixel(15, 15), qRgb(0, 0, 0)) << "hidden children do not paint";
    child.ShowWindow(SW_SHOW);
    host.repaint();
    EXPECT_EQ(host.GrabStore().pixel(15, 15), qRgb(255, 0, 0));
    EXPECT_EQ(host.GrabStore().pixel(30, 30), qRgb(0, 0, 0));
    child.colour = Qt::green;
    child.MoveWindow(50, 50, 20, 20);
    host.repaint();
    EXPECT_EQ(host.GrabStore().pixel(55, 55), qRgb(0, 255, 0));
}

// A drawing repeated as it stands (a grid's frames at every render pass) is drawn again only where
// something else was drawn over it since; elsewhere it costs nothing and still shows.
TEST_F(SurfaceHost, ARepeatedDrawingComesBackWhereSomethingDrewOverIt)
{
    PaintedChild child;
    ASSERT_TRUE(child.CreateIn(&host));
    child.MoveWindow(40, 30, 100, 80);
    child.ShowWindow(SW_SHOW);
    host.repaint();
    IDirectDraw* dd = Device();
    IDirectDrawSurface* childPrimary = PrimaryFor(dd, child.GetSafeHwnd());
    IDirectDrawSurface* hostPrimary = PrimaryFor(dd, host.GetSafeHwnd());
    IDirectDrawSurface* green = Solid(dd, 0, 255, 0);
    RECT client{};
    host.GetClientScreenRect(&client);
    const auto blt = [&](IDirectDrawSurface* primary, RECT r) {
        RECT dst{r.left + client.left, r.top + client.top, r.right + client.left, r.bottom + client.top};
        EXPECT_EQ(primary->Blt(&dst, green, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    };
    // Two bands beside the child, drawn yellow.
    const std::vector<RECT> bands{{30, 20, 40, 120}, {140, 20, 150, 120}};
    int drawings = 0;
    const auto redraw = [&](bool same) {
        return host.RedrawStore(
            [&](QPainter& p) {
                ++drawings;
                p.fillRect(0, 0, 320, 240, Qt::yellow);
            },
            bands, same);
    };
    struct Between
    {
        const char* name;
        std::function<void()> step;
        bool drawnAgain;
    };
    const Between cases[] = {
        {"nothing", [] {}, false},
        {"a picture into the child", [&] { blt(childPrimary, RECT{0, 0, 320, 240}); }, false},
        {"a store draw beside the bands", [&] { host.DrawStore([](QPainter& p) { p.fillRect(200, 0, 20, 20, Qt::blue); }, {RECT{200, 0, 220, 20}}); }, false},
        {"a store draw over a band", [&] { host.DrawStore([](QPainter& p) { p.fillRect(25, 50, 10, 10, Qt::blue); }, {RECT{25, 50, 35, 60}}); }, true},
        {"a picture into the host", [&] { blt(hostPrimary, RECT{145, 100, 160, 110}); }, true},
        {"the child moved over a band", [&] { child.MoveWindow(35, 30, 100, 80); host.repaint(); child.MoveWindow(40, 30, 100, 80); }, true},
        {"the host's own paint", [&] { host.Invalidate(); host.repaint(); }, true},
        {"a resize", [&] { host.resize(330, 240); QApplication::processEvents(); }, true},
    };
    ASSERT_TRUE(redraw(false));
    for (const Between& c : cases) {
        SCOPED_TRACE(c.name);
        drawings = 0;
        c.step();
        EXPECT_EQ(redraw(true), c.drawnAgain);
        EXPECT_EQ(drawings, c.drawnAgain ? 1 : 0);
        host.repaint();
        const QImage shown = Painted(host);
        for (const QPoint at : {QPoint(30, 50), QPoint(34, 55), QPoint(149, 105), QPoint(145, 119)})
            EXPECT_EQ(shown.pixel(at), qRgb(255, 255, 0)) << at.x() << "," << at.y();
        EXPECT_NE(shown.pixel(90, 70), qRgb(255, 255, 0)) << "the child's inside is left alone";
    }
    drawings = 0;
    EXPECT_TRUE(redraw(false)) << "a changed drawing is always drawn";
    EXPECT_EQ(drawings, 1);
}

struct KeyCase
{
    const char* name;
    int depth;
    DWORD redMask;
    DWORD key;
    bool shows;
};

class OverlayKey : public SurfaceHost, public ::testing::WithParamInterface<KeyCase>
{
};

// The overlay shows exactly where the store holds the key, compared as the screen would hold it.
TEST_P(OverlayKey, OverlayShowsWhereTheStoreHoldsTheKey)
{
    const KeyCase& c = GetParam();
    Settings(TDirectDrawSettings{c.depth, c.redMask, true, true});
    IDirectDraw* dd = Device();
    IDirectDrawSurface* primary = PrimaryFor(dd, host.GetSafeHwnd());
    IDirectDrawSurface* back = nullptr;
    IDirectDrawSurface* front = Overlay(dd, &back);
    ASSERT_NE(front, nullptr);
    FillYuy2(front, 235, 128, 128); // white
    host.DrawStore([](QPainter& p) {
        p.fillRect(0, 0, 160, 240, QColor(8, 0, 8));
        p.fillRect(160, 0, 160, 240, QColor(40, 50, 60));
    });
    RECT src{0, 0, 768, 576};
    RECT dst{100, 80, 420, 320};
    ASSERT_EQ(ShowKeyed(front, primary, dst, c.key), DD_OK);
    QImage frame = host.ComposeFrame();
    EXPECT_EQ(frame.pixel(10, 10), c.shows ? kOverlayWhite : qRgb(8, 0, 8));
    EXPECT_EQ(frame.pixel(200, 10), qRgb(40, 50, 60));

    // Hidden, or released: the store alone.
    ASSERT_EQ(front->UpdateOverlay(&src, primary, &dst, DDOVER_HIDE, nullptr), DD_OK);
    EXPECT_EQ(host.ComposeFrame().pixel(10, 10), qRgb(8, 0, 8));
}

INSTANTIATE_TEST_SUITE_P(ScreenFormats, OverlayKey,
                         ::testing::Values(KeyCase{"Rgb565", 16, 0xF800, 0x0801, true},
                                           KeyCase{"Rgb555", 16, 0x7C00, 0x0401, true},
                                           KeyCase{"Rgb32", 32, 0xFF0000, 0x080008, true},
                                           KeyCase{"Rgb24", 24, 0xFF0000, 0x080008, true},
                                           KeyCase{"Rgb565WithA32BitKey", 16, 0xF800, 0x080008, false},
                                           KeyCase{"Rgb555WithA565Key", 16, 0x7C00, 0x0801, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SurfaceHost, NewestOverlayShowsUntilReleased)
{
    IDirectDraw* dd = Device();
    IDirectDrawSurface* primary = PrimaryFor(dd, host.GetSafeHwnd());
    host.DrawStore([](QPainter& p) { p.fillRect(0, 0, 320, 240, Qt::blue); });
    IDirectDrawSurface* back = nullptr;
    IDirectDrawSurface* front = Overlay(dd, &back);
    FillYuy2(front, 235, 128, 128);
    RECT dst{100, 80, 420, 320};
    // Without a key the overlay covers its whole destination.
    ASSERT_EQ(front->UpdateOverlay(nullptr, primary, &dst, DDOVER_SHOW, nullptr), DD_OK);
    EXPECT_EQ(host.ComposeFrame().pixel(5, 5), kOverlayWhite);
    SetDirectDrawFailures(TDirectDrawFailures{.updateOverlay = true});
    EXPECT_NE(front->UpdateOverlay(nullptr, primary, &dst, DDOVER_SHOW, nullptr), DD_OK);
    SetDirectDrawFailures(TDirectDrawFailures{});

    IDirectDrawSurface* back2 = nullptr;
    IDirectDrawSurface* front2 = Overlay(Device(), &back2, false);
    FillYuy2(front2, 16, 128, 128);
    ASSERT_EQ(front2->UpdateOverlay(nullptr, primary, &dst, DDOVER_SHOW, nullptr), DD_OK);
    EXPECT_EQ(host.ComposeFrame().pixel(5, 5), qRgb(0, 0, 0));
    back2->Release();
    front2->Release();
    EXPECT_EQ(host.ComposeFrame().pixel(5, 5), qRgb(0, 0, 255));
}

// A host that keeps what its window shows: only the areas it repaints are taken afresh.
class ScreenKeepingHost : public CSurfaceHost
{
public:
    void TakePaints()
    {
        QApplication::processEvents();
        QApplication::processEvents();
        const QRegion painted = std::exchange(m_painted, QRegion());
        m_taken = painted;
        if (m_screen.size() != size())
            m_screen = QImage(size(), QImage::Format_RGB32);
        m_rendering = true;
        for (const QRect& area : painted)
            render(&m_screen, area.topLeft(), QRegion(area));
        m_rendering = false;
    }
    const QImage& Screen() const { return m_screen; }
    // What the last TakePaints took afresh.
    const QRegion& Taken() const { return m_taken; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (!m_rendering)
            m_painted += event->region();
        CSurfaceHost::paintEvent(event);
    }

private:
    QRegion m_painted;
    QRegion m_taken;
    QImage m_screen;
    bool m_rendering = false;
};

// A flip shows again what differs between the two buffers, also what only the buffer shown before
// held, and what a buffer written twice alike does not change is not shown again.
TEST_F(SurfaceHost, FlipsRepaintWhatDiffersFromTheBufferShownBefore)
{
    ScreenKeepingHost keeping;
    const auto [dd, primary, front, back] = ShowWithOverlay(keeping, QRect(100, 80, 320, 240), 16);
    ASSERT_NE(front, nullptr);
    RECT client{};
    keeping.GetClientScreenRect(&client);
    ASSERT_EQ(client.left, 100);
    ASSERT_EQ(client.top, 80);
    IDirectDrawSurface* white = Surface(dd, true, 32, 32);
    FillYuy2(white, 235, 128, 128);
    keeping.DrawStore([](QPainter& p) { p.fillRect(0, 0, 320, 240, QColor(8, 0, 8)); });
    ASSERT_EQ(ShowKeyed(front, primary, RECT{100, 80, 420, 320}, 0x080008), DD_OK);
    keeping.TakePaints();
    keeping.update();
    keeping.TakePaints();

    struct TStep
    {
        RECT blt; // empty: a flip without a Blt
        QRgb atCentre;
        bool repainted;
    };
    const TStep steps[] = {
        {{300, 200, 364, 264}, kOverlayWhite, true}, // into the back buffer, then shown
        {{}, qRgb(0, 0, 0), true},                   // the buffer shown before comes back
        {{}, kOverlayWhite, true},                   // and goes again
        {{300, 200, 364, 264}, kOverlayWhite, false}, // the other buffer takes it too
        {{}, kOverlayWhite, false},                  // both alike: nothing to show again
    };
    for (size_t n = 0; n < std::size(steps); ++n) {
        RECT blt = steps[n].blt;
        if (blt.right > blt.left) {
            ASSERT_EQ(back->Blt(&blt, white, nullptr, DDBLT_WAIT, nullptr), DD_OK);
        }
        ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
        const QImage before = keeping.Screen();
        keeping.TakePaints();
        const QImage whole = keeping.ComposeFrame();
        EXPECT_TRUE(keeping.Screen() == whole) << "step " << n;
        // The overlay's 300..364 x 200..264 is about 125..152 x 83..110 in the window.
        EXPECT_EQ(whole.pixel(138, 96), steps[n].atCentre) << "step " << n;
        EXPECT_EQ(keeping.Screen() != before, steps[n].repainted) << "step " << n;
    }
}

// A host whose paints take a while and are counted, as a grid window's paints of large pictures.
class SlowPaintingHost : public CSurfaceHost
{
public:
    std::atomic<int> paints{0};

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        CSurfaceHost::paintEvent(event);
    }
};

// A render thread's flip that shows several panes anew is painted once, also while the GUI thread
// paints as soon as it is asked: its areas reach the window in one request.
TEST_F(SurfaceHost, AFlipOfManyPanesIsPaintedOnce)
{
    SlowPaintingHost painting;
    const auto [dd, primary, front, back] = ShowWithOverlay(painting, QRect(100, 80, 320, 240), 16);
    ASSERT_NE(front, nullptr);
    IDirectDrawSurface* pictures[2] = {Surface(dd, true, 32, 32), Surface(dd, true, 32, 32)};
    FillYuy2(pictures[0], 235, 128, 128);
    FillYuy2(pictures[1], 81, 90, 240);
    painting.DrawStore([](QPainter& p) { p.fillRect(0, 0, 320, 240, QColor(8, 0, 8)); });
    ASSERT_EQ(ShowKeyed(front, primary, RECT{100, 80, 420, 320}, 0x080008), DD_OK);
    for (int n = 0; n < 3; ++n)
        QApplication::processEvents();
    painting.paints = 0;

    constexpr int kFlips = 40;
    constexpr int kPanes = 12;
    std::atomic<bool> done{false};
    std::thread render([&] {
        for (int n = 0; n < kFlips; ++n) {
            for (int pane = 0; pane < kPanes; ++pane) {
                RECT dst{LONG(pane % 6 * 128), LONG(pane / 6 * 288), LONG(pane % 6 * 128 + 96), LONG(pane / 6 * 288 + 96)};
                back->Blt(&dst, pictures[n % 2], nullptr, DDBLT_WAIT, nullptr);
            }
            front->Flip(nullptr, DDFLIP_WAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        done = true;
    });
    while (!done)
        QApplication::processEvents();
    render.join();
    for (int n = 0; n < 3; ++n)
        QApplication::processEvents();
    EXPECT_GT(painting.paints.load(), 0);
    EXPECT_LE(painting.paints.load(), kFlips);
}

struct PlanarCase
{
    const char* name;
    QRect window;   // the host, on the screen
    RECT onScreen;  // the overlay's destination
    RECT src;       // of the 320 x 240 picture
    RECT dst;       // in the overlay
};

// A picture whose every pixel differs from its neighbours, as YUY2 (converted at its size, as the
// station converts it) and as YV12.
class PlanarPicture : public SurfaceHost
{
protected:
    // A picture whose every pixel differs from its neighbours, in luma and chroma.
    static BYTE Luma(int x, int y) { return static_cast<BYTE>(16 + (x * 37 + y * 11 + x * y) % 220); }
    static BYTE ChromaU(int x, int y) { return static_cast<BYTE>(16 + (x * 53 + y * 29) % 224); }
    static BYTE ChromaV(int x, int y) { return static_cast<BYTE>(16 + (x * 19 + y * 71 + x * y) % 224); }

    IDirectDrawSurface* Yv12Surface(IDirectDraw* dd, int width, int height)
    {
        DDSURFACEDESC desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        desc.dwWidth = static_cast<DWORD>(width);
        desc.dwHeight = static_cast<DWORD>(height);
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
        desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        desc.ddpfPixelFormat.dwFourCC = FOURCC_YV12;
        IDirectDrawSurface* surface = nullptr;
        EXPECT_EQ(dd->CreateSurface(&desc, &surface, nullptr), DD_OK);
        return surface != nullptr ? Keep(surface) : nullptr;
    }

    IDirectDrawSurface* Yuy2Picture(IDirectDraw* dd, int width, int height)
    {
        IDirectDrawSurface* yuy2 = Surface(dd, true, width, height);
        const Locked l = Lock(yuy2);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; x += 2) {
                BYTE* p = l.bits + y * l.pitch + x * 2;
                p[0] = Luma(x, y);
                p[1] = ChromaU(x / 2, y / 2);
                p[2] = Luma(x + 1, y);
                p[3] = ChromaV(x / 2, y / 2);
            }
        yuy2->Unlock(nullptr);
        return yuy2;
    }

    IDirectDrawSurface* Yv12Picture(IDirectDraw* dd, int width, int height)
    {
        IDirectDrawSurface* yv12 = Yv12Surface(dd, width, height);
        const Locked l = Lock(yv12);
        BYTE* vPlane = l.bits + l.pitch * height;
        BYTE* uPlane = vPlane + (l.pitch / 2) * (height / 2);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                l.bits[y * l.pitch + x] = Luma(x, y);
                uPlane[(y / 2) * (l.pitch / 2) + x / 2] = ChromaU(x / 2, y / 2);
                vPlane[(y / 2) * (l.pitch / 2) + x / 2] = ChromaV(x / 2, y / 2);
            }
        yv12->Unlock(nullptr);
        return yv12;
    }

    // A channel's next picture in a 320 x 240 YV12 surface: the luma turned over.
    static void NextPicture(IDirectDrawSurface* channel)
    {
        const Locked l = Lock(channel);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                l.bits[y * l.pitch + x] = static_cast<BYTE>(255 - l.bits[y * l.pitch + x]);
        channel->Unlock(nullptr);
    }
};

class PlanarOverlay : public PlanarPicture, public ::testing::WithParamInterface<PlanarCase>
{
};

// The picture converted to YUY2 (as the station converts it) and blitted into the overlay, or
// blitted planar: the window shows the same pixels, but where a pixel pair straddles the left edge
// of the drawn area, whose second pixel takes the chroma of the picture instead of the pair
// outside.
TEST_P(PlanarOverlay, ShowsWhatTheYuy2RouteShows)
{
    const PlanarCase& c = GetParam();
    CSurfaceHost window;
    window.setGeometry(c.window);
    window.show();
    QApplication::processEvents();
    IDirectDraw* dd = Device();
    IDirectDrawSurface* primary = PrimaryFor(dd, window.GetSafeHwnd());
    IDirectDrawSurface* back = nullptr;
    IDirectDrawSurface* front = Overlay(dd, &back);
    ASSERT_NE(front, nullptr);
    FillYuy2(front, 0, 128, 128);
    window.DrawStore([](QPainter& p) { p.fillRect(0, 0, 4000, 4000, QColor(8, 0, 8)); });
    ASSERT_EQ(ShowKeyed(front, primary, c.onScreen, 0x080008), DD_OK);

    IDirectDrawSurface* yuy2 = Yuy2Picture(dd, 320, 240);
    IDirectDrawSurface* yv12 = Yv12Picture(dd, 320, 240);

    RECT pictureSrc = c.src;
    RECT overlayDst = c.dst;
    ASSERT_EQ(front->Blt(&overlayDst, yuy2, &pictureSrc, DDBLT_WAIT, nullptr), DD_OK);
    const QImage viaYuy2 = window.ComposeFrame();
    // Painted before anything reads the overlay's picture, which then converts a planar picture
    // straight into the backing store: whole, and in parts from odd columns over the YUY2 one.
    ASSERT_EQ(front->Blt(&overlayDst, yv12, &pictureSrc, DDBLT_WAIT, nullptr), DD_OK);
    window.repaint();
    const QImage painted = Painted(window);
    ASSERT_EQ(front->Blt(&overlayDst, yuy2, &pictureSrc, DDBLT_WAIT, nullptr), DD_OK);
    window.repaint();
    ASSERT_EQ(front->Blt(&overlayDst, yv12, &pictureSrc, DDBLT_WAIT, nullptr), DD_OK);
    const QSize size = c.window.size();
    // Thin parts at odd columns, where pixel pairs straddle the part's edge and take the chroma of
    // the pair the whole picture gives them.
    std::vector<QRect> parts{QRect(size.width() / 3 | 1, size.height() / 5, size.width() / 4, size.height() / 2)};
    for (int i = 0; i < 24; ++i)
        parts.emplace_back(31 + 56 * i, 1 + i, 3, size.height() - 2 - i);
    for (const QRect& part : parts)
        window.repaint(part);
    const QImage paintedInParts = Painted(window);
    const QImage planar = window.ComposeFrame();
    EXPECT_TRUE(painted == planar);
    for (const QRect& part : parts)
        EXPECT_TRUE(paintedInParts.copy(part) == planar.copy(part)) << part.x() << ", " << part.y();

    // The window's columns that show overlay columns of the drawn area.
    const int left = c.onScreen.left - c.window.left();
    const int width = c.onScreen.right - c.onScreen.left;
    auto overlayColumn = [&](int x) { return (x - left) * 768 / width; };
    int shown = 0;
    int differing = 0;
    for (int y = 0; y < planar.height(); ++y)
        for (int x = 0; x < planar.width(); ++x) {
            shown += planar.pixel(x, y) != viaYuy2.pixel(x, y) || x < left ? 0 : 1;
            if (planar.pixel(x, y) == viaYuy2.pixel(x, y))
                continue;
            ++differing;
            const bool straddling = x > left && overlayColumn(x) == c.dst.left && overlayColumn(x - 1) < c.dst.left &&
                                    (x & 1) == 1;
            EXPECT_TRUE(straddling) << "at " << x << ", " << y;
            if (!straddling)
                return;
        }
    EXPECT_GT(shown, 0);
    RecordProperty("differing", differing);
}

INSTANTIATE_TEST_SUITE_P(
    Placements, PlanarOverlay,
    ::testing::Values(PlanarCase{"Enlarged", QRect(0, 0, 1400, 1000), {0, 0, 1398, 958}, {2, 2, 318, 238}, {0, 0, 768, 576}},
                      PlanarCase{"Reduced", QRect(0, 0, 400, 300), {0, 0, 400, 300}, {2, 2, 318, 238}, {384, 288, 768, 576}},
                      PlanarCase{"OddWindowAndCell", QRect(33, 17, 900, 700), {33, 18, 933, 718}, {2, 2, 318, 238},
                                 {424, 288, 724, 576}},
                      PlanarCase{"ZoomedIn", QRect(0, 0, 1000, 700), {0, 0, 1000, 700}, {81, 61, 241, 181},
                                 {256, 192, 512, 384}}),
    [](const auto& info) { return std::string(info.param.name); });

// The grid's way with the overlay: each pane's picture into the back buffer, a flip, and the same
// pictures into the new back buffer, which shares what its partner holds; then new pictures in the
// same surfaces. The window's paint and a composed frame show the same pixels, also where the
// store does not hold the key.
TEST_F(PlanarPicture, FlippedPlanarPicturesShowAsComposed)
{
    CSurfaceHost window;
    const auto [dd, primary, front, back] = ShowWithOverlay(window, QRect(0, 0, 1400, 1000), 0);
    ASSERT_NE(front, nullptr);
    window.DrawStore([](QPainter& p) {
        p.fillRect(0, 0, 1400, 1000, QColor(8, 0, 8));
        p.fillRect(601, 301, 157, 99, QColor(40, 50, 60)); // over both panes
    });
    ASSERT_EQ(ShowKeyed(front, primary, RECT{0, 0, 1398, 958}, 0x080008), DD_OK);
    // A channel's surface each, taking its next picture.
    IDirectDrawSurface* channels[] = {Yv12Picture(dd, 320, 240), Yv12Picture(dd, 320, 240)};
    RECT panes[] = {{0, 0, 383, 576}, {385, 1, 768, 575}};
    RECT crop{2, 2, 318, 238};
    const auto blt = [&] {
        ASSERT_EQ(back->Blt(&panes[0], channels[0], &crop, DDBLT_WAIT, nullptr), DD_OK);
        ASSERT_EQ(back->Blt(&panes[1], channels[1], nullptr, DDBLT_WAIT, nullptr), DD_OK);
    };
    const auto present = [&] {
        blt();
        ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
        blt(); // the new back buffer takes the same pictures, as the grid refreshes its panes
    };
    const auto paintedAsComposed = [&](const char* step) {
        window.repaint();
        const QImage painted = Painted(window);
        EXPECT_TRUE(painted == window.ComposeFrame()) << step;
        return painted;
    };
    present();
    const QImage one = paintedAsComposed("the first pictures");
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    EXPECT_TRUE(paintedAsComposed("flipped to the same pictures") == one);
    // The store changes under the overlay between paints: drawn in a named area, and blitted into.
    IDirectDrawSurface* white = Surface(dd, true, 32, 32);
    FillYuy2(white, 235, 128, 128);
    window.DrawStore([](QPainter& p) { p.fillRect(200, 600, 60, 40, QColor(40, 50, 60)); }, {RECT{200, 600, 260, 640}});
    RECT into{900, 600, 964, 664};
    ASSERT_EQ(primary->Blt(&into, white, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    const QImage boxes = paintedAsComposed("boxes in the store");
    EXPECT_EQ(boxes.pixel(220, 620), qRgb(40, 50, 60));
    EXPECT_EQ(boxes.pixel(930, 630), kOverlayWhite);
    EXPECT_EQ(boxes.pixel(300, 300), one.pixel(300, 300));
    window.DrawStore([](QPainter& p) { p.fillRect(0, 600, 1400, 100, QColor(8, 0, 8)); }, {RECT{0, 600, 1400, 700}});
    EXPECT_TRUE(paintedAsComposed("the boxes gone") == one);
    NextPicture(channels[0]);
    present();
    const QImage two = paintedAsComposed("a new picture on the left");
    EXPECT_NE(one.pixel(300, 300), two.pixel(300, 300));
    EXPECT_EQ(one.pixel(1000, 300), two.pixel(1000, 300));
    EXPECT_EQ(two.pixel(650, 350), qRgb(40, 50, 60)) << "the store where it does not hold the key";
    NextPicture(channels[1]);
    present();
    const QImage three = paintedAsComposed("a new picture on the right");
    EXPECT_NE(two.pixel(1000, 300), three.pixel(1000, 300));
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    EXPECT_TRUE(paintedAsComposed("flipped to the pictures composed before") == three);
    // A picture over part of the left pane in the back buffer: the pane's picture still shows
    // around it.
    NextPicture(channels[0]);
    present();
    const QImage four = paintedAsComposed("new pictures on both sides");
    RECT over{100, 100, 300, 400};
    ASSERT_EQ(back->Blt(&over, channels[1], nullptr, DDBLT_WAIT, nullptr), DD_OK);
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    const QImage five = paintedAsComposed("a picture over part of a pane");
    for (const QPoint at : {QPoint(50, 50), QPoint(600, 100), QPoint(100, 800)})
        EXPECT_EQ(five.pixel(at), four.pixel(at)) << at.x() << ", " << at.y();
    EXPECT_NE(five.pixel(300, 300), four.pixel(300, 300));
    // YUY2 written over part of the right pane, after its picture: it shows over the picture.
    NextPicture(channels[1]);
    present();
    const QImage six = paintedAsComposed("a new picture on the right");
    RECT box{500, 200, 600, 300};
    ASSERT_EQ(back->Blt(&box, white, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    const QImage seven = paintedAsComposed("YUY2 over part of a pane");
    EXPECT_EQ(seven.pixel(1000, 450), kOverlayWhite);
    EXPECT_EQ(seven.pixel(1000, 800), six.pixel(1000, 800));
}

// The grid's way once more, with the whole back buffer written first, as clearing it does: a flip
// finds each new picture from the draws the buffers hold, without converting the held pictures
// to compare them, and repaints the pane that shows it, not the whole buffer again and again.
TEST_F(PlanarPicture, AFlipFindsNewPicturesWithoutConvertingThem)
{
    static std::atomic<int> conversions{0};
    SetDirectDrawColorConverter([](int bitCount, DWORD redMask, DWORD alphaMask, BYTE* dst, int dstPitch,
                                   const BYTE* y, const BYTE* u, const BYTE* v, int yStride, int uvStride, int width,
                                   int height) {
        ++conversions;
        StationConverter(bitCount, redMask, alphaMask, dst, dstPitch, y, u, v, yStride, uvStride, width, height);
    });
    ScreenKeepingHost window;
    const auto [dd, primary, front, back] = ShowWithOverlay(window, QRect(0, 0, 1400, 1000), 0);
    ASSERT_NE(front, nullptr);
    window.DrawStore([](QPainter& p) { p.fillRect(0, 0, 1400, 1000, QColor(8, 0, 8)); });
    ASSERT_EQ(ShowKeyed(front, primary, RECT{0, 0, 1398, 958}, 0x080008), DD_OK);
    for (IDirectDrawSurface* buffer : {front, back}) {
        Lock(buffer);
        buffer->Unlock(nullptr);
    }
    IDirectDrawSurface* channels[] = {Yv12Picture(dd, 320, 240), Yv12Picture(dd, 320, 240)};
    RECT panes[] = {{0, 0, 384, 576}, {384, 0, 768, 576}};
    const auto blt = [&] {
        for (int n = 0; n < 2; ++n)
            ASSERT_EQ(back->Blt(&panes[n], channels[n], nullptr, DDBLT_WAIT, nullptr), DD_OK);
    };
    const QRect leftPane(0, 0, 699, 958), rightPane(699, 0, 699, 958); // in the window
    QImage before;
    for (int pass = 0; pass < 4; ++pass) {
        NextPicture(channels[0]); // a new picture on the left
        blt();
        conversions = 0;
        ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
        const int converted = conversions.load();
        blt();
        window.TakePaints();
        if (pass > 0) {
            EXPECT_EQ(converted, 0) << "pass " << pass;
            EXPECT_TRUE(window.Taken().intersects(leftPane)) << "pass " << pass;
            EXPECT_FALSE(window.Taken().intersects(rightPane.adjusted(2, 0, 0, 0))) << "pass " << pass;
        }
        const QImage shown = window.Screen();
        EXPECT_TRUE(shown == window.ComposeFrame()) << "pass " << pass;
        if (pass > 0) {
            EXPECT_NE(shown.pixel(300, 300), before.pixel(300, 300)) << "pass " << pass;
            EXPECT_EQ(shown.pixel(1000, 300), before.pixel(1000, 300)) << "pass " << pass;
        }
        before = shown;
    }
}

// A window inside another, both at odd places, its overlay at odd places too, on a 5-6-5 screen:
// its paint into the backing store, a grab of part of it and a paint into a 16-bit image all show
// what ComposeFrame gives.
TEST_F(SurfaceHost, PaintsShowTheComposedFrame)
{
    Settings(TDirectDrawSettings{16, 0xF800, true, true});
    QWidget top;
    top.setGeometry(37, 23, 401, 293);
    CSurfaceHost window(&top);
    window.setGeometry(5, 3, 389, 281);
    top.show();
    QApplication::processEvents();
    IDirectDraw* dd = Device();
    IDirectDrawSurface* primary = PrimaryFor(dd, window.GetSafeHwnd());
    IDirectDrawSurface* back = nullptr;
    IDirectDrawSurface* front = Overlay(dd, &back);
    ASSERT_NE(front, nullptr);
    const Locked l = Lock(front);
    for (int y = 0; y < l.height; ++y)
        for (int x = 0; x + 3 < l.rowBytes; x += 4) {
            BYTE* p = l.bits + y * l.pitch + x;
            p[0] = static_cast<BYTE>(16 + (x * 7 + y * 3) % 220);
            p[1] = static_cast<BYTE>(16 + (x * 5 + y) % 224);
            p[2] = static_cast<BYTE>(16 + (x * 11 + y * 13) % 220);
            p[3] = static_cast<BYTE>(16 + (x + y * 9) % 224);
        }
    front->Unlock(nullptr);
    window.DrawStore([](QPainter& p) {
        p.fillRect(0, 0, 389, 281, QColor(8, 0, 8));          // the key
        p.fillRect(60, 40, 101, 77, QColor(13, 3, 12));       // held by the screen as the key
        p.fillRect(200, 50, 63, 151, QColor(16, 0, 8));       // a step of red away from it
        p.fillRect(31, 150, 47, 41, QColor(40, 50, 60));
    });
    ASSERT_EQ(ShowKeyed(front, primary, RECT{55, 33, 55 + 331, 33 + 247}, 0x0801), DD_OK);
    window.repaint();

    const QImage whole = window.ComposeFrame();
    const QImage store = window.GrabStore();
    const QPoint inOverlay(80, 50);
    ASSERT_NE(whole.pixel(inOverlay), store.pixel(inOverlay)) << "the overlay shows where the screen holds the key";
    ASSERT_EQ(whole.pixel(220, 60), store.pixel(220, 60));
    ASSERT_EQ(whole.pixel(3, 3), store.pixel(3, 3)) << "outside the overlay";

    QPaintDevice* device = top.backingStore()->paintDevice();
    ASSERT_TRUE(device->devType() == QInternal::Image || device->devType() == QInternal::Pixmap);
    const QImage backing = device->devType() == QInternal::Image ? *static_cast<QImage*>(device)
                                                                 : static_cast<QPixmap*>(device)->toImage();
    EXPECT_TRUE(backing.copy(5, 3, 389, 281).convertToFormat(QImage::Format_RGB32) == whole);

    const QRect part(17, 9, 211, 173);
    EXPECT_TRUE(window.grab(part).toImage().convertToFormat(QImage::Format_RGB32) == whole.copy(part));

    QImage narrow(window.size(), QImage::Format_RGB16);
    window.render(&narrow);
    EXPECT_TRUE(narrow == whole.convertToFormat(QImage::Format_RGB16));

    // Through a painter with a clip: only the clipped part shows.
    QImage clipped(window.size(), QImage::Format_RGB32);
    clipped.fill(Qt::green);
    {
        QPainter painter(&clipped);
        painter.setClipRect(part);
        window.render(&painter);
    }
    EXPECT_TRUE(clipped.copy(part) == whole.copy(part));
    EXPECT_EQ(clipped.pixel(part.right() + 1, part.bottom() + 1), qRgb(0, 255, 0));
}

// The key as a test on RGB32 pixels picks exactly the pixels the screen holds as the key.
// The key as bits, brought up to date with the areas that changed, composes as the key test on
// the pixels does, for spans that start and end anywhere in a word of bits, with the overlay
// pixels given or already in place.
TEST(KeyMask, ComposesAsTheKeyTestAcrossWordEdges)
{
    constexpr uint32_t kKey = 0x080008;
    QImage store(200, 2, QImage::Format_RGB32);
    // Runs of the key and of other pixels, of lengths 0 to 69.
    for (int y = 0; y < store.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(store.scanLine(y));
        bool keyed = y == 0;
        for (int x = 0, run = 0, length = 0; x < store.width(); ++x, ++run) {
            if (run >= length) {
                keyed = !keyed;
                run = 0;
                length = (x * 7 + y * 13) % 70;
            }
            row[x] = 0xFF000000u | (keyed ? kKey : static_cast<uint32_t>(x * 2654435761u) & 0xFFFFFF);
        }
    }
    std::vector<uint32_t> over(static_cast<size_t>(store.width()));
    for (size_t i = 0; i < over.size(); ++i)
        over[i] = static_cast<uint32_t>(i * 40503u) & 0xFFFFFF;
    const TKeyTest key{kKey, 0xFFFFFFu};
    CKeyMask mask;
    const auto check = [&](const char* step) {
        mask.Update(store, key);
        const std::pair<int, int> spans[] = {{0, 200}, {1, 63}, {63, 2}, {64, 64}, {5, 130}, {130, 70}, {199, 1}};
        for (int y = 0; y < store.height(); ++y) {
            const auto* under = reinterpret_cast<const uint32_t*>(store.constScanLine(y));
            for (const auto& [from, count] : spans) {
                std::vector<uint32_t> expected(over.size()), given(over.size()), inPlace(over.size());
                KeyedCompose(expected.data() + from, under + from, over.data() + from, count, key.key, key.mask);
                MaskedCompose(given.data() + from, under + from, over.data() + from, count, mask.Row(y), from);
                EXPECT_EQ(given, expected) << step << ", row " << y << ", " << from << " + " << count;
                // With the row's summary of words all key.
                given.assign(over.size(), 0);
                MaskedCompose(given.data() + from, under + from, over.data() + from, count, mask.Row(y), from,
                              mask.Full(y));
                for (int i = from; i < from + count; ++i)
                    inPlace[static_cast<size_t>(i)] = over[static_cast<size_t>(i)] | 0xFF000000u;
                MaskedCompose(inPlace.data() + from, under + from, nullptr, count, mask.Row(y), from, mask.Full(y));
                EXPECT_EQ(given, expected) << step << ", row " << y << ", " << from << " + " << count << ", summary";
                EXPECT_EQ(inPlace, expected) << step << ", row " << y << ", " << from << " + " << count;
            }
        }
    };
    check("whole");
    QPainter(&store).fillRect(60, 0, 70, 1, QColor(8, 0, 8));
    QPainter(&store).fillRect(3, 1, 120, 1, Qt::red);
    mask.Changed(QRegion(60, 0, 70, 1) + QRegion(3, 1, 120, 1));
    check("changed in parts");
    // Rows all key, as a pane is, then one pixel not.
    QPainter(&store).fillRect(0, 0, 200, 2, QColor(8, 0, 8));
    mask.Changed(QRegion(0, 0, 200, 2));
    check("all key");
    QPainter(&store).fillRect(130, 1, 1, 1, Qt::red);
    mask.Changed(QRegion(130, 1, 1, 1));
    check("all key but a pixel");
}

TEST(KeyedCompose, ShowsWhereTheScreenHoldsTheKey)
{
    auto quantized = [](EPixelLayout screen, uint32_t rgb) -> DWORD {
        const DWORD r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
        if (screen == EPixelLayout::Rgb565)
            return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
        if (screen == EPixelLayout::Rgb555)
            return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        return rgb & 0xFFFFFF;
    };
    // Each channel's lowest and highest steps of a 16-bit screen, and some between.
    std::vector<uint32_t> levels{61, 130, 199};
    for (uint32_t v = 0; v < 24; ++v)
        levels.push_back(v);
    for (uint32_t v = 244; v < 256; ++v)
        levels.push_back(v);
    std::vector<uint32_t> under;
    for (const uint32_t r : levels)
        for (const uint32_t g : levels)
            for (const uint32_t b : levels)
                under.push_back((r % 3 == 0 ? 0xFF000000u : 0u) | r << 16 | g << 8 | b);
    if (under.size() % 2 == 0)
        under.push_back(0xFF000000u); // an odd count: the last pixels go one at a time
    std::vector<uint32_t> over(under.size());
    for (size_t i = 0; i < over.size(); ++i)
        over[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    const struct
    {
        EPixelLayout screen;
        DWORD key;
    } cases[] = {{EPixelLayout::Rgb565, 0x0801},   {EPixelLayout::Rgb565, 0xFFFF},  {EPixelLayout::Rgb565, 0x10801},
                 {EPixelLayout::Rgb555, 0x0401},   {EPixelLayout::Rgb555, 0x7FFF},  {EPixelLayout::Rgb555, 0x8401},
                 {EPixelLayout::Rgb32, 0x080008},  {EPixelLayout::Rgb32, 0xFFFFFF}, {EPixelLayout::Rgb32, 0x1080008},
                 {EPixelLayout::Rgb24, 0x0F1011}};
    for (const auto& c : cases) {
        const TKeyTest test = ScreenKeyTest(c.screen, c.key);
        std::vector<uint32_t> out(under.size());
        const int count = static_cast<int>(under.size());
        KeyedCompose(out.data(), under.data(), over.data(), count, test.key, test.mask);
        int shown = 0;
        for (int i = 0; i < count; ++i) {
            const bool keyed = quantized(c.screen, under[i]) == c.key;
            shown += keyed ? 1 : 0;
            ASSERT_EQ(out[i], keyed ? (over[i] | 0xFF000000u) : under[i])
                << "screen " << static_cast<int>(c.screen) << " key " << c.key << " pixel " << under[i];
        }
        EXPECT_EQ(shown > 0, c.key <= (c.screen == EPixelLayout::Rgb565   ? 0xFFFFu
                                       : c.screen == EPixelLayout::Rgb555 ? 0x7FFFu
                                                                          : 0xFFFFFFu))
            << "key " << c.key;
    }
}

struct PaneCase
{
    const char* name;
    QRect window; // the pane's window, on the screen
    RECT dst;     // on the screen
    RECT src;     // of the 320 x 240 picture
};

class PlanarPane : public PlanarPicture, public ::testing::WithParamInterface<PaneCase>
{
};

// A picture blitted into a window as YUY2 or planar shows the same pixels, to the bit: pixel pairs
// start at even screen columns wherever the window and the drawn area lie.
TEST_P(PlanarPane, ShowsWhatTheYuy2RouteShows)
{
    const PaneCase& c = GetParam();
    CSurfaceHost window;
    window.setGeometry(c.window);
    window.show();
    QApplication::processEvents();
    IDirectDraw* dd = Device();
    IDirectDrawSurface* primary = PrimaryFor(dd, window.GetSafeHwnd());
    IDirectDrawSurface* yuy2 = Yuy2Picture(dd, 320, 240);
    IDirectDrawSurface* yv12 = Yv12Picture(dd, 320, 240);
    // The paint first, which writes a planar picture straight into the backing store, then the
    // store, into which it is written when read.
    const auto blitted = [&](IDirectDrawSurface* picture) {
        window.DrawStore([](QPainter& p) { p.fillRect(0, 0, 4000, 4000, QColor(8, 0, 8)); });
        RECT dst = c.dst;
        RECT src = c.src;
        EXPECT_EQ(primary->Blt(&dst, picture, &src, DDBLT_WAIT, nullptr), DD_OK);
        window.repaint();
        const QImage painted = Painted(window);
        EXPECT_TRUE(window.ComposeFrame() == painted);
        return painted;
    };
    const QImage viaYuy2 = blitted(yuy2);
    const QImage planar = blitted(yv12);
    ASSERT_EQ(planar.size(), viaYuy2.size());
    int shown = 0;
    for (int y = 0; y < planar.height(); ++y)
        for (int x = 0; x < planar.width(); ++x) {
            shown += planar.pixel(x, y) != qRgb(8, 0, 8) ? 1 : 0;
            if (planar.pixel(x, y) != viaYuy2.pixel(x, y)) {
                ADD_FAILURE() << "at " << x << ", " << y;
                return;
            }
        }
    EXPECT_GT(shown, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, PlanarPane,
    ::testing::Values(PaneCase{"Enlarged", QRect(0, 0, 1440, 1080), {2, 1, 1438, 1079}, {0, 0, 320, 240}},
                      PaneCase{"Reduced", QRect(0, 0, 1440, 1080), {241, 181, 454, 341}, {0, 0, 320, 240}},
                      // Two columns short of twice the picture, from an odd column: pairs straddle
                      // two picture pairs and take the first one's chroma.
                      PaneCase{"NearlyDoubled", QRect(0, 0, 800, 600), {3, 2, 641, 480}, {0, 0, 320, 240}},
                      PaneCase{"OddWindowAndCell", QRect(33, 17, 900, 700), {51, 30, 552, 405}, {0, 0, 320, 240}},
                      PaneCase{"ClippedAtAnOddColumn", QRect(101, 51, 400, 300), {0, 0, 640, 480}, {0, 0, 320, 240}},
                      PaneCase{"ZoomedCrop", QRect(0, 0, 1000, 700), {0, 0, 1000, 700}, {81, 61, 241, 181}}),
    [](const auto& info) { return std::string(info.param.name); });

// A planar picture is written into the store only when something draws over it or reads the
// store, yet every window shows what it would had each draw gone into the store at once: later
// Blts, planar or not, frames drawn over it in parts, and a paint of the whole store.
TEST_F(PlanarPicture, DrawsOverAPictureNotYetInTheStoreShowInTheirOrder)
{
    IDirectDraw* dd = Device();
    IDirectDrawSurface* yuy2 = Yuy2Picture(dd, 320, 240);
    IDirectDrawSurface* yv12 = Yv12Picture(dd, 320, 240);
    const std::vector<RECT> edges{{48, 38, 252, 42}, {48, 198, 252, 202}, {48, 38, 52, 202}, {248, 38, 252, 202}};
    const auto draw = [&](CSurfaceHost& window, bool readEachStep) {
        IDirectDrawSurface* primary = PrimaryFor(dd, window.GetSafeHwnd());
        RECT client{};
        window.GetClientScreenRect(&client);
        const auto blt = [&](IDirectDrawSurface* picture, RECT dst) {
            dst = RECT{dst.left + client.left, dst.top + client.top, dst.right + client.left, dst.bottom + client.top};
            EXPECT_EQ(primary->Blt(&dst, picture, nullptr, DDBLT_WAIT, nullptr), DD_OK);
        };
        const std::vector<std::function<void()>> steps{
            [&] { window.DrawStore([](QPainter& p) { p.fillRect(0, 0, 400, 300, QColor(8, 0, 8)); }); },
            [&] { blt(yv12, RECT{0, 0, 400, 300}); },
            [&] {
                window.DrawStore([](QPainter& p) { p.setPen(Qt::red); p.drawRect(50, 40, 200, 160); }, edges);
            },
            [&] { blt(yv12, RECT{101, 81, 261, 201}); },
            [&] { blt(yuy2, RECT{200, 150, 360, 270}); },
            [&] { window.DrawStore([](QPainter& p) { p.fillRect(300, 20, 40, 40, Qt::blue); }); },
            [&] { blt(yv12, RECT{-31, 250, 89, 340}); },
        };
        for (const auto& step : steps) {
            step();
            if (readEachStep)
                window.GrabStore();
        }
    };
    CSurfaceHost atOnce;
    atOnce.setGeometry(100, 80, 400, 300);
    atOnce.show();
    QApplication::processEvents();
    draw(atOnce, true);
    const QImage expected = atOnce.GrabStore();

    CSurfaceHost held;
    held.setGeometry(100, 80, 400, 300);
    held.show();
    QApplication::processEvents();
    draw(held, false);
    held.repaint();
    EXPECT_TRUE(Painted(held) == expected);
    EXPECT_TRUE(held.ComposeFrame() == expected);
    EXPECT_EQ(expected.pixel(150, 40), qRgb(255, 0, 0)) << "the frame over the first picture";
    EXPECT_NE(expected.pixel(150, 200), qRgb(255, 0, 0)) << "the second picture over the frame";
}

// A window's paint runs on the GUI thread some time after it was asked for (a layout change moves
// and shows panes, then their pictures are drawn at once): it lies under whatever was drawn into
// the window after it was asked for, planar pictures held for the paint included, and over what
// was drawn before. Asked again after a draw, it covers the draw.
TEST_F(PlanarPicture, APaintLiesUnderWhatWasDrawnAfterItWasAskedFor)
{
    IDirectDraw* dd = Device();
    IDirectDrawSurface* yv12 = Yv12Picture(dd, 320, 240);
    IDirectDrawSurface* green = Solid(dd, 0, 255, 0);
    PaintedChild child;
    ASSERT_TRUE(child.CreateIn(&host));
    child.MoveWindow(20, 20, 200, 150);
    child.ShowWindow(SW_SHOW);
    host.repaint();
    IDirectDrawSurface* primary = PrimaryFor(dd, child.GetSafeHwnd());
    RECT client{};
    host.GetClientScreenRect(&client);
    const RECT picture{client.left + 40, client.top + 30, client.left + 200, client.top + 150};
    const auto planar = [&] { EXPECT_EQ(primary->Blt(const_cast<RECT*>(&picture), yv12, nullptr, DDBLT_WAIT, nullptr), DD_OK); };
    const auto packed = [&] { EXPECT_EQ(primary->Blt(const_cast<RECT*>(&picture), green, nullptr, DDBLT_WAIT, nullptr), DD_OK); };
    const auto drawn = [&] {
        host.DrawStore([](QPainter& p) { p.fillRect(40, 30, 160, 120, Qt::green); }, {RECT{40, 30, 200, 150}});
    };
    struct Asker
    {
        const char* name;
        std::function<void()> ask;
        QRgb painted; // what the paint leaves in the child
    };
    const Asker askers[] = {
        {"child moved", [&] { child.MoveWindow(20, 20, 200, 150); }, qRgb(255, 0, 0)},
        {"child shown", [&] { child.ShowWindow(SW_HIDE); child.ShowWindow(SW_SHOW); }, qRgb(255, 0, 0)},
        {"child invalidated", [&] { child.Invalidate(); }, qRgb(255, 0, 0)},
        {"host invalidated", [&] { host.Invalidate(); }, qRgb(0, 0, 0)},
    };
    const std::pair<const char*, std::function<void()>> draws[] = {{"planar", planar}, {"packed", packed}, {"store", drawn}};
    for (const Asker& asker : askers)
        for (const auto& [drawName, draw] : draws) {
            SCOPED_TRACE(std::string(asker.name) + ", " + drawName);
            child.colour = Qt::blue;
            child.Invalidate();
            host.repaint();
            child.colour = Qt::red;
            asker.ask();
            draw();
            host.repaint();
            const QImage shown = Painted(host);
            EXPECT_TRUE(shown == host.GrabStore());
            EXPECT_NE(shown.pixel(120, 90), asker.painted) << "the paint covered the draw made after it was asked";
            EXPECT_NE(shown.pixel(120, 90), qRgb(0, 0, 255)) << "the draw did not show";
            EXPECT_EQ(shown.pixel(30, 25), asker.painted) << "the paint did not run beside the draw";
            draw();
            asker.ask();
            host.repaint();
            EXPECT_EQ(Painted(host).pixel(120, 90), asker.painted) << "a paint asked for after the draw covers it";
        }
}

// 16- and 15-bit screens carry their conversion's error from pixel to pixel: the planar route
// leaves them to YUY2.
TEST_F(PlanarPicture, OnlyA32BitScreenTakesAPlanarPicture)
{
    TDirectDrawSettings settings;
    settings.screenDepth = 16;
    settings.redMask = 0xF800;
    Settings(settings);
    IDirectDraw* dd = Device();
    IDirectDrawSurface* primary = PrimaryFor(dd, host.GetSafeHwnd());
    IDirectDrawSurface* yv12 = Yv12Picture(dd, 32, 16);
    RECT dst{100, 80, 164, 112};
    EXPECT_EQ(primary->Blt(&dst, yv12, nullptr, DDBLT_WAIT, nullptr), DDERR_UNSUPPORTED);
}

// Render threads draw into the store while the GUI thread paints it, and hand it planar pictures
// that the paints convert.
TEST(SurfaceHostConcurrency, DrawingWhilePainting)
{
    SetDirectDrawColorConverter(StationConverter);
    CSurfaceHost host;
    host.setGeometry(0, 0, 200, 150);
    host.show();
    QApplication::processEvents();
    CVirtualWindow child;
    child.CreateIn(&host);
    child.MoveWindow(0, 0, 100, 150);
    child.ShowWindow(SW_SHOW);

    std::atomic<bool> done{false};
    std::atomic<int> planarShown{0};
    std::thread render([&] {
        IDirectDraw* dd = nullptr;
        DirectDrawCreate(nullptr, &dd, nullptr);
        DDSURFACEDESC desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DDSD_CAPS;
        desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        IDirectDrawSurface* primary = nullptr;
        dd->CreateSurface(&desc, &primary, nullptr);
        IDirectDrawClipper* clipper = nullptr;
        dd->CreateClipper(0, &clipper, nullptr);
        clipper->SetHWnd(0, child.GetSafeHwnd());
        primary->SetClipper(clipper);
        desc = DDSURFACEDESC{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        desc.dwWidth = 64;
        desc.dwHeight = 48;
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
        desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        desc.ddpfPixelFormat.dwFourCC = FOURCC_YUY2;
        IDirectDrawSurface* source = nullptr;
        dd->CreateSurface(&desc, &source, nullptr);
        desc.ddpfPixelFormat.dwFourCC = FOURCC_YV12;
        IDirectDrawSurface* planar = nullptr;
        dd->CreateSurface(&desc, &planar, nullptr);
        for (int i = 0; i < 300; ++i) {
            DDSURFACEDESC locked{};
            locked.dwSize = sizeof(locked);
            if (source->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr) == DD_OK) {
                std::fill_n(static_cast<BYTE*>(locked.lpSurface), locked.lPitch * 48, static_cast<BYTE>(i));
                source->Unlock(nullptr);
            }
            if (planar->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr) == DD_OK) {
                std::fill_n(static_cast<BYTE*>(locked.lpSurface), locked.lPitch * 48 * 3 / 2, static_cast<BYTE>(i));
                planar->Unlock(nullptr);
            }
            RECT dst{0, 0, 100, 150};
            const bool isPlanar = i % 3 != 0;
            if (primary->Blt(&dst, isPlanar ? planar : source, nullptr, DDBLT_WAIT, nullptr) == DD_OK && isPlanar)
                ++planarShown;
            host.DrawStore([i](QPainter& p) { p.fillRect(100, 0, 100, 150, QColor(i % 256, 0, 0)); });
            child.MoveWindow(0, 0, 100, 150 - i % 2);
        }
        source->Release();
        planar->Release();
        clipper->Release();
        primary->Release();
        dd->Release();
        done = true;
    });
    while (!done) {
        host.repaint();
        QApplication::processEvents();
    }
    render.join();
    EXPECT_EQ(planarShown.load(), 200);
    EXPECT_EQ(host.GrabStore().pixel(150, 10), qRgb(299 % 256, 0, 0));
}

} // namespace
