#include "mainwnd/RenderThread.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "core/AppState.h"
#include "core/ColorConvert.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/StationGlobals.h"
#include "core/SurfaceFormats.h"
#include "core/TickState.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/Threads.h"
#include "view/IVideoGrid.h"

#include <cstring>

namespace {

// Pane status codes the caption rule below knows by name.
constexpr BYTE kStatusEnded = 5;
constexpr BYTE kStatusStopping = 11;

struct TLayoutCommand
{
    WPARAM code;
    void (IVideoGrid::*operation)();
};

constexpr TLayoutCommand kLayoutCommands[] = {
    {GRID_LAYOUT_SINGLE, &IVideoGrid::ArrangeSingle},
    {GRID_LAYOUT_PIP, &IVideoGrid::ArrangePip},
    {GRID_LAYOUT_1_PLUS_2, &IVideoGrid::Arrange1Plus2},
    {GRID_LAYOUT_2X2, &IVideoGrid::Arrange2x2},
    {GRID_LAYOUT_1_PLUS_5, &IVideoGrid::Arrange1Plus5},
    {GRID_LAYOUT_3X3, &IVideoGrid::Arrange3x3},
    {GRID_LAYOUT_4X3, &IVideoGrid::Arrange4x3},
    {GRID_LAYOUT_1_PLUS_14, &IVideoGrid::Arrange1Plus14},
    {GRID_LAYOUT_4X4, &IVideoGrid::Arrange4x4},
    {GRID_LAYOUT_5X4, &IVideoGrid::Arrange5x4},
    {GRID_LAYOUT_5X5, &IVideoGrid::Arrange5x5},
    {GRID_LAYOUT_6X5, &IVideoGrid::Arrange6x5},
    {GRID_LAYOUT_6X6, &IVideoGrid::Arrange6x6},
    {GRID_LAYOUT_3X2, &IVideoGrid::Arrange3x2},
    {GRID_LAYOUT_1_PLUS_8, &IVideoGrid::Arrange1Plus8},
    {GRID_CMD_PREV_PAGE, &IVideoGrid::PrevPage},
    {GRID_CMD_NEXT_PAGE, &IVideoGrid::NextPage},
    {GRID_CMD_NEXT_LAYOUT, &IVideoGrid::NextLayout},
    {GRID_CMD_NEXT_PAGE_WRAP, &IVideoGrid::NextPageWrap},
};

void CountServed()
{
    g_RenderMsgServed.fetch_add(1);
}

// The channel of a message argument's low byte; null when beyond the count or not created.
CChannel* ChannelAt(DWORD argument)
{
    const int index = static_cast<BYTE>(argument);
    return index < ChannelLimit() ? g_Channels[index].load() : nullptr;
}

DWORD PackZoom(const BYTE zoom[4])
{
    return DWORD(zoom[0]) | DWORD(zoom[1]) << 8 | DWORD(zoom[2]) << 16 | DWORD(zoom[3]) << 24;
}

// Whether the picture would be converted at its own size: a pane that takes it at a smaller show
// size keeps its YUY2 source, whose scaled conversion the window copies as it stands. A pane a
// little smaller than the picture (more than 1 / kScaledPixelShare of its pixels) gets no scaled
// conversion either: its YUY2 route converted the whole picture, then scaled it into the store
// and copied it into the window, where the planar picture is converted once, into the window.
bool TakesWholePicture(const TPANE_SHOW_SIZE& show, int32_t sourceWidth, int32_t sourceHeight)
{
    return show.width <= 0 || show.height <= 0 || show.width > sourceWidth || show.height > sourceHeight ||
           int64_t(show.width) * show.height * kScaledPixelShare > int64_t(sourceWidth) * sourceHeight;
}

} // namespace

void CRenderThread::Start()
{
    m_displayFormat = m_grid.GetSurfaceFormat();
    CountServed();
}

bool CRenderThread::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case UM_QUIT_THREAD:
        return false;
    case UM_RENDER_FRAME:
        CountServed();
        RenderPass();
        break;
    case UM_RELAYOUT:
        m_grid.OnMonitorChanged();
        m_grid.Relayout();
        RedrawAfterLayout();
        break;
    case UM_SET_LAYOUT:
        SetLayout(wParam);
        RedrawAfterLayout();
        break;
    case UM_CLEAR_PANE:
        if (static_cast<BYTE>(wParam) < ChannelLimit())
            m_grid.ClearPane(static_cast<BYTE>(wParam));
        break;
    case UM_CHANNEL_STATUS:
        ShowChannelStatus(wParam, lParam);
        break;
    case UM_SHOW_FPS:
        CountServed();
        ShowFps();
        break;
    case UM_ZOOM_IN:
        if (CChannel* channel = ChannelAt(static_cast<DWORD>(wParam)))
            channel->ZoomIn(static_cast<int32_t>(lParam));
        break;
    case UM_ZOOM_OUT:
        if (CChannel* channel = ChannelAt(static_cast<DWORD>(wParam)))
            channel->ZoomOut(static_cast<int32_t>(lParam));
        break;
    case UM_ZOOM_PAN:
        if (CChannel* channel = ChannelAt(g_SelectedChannel.load()))
            channel->PanZoom(static_cast<int>(wParam), static_cast<DWORD>(lParam));
        break;
    case UM_ZOOM_RESET:
        for (int i = 0; i < ChannelLimit(); ++i) {
            if (CChannel* channel = g_Channels[i].load())
                channel->ResetZoom();
        }
        break;
    default:
        break;
    }
    return true;
}

void CRenderThread::RenderPass()
{
    const bool overlay = m_grid.IsOverlayFormat() != 0;
    for (int i = 0; i < ChannelLimit(); ++i) {
        CChannel* channel = g_Channels[i].load();
        if (channel == nullptr)
            continue;
        BYTE zoom[4];
        channel->GetZoomWindow(zoom);
        const DWORD packedZoom = PackZoom(zoom);
        // A zoomed picture keeps its full size: the crop is taken from it.
        int32_t showWidth = 0;
        int32_t showHeight = 0;
        const EPaneShow how = m_grid.GetPaneShow(i, &showWidth, &showHeight);
        TPANE_SHOW_SIZE show{};
        if (how == EPaneShow::Scaled && std::memcmp(zoom, ZOOM_RECT_FULL, sizeof zoom) == 0)
            show = TPANE_SHOW_SIZE{showWidth, showHeight};
        BYTE* bits = nullptr;
        int32_t pitch = 0;
        int32_t surfaceWidth = 0;
        int32_t surfaceHeight = 0;
        int32_t width = 0;
        int32_t height = 0;
        int shown = 0;
        if (how == EPaneShow::Hidden) {
            // Taken, and the surface follows its size, but nothing is converted for a pane off the page.
            surfaceWidth = m_grid.GetPaneSourceWidth(i);
            surfaceHeight = m_grid.GetPaneSourceHeight(i);
            width = surfaceWidth;
            height = surfaceHeight;
            shown = channel->RenderFrame(nullptr, m_displayFormat, &width, &height, 0);
        } else if (overlay && !channel->PictureWaiting()) {
            // Nothing new: the pane's surfaces are left unlocked, so that they are known to hold
            // what the overlay's buffers were drawn from and the owed draw copies, not converts.
        } else if (const bool planar = TakesWholePicture(show, m_grid.GetPaneSourceWidth(i),
                                                         m_grid.GetPaneSourceHeight(i)) &&
                                       m_grid.LockPanePicture(i, &bits, &pitch);
                   planar || m_grid.LockPane(i, &bits, &pitch)) {
            // A picture shown at its size or larger is taken as decoded, converted once where it shows.
            surfaceWidth = m_grid.GetPaneSourceWidth(i);
            surfaceHeight = m_grid.GetPaneSourceHeight(i);
            width = surfaceWidth;
            height = surfaceHeight;
            shown = channel->RenderFrame(bits, planar ? SURFACE_FMT_YV12 : m_displayFormat, &width, &height, pitch,
                                         &show);
            m_grid.UnlockPane(i);
            if (show.width > 0 && show.height > 0)
                m_grid.SetPaneContentSize(i, show.width, show.height);
        } else {
            // The channel still takes its picture and keeps its queue moving; nothing is drawn.
            channel->RenderFrame(nullptr, m_displayFormat, &width, &height, 0);
        }
        if (shown)
            m_grid.PresentPane(i, packedZoom);
        else if (overlay)
            m_grid.RefreshPane(i, packedZoom);
        // The picture that shows a new size was not copied; the next one is.
        if (shown && (width != surfaceWidth || height != surfaceHeight) && width > 0 && height > 0)
            m_grid.ResizePaneSource(i, width, height);
    }
    m_grid.FinishFrame();
    if (!overlay)
        m_grid.RedrawFrames();
}

void CRenderThread::RedrawAfterLayout()
{
    m_grid.RedrawDecorations();
    if (m_grid.IsOverlayFormat())
        m_grid.ClearOverlay();
}

void CRenderThread::SetLayout(WPARAM code)
{
    for (const TLayoutCommand& command : kLayoutCommands) {
        if (command.code == code) {
            (m_grid.*command.operation)();
            return;
        }
    }
}

void CRenderThread::ShowChannelStatus(WPARAM code, LPARAM channelArg)
{
    const BYTE index = static_cast<BYTE>(channelArg);
    CChannel* channel = ChannelAt(index);
    if (channel == nullptr)
        return;
    const BYTE status = static_cast<BYTE>(code);
    // A connection that failed or ended for what its data held: its own end ("disconnected",
    // "Stopping") would hide the reason at once, and the pause before the next attempt would
    // show "Stopping" over a cleared pane; the reason stays until the next connect says otherwise.
    const BYTE last = channel->GetLastPaneStatus();
    if (CSourceRetry::IsOutcomeStatus(last) && (status == kStatusEnded || status == kStatusStopping))
        return;
    // The name field need not end in a NUL when it is full.
    char name[sizeof g_RecordConfig[0].chname + 1] = {};
    {
        CScopedLock lock(g_RecordConfigLock);
        std::memcpy(name, g_RecordConfig[index].chname, sizeof g_RecordConfig[0].chname);
    }
    m_grid.SetPaneStatus(index, status, name);
    channel->SetLastPaneStatus(status);
}

void CRenderThread::ShowFps()
{
    if (!m_grid.IsOverlayFormat())
        return;
    BYTE rates[MAX_CHANNELS];
    const int count = ChannelLimit();
    for (int i = 0; i < count; ++i) {
        CChannel* channel = g_Channels[i].load();
        rates[i] = channel != nullptr && channel->HasSource() ? channel->GetFrameRate() : BYTE(255);
    }
    m_grid.DrawFpsOverlay(static_cast<BYTE>(count), rates);
}

DWORD RenderThreadProc(void*)
{
    IVideoGrid* grid = g_VideoGrid.load();
    if (grid == nullptr)
        return 0;
    CRenderThread renderer(*grid);
    renderer.Start();
    MSG msg{};
    while (g_Running.load() && GetMessage(&msg, nullptr, 0, 0)) {
        if (!renderer.Dispatch(msg.message, msg.wParam, msg.lParam))
            break;
    }
    return 0;
}
