#include "view/DDrawRenderer.h"

#include "core/MonitorList.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Monitors.h"
#include "platform/ui/SurfaceHost.h"
#include "view/DirectDrawConverter.h"
#include "view/DirectDrawInterfaces.h"
#include "view/MonitorSelection.h"

#include <vector>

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
    m_nSourceWidth = width;
    m_nSourceHeight = height;

    IDirectDraw* first = nullptr;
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
    m_pDirectDraw = Upgrade<IDirectDraw2>(first, IID_IDirectDraw2);
    if (m_pDirectDraw == nullptr || FAILED(m_pDirectDraw->SetCooperativeLevel(window, DDSCL_NORMAL)) ||
        !CreatePrimarySurface() || !CreateClipper(window) || FAILED(m_pPrimary->SetClipper(m_pClipper))) {
        Release();
        return FALSE;
    }
    if (CreateOffscreenSurface(width, height))
        return TRUE;
    ReleaseInterface(m_pOffscreen);
    m_bYuy2 = FALSE;
    if (CreateOffscreenSurface(width, height))
        return TRUE;
    Release();
    ShowMessageBox(179, 237);
    return FALSE;
}

void CDDrawRenderer::Release()
{
    ReleaseInterface(m_pClipper);
    ReleaseInterface(m_pPrimary);
    ReleaseInterface(m_pOffscreen);
    if (m_pDirectDraw != nullptr)
        m_pDirectDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    ReleaseInterface(m_pDirectDraw);
    m_nSourceWidth = 0;
    m_nSourceHeight = 0;
    m_nScreenBits = 0;
    m_hWindow = nullptr;
}

BOOL CDDrawRenderer::CreatePrimarySurface()
{
    if (!CreatePrimaryWithDepth(m_pDirectDraw, m_pPrimary, m_nScreenBits)) {
        Release();
        return FALSE;
    }
    m_bYuy2 = IsYuy2Supported();
    return TRUE;
}

BOOL CDDrawRenderer::IsYuy2Supported()
{
    DDCAPS caps{};
    caps.dwSize = sizeof(caps);
    if (FAILED(m_pDirectDraw->GetCaps(&caps, nullptr)) || caps.dwNumFourCCCodes == 0 ||
        (caps.dwCaps & DDCAPS_BLTFOURCC) == 0)
        return FALSE;
    DWORD count = 0;
    if (FAILED(m_pDirectDraw->GetFourCCCodes(&count, nullptr)) || count == 0)
        return FALSE;
    std::vector<DWORD> codes(count);
    if (FAILED(m_pDirectDraw->GetFourCCCodes(&count, codes.data())))
        return FALSE;
    for (DWORD i = 0; i < count && i < codes.size(); ++i)
        if (codes[i] == FOURCC_YUY2)
            return TRUE;
    return FALSE;
}

// Video memory first, then system memory; without YUY2 the surface takes the screen's format.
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
    IDirectDrawSurface* first = nullptr;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
    if (FAILED(m_pDirectDraw->CreateSurface(&desc, &first, nullptr))) {
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        if (FAILED(m_pDirectDraw->CreateSurface(&desc, &first, nullptr)))
            return FALSE;
    }
    m_pOffscreen = Upgrade<IDirectDrawSurface3>(first, IID_IDirectDrawSurface3);
    return m_pOffscreen != nullptr;
}

BOOL CDDrawRenderer::CreateClipper(HWND window)
{
    if (FAILED(m_pDirectDraw->CreateClipper(0, &m_pClipper, nullptr)) || FAILED(m_pClipper->SetHWnd(0, window))) {
        Release();
        return FALSE;
    }
    return TRUE;
}

BOOL CDDrawRenderer::Lock(BYTE** bits, int32_t* pitch, DWORD* format)
{
    if (m_pPrimary == nullptr || m_pOffscreen == nullptr)
        return FALSE;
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
    if (!GetClientScreenRect(m_hWindow, &m_rcWindow))
        m_rcWindow = RECT{};
}
