// The grid driven by the real render thread, channels delivering synthetic pictures: what a user
// sees in the window, pane and overlay mode.
#include "view/VideoGridDlg.h"

#include "channel/ChannelGlobals.h"
#include "channel/ChannelTestAccess.h"
#include "core/AppState.h"
#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "core/SurfaceFormats.h"
#include "core/TickState.h"
#include "mainwnd/MainWindowGlobals.h"
#include "mainwnd/RenderThread.h"
#include "platform/KernelObject.h"
#include "platform/Threads.h"
#include "platform/ui/DirectDraw.h"
#include "platform/ui/SurfacePixels.h"
#include "view/VideoPaneDlg.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QRegion>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

class RenderThreadOwner : public IVideoGridOwner
{
public:
    DWORD GetRenderThreadId() const override { return g_RenderThreadId.load(); }
    int GetLayoutGroup() const override { return 0; }
    BYTE GetSelectedChannel() const override { return g_SelectedChannel.load(); }
    void SetSelectedChannel(BYTE channel) override { g_SelectedChannel = channel; }
    bool IsVideoOnlyView() const override { return false; }
};

// Channel i: a luma ramp left to right over its own flat chroma, and a dark band across the
// upper third, so scaling and placement both show.
void PutPictureInSlot(CChannel& channel, int slotIndex, int index, int width, int height)
{
    const int bytes = width * height * 3 / 2;
    CChannelTestAccess::ResizeSlot(channel, slotIndex, width, height, bytes, width);
    TFRAME_SLOT& slot = CChannelTestAccess::Slot(channel, slotIndex);
    BYTE* y = slot.buffer;
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            y[row * width + x] = (row > height / 4 && row < height / 3) ? 30 : static_cast<BYTE>(60 + x * 150 / width);
    BYTE* u = y + width * height;
    BYTE* v = u + width * height / 4;
    // Chroma around the colour circle, a tenth of a turn per channel.
    const double angle = index * 0.6283185307179586;
    std::memset(u, static_cast<int>(128 + 90 * std::cos(angle)), static_cast<size_t>(width * height / 4));
    std::memset(v, static_cast<int>(128 + 90 * std::sin(angle)), static_cast<size_t>(width * height / 4));
    slot.state.store(FRAME_SLOT_READY, std::memory_order_release);
}

// Every free slot, as a decoder fills them: whichever the render thread takes next holds the
// picture, and a slot it may be reading is left alone.
void PutPicture(CChannel& channel, int index, int width, int height)
{
    for (int slot = 0; slot < kFrameSlotCount; ++slot)
        if (CChannelTestAccess::Slot(channel, slot).state.load(std::memory_order_acquire) == FRAME_SLOT_FREE)
            PutPictureInSlot(channel, slot, index, width, height);
}

class GridRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Running.store(1);
        g_RenderMsgServed.store(0);
        g_RenderMsgPosted.store(0);
        std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
        g_ChannelCount = kChannels;
        for (int i = 0; i < kChannels; ++i) {
            auto* channel = new CChannel(i);
            CChannelTestAccess::SetSourceType(*channel, SOURCE_HTTP_JPEG);
            g_Channels[i].store(channel);
        }
    }
    void TearDown() override
    {
        StopRenderThread();
        g_VideoGrid.store(nullptr);
        grid.reset();
        for (auto& slot : g_Channels)
            delete slot.exchange(nullptr);
        g_ChannelCount = 0;
        std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
    }

    void Start(BOOL overlay, int width = 1024, int height = 600, std::unique_ptr<CVideoGridDlg> made = nullptr)
    {
        grid = made ? std::move(made) : std::make_unique<CVideoGridDlg>(&owner, overlay, TRUE, 9);
        grid->setGeometry(0, 0, width, height);
        grid->show();
        QApplication::processEvents();
        ASSERT_TRUE(grid->Init(kChannels, 320, 240));
        ASSERT_EQ(grid->IsOverlayFormat(), overlay);
        g_VideoGrid.store(grid.get());
        DWORD id = 0;
        thread = CreateThread(nullptr, 0, RenderThreadProc, nullptr, 0, &id);
        ASSERT_NE(thread, nullptr);
        g_RenderThreadId.store(id);
        PostThreadMessage(id, UM_RELAYOUT, 0, 0);
    }

    // Render passes with a new picture in every channel, until the window's own paints after the
    // arrangement have run and a pass has drawn over them (as the next tick does).
    void Pass(WPARAM layout = 0)
    {
        const DWORD id = g_RenderThreadId.load();
        if (layout != 0)
            PostThreadMessage(id, UM_SET_LAYOUT, layout, 0);
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < kChannels; ++i)
                PutPicture(*g_Channels[i].load(), i, 320, 240);
            // Served is counted when a request is taken, so the second one proves the first done.
            for (int request = 0; request < 2; ++request) {
                const DWORD served = g_RenderMsgServed.load();
                PostThreadMessage(id, UM_RENDER_FRAME, 0, 0);
                for (int wait = 0; wait < 3000 && g_RenderMsgServed.load() == served; ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (round == 0)
                grid->grab(); // the window's own paints after the arrangement
        }
    }

    void StopRenderThread()
    {
        if (thread == nullptr)
            return;
        PostThreadMessage(g_RenderThreadId.load(), UM_QUIT_THREAD, 0, 0);
        EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
        CloseHandle(thread);
        thread = nullptr;
        g_RenderThreadId.store(0);
    }

    // What the window shows; kept as a picture when HW_GRID_SHOTS names a folder.
    QImage Shot(const char* name)
    {
        const QImage frame = grid->ComposeFrame();
        if (const char* folder = std::getenv("HW_GRID_SHOTS"))
            grid->grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
        return frame;
    }

    static constexpr int kChannels = 10;
    RenderThreadOwner owner;
    std::unique_ptr<CVideoGridDlg> grid;
    HANDLE thread = nullptr;
};

QRgb Centre(const QImage& frame, const RECT& r)
{
    return frame.pixel((r.left + r.right) / 2, r.top + (r.bottom - r.top) * 2 / 3);
}

RECT CellOf3x3(int k)
{
    return RECT{(k % 3) * 341 + 1, (k / 3) * 200 + 1, (k % 3) * 341 + 340, (k / 3) * 200 + 199};
}

bool Near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 6 && std::abs(qGreen(a) - qGreen(b)) <= 6 && std::abs(qBlue(a) - qBlue(b)) <= 6;
}

TEST_F(GridRender, PaneAndOverlayModeShowEveryChannelInItsCell)
{
    QRgb paneColours[9]{};
    for (BOOL overlay : {FALSE, TRUE}) {
        Start(overlay);
        Pass(GRID_LAYOUT_3X3);
        const QImage frame = Shot(overlay ? "grid-3x3-overlay" : "grid-3x3-pane");
        for (int k = 0; k < 9; ++k) {
            const QRgb colour = Centre(frame, CellOf3x3(k));
            EXPECT_NE(colour & 0xFFFFFF, 0x080008u) << "cell " << k << " shows its picture";
            EXPECT_NE(colour & 0xFFFFFF, 0u) << "cell " << k;
            for (int other = 0; other < k; ++other)
                EXPECT_FALSE(Near(colour, Centre(frame, CellOf3x3(other)))) << k << " and " << other;
            if (!overlay)
                paneColours[k] = colour;
            else
                EXPECT_TRUE(Near(colour, paneColours[k])) << "cell " << k << " as in pane mode";
        }
        StopRenderThread();
        g_VideoGrid.store(nullptr);
        grid.reset();
    }
}

TEST_F(GridRender, PagingAndPictureInPictureThroughTheRenderThread)
{
    Start(FALSE);
    Pass(GRID_LAYOUT_3X3);
    const QRgb first = Centre(grid->ComposeFrame(), CellOf3x3(0));
    Pass(GRID_CMD_NEXT_PAGE);
    QImage frame = Shot("grid-3x3-page2");
    EXPECT_TRUE(grid->IsPaneVisible(9));
    EXPECT_FALSE(Near(Centre(frame, CellOf3x3(0)), first)) << "channel 9 in the first cell";
    EXPECT_EQ(Centre(frame, CellOf3x3(4)) & 0xFFFFFF, 0x080008u) << "the rest of the last page is empty";

    g_SystemConfig.nPipPostion = PIP_CORNER_BOTTOM_RIGHT;
    Pass(GRID_LAYOUT_PIP);
    frame = Shot("grid-pip");
    // Main picture (channel 0) over the window, channel 1 inset in the lower right.
    const QRgb inset = frame.pixel(820, 500);
    const QRgb main = frame.pixel(300, 500);
    EXPECT_FALSE(Near(inset, main));
    Pass(GRID_LAYOUT_2X2);
    Shot("grid-2x2");
    Pass(GRID_LAYOUT_4X4);
    Shot("grid-4x4");
    EXPECT_TRUE(grid->IsPaneVisible(9));
    EXPECT_FALSE(grid->IsPaneVisible(10));
}

// A grid that keeps what its window shows: only the areas it repaints are taken afresh.
class ScreenKeepingGrid : public CVideoGridDlg
{
public:
    using CVideoGridDlg::CVideoGridDlg;

    // The areas painted since the last call, drawn over the kept screen.
    void TakePaints()
    {
        QApplication::processEvents();
        QApplication::processEvents();
        const QRegion painted = std::exchange(m_painted, QRegion());
        if (m_screen.size() != size())
            m_screen = QImage(size(), QImage::Format_RGB32);
        m_rendering = true;
        for (const QRect& area : painted)
            render(&m_screen, area.topLeft(), QRegion(area));
        m_rendering = false;
    }
    const QImage& Screen() const { return m_screen; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (!m_rendering)
            m_painted += event->region();
        CVideoGridDlg::paintEvent(event);
    }

private:
    QRegion m_painted;
    QImage m_screen;
    bool m_rendering = false;
};

// Passes in which some panes have a new picture and others none: after each, what the window's
// partial repaints left on the screen is what a repaint of the whole window shows, to the bit, and
// every cell shows its channel's last picture, in overlay mode as in pane mode.
TEST_F(GridRender, PartialRepaintsShowWhatTheWholeWindowWould)
{
    struct TStep
    {
        std::vector<int> channels; // with a new picture this pass
        int picture;               // which picture they get
    };
    const TStep steps[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7, 8}, 0}, {{}, 0}, {{4}, 3}, {{}, 0}, {{}, 0},
        {{0, 8}, 5}, {{8}, 6}, {{}, 0}, {{1, 2, 3}, 7}, {{}, 0}, {{}, 0},
    };
    std::vector<std::array<QRgb, 9>> paneColours;
    for (BOOL overlay : {FALSE, TRUE}) {
        auto made = std::make_unique<ScreenKeepingGrid>(&owner, overlay, TRUE, 9);
        ScreenKeepingGrid* keeping = made.get();
        Start(overlay, 1024, 600, std::move(made));
        Pass(GRID_LAYOUT_3X3);
        const DWORD id = g_RenderThreadId.load();
        // Pass() returns when its last pass is taken: one more request taken proves it done, before
        // the slots are written again.
        const DWORD taken = g_RenderMsgServed.load();
        PostThreadMessage(id, UM_SHOW_FPS, 0, 0);
        for (int wait = 0; wait < 3000 && g_RenderMsgServed.load() == taken; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        keeping->TakePaints();
        keeping->update();
        keeping->TakePaints(); // the whole window once
        for (size_t n = 0; n < std::size(steps); ++n) {
            for (int channel : steps[n].channels) {
                CChannel& c = *g_Channels[channel].load();
                PutPictureInSlot(c, CChannelTestAccess::RenderSlot(c), steps[n].picture + channel, 320, 240);
            }
            const DWORD served = g_RenderMsgServed.load();
            PostThreadMessage(id, UM_RENDER_FRAME, 0, 0);
            PostThreadMessage(id, UM_RENDER_FRAME, 0, 0); // a pass with nothing new after it
            for (int wait = 0; wait < 3000 && g_RenderMsgServed.load() - served < 2; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // A request is served when it is taken: each next one proves the one before done. The
            // frame rates (overlay mode) come last, drawn twice alike.
            for (int request = 0; request < 2; ++request) {
                const DWORD done = g_RenderMsgServed.load();
                PostThreadMessage(id, UM_SHOW_FPS, 0, 0);
                for (int wait = 0; wait < 3000 && g_RenderMsgServed.load() == done; ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            keeping->TakePaints();
            const QImage whole = keeping->ComposeFrame();
            ASSERT_EQ(keeping->Screen().size(), whole.size());
            EXPECT_TRUE(keeping->Screen() == whole) << (overlay ? "overlay" : "pane") << " mode, step " << n;
            std::array<QRgb, 9> colours{};
            for (int k = 0; k < 9; ++k)
                colours[size_t(k)] = Centre(keeping->Screen(), CellOf3x3(k));
            if (!overlay)
                paneColours.push_back(colours);
            else
                for (int k = 0; k < 9; ++k)
                    EXPECT_TRUE(Near(colours[size_t(k)], paneColours[n][size_t(k)])) << "step " << n << ", cell " << k;
        }
        StopRenderThread();
        g_VideoGrid.store(nullptr);
        grid.reset();
    }
}

// A picture of one flat colour per channel, so that any pixel tells whose picture it is.
void PutFlatPicture(CChannel& channel, int index)
{
    const int width = 320, height = 240;
    const int slotIndex = CChannelTestAccess::RenderSlot(channel);
    CChannelTestAccess::ResizeSlot(channel, slotIndex, width, height, width * height * 3 / 2, width);
    TFRAME_SLOT& slot = CChannelTestAccess::Slot(channel, slotIndex);
    const double angle = index * 0.6283185307179586;
    std::memset(slot.buffer, 100 + 10 * index, static_cast<size_t>(width * height));
    std::memset(slot.buffer + width * height, static_cast<int>(128 + 90 * std::cos(angle)),
                static_cast<size_t>(width * height / 4));
    std::memset(slot.buffer + width * height * 5 / 4, static_cast<int>(128 + 90 * std::sin(angle)),
                static_cast<size_t>(width * height / 4));
    slot.state.store(FRAME_SLOT_READY, std::memory_order_release);
}

// Every layout in turn, each change followed by one pass in which only some channels have a new
// picture (slow cameras) and then by the window's next paint. What that paint leaves on the
// screen is what the whole window holds; each channel's picture shows only in its own pane, so a
// pane shows its channel or is cleared, and nothing of the layout before survives. A channel that
// had a new picture after the change shows it.
TEST_F(GridRender, EachLayoutChangeShowsOnlyTheNewLayoutInTheNextPaint)
{
    const WPARAM layouts[] = {GRID_LAYOUT_4X4,      GRID_LAYOUT_SINGLE, GRID_LAYOUT_3X3,  GRID_LAYOUT_1_PLUS_5,
                              GRID_LAYOUT_2X2,      GRID_LAYOUT_PIP,    GRID_LAYOUT_5X5,  GRID_LAYOUT_1_PLUS_2,
                              GRID_LAYOUT_6X6,      GRID_LAYOUT_3X2,    GRID_LAYOUT_4X3,  GRID_LAYOUT_1_PLUS_8,
                              GRID_LAYOUT_5X4,      GRID_LAYOUT_6X5,    GRID_LAYOUT_1_PLUS_14, GRID_LAYOUT_SINGLE};
    for (BOOL overlay : {FALSE, TRUE}) {
        SCOPED_TRACE(overlay ? "overlay mode" : "pane mode");
        auto made = std::make_unique<ScreenKeepingGrid>(&owner, overlay, TRUE, 9);
        ScreenKeepingGrid* keeping = made.get();
        Start(overlay, 1024, 600, std::move(made));
        const DWORD id = g_RenderThreadId.load();
        // Requests are served when taken: one more taken proves the ones before it done.
        auto settle = [&] {
            for (int request = 0; request < 2; ++request) {
                const DWORD done = g_RenderMsgServed.load();
                PostThreadMessage(id, UM_SHOW_FPS, 0, 0);
                for (int wait = 0; wait < 3000 && g_RenderMsgServed.load() == done; ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };
        auto pass = [&](bool everyChannel) {
            for (int i = 0; i < kChannels; ++i)
                if (everyChannel || i % 3 == 0)
                    PutFlatPicture(*g_Channels[i].load(), i);
            PostThreadMessage(id, UM_RENDER_FRAME, 0, 0);
            settle();
        };
        // The colour each channel's picture shows in, learnt where all ten are on one page.
        PostThreadMessage(id, UM_SET_LAYOUT, GRID_LAYOUT_4X4, 0);
        for (int round = 0; round < 3; ++round) {
            pass(true);
            keeping->TakePaints();
        }
        keeping->update();
        keeping->TakePaints();
        std::array<QRgb, kChannels> colours{};
        for (int i = 0; i < kChannels; ++i) {
            RECT r{};
            grid->GetPane(i)->GetHostRect(&r);
            colours[size_t(i)] = Centre(keeping->Screen(), r) & 0xFFFFFF;
            ASSERT_NE(colours[size_t(i)], 0u) << i;
            ASSERT_NE(colours[size_t(i)], 0x080008u) << i;
            for (int other = 0; other < i; ++other)
                ASSERT_NE(colours[size_t(i)], colours[size_t(other)]) << i << " and " << other;
        }
        auto whose = [&](QRgb pixel) {
            for (int i = 0; i < kChannels; ++i)
                if ((pixel & 0xFFFFFF) == colours[size_t(i)])
                    return i;
            return -1;
        };

        for (WPARAM layout : layouts) {
            SCOPED_TRACE(layout);
            PostThreadMessage(id, UM_SET_LAYOUT, layout, 0);
            pass(false);
            keeping->TakePaints();
            const QImage& screen = keeping->Screen();
            const QImage whole = keeping->ComposeFrame();
            EXPECT_TRUE(screen == whole) << "the paint left another picture on the screen than the window holds";
            // Where each channel may show: in its pane, or in overlay mode in its cell of the 768x576
            // overlay as scaled onto the window (the frame correction of the dense layouts and the
            // even columns of YUY2 move it a few pixels either way); the picture-in-picture
            // inset also anywhere in the main picture, into which it is drawn.
            std::array<QRect, kChannels> reach{};
            for (int pane = 0; pane < kChannels; ++pane) {
                if (!grid->IsPaneVisible(pane))
                    continue;
                RECT r{};
                grid->GetPane(pane)->GetHostRect(&r);
                reach[size_t(pane)] = QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
                if (overlay && grid->GetOverlayPaneRect(pane, &r))
                    reach[size_t(pane)] |= QRect(r.left * screen.width() / 768, r.top * screen.height() / 576,
                                                 (r.right - r.left) * screen.width() / 768,
                                                 (r.bottom - r.top) * screen.height() / 576);
                const int slack = overlay ? 6 : 2;
                reach[size_t(pane)].adjust(-slack, -slack, slack, slack);
            }
            if (layout == GRID_LAYOUT_PIP)
                reach[1] |= reach[0];
            int foreign = 0;
            QPoint first(-1, -1);
            for (int y = 0; y < screen.height(); ++y)
                for (int x = 0; x < screen.width(); ++x) {
                    const int shown = whose(screen.pixel(x, y));
                    if (shown >= 0 && !reach[size_t(shown)].contains(x, y) && foreign++ == 0)
                        first = QPoint(x, y);
                }
            EXPECT_EQ(foreign, 0) << "pixels of another channel's picture, the first at " << first.x() << ","
                                  << first.y();
            for (int pane = 0; pane < kChannels; pane += 3) {
                if (!grid->IsPaneVisible(pane) || (layout == GRID_LAYOUT_PIP && pane == 1))
                    continue;
                RECT r{};
                grid->GetPane(pane)->GetHostRect(&r);
                EXPECT_EQ(whose(Centre(screen, r)), pane) << "channel " << pane << " had a new picture after the change";
            }
            pass(true);
            keeping->TakePaints();
        }
        StopRenderThread();
        g_VideoGrid.store(nullptr);
        grid.reset();
    }
}

std::atomic<int> g_conversions{0};
std::atomic<DirectDrawColorConverter> g_countedConverter{nullptr};

void CountingConverter(int bitCount, DWORD redMask, DWORD alphaMask, BYTE* dst, int dstPitch, const BYTE* y,
                       const BYTE* u, const BYTE* v, int yStride, int uvStride, int width, int height)
{
    g_conversions.fetch_add(1);
    g_countedConverter.load()(bitCount, redMask, alphaMask, dst, dstPitch, y, u, v, yStride, uvStride, width, height);
}

// In overlay mode a pass without a new picture for a pane converts nothing for it: the overlay
// buffer that still owes the picture copies it from the buffer drawn a pass before. So two new
// pictures in a row cost twice what one does.
TEST_F(GridRender, OverlayPassesWithoutANewPictureConvertNothing)
{
    Start(TRUE);
    Pass(GRID_LAYOUT_3X3);
    const DWORD id = g_RenderThreadId.load();
    // Requests are served when taken: the last of them proves the ones before it done.
    auto passes = [&](int count) {
        const DWORD served = g_RenderMsgServed.load();
        for (int n = 0; n <= count; ++n)
            PostThreadMessage(id, UM_RENDER_FRAME, 0, 0);
        for (int wait = 0; wait < 3000 && g_RenderMsgServed.load() - served <= DWORD(count); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    passes(kFrameSlotCount + 2); // every picture Pass left in a slot taken, every draw owed made
    g_countedConverter.store(GetDirectDrawColorConverter());
    SetDirectDrawColorConverter(CountingConverter);
    // New pictures in the slots taken next, then passes with nothing new: the conversions made.
    auto conversions = [&](int pictures) {
        const int before = g_conversions.load();
        for (int channel = 0; channel < 9; ++channel) {
            CChannel& c = *g_Channels[channel].load();
            for (int k = 0; k < pictures; ++k)
                PutPictureInSlot(c, (CChannelTestAccess::RenderSlot(c) + k) % kFrameSlotCount, channel + k + 1, 320, 240);
        }
        passes(pictures + 3);
        return g_conversions.load() - before;
    };
    const int one = conversions(1);
    const int two = conversions(2);
    StopRenderThread();
    SetDirectDrawColorConverter(g_countedConverter.load());
    EXPECT_GT(one, 0);
    EXPECT_EQ(two, 2 * one);
}

// The render thread passes and re-arranges while the GUI thread paints and reads the layout.
class VideoGridConcurrency : public GridRender
{
};

TEST_F(VideoGridConcurrency, PassesAndLayoutChangesWhileTheWindowPaints)
{
    Start(TRUE);
    const DWORD id = g_RenderThreadId.load();
    const WPARAM layouts[] = {GRID_LAYOUT_3X3, GRID_CMD_NEXT_PAGE, GRID_LAYOUT_PIP, GRID_LAYOUT_5X5, GRID_LAYOUT_6X6,
                              GRID_CMD_NEXT_LAYOUT, GRID_LAYOUT_2X2, GRID_CMD_NEXT_PAGE_WRAP};
    int reads = 0;
    for (int round = 0; round < 160; ++round) {
        for (int i = 0; i < kChannels; ++i)
            PutPicture(*g_Channels[i].load(), i, 320, 240);
        PostThreadMessage(id, UM_RENDER_FRAME, 0, 0);
        if (round % 10 == 0)
            PostThreadMessage(id, UM_SET_LAYOUT, layouts[(round / 10) % 8], 0);
        if (round % 40 == 0)
            PostThreadMessage(id, UM_RELAYOUT, 0, 0);
        for (int pane = 0; pane < kChannels; ++pane) {
            RECT r{};
            reads += grid->IsPaneVisible(pane) ? 1 : 0;
            if (grid->GetOverlayPaneRect(pane, &r))
                grid->AdjustFrameRect(pane, &r);
        }
        grid->repaint();
        QApplication::processEvents();
    }
    StopRenderThread();
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(grid->IsOverlayFormat());
}

// The GUI thread's mouse handlers against the render thread: clicks, double clicks (single view
// and back, through the render thread), drags that pan a zoomed picture and drags that swap
// panes, while passes, layout changes and relayouts run, in pane and overlay mode.
class VideoGridMouseConcurrency : public GridRender
{
protected:
    void Press(QPoint p) { QTest::mousePress(grid.get(), Qt::LeftButton, {}, p); }
    void Release(QPoint p) { QTest::mouseRelease(grid.get(), Qt::LeftButton, {}, p); }
    void DragTo(QPoint p)
    {
        QMouseEvent move(QEvent::MouseMove, QPointF(p), grid->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::LeftButton,
                         {});
        QApplication::sendEvent(grid.get(), &move);
    }
};

TEST_F(VideoGridMouseConcurrency, ClicksDoubleClicksDragsAndSwapsWhileTheRenderThreadPasses)
{
    const WPARAM layouts[] = {GRID_LAYOUT_3X3, GRID_LAYOUT_2X2, GRID_LAYOUT_4X4, GRID_LAYOUT_PIP, GRID_LAYOUT_3X3};
    for (BOOL overlay : {FALSE, TRUE}) {
        Start(overlay);
        Pass(GRID_LAYOUT_3X3);
        const DWORD id = g_RenderThreadId.load();
        int hits = 0;
        for (int round = 0; round < 60; ++round) {
            for (int i = 0; i < kChannels; ++i)
                PutPicture(*g_Channels[i].load(), i, 320, 240);
            PostThreadMessage(id, UM_RENDER_FRAME, 0, 0);
            if (round % 12 == 0)
                PostThreadMessage(id, UM_SET_LAYOUT, layouts[(round / 12) % 5], 0);
            if (round % 20 == 7)
                PostThreadMessage(id, UM_RELAYOUT, 0, 0);
            const QPoint a(170 + (round % 3) * 341, 100 + (round / 3 % 3) * 200);
            const QPoint b(170 + ((round + 1) % 3) * 341, 100 + ((round + 2) % 3) * 200);
            hits += grid->HitTestPane(a.x(), a.y()) >= 0 ? 1 : 0;
            switch (round % 5) {
            case 0: // select
                QTest::mouseClick(grid.get(), Qt::LeftButton, {}, a);
                break;
            case 1: // single view of a pane, and back at the next double click
                QTest::mouseDClick(grid->windowHandle(), Qt::LeftButton, {}, a);
                break;
            case 2: // drag one pane onto another
                Press(a);
                DragTo(b);
                Release(b);
                break;
            case 3: // zoom in on the selected channel and pan it
                PostThreadMessage(id, UM_ZOOM_IN, g_SelectedChannel.load(), 2);
                Press(a);
                DragTo(a + QPoint(12, 6));
                DragTo(a + QPoint(30, 14));
                Release(a + QPoint(30, 14));
                break;
            default: // the right click and a move out of the window
                QTest::mouseClick(grid.get(), Qt::RightButton, {}, b);
                DragTo(QPoint(-10, -10));
                break;
            }
            QApplication::processEvents();
        }
        StopRenderThread();
        EXPECT_GT(hits, 0);
        g_VideoGrid.store(nullptr);
        grid.reset();
    }
}

} // namespace
