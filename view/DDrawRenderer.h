// A picture in one ordinary window, without the grid: a primary surface with a clipper bound to the
// window and one off-screen surface of the picture's size (YUY2 when the driver offers it, else the
// screen's RGB), blitted with scaling onto the whole window. The motion settings' live preview
// uses it: Lock, convert into the reported format, Unlock, Present.
#pragma once

#include "platform/ui/DirectDraw.h"

// Zero-filled with its size set: every surface request starts with it.
void InitSurfaceDesc(DDSURFACEDESC* desc);

// Packed surface formats of Lock: format code in the high byte, bytes per pixel in the low one.
constexpr DWORD DDRAW_PACKED_YUY2 = 0x0102;
constexpr DWORD DDRAW_PACKED_RGB32 = 0x0204;
constexpr DWORD DDRAW_PACKED_RGB24 = 0x0303;
constexpr DWORD DDRAW_PACKED_RGB16 = 0x0402;
constexpr DWORD DDRAW_PACKED_RGB15 = 0x0502;

class CDDrawRenderer
{
public:
    CDDrawRenderer() = default;
    ~CDDrawRenderer();
    CDDrawRenderer(const CDDrawRenderer&) = delete;
    CDDrawRenderer& operator=(const CDDrawRenderer&) = delete;

    BOOL Init(HWND window, int width, int height);
    void Release();
    BOOL CreatePrimarySurface();
    BOOL CreateOffscreenSurface(int width, int height);
    BOOL CreateClipper(HWND window);

    // The off-screen surface's first pixel, pitch and packed format; FALSE when a lost surface
    // was found (restored for the next picture) or the lock failed: the caller skips the picture.
    BOOL Lock(BYTE** bits, int32_t* pitch, DWORD* format);
    BOOL Unlock();
    // The picture's width x height of the off-screen surface onto the whole window.
    BOOL Present(int width, int height);
    // On the window's moves and size changes; a window that is gone empties the rectangle.
    void UpdateWindowRect();

    RECT GetWindowRect() const { return m_rcWindow; }
    RECT GetMonitorRect() const { return m_rcMonitor; }
    int32_t GetScreenBits() const { return m_nScreenBits; }
    BOOL IsYuy2() const { return m_bYuy2; }

private:
    IDirectDrawSurface3* m_pPrimary = nullptr;
    IDirectDrawSurface3* m_pOffscreen = nullptr;
    IDirectDrawClipper* m_pClipper = nullptr;
    IDirectDraw2* m_pDirectDraw = nullptr;
    int32_t m_nScreenBits = 0;
    HWND m_hWindow = nullptr;
    RECT m_rcWindow{};
    RECT m_rcSource{};
    RECT m_rcMonitor{};
    BOOL m_bYuy2 = FALSE;
};
