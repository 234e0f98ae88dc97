/*
 * Builds the DirectDraw objects and panes of the live view and carries each finished picture to
 * the screen. Init makes the device, primary surface, clipper and panes, and ChooseDisplayMode
 * then settles whether pictures go through the overlay or straight from the panes. A frame is
 * written between LockPane or LockPanePicture and UnlockPane, sent on by PresentPane, and closed
 * by FinishFrame, which flips the overlay and restores lost surfaces. These calls take the
 * recursive m_lock, since some of them call one another while holding it.
 */
#include "view/VideoGridDlg.h"

#include "core/EventLog.h"
#include "core/FrameUtils.h"
#include "core/Messages.h"
#include "core/MonitorList.h"
#include "core/SettingsRecords.h"
#include "core/SurfaceFormats.h"
#include "platform/Threads.h"
#include "platform/ui/Monitors.h"
#include "view/DirectDrawInterfaces.h"
#include "view/GridLayouts.h"
#include "view/MonitorSelection.h"
#include "view/VideoPaneDlg.h"
#include "view/ZoomRect.h"

#include <QColor>
#include <QPainter>

#include <cstring>

namespace {

// Enumeration callback that stores the surface through the context pointer and stops at the first
// one. That is enough here, because the overlay is created with a single back buffer.
HRESULT KeepBackBuffer(IDirectDrawSurface* surface, DDSURFACEDESC*, void* context)
{
    *static_cast<IDirectDrawSurface**>(context) = surface;
    return DDENUMRET_CANCEL;
}

int RoundDown4(LONG value)
{
    // Clearing the two low bits rounds towards minus infinity: 183 becomes 180 and -3 becomes -4.
    return static_cast<int>(value) & ~3;
}

// Each edge is rounded by itself, so the size can change too: 5..10 becomes 4..8, and a span such
// as 4..7 becomes empty.
void RoundRectDown4(RECT* rect)
{
    rect->left = RoundDown4(rect->left);
    rect->top = RoundDown4(rect->top);
    rect->right = RoundDown4(rect->right);
    rect->bottom = RoundDown4(rect->bottom);
}

} // namespace

CVideoGridDlg::CVideoGridDlg(IVideoGridOwner* parent, BOOL useOverlay, BOOL useYuy2, BYTE layout)
    : m_parent(parent), m_useOverlay(useOverlay), m_useYuy2(useYuy2), m_layout(layout), m_lastMultiLayout(layout)
{
    // The map starts as the identity, pane i in slot i.
    for (int i = 0; i < GRID_MAX_PANES; ++i)
        m_slotMap[i] = static_cast<BYTE>(i);
}

CVideoGridDlg::~CVideoGridDlg()
{
    ReleaseDirectDraw();
}

BOOL CVideoGridDlg::Create(QWidget* parent)
{
    setParent(parent);
    return TRUE;
}

BOOL CVideoGridDlg::Init(int count, int width, int height)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The count is held between 1 and GRID_MAX_PANES, the size of the pane arrays: 0 becomes 1 and
    // 40 becomes 32.
    m_paneCount = count < 1 ? 1 : (count > GRID_MAX_PANES ? GRID_MAX_PANES : count);
    m_sourceWidth = width;
    m_sourceHeight = height;

    IDirectDraw* first = nullptr;
    // With g_StartMonitor set, the device and rectangle are those of the monitor the window is on.
    // Otherwise the default display device is used, and its rectangle starts at 0,0.
    if (g_StartMonitor != 0) {
        m_monitor = GetWindowMonitor(GetSafeHwnd(), nullptr, &m_monitorRect);
        if (m_monitor <= 0)
            return FALSE;
        first = CreateDirectDrawForWindow(GetSafeHwnd());
    } else {
        m_monitorRect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (FAILED(DirectDrawCreate(nullptr, &first, nullptr)))
            first = nullptr;
    }
    if (first == nullptr)
        return FALSE;

    m_directDraw = Upgrade<IDirectDraw2>(first, IID_IDirectDraw2);
    // The chain stops at the first step that fails, and its order matters: DirectDraw wants the
    // cooperative level set before a surface is created, and the primary surface and the clipper
    // must both exist before they are joined.
    bool made = m_directDraw != nullptr && SUCCEEDED(m_directDraw->SetCooperativeLevel(GetSafeHwnd(), DDSCL_NORMAL)) &&
                CreatePrimarySurface() && CreateWindowClipper(m_directDraw, m_clipper, GetSafeHwnd()) &&
               SUCCEEDED(m_primary->SetClipper(m_clipper));
    for (int i = 0; made && i < m_paneCount; ++i) {
        // The pane goes into m_panes before it is set up, so when Create or InitDirectDraw fails,
        // the ReleaseDirectDraw below still finds and deletes it.
        m_panes[i] = new CVideoPaneDlg(this, m_useYuy2);
        made = m_panes[i]->Create(this) && m_panes[i]->InitDirectDraw(width, height);
    }
    if (!made) {
        ReleaseDirectDraw();
        return FALSE;
    }
    // Runs last because it reads the format of pane 0 and asks the device about overlays.
    ChooseDisplayMode();
    return TRUE;
}

// The panes' format decides; the overlay only over YUY2 panes.
void CVideoGridDlg::ChooseDisplayMode()
{
    m_overlayOn = FALSE;
    // CreateOverlay replaces this with SURFACE_FMT_OVERLAY when it succeeds. When it fails, the
    // panes' YUY2 stays and they are shown in their own windows.
    m_displayFormat = m_panes[0] != nullptr ? m_panes[0]->GetSurfaceFormat() : 0;
    if (m_displayFormat == SURFACE_FMT_YUY2 && IsOverlaySupported())
        m_overlayOn = CreateOverlay();
    UsePictureSurfaces(m_overlayOn || PanesShowPlanarPictures());
}

// A pane's window takes a planar picture where it shows the same pixels as the YUY2 source would:
// at 32 bits (16- and 15-bit screens carry the conversion's error from pixel to pixel).
bool CVideoGridDlg::PanesShowPlanarPictures() const
{
    return m_displayFormat == SURFACE_FMT_YUY2 && m_screenBits == 32;
}

// The overlay and the panes' windows take planar pictures: each is converted once, at the size
// it shows.
void CVideoGridDlg::UsePictureSurfaces(bool use)
{
    for (int i = 0; i < m_paneCount && i < GRID_MAX_PANES; ++i)
        if (m_panes[i] != nullptr)
            m_panes[i]->UsePictureSurface(use);
}

BOOL CVideoGridDlg::CreatePrimarySurface()
{
    if (!CreatePrimaryWithDepth(m_directDraw, m_primary, m_screenBits))
        return FALSE;
    // The key is GRID_KEY_COLOR in the screen's own pixel layout. Red 8 and blue 8 each keep their
    // top 5 bits, which gives 1: at 16 bits red starts at bit 11, so 0x0800 + 1 = 0x0801, and at
    // 15 bits at bit 10, so 0x0400 + 1 = 0x0401.
    if (m_screenBits == 16)
        m_colorKey = 0x0801;
    else if (m_screenBits == 15)
        m_colorKey = 0x0401;
    else
        m_colorKey = GRID_KEY_COLOR;
    return TRUE;
}

BOOL CVideoGridDlg::IsOverlaySupported()
{
    if (!m_useOverlay)
        return FALSE;
    DDCAPS caps{};
    caps.dwSize = sizeof(caps);
    // A device that cannot report its capabilities counts as one without an overlay.
    if (FAILED(m_directDraw->GetCaps(&caps, nullptr)))
        return FALSE;
    return (caps.dwCaps & DDCAPS_OVERLAY) != 0;
}

// Makes a flipping pair of YUY2 surfaces in video memory, one shown and one drawn into. On FALSE
// m_displayFormat is left as it was, so the caller carries on in pane mode.
BOOL CVideoGridDlg::CreateOverlay()
{
    DDSURFACEDESC desc = EmptyDesc();
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_BACKBUFFERCOUNT | DDSD_PIXELFORMAT;
    desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
    desc.dwWidth = static_cast<DWORD>(m_overlayWidth);
    desc.dwHeight = static_cast<DWORD>(m_overlayHeight);
    desc.dwBackBufferCount = 1;
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    desc.ddpfPixelFormat.dwFourCC = FOURCC_YUY2;
    IDirectDrawSurface* first = nullptr;
    if (FAILED(m_directDraw->CreateSurface(&desc, &first, nullptr)))
        return FALSE;
    m_overlayFront = Upgrade<IDirectDrawSurface3>(first, IID_IDirectDrawSurface3);
    if (m_overlayFront == nullptr)
        return FALSE;
    IDirectDrawSurface* back = nullptr;
    m_overlayFront->EnumAttachedSurfaces(&back, KeepBackBuffer);
    m_overlayBack = static_cast<IDirectDrawSurface3*>(back);
    if (m_overlayBack == nullptr) {
        ReleaseInterface(m_overlayFront);
        return FALSE;
    }
    // Must come before ClearOverlay, which writes pixels only when the format is already
    // SURFACE_FMT_OVERLAY.
    m_displayFormat = SURFACE_FMT_OVERLAY;
    ClearOverlay();
    return TRUE;
}

void CVideoGridDlg::ClearOverlay()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    OweOverlayPanes();
    for (IDirectDrawSurface3* buffer : {m_overlayFront, m_overlayBack}) {
        if (buffer == nullptr)
            continue;
        DDSURFACEDESC desc = EmptyDesc();
        // A buffer that cannot be locked is passed over, and the other one is still cleared.
        if (FAILED(buffer->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr)))
            continue;
        if (m_displayFormat == SURFACE_FMT_OVERLAY) {
            for (int y = 0; y < m_overlayHeight; ++y) {
                // Rows are found through the pitch the lock returned, which may be larger than the
                // 768 * 2 = 1536 bytes of pixels in a row.
                BYTE* row = static_cast<BYTE*>(desc.lpSurface) + static_cast<ptrdiff_t>(y) * desc.lPitch;
                for (int x = 0; x < m_overlayWidth; ++x) {
                    // In YUY2 the even byte of a pixel is luma and the odd one chroma. Luma 0 with
                    // the neutral chroma 0x80 is black, whereas zeroing both bytes would show
                    // green.
                    row[x * 2] = 0x00;
                    row[x * 2 + 1] = 0x80;
                }
            }
        }
        buffer->Unlock(nullptr);
    }
}

BOOL CVideoGridDlg::UpdateOverlay(BOOL show)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_overlayOn || m_overlayFront == nullptr || m_primary == nullptr)
        return FALSE;
    RECT src{0, 0, m_overlayWidth, m_overlayHeight};
    RECT dst{};
    GetClientScreenRect(&dst);
    // PresentOverlayPane corrects the aspect with this size, so a resized window needs this call
    // before its pictures have the right shape again.
    m_windowWidth = dst.right - dst.left;
    m_windowHeight = dst.bottom - dst.top;
    // The primary surface has its origin at its monitor's corner, so screen coordinates are
    // shifted: on a monitor starting at 1920, a window at 2000 gets 80.
    dst.left -= m_monitorRect.left;
    dst.right -= m_monitorRect.left;
    dst.top -= m_monitorRect.top;
    dst.bottom -= m_monitorRect.top;
    // Odd top and bottom edges move one line down, 101 to 102, so both are even.
    if (dst.top & 1)
        ++dst.top;
    if (dst.bottom & 1)
        ++dst.bottom;
    if (!show)
        return SUCCEEDED(m_overlayFront->UpdateOverlay(&src, m_primary, &dst, DDOVER_HIDE, nullptr));
    DDOVERLAYFX fx{};
    fx.dwSize = sizeof(fx);
    // Low and high are equal, so the overlay shows only where the primary holds exactly this
    // colour. OnPaint fills the client area with it, and whatever else is drawn there covers the
    // overlay.
    fx.dckDestColorkey.dwColorSpaceLowValue = m_colorKey;
    fx.dckDestColorkey.dwColorSpaceHighValue = m_colorKey;
    return SUCCEEDED(m_overlayFront->UpdateOverlay(&src, m_primary, &dst,
                                                   DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE | DDOVER_DDFX, &fx));
}

BOOL CVideoGridDlg::Relayout()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The panes are placed before the overlay is positioned. If that positioning fails, the layout
    // is applied again below, because the first pass was made with the overlay still on.
    ApplyLayout(m_layout);
    if (m_overlayOn && !UpdateOverlay(TRUE)) {
        // For good: only a monitor change makes the overlay again.
        m_overlayOn = FALSE;
        m_displayFormat = SURFACE_FMT_YUY2;
        UsePictureSurfaces(PanesShowPlanarPictures());
        ApplyLayout(m_layout);
    }
    KeepDecor();
    return TRUE;
}

// Surfaces and clipper go before the device that made them. No lock is taken here, so the caller
// must hold m_lock.
void CVideoGridDlg::ReleaseGridObjects()
{
    ReleaseInterface(m_clipper);
    ReleaseInterface(m_primary);
    ReleaseInterface(m_overlayBack);
    ReleaseInterface(m_overlayFront);
    if (m_directDraw != nullptr)
        m_directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    ReleaseInterface(m_directDraw);
}

// A failed rebuild keeps the pane windows (without surfaces) and forgets the monitor, so the next
// UM_RELAYOUT tries again instead of leaving the live view blank for the rest of the run.
BOOL CVideoGridDlg::OnMonitorChanged()
{
    if (g_StartMonitor == 0)
        return FALSE;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    RECT rect{};
    const HMONITOR monitor = GetWindowMonitor(GetSafeHwnd(), nullptr, &rect);
    // Nothing to do on the same monitor, but only while a device exists. After a failed attempt
    // there is none, and the rebuild runs even though the window has not moved.
    if (monitor == m_monitor && m_directDraw != nullptr)
        return TRUE;
    ReleaseGridObjects();
    m_overlayOn = FALSE;
    m_monitor = monitor;
    m_monitorRect = rect;
    bool made = false;
    if (IDirectDraw* first = CreateDirectDrawForWindow(GetSafeHwnd())) {
        m_directDraw = Upgrade<IDirectDraw2>(first, IID_IDirectDraw2);
        made = m_directDraw != nullptr && SUCCEEDED(m_directDraw->SetCooperativeLevel(GetSafeHwnd(), DDSCL_NORMAL)) &&
               CreatePrimarySurface() && CreateWindowClipper(m_directDraw, m_clipper, GetSafeHwnd()) &&
               SUCCEEDED(m_primary->SetClipper(m_clipper));
    }
    // As Reinit, at the size kept from before a failed attempt (a released pane forgets its size).
    for (int i = 0; i < m_paneCount; ++i)
        if (m_panes[i] != nullptr && m_panes[i]->GetSourceWidth() > 0)
            m_paneSizes[i] = {m_panes[i]->GetSourceWidth(), m_panes[i]->GetSourceHeight()};
    for (int i = 0; made && i < m_paneCount; ++i) {
        if (m_panes[i] == nullptr)
            continue;
        // Surfaces belong to the device that created them, so each pane has to drop its old ones
        // and make them again on the new device.
        m_panes[i]->ReleaseDirectDraw();
        made = m_panes[i]->InitDirectDraw(m_paneSizes[i].first, m_paneSizes[i].second);
    }
    if (!made) {
        ReleaseGridObjects();
        for (CVideoPaneDlg* pane : m_panes)
            if (pane != nullptr)
                pane->ReleaseDirectDraw();
        m_monitor = 0;
        m_displayFormat = 0;
        m_screenBits = 0;
        WriteEventLog(0, 0, "Live view: the display device of the monitor could not be made; retrying");
        return FALSE;
    }
    ChooseDisplayMode();
    return TRUE;
}

void CVideoGridDlg::ReleaseDirectDraw()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    ReleaseGridObjects();
    // Taken by reference so that the slot itself is set to null. PaneAt then reports the pane as
    // absent, and the second run, from the destructor after OnClose, skips it.
    for (CVideoPaneDlg*& pane : m_panes) {
        if (pane == nullptr)
            continue;
        pane->OnClose();
        delete pane;
        pane = nullptr;
    }
    m_screenBits = 0;
    m_overlayOn = FALSE;
}

void CVideoGridDlg::OnClose()
{
    ReleaseDirectDraw();
}

// --- per-frame interface ---

CVideoPaneDlg* CVideoGridDlg::PaneAt(int channel) const
{
    // The pointer stays valid only while the caller holds m_lock, since ReleaseDirectDraw deletes
    // panes under it.
    if (channel < 0 || channel >= m_paneCount || channel >= GRID_MAX_PANES)
        return nullptr;
    return m_panes[channel];
}

BOOL CVideoGridDlg::IsOverlayFormat() const
{
    return m_displayFormat == SURFACE_FMT_OVERLAY;
}

BOOL CVideoGridDlg::IsYuy2Format() const
{
    // The overlay counts as YUY2 because its surfaces are created in that format.
    return m_displayFormat == SURFACE_FMT_OVERLAY || m_displayFormat == SURFACE_FMT_YUY2;
}

BOOL CVideoGridDlg::LockPane(int channel, BYTE** bits, int32_t* pitch)
{
    // The grid lock is held for this call only, not until UnlockPane. The pitch is written only on
    // success.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CVideoPaneDlg* pane = PaneAt(channel);
    int paneP = 0;
    if (pane == nullptr || !pane->Lock(bits, &paneP))
        return FALSE;
    *pitch = paneP;
    return TRUE;
}

BOOL CVideoGridDlg::LockPanePicture(int channel, BYTE** bits, int32_t* pitch)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CVideoPaneDlg* pane = PaneAt(channel);
    int paneP = 0;
    // For a pane in its own window, a source of 352x288 passes the test below, while 356x288 is
    // refused because 356 % 8 is 4. Over the overlay the size is not tested.
    if (pane == nullptr)
        return FALSE;
    // In its own window a pane shows the picture planar unless the picture-in-picture inset is
    // composed into its source, or the YUY2 conversion would leave columns or a row out (it
    // converts whole steps of 8 pixels and whole row pairs).
    if (!m_overlayOn && (!PanesShowPlanarPictures() || m_layout == GRID_LAYOUT_PIP ||
                         pane->GetSourceWidth() % 8 != 0 || pane->GetSourceHeight() % 2 != 0))
        return FALSE;
    if (!pane->LockPicture(bits, &paneP))
        return FALSE;
    *pitch = paneP;
    return TRUE;
}

BOOL CVideoGridDlg::UnlockPane(int channel)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CVideoPaneDlg* pane = PaneAt(channel);
    return pane != nullptr && pane->Unlock();
}

int32_t CVideoGridDlg::GetPaneSourceWidth(int channel)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CVideoPaneDlg* pane = PaneAt(channel);
    return pane != nullptr ? pane->GetSourceWidth() : 0;
}

int32_t CVideoGridDlg::GetPaneSourceHeight(int channel)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CVideoPaneDlg* pane = PaneAt(channel);
    return pane != nullptr ? pane->GetSourceHeight() : 0;
}

void CVideoGridDlg::ResizePaneSource(int channel, int32_t width, int32_t height)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CVideoPaneDlg* pane = PaneAt(channel);
    // The same size again returns early, so surfaces are not rebuilt for nothing.
    if (pane == nullptr || (pane->GetSourceWidth() == width && pane->GetSourceHeight() == height))
        return;
    pane->ReleaseDirectDraw();
    pane->InitDirectDraw(width, height);
    // The new surface may get the address of the old one, so comparing pointers in
    // PresentOverlayPane could miss the change. Owing two draws forces the pane into both buffers.
    m_overlayDraws[static_cast<size_t>(channel)].owed = 2;
}

// The overlay stretches whole sources and the picture-in-picture inset is composed from one, so
// only panes blitted into their own windows take pictures at their size.
EPaneShow CVideoGridDlg::GetPaneShow(int channel, int32_t* width, int32_t* height)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CVideoPaneDlg* pane = PaneAt(channel);
    // A missing pane also gets FullSize. In this case and for Hidden, width and height are not
    // written.
    if (pane == nullptr || m_overlayOn || m_layout == GRID_LAYOUT_PIP)
        return EPaneShow::FullSize;
    if (!m_visible[channel])
        return EPaneShow::Hidden;
    return pane->GetShowSize(width, height) ? EPaneShow::Scaled : EPaneShow::FullSize;
}

void CVideoGridDlg::SetPaneContentSize(int channel, int32_t width, int32_t height)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (CVideoPaneDlg* pane = PaneAt(channel))
        pane->SetContentSize(width, height);
}

BOOL CVideoGridDlg::PresentPane(int channel, DWORD zoom)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CVideoPaneDlg* pane = PaneAt(channel);
    if (pane == nullptr)
        return FALSE;
    // A pane that is not on the page is no failure: there is just nothing to draw.
    if (!m_visible[channel])
        return TRUE;
    if (m_overlayOn)
        return PresentOverlayPane(channel, pane, zoom, true);
    // Only the main pane reaches the screen here. With a page start of 4, channel 4 composes and
    // blits, while channel 5 returns at once and its picture appears with the next blit of channel
    // 4. Composing comes first because the inset is drawn into the source that Blit then shows,
    // and it is shown unzoomed.
    if (m_layout == GRID_LAYOUT_PIP) {
        if (channel != GetPageStart(GRID_LAYOUT_PIP))
            return TRUE;
        ComposePipInset();
        pane->Blit(ZOOM_RECT_FULL);
        return TRUE;
    }
    pane->Blit(zoom);
    return TRUE;
}

BOOL CVideoGridDlg::RefreshPane(int channel, DWORD zoom)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CVideoPaneDlg* pane = PaneAt(channel);
    if (pane == nullptr)
        return FALSE;
    // Panes in their own windows have no second buffer to bring up to date, so a refresh concerns
    // only the overlay.
    if (!m_visible[channel] || !m_overlayOn)
        return TRUE;
    // Without a new picture, the pane is drawn only if a buffer still lacks it or its source or
    // rectangles have changed.
    return PresentOverlayPane(channel, pane, zoom, false);
}

// Every pane drawn into both buffers again (they were cleared or restored).
void CVideoGridDlg::OweOverlayPanes()
{
    for (TOverlayDraw& draw : m_overlayDraws)
        draw.owed = 2;
}

// The overlay is stretched over the window, so the picture's aspect is pre-distorted by the
// window's; 64 bits, product first (the quotient alone truncates to 0 on wide windows).
BOOL CVideoGridDlg::PresentOverlayPane(int channel, CVideoPaneDlg* pane, DWORD zoom, bool newPicture)
{
    IDirectDrawSurface3* source = pane->GetShownSurface();
    if (source == nullptr || m_overlayBack == nullptr)
        return FALSE;
    const RECT content = pane->GetShownContentRect();
    const int width = content.right;
    const int height = content.bottom;
    // Two pixels are cut from each side of the content, and the aspect below is taken from what
    // remains, hence the 4 less in width and height.
    RECT src{2, 2, width - 2, height - 2};
    int64_t num = width - 4;
    const int64_t den = height - 4;
    // Worked through: a 704x576 picture gives 700:572. In a window of 1536x576 the 768x576 overlay
    // is stretched to double width, so num becomes 700 * 768 * 576 / (576 * 1536) = 350, and the
    // stretch brings it back to 700.
    if (m_windowWidth > 0 && m_windowHeight > 0)
        num = num * m_overlayWidth * m_windowHeight / (static_cast<int64_t>(m_overlayHeight) * m_windowWidth);
    RECT dst{};
    if (!GetOverlayPaneRect(channel, &dst))
        return FALSE;
    FitRectToAspect(static_cast<int>(num), static_cast<int>(den), &dst);
    RoundRectDown4(&dst);
    // Zoom narrows the source only; the destination has already been fitted to the whole picture.
    ApplyZoomRect(&src, zoom);
    TOverlayDraw& last = m_overlayDraws[static_cast<size_t>(channel)];
    const auto same = [](const RECT& a, const RECT& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    // A new picture or any change of surface or rectangle starts the count at 2. The first draw
    // leaves 1, the draw after the next flip leaves 0, and then both buffers hold the picture and
    // no more blits are made.
    if (newPicture || last.source != source || !same(last.src, src) || !same(last.dst, dst))
        last = TOverlayDraw{source, src, dst, 2};
    if (last.owed == 0)
        return TRUE;
    const HRESULT hr = m_overlayBack->Blt(&dst, source, &src, DDBLT_WAIT, nullptr);
    // Only noted here; FinishFrame restores the surfaces once the pass has drawn its panes.
    if (hr == DDERR_SURFACELOST)
        m_surfaceLost = TRUE;
    // The count falls only after a successful blit, so a failed draw is still owed at the next
    // call.
    if (SUCCEEDED(hr))
        --last.owed;
    return SUCCEEDED(hr);
}

void CVideoGridDlg::FinishFrame()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Called once after the panes of a pass, since the flip shows what they drew into the back
    // buffer and hands the other buffer over for the next pass.
    if (m_overlayOn && m_overlayFront != nullptr &&
        m_overlayFront->Flip(nullptr, DDFLIP_WAIT) == DDERR_SURFACELOST)
        m_surfaceLost = TRUE;
    // The flag may also have been set by a blit during the pass or by a pane through
    // SetSurfaceLost.
    if (m_surfaceLost)
        RestoreSurfaces();
}

void CVideoGridDlg::RestoreSurfaces()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Cleared first, so that a failing UpdateOverlay at the end can set it again and the next
    // FinishFrame retries.
    m_surfaceLost = FALSE;
    OweOverlayPanes();
    if (m_primary != nullptr)
        m_primary->Restore();
    for (CVideoPaneDlg* pane : m_panes) {
        if (pane == nullptr)
            continue;
        bool restored = false;
        // Restore stands to the left of the || so that it runs for both surfaces; with restored in
        // front, a success on the first would skip the second.
        for (IDirectDrawSurface3* surface : {pane->GetSourceSurface(), pane->GetPictureSurface()})
            restored = (surface != nullptr && SUCCEEDED(surface->Restore())) || restored;
        // A restored surface has its memory back but not its picture, so the pane is cleared
        // rather than showing leftovers.
        if (restored)
            pane->Clear();
    }
    if (m_overlayOn) {
        if (m_overlayFront != nullptr && SUCCEEDED(m_overlayFront->Restore()))
            ClearOverlay();
        if (m_overlayBack != nullptr && SUCCEEDED(m_overlayBack->Restore()))
            ClearOverlay();
        if (!UpdateOverlay(TRUE))
            m_surfaceLost = TRUE;
    }
}

void CVideoGridDlg::ClearPane(int channel)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (CVideoPaneDlg* pane = PaneAt(channel)) {
        pane->Clear();
        // The cleared picture has to reach both overlay buffers, or the old one would return with
        // every second flip.
        m_overlayDraws[static_cast<size_t>(channel)].owed = 2;
    }
}

void CVideoGridDlg::GetMonitorRect(RECT* rect) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    *rect = m_monitorRect;
}

BOOL CVideoGridDlg::ComposePipInset()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int mainIndex = GetPageStart(GRID_LAYOUT_PIP);
    // The inset is the channel after the main one. When the main pane is the last, PaneAt gives
    // null for the inset and nothing is composed.
    const int insetIndex = mainIndex + 1;
    CVideoPaneDlg* main = PaneAt(mainIndex);
    CVideoPaneDlg* inset = PaneAt(insetIndex);
    if (main == nullptr || inset == nullptr || main->GetSourceSurface() == nullptr ||
        inset->GetSourceSurface() == nullptr)
        return FALSE;
    const BYTE corner = SystemConfigField(&TSYSTEM_CONFIG::nPipPostion);
    RECT r = PipSourceInsetRect(main->GetSourceWidth(), main->GetSourceHeight(), corner);
    FitRectToAspect(inset->GetSourceWidth(), inset->GetSourceHeight(), &r);
    // Edges on multiples of 4 also keep YUY2 pixel pairs whole, as two neighbouring pixels share
    // their chroma.
    RoundRectDown4(&r);
    RECT insetContent = inset->GetContentRect();
    // This overwrites part of the main pane's source, which the next main picture covers again, so
    // PresentPane composes before each blit.
    const HRESULT hr = main->GetSourceSurface()->Blt(&r, inset->GetSourceSurface(), &insetContent, DDBLT_WAIT, nullptr);

    BYTE* bits = nullptr;
    int pitch = 0;
    // The border is drawn after the blit, which would otherwise cover it, and the surface is
    // locked only now because DirectDraw does not blit to a locked surface.
    if (main->Lock(&bits, &pitch)) {
        const BOOL red = m_parent != nullptr && m_parent->GetSelectedChannel() == insetIndex;
        const int width = r.right - r.left;
        const int height = r.bottom - r.top;
        // Address of the inset's top left pixel: with top 8, left 16, pitch 1408 and 2 bytes per
        // pixel it lies 8 * 1408 + 16 * 2 = 11296 bytes in.
        const auto at = [&](int bytesPerPixel) {
            return bits + static_cast<ptrdiff_t>(r.top) * pitch + static_cast<ptrdiff_t>(r.left) * bytesPerPixel;
        };
        switch (main->GetSurfaceFormat()) {
        case SURFACE_FMT_YUY2:
            DrawBorderYuyv(at(2), width, height, pitch, red);
            break;
        case SURFACE_FMT_RGB32:
            DrawBorderRgb32(at(4), width, height, pitch, red);
            break;
        case SURFACE_FMT_RGB24:
            DrawBorderRgb24(at(3), width, height, pitch, red);
            break;
        case SURFACE_FMT_RGB16:
            DrawBorderRgb565(at(2), width, height, pitch, red);
            break;
        default:
            break;
        }
        main->Unlock();
    }
    // Reports the blit alone; a border that could not be drawn does not count as a failure.
    return SUCCEEDED(hr);
}
