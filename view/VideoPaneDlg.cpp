/*
 * Puts a pane's video on the screen through DirectDraw. InitDirectDraw makes a primary surface, a
 * window clipper and an offscreen source surface of the picture's size, plus a YV12 picture
 * surface when that is wanted. A writer takes Lock or LockPicture, fills the memory and calls
 * Unlock; Blit then stretches the surface locked last onto the window's place on the primary. The
 * flag m_pictureShown carries that choice from the writer to Blit. After a release, locks and
 * blits do nothing until the surfaces are made again.
 */
#include "view/VideoPaneDlg.h"

#include "core/ColorConvert.h"
#include "core/FrameUtils.h"
#include "core/MonitorList.h"
#include "core/SurfaceFormats.h"
#include "platform/ui/Monitors.h"
#include "view/DirectDrawConverter.h"
#include "view/DirectDrawInterfaces.h"
#include "view/MonitorSelection.h"
#include "view/ZoomRect.h"

#include <QPainter>

#include <cstring>
#include <utility>

// The grid is not owned; locking a surface calls into it, so it must outlive the pane.
CVideoPaneDlg::CVideoPaneDlg(IVideoPaneOwner* grid, BOOL useYuy2) : m_grid(grid), m_useYuy2(useYuy2)
{
    UseStationColorConverter();
}

CVideoPaneDlg::~CVideoPaneDlg()
{
    ReleaseDirectDraw();
}

BOOL CVideoPaneDlg::Create(CSurfaceHost* parent)
{
    return CreateIn(parent);
}

// A pane made again lets go of its old surfaces first.
BOOL CVideoPaneDlg::InitDirectDraw(int width, int height)
{
    ReleaseDirectDraw();
    m_sourceWidth = width;
    m_sourceHeight = height;
    m_contentWidth = width;
    m_contentHeight = height;
    IDirectDraw* first = nullptr;
    // The monitor's rectangle is kept with the DirectDraw object made for it, as Blit needs the
    // window's place relative to that monitor.
    if (g_StartMonitor != 0) {
        GetWindowMonitor(GetSafeHwnd(), nullptr, &m_monitorRect);
        first = CreateDirectDrawForWindow(GetSafeHwnd());
    } else {
        m_monitorRect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (FAILED(DirectDrawCreate(nullptr, &first, nullptr)))
            first = nullptr;
    }
    if (first == nullptr)
        return FALSE;
    m_directDraw = Upgrade<IDirectDraw2>(first, IID_IDirectDraw2);
    // The order matters: the cooperative level comes before any surface, and the primary must
    // exist to take the clipper. YUY2 is tried only when asked for and supported; if it fails, the
    // RGB surface is the fallback.
    const bool made = m_directDraw != nullptr && SUCCEEDED(m_directDraw->SetCooperativeLevel(GetSafeHwnd(), DDSCL_NORMAL)) &&
                      CreatePrimarySurface() && CreateWindowClipper(m_directDraw, m_clipper, GetSafeHwnd()) &&
                      SUCCEEDED(m_primary->SetClipper(m_clipper)) &&
                      ((m_useYuy2 && BlitsYuy2(m_directDraw) && CreateYuy2Surface()) || CreateRgbSurface());
    if (!made) {
        ReleaseDirectDraw();
        return FALSE;
    }
    // The result is not needed: without this surface LockPicture returns FALSE and the source
    // still works.
    if (m_usePicture)
        CreatePictureSurface();
    Clear();
    return TRUE;
}

// The size is read first: the release sets it to 0.
BOOL CVideoPaneDlg::Reinit()
{
    const int width = m_sourceWidth;
    const int height = m_sourceHeight;
    ReleaseDirectDraw();
    if (InitDirectDraw(width, height))
        return TRUE;
    // InitDirectDraw can return early with the sizes already set, when there is no DirectDraw
    // object; this sets them back to 0.
    ReleaseDirectDraw();
    return FALSE;
}

// Lets go of the clipper and surfaces before the object that made them, and may run on a pane that
// holds nothing. m_usePicture is kept, so the next InitDirectDraw makes the picture surface again.
void CVideoPaneDlg::ReleaseDirectDraw()
{
    ReleaseInterface(m_clipper);
    ReleaseInterface(m_primary);
    ReleaseInterface(m_source);
    ReleaseInterface(m_picture);
    m_pictureShown = false;
    if (m_directDraw != nullptr)
        m_directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    ReleaseInterface(m_directDraw);
    m_sourceWidth = 0;
    m_sourceHeight = 0;
    m_contentWidth = 0;
    m_contentHeight = 0;
    m_screenBits = 0;
    m_surfaceFormat = 0;
}

BOOL CVideoPaneDlg::CreatePrimarySurface()
{
    // The depth stored here later names the RGB format, so the primary comes before
    // CreateRgbSurface.
    if (!CreatePrimaryWithDepth(m_directDraw, m_primary, m_screenBits))
        return FALSE;
    return TRUE;
}

// A surface of the source's size in a FOURCC format.
BOOL CVideoPaneDlg::CreateFourccSurface(DWORD fourcc, DWORD bitsPerPixel, IDirectDrawSurface3** made)
{
    DDSURFACEDESC desc = EmptyDesc();
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    desc.dwWidth = static_cast<DWORD>(m_sourceWidth.load());
    desc.dwHeight = static_cast<DWORD>(m_sourceHeight.load());
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    desc.ddpfPixelFormat.dwFourCC = fourcc;
    desc.ddpfPixelFormat.dwRGBBitCount = bitsPerPixel;
    return CreateOffscreenSurface(m_directDraw, desc, made);
}

BOOL CVideoPaneDlg::CreateYuy2Surface()
{
    if (!CreateFourccSurface(FOURCC_YUY2, 16, &m_source))
        return FALSE;
    m_surfaceFormat = SURFACE_FMT_YUY2;
    return TRUE;
}

// The source's size; a driver without planar surfaces leaves the pane without one.
BOOL CVideoPaneDlg::CreatePictureSurface()
{
    // 12 bits per pixel: 8 of luma and, on average, 4 of chroma, as each 2 x 2 block shares one
    // sample of either plane.
    return CreateFourccSurface(FOURCC_YV12, 12, &m_picture);
}

void CVideoPaneDlg::UsePictureSurface(bool use)
{
    // The wish is stored even when there is no source yet; InitDirectDraw then acts on it. On a
    // live pane the surface is made at once, and Clear blackens both surfaces until the next
    // picture.
    m_usePicture = use;
    if (!use) {
        ReleaseInterface(m_picture);
        m_pictureShown = false;
    } else if (m_picture == nullptr && m_source != nullptr && CreatePictureSurface()) {
        Clear();
    }
}

BOOL CVideoPaneDlg::CreateRgbSurface()
{
    DDSURFACEDESC desc = EmptyDesc();
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    desc.dwWidth = static_cast<DWORD>(m_sourceWidth.load());
    desc.dwHeight = static_cast<DWORD>(m_sourceHeight.load());
    // No pixel format is given, so the surface takes the display's, and the screen depth tells
    // which one that is.
    if (!CreateOffscreenSurface(m_directDraw, desc, &m_source))
        return FALSE;
    switch (m_screenBits) {
    case 15:
        m_surfaceFormat = SURFACE_FMT_RGB15;
        break;
    case 16:
        m_surfaceFormat = SURFACE_FMT_RGB16;
        break;
    case 24:
        m_surfaceFormat = SURFACE_FMT_RGB24;
        break;
    case 32:
        m_surfaceFormat = SURFACE_FMT_RGB32;
        break;
    default:
        m_surfaceFormat = 0;
        break;
    }
    return TRUE;
}

BOOL CVideoPaneDlg::Lock(BYTE** bits, int* pitch)
{
    if (!LockSurface(m_source, bits, pitch))
        return FALSE;
    // Switched only after a successful lock, so a failed one leaves the earlier picture showing.
    m_pictureShown = false;
    return TRUE;
}

BOOL CVideoPaneDlg::LockPicture(BYTE** bits, int* pitch)
{
    if (!LockSurface(m_picture, bits, pitch))
        return FALSE;
    m_pictureShown = true;
    return TRUE;
}

BOOL CVideoPaneDlg::LockSurface(IDirectDrawSurface3* surface, BYTE** bits, int* pitch)
{
    if (surface == nullptr)
        return FALSE;
    // An overlay grid does not draw through the primary, so only the other formats need it
    // restored before a picture is written.
    if (m_grid->GetSurfaceFormat() != SURFACE_FMT_OVERLAY && m_primary != nullptr &&
        m_primary->IsLost() == DDERR_SURFACELOST && FAILED(m_primary->Restore()))
        return FALSE;
    DDSURFACEDESC desc = EmptyDesc();
    const HRESULT hr = surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr);
    if (FAILED(hr)) {
        // A lost surface is only reported here: the grid restores them all together after the
        // pass, and this picture is skipped.
        if (hr == DDERR_SURFACELOST)
            m_grid->SetSurfaceLost();
        return FALSE;
    }
    *bits = static_cast<BYTE*>(desc.lpSurface);
    *pitch = desc.lPitch;
    // Remembered so that one Unlock serves both surfaces; a lock must therefore be undone before
    // the next is taken.
    m_locked = surface;
    return TRUE;
}

BOOL CVideoPaneDlg::Unlock()
{
    // Emptied before unlocking, so a second Unlock returns FALSE and touches no surface.
    IDirectDrawSurface3* locked = std::exchange(m_locked, nullptr);
    if (locked == nullptr)
        return FALSE;
    return SUCCEEDED(locked->Unlock(nullptr));
}

IDirectDrawSurface3* CVideoPaneDlg::GetShownSurface() const
{
    return m_pictureShown && m_picture != nullptr ? m_picture : m_source;
}

// A picture is written whole into the picture surface.
RECT CVideoPaneDlg::GetShownContentRect() const
{
    if (m_pictureShown && m_picture != nullptr)
        return RECT{0, 0, m_sourceWidth.load(), m_sourceHeight.load()};
    return GetContentRect();
}

// A content written at the show size is copied one to one: the even-edge rounding of the zoom
// crop is left out for it, as it would scale it by a column.
void CVideoPaneDlg::Blit(DWORD zoom)
{
    IDirectDrawSurface3* shown = GetShownSurface();
    if (shown == nullptr || m_primary == nullptr)
        return;
    const int width = m_sourceWidth;
    const int height = m_sourceHeight;
    RECT src = GetShownContentRect();
    RECT dst{};
    GetWindowRect(&dst);
    FitRectToAspect(width, height, &dst);
    // From desktop to monitor coordinates: on a monitor starting at 1920, a left edge of 1980
    // becomes 60.
    dst.left -= m_monitorRect.left;
    dst.right -= m_monitorRect.left;
    dst.top -= m_monitorRect.top;
    dst.bottom -= m_monitorRect.top;
    // For example, content 705 wide in a 720 wide source stays 705 at full zoom, where
    // ApplyZoomRect would make it 704.
    if (zoom != ZOOM_RECT_FULL || (src.right == width && src.bottom == height))
        ApplyZoomRect(&src, zoom);
    m_primary->Blt(&dst, shown, &src, DDBLT_WAIT, nullptr);
}

BOOL CVideoPaneDlg::GetShowSize(int32_t* width, int32_t* height) const
{
    const int sourceWidth = m_sourceWidth;
    const int sourceHeight = m_sourceHeight;
    if (m_source == nullptr || sourceWidth <= 0 || sourceHeight <= 0)
        return FALSE;
    RECT dst{};
    GetWindowRect(&dst);
    // The same fit as in Blit, so that content written at this size is copied without scaling.
    FitRectToAspect(sourceWidth, sourceHeight, &dst);
    if (dst.right <= dst.left || dst.bottom <= dst.top)
        return FALSE;
    *width = dst.right - dst.left;
    *height = dst.bottom - dst.top;
    return TRUE;
}

void CVideoPaneDlg::SetContentSize(int32_t width, int32_t height)
{
    // A refused size leaves the former content area in force, so readers never reach past the
    // source's edge.
    if (width <= 0 || height <= 0 || width > m_sourceWidth || height > m_sourceHeight)
        return;
    m_contentWidth = width;
    m_contentHeight = height;
}

RECT CVideoPaneDlg::GetContentRect() const
{
    return RECT{0, 0, m_contentWidth.load(), m_contentHeight.load()};
}

// YUY2 black is luma 0 with chroma 0x80; RGB black all zero bytes.
void CVideoPaneDlg::Clear()
{
    BYTE* bits = nullptr;
    int pitch = 0;
    if (!Lock(&bits, &pitch))
        return;
    const int width = m_sourceWidth;
    const int height = m_sourceHeight;
    const BYTE format = m_surfaceFormat;
    for (int y = 0; y < height; ++y) {
        // Rows are stepped by the pitch, which may be larger than the bytes of a row.
        BYTE* row = bits + static_cast<ptrdiff_t>(y) * pitch;
        if (format == SURFACE_FMT_YUY2) {
            for (int x = 0; x < width; ++x) {
                row[x * 2] = 0x00;
                row[x * 2 + 1] = 0x80;
            }
        } else if (format >= SURFACE_FMT_RGB32 && format <= SURFACE_FMT_RGB15) {
            std::memset(row, 0, static_cast<size_t>(pitch));
        }
    }
    Unlock();
    // YV12 black alike: the luma rows, then both chroma planes.
    if (LockPicture(&bits, &pitch)) {
        for (int y = 0; y < height; ++y)
            std::memset(bits + static_cast<ptrdiff_t>(y) * pitch, 0x00, static_cast<size_t>(width));
        // The chroma planes follow the luma rows, each with half the luma pitch.
        BYTE* chroma = bits + static_cast<ptrdiff_t>(pitch) * height;
        // Counts the rows of both planes, rounded up for odd heights: 288 gives 2 x 144, and 5
        // gives 2 x 3. Both planes get the same value, so their order does not matter.
        for (int y = 0; y < (height + 1) / 2 * 2; ++y)
            std::memset(chroma + static_cast<ptrdiff_t>(y) * (pitch / 2), 0x80, static_cast<size_t>((width + 1) / 2));
        Unlock();
    }
    // LockPicture has just set this; both are black now, and the source is to show.
    m_pictureShown = false;
}

void CVideoPaneDlg::OnClose()
{
    ReleaseDirectDraw();
}

void CVideoPaneDlg::OnPaint(QPainter& painter)
{
    // Only the background: the video goes to the primary surface in Blit, not through this
    // painter.
    painter.fillRect(painter.window(), Qt::black);
}
