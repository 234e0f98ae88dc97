/*
 * Scales pictures onto a window through DirectDraw. Init builds up from the DirectDraw object
 * through primary surface and clipper to the off-screen surface, which the caller then fills and
 * presents picture by picture. CreatePrimarySurface settles the screen depth and the YUY2 choice
 * that CreateOffscreenSurface and Lock depend on, so it has to run before them. Release undoes
 * everything and also serves the failure paths.
 */
#include "view/DDrawRenderer.h"

#include "core/MonitorList.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Monitors.h"
#include "platform/ui/SurfaceHost.h"
#include "view/DirectDrawConverter.h"
#include "view/DirectDrawInterfaces.h"
#include "view/MonitorSelection.h"

void InitSurfaceDesc(DDSURFACEDESC* desc)
{
    *desc = EmptyDesc();
}

CDDrawRenderer::~CDDrawRenderer()
{
    Release();
}

BOOL CDDrawRenderer::Init(HWND window, int width, int height)
{
    UseStationColorConverter();
    GetClientScreenRect(window, &m_rcWindow);
    m_hWindow = window;

    IDirectDraw* first = nullptr;
    // Each branch takes the DirectDraw object and the monitor rectangle for the same screen. They
    // must match, because Present subtracts that rectangle's corner.
    if (g_StartMonitor != 0) {
        GetWindowMonitor(window, nullptr, &m_rcMonitor);
        first = CreateDirectDrawForWindow(window);
    } else {
        m_rcMonitor = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (FAILED(DirectDrawCreate(nullptr, &first, nullptr)))
            first = nullptr;
    }
    if (first == nullptr)
        return FALSE;
    // Upgrade releases `first` whether or not it succeeds, so it must not be released again here.
    m_pDirectDraw = Upgrade<IDirectDraw2>(first, IID_IDirectDraw2);
    // The order matters: SetClipper needs both the primary surface and the clipper, and the first
    // failure ends the chain. A failed Create step has already called Release; the second call
    // finds only null pointers.
    if (m_pDirectDraw == nullptr || FAILED(m_pDirectDraw->SetCooperativeLevel(window, DDSCL_NORMAL)) ||
        !CreatePrimarySurface() || !CreateClipper(window) || FAILED(m_pPrimary->SetClipper(m_pClipper))) {
        Release();
        return FALSE;
    }
    if (CreateOffscreenSurface(width, height))
        return TRUE;
    ReleaseInterface(m_pOffscreen);
    // The second try asks for the screen's own format. Only when that fails too is a message
    // shown; the earlier failures just return FALSE.
    m_bYuy2 = FALSE;
    if (CreateOffscreenSurface(width, height))
        return TRUE;
    Release();
    ShowMessageBox(179, 237);
    return FALSE;
}

void CDDrawRenderer::Release()
{
    // Surfaces and clipper go before the DirectDraw object that made them.
    ReleaseInterface(m_pClipper);
    ReleaseInterface(m_pPrimary);
    ReleaseInterface(m_pOffscreen);
    if (m_pDirectDraw != nullptr)
        m_pDirectDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    ReleaseInterface(m_pDirectDraw);
    m_nScreenBits = 0;
    m_hWindow = nullptr;
}

BOOL CDDrawRenderer::CreatePrimarySurface()
{
    if (!CreatePrimaryWithDepth(m_pDirectDraw, m_pPrimary, m_nScreenBits)) {
        Release();
        return FALSE;
    }
    m_bYuy2 = BlitsYuy2(m_pDirectDraw);
    return TRUE;
}

// Without YUY2 the surface takes the screen's format.
BOOL CDDrawRenderer::CreateOffscreenSurface(int width, int height)
{
    DDSURFACEDESC desc;
    InitSurfaceDesc(&desc);
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    desc.dwWidth = static_cast<DWORD>(width);
    desc.dwHeight = static_cast<DWORD>(height);
    if (m_bYuy2) {
        desc.dwFlags |= DDSD_PIXELFORMAT;
        desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        desc.ddpfPixelFormat.dwFourCC = FOURCC_YUY2;
        desc.ddpfPixelFormat.dwRGBBitCount = 16;
    }
    // The `::` picks the free helper, which the member of the same name would otherwise hide.
    return ::CreateOffscreenSurface(m_pDirectDraw, desc, &m_pOffscreen);
}

BOOL CDDrawRenderer::CreateClipper(HWND window)
{
    if (!CreateWindowClipper(m_pDirectDraw, m_pClipper, window)) {
        Release();
        return FALSE;
    }
    return TRUE;
}

BOOL CDDrawRenderer::Lock(BYTE** bits, int32_t* pitch, DWORD* format)
{
    if (m_pPrimary == nullptr || m_pOffscreen == nullptr)
        return FALSE;
    // A lost primary surface that can be restored doesn't stop the lock. A lost off-screen surface
    // is restored below too, but ends this call with FALSE.
    if (FAILED(m_pPrimary->IsLost()) && FAILED(m_pPrimary->Restore()))
        return FALSE;
    DDSURFACEDESC desc;
    InitSurfaceDesc(&desc);
    const HRESULT hr = m_pOffscreen->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr);
    if (FAILED(hr)) {
        if (hr == DDERR_SURFACELOST)
            m_pOffscreen->Restore();
        return FALSE;
    }
    *bits = static_cast<BYTE*>(desc.lpSurface);
    *pitch = desc.lPitch;
    if (m_bYuy2) {
        *format = DDRAW_PACKED_YUY2;
    } else {
        switch (m_nScreenBits) {
        case 32:
            *format = DDRAW_PACKED_RGB32;
            break;
        case 24:
            *format = DDRAW_PACKED_RGB24;
            break;
        case 16:
            *format = DDRAW_PACKED_RGB16;
            break;
        case 15:
            *format = DDRAW_PACKED_RGB15;
            break;
        default:
            *format = 0;
            break;
        }
    }
    return TRUE;
}

BOOL CDDrawRenderer::Unlock()
{
    return m_pOffscreen != nullptr && SUCCEEDED(m_pOffscreen->Unlock(nullptr));
}

BOOL CDDrawRenderer::Present(int width, int height)
{
    if (m_pPrimary == nullptr || m_pOffscreen == nullptr || m_rcWindow.left >= m_rcWindow.right)
        return FALSE;
    m_rcSource = RECT{0, 0, width, height};
    GetClientScreenRect(m_hWindow, &m_rcWindow);
    // Turns screen coordinates into the primary surface's, which start at its monitor's corner: a
    // window at x = 1380 on a monitor starting at 1280 is blitted to 100.
    RECT dst = m_rcWindow;
    dst.left -= m_rcMonitor.left;
    dst.right -= m_rcMonitor.left;
    dst.top -= m_rcMonitor.top;
    dst.bottom -= m_rcMonitor.top;
    m_pPrimary->Blt(&dst, m_pOffscreen, &m_rcSource, DDBLT_WAIT, nullptr);
    return TRUE;
}

void CDDrawRenderer::UpdateWindowRect()
{
    // The empty rectangle makes Present return FALSE before it blits, until a later call here
    // succeeds.
    if (!GetClientScreenRect(m_hWindow, &m_rcWindow))
        m_rcWindow = RECT{};
}
