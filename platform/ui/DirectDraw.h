// DirectDraw as memory surfaces.
//
// Surfaces are heap buffers in one of five layouts (YUY2, and RGB at 32, 24, 16 and 15 bits), each
// row padded past its pixels so that code assuming pitch = width x bytes per pixel shows. The
// "screen" has an emulated pixel format (32 bits by default); a primary surface stands for the
// screen, and a Blt to it lands in the frame store of the window its clipper is bound to (see
// SurfaceHost.h), the destination taken in the coordinates of the device's monitor. The overlay
// is emulated: its window shows the front buffer wherever the frame store holds the colour key.
//
// Blts scale by nearest neighbour and are clipped to their target. A YUY2 picture on its way to
// an RGB target is converted by the converter the display code installs
// (SetDirectDrawColorConverter); without one such a Blt is unsupported.
//
// Off-screen surfaces may also be planar YV12 (not among the FourCC codes a device lists: only the
// emulated overlay and a primary surface of a 32-bit screen take them). A Blt of a YV12 picture to
// such a primary converts and scales it in one step, showing what the same picture converted to
// YUY2 at its size and blitted would show. The overlay's buffers hold, besides their YUY2 pixels, the
// picture as the screen shows it (RGB at the size of the overlay's destination): a Blt of a YV12
// picture into a buffer of a placed overlay converts and scales it into that picture in one step,
// which shows what the same picture converted to YUY2 and blitted would show. It does not write
// the buffer's YUY2 pixels: a Lock of the buffer hands out the bytes written in YUY2 alone, and
// whatever the lock writes replaces the picture there. Into a buffer whose overlay was never
// placed, such a Blt draws nothing.
//
// Reference counting follows the usual rules: Create* and QueryInterface hand out a reference the
// caller releases. Every object may be used from any thread; a locked surface belongs to the
// thread that locked it until it unlocks it.
#pragma once

#include "platform/WinTypes.h"

#include <string>

using HRESULT = int32_t;
using ULONG = uint32_t;

struct GUID
{
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using REFIID = const GUID&;

constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

constexpr HRESULT DD_OK = 0;
constexpr HRESULT DDERR_GENERIC = -1;
constexpr HRESULT DDERR_INVALIDPARAMS = -2;
constexpr HRESULT DDERR_INVALIDRECT = -3;
constexpr HRESULT DDERR_UNSUPPORTED = -4;
constexpr HRESULT DDERR_SURFACELOST = -5;
constexpr HRESULT DDERR_SURFACEBUSY = -6;
constexpr HRESULT DDERR_NOTLOCKED = -7;
constexpr HRESULT DDERR_OUTOFVIDEOMEMORY = -8;
constexpr HRESULT DDERR_OUTOFMEMORY = -9;
constexpr HRESULT DDERR_NOOVERLAYHW = -10;
constexpr HRESULT DDERR_NOTFLIPPABLE = -11;
constexpr HRESULT DDERR_NOCLIPPERATTACHED = -12;
constexpr HRESULT DDERR_INVALIDDIRECTDRAWGUID = -13;
constexpr HRESULT DDERR_NODIRECTDRAWHW = -14;
constexpr HRESULT DDERR_CANTLOCKSURFACE = -15;
constexpr HRESULT E_NOINTERFACE = -16;

constexpr DWORD MAKEFOURCC(char a, char b, char c, char d)
{
    return static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
           (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24);
}
constexpr DWORD FOURCC_YUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');
// Planar 4:2:0: lPitch bytes a Y row, then the V rows and then the U rows at half the pitch, each
// plane (height + 1) / 2 rows.
constexpr DWORD FOURCC_YV12 = MAKEFOURCC('Y', 'V', '1', '2');

// Surface description fields in use.
constexpr DWORD DDSD_CAPS = 0x1;
constexpr DWORD DDSD_HEIGHT = 0x2;
constexpr DWORD DDSD_WIDTH = 0x4;
constexpr DWORD DDSD_PITCH = 0x8;
constexpr DWORD DDSD_BACKBUFFERCOUNT = 0x20;
constexpr DWORD DDSD_PIXELFORMAT = 0x1000;

// Surface capabilities.
constexpr DWORD DDSCAPS_BACKBUFFER = 0x4;
constexpr DWORD DDSCAPS_COMPLEX = 0x8;
constexpr DWORD DDSCAPS_FLIP = 0x10;
constexpr DWORD DDSCAPS_FRONTBUFFER = 0x20;
constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x40;
constexpr DWORD DDSCAPS_OVERLAY = 0x80;
constexpr DWORD DDSCAPS_PRIMARYSURFACE = 0x200;
constexpr DWORD DDSCAPS_SYSTEMMEMORY = 0x800;
constexpr DWORD DDSCAPS_VIDEOMEMORY = 0x4000;

constexpr DWORD DDPF_FOURCC = 0x4;
constexpr DWORD DDPF_PALETTEINDEXED8 = 0x20;
constexpr DWORD DDPF_RGB = 0x40;

// Driver capabilities.
constexpr DWORD DDCAPS_OVERLAY = 0x800;
constexpr DWORD DDCAPS_BLTFOURCC = 0x100;

constexpr DWORD DDSCL_NORMAL = 0x8;
constexpr DWORD DDLOCK_WAIT = 0x1;
constexpr DWORD DDBLT_WAIT = 0x1000000;
constexpr DWORD DDFLIP_WAIT = 0x1;
constexpr DWORD DDOVER_DDFX = 0x80000;
constexpr DWORD DDOVER_HIDE = 0x200;
constexpr DWORD DDOVER_KEYDESTOVERRIDE = 0x8000;
constexpr DWORD DDOVER_SHOW = 0x4000;

constexpr DWORD DDENUM_ATTACHEDSECONDARYDEVICES = 0x1;
constexpr DWORD DDENUM_NONDISPLAYDEVICES = 0x4;
constexpr BOOL DDENUMRET_CANCEL = 0;
constexpr BOOL DDENUMRET_OK = 1;

struct DDPIXELFORMAT
{
    DWORD dwSize; // sizeof(DDPIXELFORMAT)
    DWORD dwFlags; // DDPF_*
    DWORD dwFourCC;
    DWORD dwRGBBitCount;
    DWORD dwRBitMask;
    DWORD dwGBitMask;
    DWORD dwBBitMask;
    DWORD dwRGBAlphaBitMask;
};
static_assert(sizeof(DDPIXELFORMAT) == 32);

struct DDSCAPS
{
    DWORD dwCaps;
};

struct DDCOLORKEY
{
    DWORD dwColorSpaceLowValue;
    DWORD dwColorSpaceHighValue;
};

struct DDSURFACEDESC
{
    DWORD dwSize; // sizeof(DDSURFACEDESC)
    DWORD dwFlags; // DDSD_*: the fields that count
    DWORD dwHeight;
    DWORD dwWidth;
    LONG lPitch;
    DWORD dwBackBufferCount;
    void* lpSurface; // set by Lock
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS ddsCaps;
};

struct DDCAPS
{
    DWORD dwSize; // sizeof(DDCAPS)
    DWORD dwCaps; // DDCAPS_*
    DWORD dwNumFourCCCodes;
};

struct DDOVERLAYFX
{
    DWORD dwSize; // sizeof(DDOVERLAYFX)
    DDCOLORKEY dckDestColorkey; // a pixel of the screen format; low and high alike
};

struct DDBLTFX
{
    DWORD dwSize;
};

extern const GUID IID_IDirectDraw2;
extern const GUID IID_IDirectDrawSurface3;

class IUnknown
{
public:
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

class IDirectDrawClipper : public IUnknown
{
public:
    // Blts to the primary surface this clipper is attached to land in `window` (a draw window of
    // SurfaceHost.h), inside its client area.
    virtual HRESULT SetHWnd(DWORD flags, HWND window) = 0;
    virtual HRESULT GetHWnd(HWND* window) = 0;
};

class IDirectDrawSurface;
using LPDDENUMSURFACESCALLBACK = HRESULT (*)(IDirectDrawSurface* surface, DDSURFACEDESC* desc, void* context);

class IDirectDrawSurface : public IUnknown
{
public:
    // Scaled copy of srcRect (null: the whole source) into dstRect (null: the whole target).
    virtual HRESULT Blt(RECT* dstRect, IDirectDrawSurface* src, RECT* srcRect, DWORD flags, DDBLTFX* fx) = 0;
    // Overlay front buffer: swaps the front and back buffer contents.
    virtual HRESULT Flip(IDirectDrawSurface* target, DWORD flags) = 0;
    virtual HRESULT GetSurfaceDesc(DDSURFACEDESC* desc) = 0;
    // The whole surface (rect must be null); desc receives lpSurface and lPitch.
    virtual HRESULT Lock(RECT* rect, DDSURFACEDESC* desc, DWORD flags, void* event) = 0;
    virtual HRESULT Unlock(RECT* rect) = 0;
    virtual HRESULT IsLost() = 0;
    virtual HRESULT Restore() = 0;
    virtual HRESULT SetClipper(IDirectDrawClipper* clipper) = 0;
    // Calls back once per attached surface (the overlay's back buffer), handing it a reference.
    virtual HRESULT EnumAttachedSurfaces(void* context, LPDDENUMSURFACESCALLBACK callback) = 0;
    // Overlay front buffer over a primary surface: shows srcRect at dstRect (the primary device's
    // monitor coordinates) in the window of the primary's clipper, where that window's frame
    // store holds the destination colour key.
    virtual HRESULT UpdateOverlay(RECT* srcRect, IDirectDrawSurface* dst, RECT* dstRect, DWORD flags,
                                  DDOVERLAYFX* fx) = 0;
};

class IDirectDrawSurface3 : public IDirectDrawSurface
{
};

class IDirectDraw : public IUnknown
{
public:
    virtual HRESULT CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** out, IUnknown* outer) = 0;
    virtual HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** out, IUnknown* outer) = 0;
    // Either pointer may be null; the emulation answers both alike.
    virtual HRESULT GetCaps(DDCAPS* driverCaps, DDCAPS* emulationCaps) = 0;
    // With codes null only the count; otherwise up to *count codes.
    virtual HRESULT GetFourCCCodes(DWORD* count, DWORD* codes) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
};

class IDirectDraw2 : public IDirectDraw
{
};

// The default device (null GUID) draws in virtual-screen coordinates; a device enumerated for a
// monitor draws in that monitor's coordinates.
HRESULT DirectDrawCreate(GUID* guid, IDirectDraw** out, IUnknown* outer);

using LPDDENUMCALLBACKEX = BOOL (*)(GUID* guid, char* description, char* driverName, void* context,
                                    HMONITOR monitor);
// First the primary display driver (null GUID, driver name "display"), then with
// DDENUM_ATTACHEDSECONDARYDEVICES one device per monitor, named by the monitor's device name.
HRESULT DirectDrawEnumerateEx(LPDDENUMCALLBACKEX callback, void* context, DWORD flags);

// --- Set-up of the emulation ---

// The emulated screen and driver. Read from HALCYONWATCH_DIRECTDRAW ("depth=16,redmask=0x7c00,
// overlay=0,yuy2=0"; unnamed fields keep their defaults) unless a test sets them.
struct TDirectDrawSettings
{
    int screenDepth = 32; // 8, 16, 24 or 32
    DWORD redMask = 0x00FF0000; // at 16 bits: 0xF800 (5-6-5) or 0x7C00 (5-5-5)
    bool overlay = true; // DDCAPS_OVERLAY offered
    bool yuy2Blt = true; // DDCAPS_BLTFOURCC with "YUY2" offered
};
TDirectDrawSettings ParseDirectDrawSettings(const std::string& text);
// Null returns to the environment's settings. Devices made afterwards use them.
void SetDirectDrawSettings(const TDirectDrawSettings* settings);
TDirectDrawSettings GetDirectDrawSettings();

// Failure hooks for tests; all off by default.
struct TDirectDrawFailures
{
    bool create = false; // DirectDrawCreate
    bool enumerate = false; // DirectDrawEnumerateEx
    bool videoMemory = false; // surfaces in video memory
    bool systemMemory = false; // surfaces in system memory
    bool fourccSurface = false; // YUY2 surfaces of any kind
    bool updateOverlay = false; // UpdateOverlay
    bool restore = false; // Restore
};
void SetDirectDrawFailures(const TDirectDrawFailures& failures);

// Every surface alive now reports DDERR_SURFACELOST until it is restored (as after a mode switch).
void LoseDirectDrawSurfaces();

// The driver name of a device's display ("display" for the default device).
std::string GetDirectDrawDeviceName(IDirectDraw* device);

// Converts a YUV 4:2:0 picture into an RGB surface layout given by its bit count and red mask
// (16 bits: 0xF800 or 0x7C00) and alpha mask (32 bits: 0, or 0xFF000000 for pixels shown as they
// are, their fourth byte 255); pitch in bytes.
using DirectDrawColorConverter = void (*)(int bitCount, DWORD redMask, DWORD alphaMask, BYTE* dst, int dstPitch,
                                          const BYTE* y, const BYTE* u, const BYTE* v, int yStride, int uvStride,
                                          int width, int height);
void SetDirectDrawColorConverter(DirectDrawColorConverter converter);
