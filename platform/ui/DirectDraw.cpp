/*
 * Implements the DirectDraw interfaces in software, with pixels in memory buffers and windows as
 * the screen. DirectDrawCreate fixes a monitor and settings in a TDevice, which the device object
 * and its surfaces share. A primary surface has no pixels: a Blt to it is drawn into the window of
 * its clipper, so a clipper with a window must be set first. An overlay is a front surface with an
 * optional back buffer; UpdateOverlay places it over a window, and Flip then swaps the contents of
 * the two and repaints the areas that may have changed. Buffers are acquired around pixel access,
 * and a lost surface refuses drawing until Restore.
 */
#include "platform/ui/DirectDraw.h"

#include "platform/ui/Monitors.h"
#include "platform/ui/OverlayPicture.h"
#include "platform/ui/RectMath.h"
#include "platform/ui/PlanarRows.h"
#include "platform/ui/SurfaceHost.h"
#include "platform/ui/SurfacePixels.h"

#include <QImage>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

const GUID IID_IDirectDraw2 = {0x48616c01, 0x6379, 0x6f6e, {'d', 'r', 'a', 'w', '0', '0', '0', '2'}};
const GUID IID_IDirectDrawSurface3 = {0x48616c02, 0x6379, 0x6f6e, {'s', 'u', 'r', 'f', '0', '0', '0', '3'}};

namespace {

bool SameGuid(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// The GUID of the device of monitor `index`; Data1 carries the index.
GUID MonitorDeviceGuid(int index)
{
    return GUID{static_cast<DWORD>(index), 0x4d6f, 0x6e69, {'d', 'i', 's', 'p', 'l', 'a', 'y', 0}};
}

std::mutex g_settingsMutex;
// While set, this takes the place of the environment's settings. g_settingsMutex guards it
// together with g_failures.
std::optional<TDirectDrawSettings> g_testSettings;
TDirectDrawFailures g_failures;

// Returns a copy, so callers test the switches without holding the mutex, and a change takes
// effect at the next call even for devices that already exist.
TDirectDrawFailures Failures()
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_failures;
}

class CSurface;

// Live surfaces, for LoseDirectDrawSurfaces.
std::mutex g_surfacesMutex;
// Plain pointers without a reference. The constructor adds a surface and the destructor removes it
// under the mutex, so whoever holds the mutex finds only surfaces whose members still exist.
std::set<CSurface*> g_surfaces;

using rect_math::Intersect;
using rect_math::IsEmpty;

// Whether two buffers of one size and layout hold the same pixels in the area.
bool SamePixels(const CPixelBuffer& a, const CPixelBuffer& b, const RECT& area)
{
    // The area may reach outside the buffers and is cut here. Offsets are computed from a's pitch
    // and used for b as well, which is why the two must share size and layout.
    const RECT r = Intersect(area, RECT{0, 0, a.width, a.height});
    const int bpp = BytesPerPixel(a.layout);
    for (int y = r.top; y < r.bottom; ++y) {
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(a.pitch) + static_cast<size_t>(r.left) * bpp;
        if (std::memcmp(a.bytes.data() + at, b.bytes.data() + at, static_cast<size_t>(r.right - r.left) * bpp) != 0)
            return false;
    }
    return true;
}

// An object starts with one reference, which belongs to whoever created it. Release keeps the new
// count in a local because the member is gone after the delete.
template <class Base>
class CRefCounted : public Base
{
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

// Only remembers a window; no clip list is kept. A primary surface asks it for the window at each
// Blt, and the atomic lets one thread change the window while another draws.
class CClipper final : public CRefCounted<IDirectDrawClipper>
{
public:
    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT SetHWnd(DWORD, HWND window) override
    {
        m_window = window;
        return DD_OK;
    }
    HRESULT GetHWnd(HWND* window) override
    {
        *window = m_window;
        return DD_OK;
    }

private:
    std::atomic<HWND> m_window{nullptr};
};

// A snapshot taken when the device is created. Surfaces share ownership of it, so they keep
// working after the device object is released, and a later SetDirectDrawSettings does not reach
// them.
struct TDevice
{
    std::string driverName;
    POINT origin; // the device's monitor in virtual-screen coordinates
    int width;
    int height;
    TDirectDrawSettings settings;
};

enum class ESurfaceKind
{
    Primary,
    Offscreen,
    OverlayFront,
    OverlayBack,
};

class CSurface final : public CRefCounted<IDirectDrawSurface3>
{
public:
    CSurface(std::shared_ptr<const TDevice> device, ESurfaceKind kind, EPixelLayout layout, int width, int height,
             DWORD caps)
        : m_device(std::move(device)), m_kind(kind), m_layout(layout), m_width(width), m_height(height), m_caps(caps)
    {
        if (kind != ESurfaceKind::Primary)
            m_pixels = std::make_shared<CPixelBuffer>(layout, width, height);
        // Only overlay buffers get a shown picture; BltToPixels and PlacePicture tell them from
        // offscreen buffers by this pointer being set.
        if (kind == ESurfaceKind::OverlayFront || kind == ESurfaceKind::OverlayBack)
            m_pixels->shown = std::make_shared<COverlayPicture>();
        // Registration comes last, so that LoseDirectDrawSurfaces never meets a surface whose
        // members are not yet set up.
        std::lock_guard<std::mutex> lock(g_surfacesMutex);
        g_surfaces.insert(this);
    }

    ~CSurface() override
    {
        {
            // The lock must end before the back buffer is released below: that release can run the
            // back buffer's own destructor, which takes the same mutex.
            std::lock_guard<std::mutex> lock(g_surfacesMutex);
            g_surfaces.erase(this);
        }
        if (m_overlayWindow != nullptr)
            HideWindowOverlay(m_overlayWindow, m_pixels.get());
        if (m_back != nullptr)
            m_back->Release();
        if (IDirectDrawClipper* clipper = m_clipper.load())
            clipper->Release();
    }

    void Lose() { m_lost = true; }
    // Takes over the creator's reference to the back surface, so the caller must not release it.
    // The buffers refer to each other through weak links, since strong ones would keep both alive
    // for good.
    void AttachBack(CSurface* back)
    {
        m_back = back;
        m_pixels->flipPartner = back->m_pixels;
        back->m_pixels->flipPartner = m_pixels;
    }
    // Places the buffer's picture where the overlay shows; the buffer not held by the caller.
    void PlacePicture(const RECT& src, const RECT& onScreen, POINT clientOrigin)
    {
        if (!m_pixels || !m_pixels->shown || !m_pixels->Acquire())
            return;
        m_pixels->shown->Place(src, onScreen, clientOrigin);
        m_pixels->Release();
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        *out = nullptr;
        if (!SameGuid(iid, IID_IDirectDrawSurface3))
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IDirectDrawSurface3*>(this);
        return DD_OK;
    }

    // The caller sets dwSize beforehand; a wrong size is refused before anything is written. The
    // rest of the structure is cleared, and the pitch is reported only for surfaces that have
    // pixels, so a primary leaves DDSD_PITCH unset.
    HRESULT GetSurfaceDesc(DDSURFACEDESC* desc) override
    {
        if (desc == nullptr || desc->dwSize != sizeof(DDSURFACEDESC))
            return DDERR_INVALIDPARAMS;
        *desc = DDSURFACEDESC{};
        desc->dwSize = sizeof(DDSURFACEDESC);
        desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        desc->dwWidth = static_cast<DWORD>(m_width);
        desc->dwHeight = static_cast<DWORD>(m_height);
        if (m_pixels) {
            desc->dwFlags |= DDSD_PITCH;
            desc->lPitch = m_pixels->pitch;
        }
        desc->ddsCaps.dwCaps = m_caps;
        DescribeLayout(m_layout, desc->ddpfPixelFormat);
        // The screen reports the red mask it was given; any but 0xF800 at 16 bits is drawn as 5-5-5.
        if (m_kind == ESurfaceKind::Primary && m_device->settings.screenDepth == 16)
            desc->ddpfPixelFormat.dwRBitMask = m_device->settings.redMask;
        return DD_OK;
    }

    HRESULT Lock(RECT* rect, DDSURFACEDESC* desc, DWORD, void*) override
    {
        if (!m_pixels)
            return DDERR_CANTLOCKSURFACE;
        // Only the whole surface can be locked, so a rectangle is refused. The primary has been
        // turned away already, because it has no memory to point to.
        if (rect != nullptr || desc == nullptr || desc->dwSize != sizeof(DDSURFACEDESC))
            return DDERR_INVALIDPARAMS;
        if (m_lost)
            return DDERR_SURFACELOST;
        if (!m_pixels->Acquire())
            return DDERR_SURFACEBUSY;
        // The flag is tested again because Lose sets it without acquiring the buffer, so a loss
        // can fall between the first test and the acquisition. From here a successful Lock keeps
        // the buffer until Unlock.
        if (m_lost) {
            m_pixels->Release();
            return DDERR_SURFACELOST;
        }
        GetSurfaceDesc(desc);
        desc->lpSurface = m_pixels->bytes.data();
        m_pixels->Touch();
        // What the caller will write through the pointer is unknown, so the whole surface counts
        // as written. The next Flip narrows this down by comparing the buffers.
        MarkWritten(RECT{0, 0, m_width, m_height});
        return DD_OK;
    }

    HRESULT Unlock(RECT*) override
    {
        if (!m_pixels || !m_pixels->HeldByCaller())
            return DDERR_NOTLOCKED;
        m_pixels->Release();
        // The front buffer is what the window shows, so it needs a repaint at once. Writes to a
        // back buffer wait for the next Flip.
        if (m_kind == ESurfaceKind::OverlayFront && m_overlayWindow != nullptr)
            RepaintWindow(m_overlayWindow);
        return DD_OK;
    }

    HRESULT IsLost() override { return m_lost ? DDERR_SURFACELOST : DD_OK; }

    // Contents after a loss are undefined: the pixels become neither black nor the key.
    HRESULT Restore() override
    {
        if (Failures().restore)
            return DDERR_GENERIC;
        // A surface that was not lost keeps its pixels, and a primary only has its flag cleared.
        // If the buffer is busy the surface stays lost, so the call can be repeated.
        if (m_pixels && m_lost) {
            if (!m_pixels->Acquire())
                return DDERR_SURFACEBUSY;
            m_pixels->FillUndefined();
            m_pixels->Touch();
            MarkWritten(RECT{0, 0, m_width, m_height});
            m_pixels->Release();
        }
        // Cleared after the fill, so Lock and Blt go on failing until the undefined contents are
        // in place.
        m_lost = false;
        return DD_OK;
    }

    HRESULT SetClipper(IDirectDrawClipper* clipper) override
    {
        // The new clipper gains its reference before the old one loses its own. Setting the same
        // clipper again with the surface as sole owner goes from 1 to 2 and back to 1; the other
        // order would destroy it on the way.
        if (clipper != nullptr)
            clipper->AddRef();
        IDirectDrawClipper* old = m_clipper.exchange(clipper);
        if (old != nullptr)
            old->Release();
        return DD_OK;
    }

    HRESULT EnumAttachedSurfaces(void* context, LPDDENUMSURFACESCALLBACK callback) override
    {
        if (callback == nullptr)
            return DDERR_INVALIDPARAMS;
        // At most one surface is attached, so the callback's return value has nothing to stop. The
        // callback receives its own reference and has to release it.
        if (m_back != nullptr) {
            m_back->AddRef();
            DDSURFACEDESC desc{};
            desc.dwSize = sizeof(desc);
            m_back->GetSurfaceDesc(&desc);
            callback(m_back, &desc, context);
        }
        return DD_OK;
    }

    HRESULT Blt(RECT* dstRect, IDirectDrawSurface* src, RECT* srcRect, DWORD flags, DDBLTFX* fx) override;
    HRESULT Flip(IDirectDrawSurface* target, DWORD flags) override;
    HRESULT UpdateOverlay(RECT* srcRect, IDirectDrawSurface* dst, RECT* dstRect, DWORD flags,
                          DDOVERLAYFX* fx) override;

private:
    HRESULT BltToWindow(const RECT& dst, CSurface& src, const RECT& srcRect);
    HRESULT BltPlanarToWindow(HWND window, const RECT& dst, CSurface& src, const RECT& srcRect);
    HRESULT BltToPixels(const RECT& dst, CSurface& src, const RECT& srcRect);
    // What an overlay buffer was written in since its last flip, so that a flip shows again only
    // what differs between the two buffers; unless drawn into the picture alone, its YUY2 pixels
    // changed there. The buffer is held.
    void MarkWritten(const RECT& area, bool pictureOnly = false);
    std::vector<RECT> TakeWritten();
    // The overlay's src rectangle areas on the screen, each widened by a pixel for rounding.
    std::vector<RECT> ScreenAreas(const std::vector<RECT>& areas);

    std::shared_ptr<const TDevice> m_device;
    const ESurfaceKind m_kind;
    const EPixelLayout m_layout;
    const int m_width;
    const int m_height;
    const DWORD m_caps;
    std::shared_ptr<CPixelBuffer> m_pixels; // null for the primary
    std::atomic<bool> m_lost{false};
    std::atomic<IDirectDrawClipper*> m_clipper{nullptr};
    CSurface* m_back = nullptr; // the overlay front's back buffer, one reference held
    std::atomic<HWND> m_overlayWindow{nullptr};
    std::mutex m_overlayMutex; // around the four below
    std::vector<RECT> m_written;
    std::vector<RECT> m_differing; // the front's: where the two buffers held different pixels at the last flip
    RECT m_overlaySrc{};
    RECT m_overlayOnScreen{};
};

// Does nothing for primary and offscreen surfaces, so drawing code can call it for any surface.
// The rectangle is noted for the next Flip in both modes; pictureOnly merely leaves the picture
// from being marked stale, because the YUY2 pixels did not change.
void CSurface::MarkWritten(const RECT& area, bool pictureOnly)
{
    if (m_kind != ESurfaceKind::OverlayBack && m_kind != ESurfaceKind::OverlayFront)
        return;
    if (!pictureOnly)
        m_pixels->shown->MarkStale(area);
    std::lock_guard<std::mutex> lock(m_overlayMutex);
    rect_math::AddBoundedArea(m_written, area, 64);
}

// Swapping hands over the list and leaves an empty one in a single step under the lock, so a write
// noted at the same time lands either in this flip or in the next.
std::vector<RECT> CSurface::TakeWritten()
{
    std::lock_guard<std::mutex> lock(m_overlayMutex);
    std::vector<RECT> taken;
    taken.swap(m_written);
    return taken;
}

// Left and top edges round down and right and bottom edges round up before the extra pixel is
// added. With a source 3 wide shown 10 wide from screen column 0, source column 1 to 2 gives 10 /
// 3 - 1 = 2 and (20 + 2) / 3 + 1 = 8. Before the first UpdateOverlay both rectangles are empty and
// the result is too.
std::vector<RECT> CSurface::ScreenAreas(const std::vector<RECT>& areas)
{
    std::lock_guard<std::mutex> lock(m_overlayMutex);
    const RECT& s = m_overlaySrc;
    const RECT& d = m_overlayOnScreen;
    std::vector<RECT> out;
    if (IsEmpty(s) || IsEmpty(d))
        return out;
    // The products of coordinates and sizes below are taken in 64 bits, since LONG could overflow.
    const int64_t sw = s.right - s.left;
    const int64_t sh = s.bottom - s.top;
    const int64_t dw = d.right - d.left;
    const int64_t dh = d.bottom - d.top;
    for (const RECT& area : areas) {
        const RECT r = Intersect(area, s);
        if (IsEmpty(r))
            continue;
        out.push_back(RECT{static_cast<LONG>(d.left + (r.left - s.left) * dw / sw - 1),
                           static_cast<LONG>(d.top + (r.top - s.top) * dh / sh - 1),
                           static_cast<LONG>(d.left + ((r.right - s.left) * dw + sw - 1) / sw + 1),
                           static_cast<LONG>(d.top + ((r.bottom - s.top) * dh + sh - 1) / sh + 1)});
    }
    return out;
}

// Where a Blt's destination, in monitor coordinates, lands in a window's store (moved by dx, dy),
// cut to the clip.
struct TStoreArea
{
    int dx;
    int dy;
    RECT area;
};

// With the monitor at column 1920 and the store starting at 2000, dx is -80, so a destination of
// 100 to 300 becomes 20 to 220 in the store. Subtracting dx and dy leads back to monitor
// coordinates, which the callers need to find source pixels.
TStoreArea InStore(const RECT& d, POINT monitor, POINT storeOrigin, const RECT& clip)
{
    const int dx = monitor.x - storeOrigin.x;
    const int dy = monitor.y - storeOrigin.y;
    return TStoreArea{dx, dy, Intersect(RECT{d.left + dx, d.top + dy, d.right + dx, d.bottom + dy}, clip)};
}

// Acquires two buffers (one when they are the same) in address order, so that two Blts between
// the same pair never wait for each other.
class CBufferPair
{
public:
    CBufferPair(CPixelBuffer* a, CPixelBuffer* b)
    {
        // A Blt within one surface passes the same buffer twice. It is acquired once and released
        // once.
        if (a == b)
            b = nullptr;
        if (b != nullptr && b < a)
            std::swap(a, b);
        if (!a->Acquire())
            return;
        // Both or none: if the second buffer cannot be had, the first is given back and m_a stays
        // null, so Held is false and the destructor releases nothing.
        if (b != nullptr && !b->Acquire()) {
            a->Release();
            return;
        }
        m_a = a;
        m_b = b;
    }
    ~CBufferPair()
    {
        if (m_b != nullptr)
            m_b->Release();
        if (m_a != nullptr)
            m_a->Release();
    }
    bool Held() const { return m_a != nullptr; }

private:
    CPixelBuffer* m_a = nullptr;
    CPixelBuffer* m_b = nullptr;
};

// Flags and effects are not looked at, so each call is a copy that needs a source surface. This
// part only checks and chooses the route: a primary goes to BltToWindow, everything else to
// BltToPixels.
HRESULT CSurface::Blt(RECT* dstRect, IDirectDrawSurface* srcSurface, RECT* srcRect, DWORD, DDBLTFX*)
{
    // The cast gives null for a null pointer as well as for a surface of another implementation. A
    // primary is no source either, since it has no pixels to read.
    auto* src = dynamic_cast<CSurface*>(srcSurface);
    if (src == nullptr || !src->m_pixels)
        return DDERR_INVALIDPARAMS;
    const RECT s = srcRect != nullptr ? *srcRect : RECT{0, 0, src->m_width, src->m_height};
    const RECT d = dstRect != nullptr ? *dstRect : RECT{0, 0, m_width, m_height};
    // The source must lie wholly inside its surface. The destination may stick out, and is cut
    // later without changing the scale, which is still computed from the full rectangles.
    if (IsEmpty(s) || IsEmpty(d) || s.left < 0 || s.top < 0 || s.right > src->m_width || s.bottom > src->m_height)
        return DDERR_INVALIDRECT;
    if (m_lost || src->m_lost)
        return DDERR_SURFACELOST;
    if (m_kind == ESurfaceKind::Primary)
        return BltToWindow(d, *src, s);
    return BltToPixels(d, *src, s);
}

HRESULT CSurface::BltToPixels(const RECT& d, CSurface& src, const RECT& s)
{
    // A YV12 picture goes straight into an overlay buffer's shown picture; anything else row by row.
    const bool planar = src.m_layout == EPixelLayout::Yv12;
    std::optional<CScaledRows> rows;
    if (planar) {
        if (!m_pixels->shown || GetDirectDrawColorConverter() == nullptr)
            return DDERR_UNSUPPORTED;
    } else {
        rows.emplace(*src.m_pixels, s, d);
        if (!rows->CanProduce(m_layout))
            return DDERR_UNSUPPORTED;
    }
    // A buffer the application itself has locked is reported busy here, before any attempt to
    // acquire it.
    if (m_pixels->HeldByCaller() || src.m_pixels->HeldByCaller())
        return DDERR_SURFACEBUSY;
    CBufferPair hold(m_pixels.get(), src.m_pixels.get());
    if (!hold.Held())
        return DDERR_SURFACEBUSY;
    // A destination wholly outside the surface is a success that draws nothing and marks nothing.
    const RECT area = Intersect(d, RECT{0, 0, m_width, m_height});
    if (IsEmpty(area))
        return DD_OK;
    MarkWritten(area, planar);
    m_pixels->Touch();
    if (planar) {
        // The partner's picture is read only when free at once: a paint may hold it.
        const std::shared_ptr<CPixelBuffer> partner = m_pixels->flipPartner.lock();
        // This buffer is taken while two others are held, outside the address order CBufferPair
        // relies on. Asking without waiting keeps it from blocking against a Flip that holds one
        // and wants the other; without the partner the picture is drawn all the same.
        const bool partnerHeld = partner != nullptr && partner->Acquire(0);
        const bool drawn =
            m_pixels->shown->DrawYv12(*m_pixels, *src.m_pixels, s, d, partnerHeld ? partner->shown.get() : nullptr);
        if (partnerHeld)
            partner->Release();
        return drawn ? DD_OK : DDERR_UNSUPPORTED;
    }
    const int bpp = BytesPerPixel(m_layout);
    // YUY2 rows are made over whole pairs and only the pixels inside the target are copied.
    const int start = m_layout == EPixelLayout::Yuy2 ? (area.left & ~1) : area.left;
    const int end = m_layout == EPixelLayout::Yuy2 ? area.right + (area.right & 1) : area.right;
    // For YUY2 columns 3 to 7 the row runs from 2 to 8, which is 6 pixels or 12 bytes; the copy
    // below skips one pixel and takes 8 bytes, leaving the neighbours at 2 and 7 in the target as
    // they were.
    std::vector<BYTE> row(static_cast<size_t>(end - start) * static_cast<size_t>(bpp));
    for (int y = area.top; y < area.bottom; ++y) {
        rows->Produce(y, start, end, m_layout, row.data());
        BYTE* out = m_pixels->bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(m_pixels->pitch);
        std::memcpy(out + area.left * bpp, row.data() + (area.left - start) * bpp,
                    static_cast<size_t>(area.right - area.left) * static_cast<size_t>(bpp));
    }
    return DD_OK;
}

// The destination is in the device's monitor coordinates; the picture lands in the clipper's window.
HRESULT CSurface::BltToWindow(const RECT& d, CSurface& src, const RECT& s)
{
    IDirectDrawClipper* clipper = m_clipper.load();
    HWND window = nullptr;
    // Without a clipper that names a window there is nowhere to draw, since the primary has no
    // buffer of its own.
    if (clipper == nullptr || FAILED(clipper->GetHWnd(&window)) || window == nullptr)
        return DDERR_NOCLIPPERATTACHED;
    if (src.m_layout == EPixelLayout::Yv12)
        return BltPlanarToWindow(window, d, src, s);
    CScaledRows rows(*src.m_pixels, s, d);
    if (!rows.CanProduce(m_layout))
        return DDERR_UNSUPPORTED;
    // The source stays acquired over the whole DrawIntoWindow call, because the callback reads its
    // rows.
    if (src.m_pixels->HeldByCaller() || !src.m_pixels->Acquire())
        return DDERR_SURFACEBUSY;
    const POINT monitor = m_device->origin;
    const EPixelLayout screen = m_layout;
    DrawIntoWindow(window, [&](QImage& store, const RECT& clip, POINT storeOrigin) {
        const auto [dx, dy, area] = InStore(d, monitor, storeOrigin, clip);
        if (IsEmpty(area))
            return RECT{};
        // The rows were planned for the monitor rectangle d, so the visible part goes back to
        // monitor coordinates for reading. A store area starting at 20 with dx -80 reads from
        // column 100 and writes at byte 20 * 4, as the store has four bytes per pixel.
        const RECT mapped{area.left - dx, area.top - dy, area.right - dx, area.bottom - dy};
        const int count = mapped.right - mapped.left;
        std::vector<BYTE> row(static_cast<size_t>(count) * static_cast<size_t>(BytesPerPixel(screen)));
        for (int y = mapped.top; y < mapped.bottom; ++y) {
            rows.Produce(y, mapped.left, mapped.right, screen, row.data());
            ExpandToRgb32(screen, row.data(), count, store.scanLine(y + dy) + area.left * 4);
        }
        return area;
    });
    src.m_pixels->Release();
    return DD_OK;
}

// The part `area` (store coordinates) of a planar picture blitted from s to d (monitor
// coordinates, dx, dy from there to the store), into rows whose column 0 is store column 0.
void DrawPlanarArea(DirectDrawColorConverter convert, const TYv12Planes& planes, const RECT& d, const RECT& s, int dx,
                    int dy, const RECT& area, uint32_t* rows, size_t pitch)
{
    // Store columns; gathered pixel i is monitor column area.left - dx - odd + i.
    TPlanarColumns columns;
    columns.x0 = area.left;
    columns.x1 = area.right;
    // Pairs must begin at even monitor columns, whatever the store offset. With dx -80, store
    // column 21 is monitor column 101, so gathering starts one earlier at 20; store column 20 is
    // monitor column 100 and stays.
    columns.start = area.left - ((area.left - dx) & 1);
    const int monitorStart = columns.start - dx;
    std::vector<int> luma(static_cast<size_t>(columns.Pixels()));
    std::vector<int> chroma(static_cast<size_t>(columns.Pairs()));
    // The last visible monitor column. Completing a pair may call for one column beyond it, which
    // then repeats this one.
    const int last = area.right - 1 - dx;
    for (size_t i = 0; i < luma.size(); ++i)
        luma[i] = NearestSource(std::min(monitorStart + static_cast<int>(i), last), d.left, d.right, s.left, s.right);
    // Pair k starts at monitor column monitorStart + 2k. Halving its source column gives the
    // chroma column, as two luma columns share one: luma 6 and 7 both use chroma 3.
    for (size_t k = 0; k < chroma.size(); ++k)
        chroma[k] =
            NearestSource(std::min(monitorStart + 2 * static_cast<int>(k), last), d.left, d.right, s.left, s.right) / 2;
    columns.luma.Plan(luma.data(), static_cast<int>(luma.size()));
    columns.chroma.Plan(chroma.data(), static_cast<int>(chroma.size()));
    std::vector<int> sourceRows(static_cast<size_t>(area.bottom - area.top));
    // One source row for each store row. Adding r to area.top - dy gives the monitor row, which is
    // scaled over the full height of d, so a partial repaint picks the same rows as a full one.
    for (size_t r = 0; r < sourceRows.size(); ++r)
        sourceRows[r] = NearestSource(area.top - dy + static_cast<int>(r), d.top, d.bottom, s.top, s.bottom);
    CPlanarRows planar;
    planar.Draw(convert, planes, columns, sourceRows.data(), static_cast<int>(sourceRows.size()), rows, pitch,
                0xFF000000u);
}

// A planar picture shows as the same picture converted to YUY2 at its size and blitted would:
// destination pixel X takes the luma of source column C(X), and the pixel pairs (from even
// monitor columns) the chroma of the source pair holding C of their first pixel. Converted once,
// when the window paints, straight into what it shows; the window keeps a copy of the decoded
// picture for it, a sixth of what the converted picture would take at its own size.
HRESULT CSurface::BltPlanarToWindow(HWND window, const RECT& d, CSurface& src, const RECT& s)
{
    // Fetched once and carried into the held draw, so the function tested here is the one that
    // runs at paint time.
    const DirectDrawColorConverter convert = GetDirectDrawColorConverter();
    if (m_layout != EPixelLayout::Rgb32 || convert == nullptr)
        return DDERR_UNSUPPORTED;
    if (src.m_pixels->HeldByCaller() || !src.m_pixels->Acquire())
        return DDERR_SURFACEBUSY;
    const auto picture = std::make_shared<const CPlanarCopy>(*src.m_pixels);
    // The copy is complete, so the source can be redrawn or released while the window has yet to
    // paint.
    src.m_pixels->Release();
    const POINT monitor = m_device->origin;
    // The outer callback borrows locals by reference, but the draw it stores runs after this
    // function has returned and therefore captures by value, sharing ownership of the picture. dx
    // and dy are spelled out as new captures because they come from a structured binding.
    HoldDrawInWindow(window, [&](const RECT& clip, POINT storeOrigin, HeldDraw* draw) {
        const auto [dx, dy, area] = InStore(d, monitor, storeOrigin, clip);
        if (IsEmpty(area))
            return RECT{};
        *draw = [picture, convert, d, s, dx = dx, dy = dy](const RECT& part, uint32_t* rows, size_t pitch) {
            DrawPlanarArea(convert, picture->Planes(), d, s, dx, dy, part, rows, pitch);
        };
        return area;
    });
    return DD_OK;
}

// Works in four steps: swap the contents, gather the areas that may differ, drop those that prove
// equal, repaint the rest. The target and flags are ignored because there is only one back buffer
// to flip to.
HRESULT CSurface::Flip(IDirectDrawSurface*, DWORD)
{
    if (m_kind != ESurfaceKind::OverlayFront || m_back == nullptr)
        return DDERR_NOTFLIPPABLE;
    if (m_lost || m_back->m_lost)
        return DDERR_SURFACELOST;
    {
        CBufferPair hold(m_pixels.get(), m_back->m_pixels.get());
        if (!hold.Held())
            return DDERR_SURFACEBUSY;
        // The contents are swapped, not the buffer objects, so the pointers given to the window
        // and the partner links stay valid and the front surface remains the shown one.
        m_pixels->bytes.swap(m_back->m_pixels->bytes);
        m_pixels->shown.swap(m_back->m_pixels->shown);
    }
    // The buffers can differ only where either was written since they last held the same pixels
    // there; where they differ the flip changes the picture. Writes into the front count too:
    // they leave with it into the back buffer.
    std::vector<RECT> changed = m_back->TakeWritten();
    const std::vector<RECT> own = TakeWritten();
    changed.insert(changed.end(), own.begin(), own.end());
    {
        // Areas that differed at the last flip count even if nobody wrote since. If A was drawn
        // into one buffer only, the next flip brings the older content of A back, and the window
        // must show that too.
        std::lock_guard<std::mutex> lock(m_overlayMutex);
        changed.insert(changed.end(), m_differing.begin(), m_differing.end());
    }
    // A pane redrawn at every flip would otherwise come back once more with each flip.
    rect_math::DropRepeatedAreas(changed);
    {
        // Placed buffers are compared by the pictures they show (YV12 Blts write nothing else).
        CBufferPair hold(m_pixels.get(), m_back->m_pixels.get());
        COverlayPicture& shown = *m_pixels->shown;
        COverlayPicture& other = *m_back->m_pixels->shown;
        // If the buffers cannot be held again or a picture cannot be refreshed, the list stays
        // unfiltered: more is repainted than needed, but no change is missed.
        if (hold.Held() && (shown.IsPlaced() || other.IsPlaced())) {
            if (shown.Refresh(*m_pixels) && other.Refresh(*m_back->m_pixels)) {
                std::vector<RECT> differing;
                for (const RECT& area : changed)
                    shown.AddDiffering(other, area, differing);
                changed.swap(differing);
            }
        } else if (hold.Held()) {
            // Neither buffer is placed yet, so their raw pixels are compared, and areas holding
            // equal bytes are dropped.
            changed.erase(std::remove_if(changed.begin(), changed.end(),
                                         [&](const RECT& area) { return SamePixels(*m_pixels, *m_back->m_pixels, area); }),
                          changed.end());
        }
    }
    constexpr size_t kMostAreas = 64; // beyond, their bounding rectangle
    // Merging trades precision for a short list: areas at columns 0 to 10 and 90 to 100 become 0
    // to 100, including the unchanged middle.
    if (changed.size() > kMostAreas) {
        RECT all = changed.front();
        for (const RECT& r : changed)
            all = RECT{std::min(all.left, r.left), std::min(all.top, r.top), std::max(all.right, r.right),
                       std::max(all.bottom, r.bottom)};
        changed.assign(1, all);
    }
    {
        // The reduced list is kept, not the raw one, so equal areas do not travel on from flip to
        // flip.
        std::lock_guard<std::mutex> lock(m_overlayMutex);
        m_differing = changed;
    }
    // No window is known until UpdateOverlay has shown the overlay. The contents are swapped all
    // the same, and only the repaint is left out.
    if (HWND window = m_overlayWindow.load())
        RepaintWindowAreas(window, ScreenAreas(changed));
    return DD_OK;
}

// The window comes from the clipper of the primary surface passed as destination, not from the
// overlay itself. Hiding needs no rectangles and returns before they are checked; showing stores
// the geometry, places both pictures and then hands the front buffer to the window.
HRESULT CSurface::UpdateOverlay(RECT* srcRect, IDirectDrawSurface* dstSurface, RECT* dstRect, DWORD flags,
                                DDOVERLAYFX* fx)
{
    auto* primary = dynamic_cast<CSurface*>(dstSurface);
    if (m_kind != ESurfaceKind::OverlayFront || primary == nullptr || primary->m_kind != ESurfaceKind::Primary)
        return DDERR_INVALIDPARAMS;
    if (Failures().updateOverlay)
        return DDERR_GENERIC;
    if (m_lost || primary->m_lost)
        return DDERR_SURFACELOST;
    IDirectDrawClipper* clipper = primary->m_clipper.load();
    HWND window = nullptr;
    if (clipper == nullptr || FAILED(clipper->GetHWnd(&window)) || window == nullptr)
        return DDERR_NOCLIPPERATTACHED;
    if ((flags & DDOVER_HIDE) != 0) {
        HideWindowOverlay(window, m_pixels.get());
        return DD_OK;
    }
    if ((flags & DDOVER_SHOW) == 0 || dstRect == nullptr)
        return DDERR_INVALIDPARAMS;
    const RECT s = srcRect != nullptr ? *srcRect : RECT{0, 0, m_width, m_height};
    if (IsEmpty(s) || IsEmpty(*dstRect) || s.left < 0 || s.top < 0 || s.right > m_width || s.bottom > m_height)
        return DDERR_INVALIDRECT;
    // A key counts only when both flags and the effects structure are present. Otherwise key is 0
    // and keyed tells the window not to use it.
    const bool keyed = (flags & DDOVER_KEYDESTOVERRIDE) != 0 && (flags & DDOVER_DDFX) != 0 && fx != nullptr;
    const DWORD key = keyed ? fx->dckDestColorkey.dwColorSpaceLowValue : 0;
    const POINT o = primary->m_device->origin;
    // dstRect is relative to the primary's monitor. On a monitor starting at column 1920, a left
    // edge of 10 becomes 1930 on the virtual screen.
    const RECT onScreen{dstRect->left + o.x, dstRect->top + o.y, dstRect->right + o.x, dstRect->bottom + o.y};
    {
        // Stored under the lock because Flip may read both rectangles through ScreenAreas on
        // another thread. The lock ends before the buffers are acquired for placing.
        std::lock_guard<std::mutex> lock(m_overlayMutex);
        m_overlaySrc = s;
        m_overlayOnScreen = onScreen;
    }
    POINT clientOrigin{};
    GetHostClientOrigin(window, &clientOrigin);
    PlacePicture(s, onScreen, clientOrigin);
    // The back buffer's picture gets the same placement, because the next Flip swaps the two
    // pictures and shows that one.
    if (m_back != nullptr)
        m_back->PlacePicture(s, onScreen, clientOrigin);
    // When the clipper has been given another window since the last call, the overlay is removed
    // from the earlier window. A repeated call for the same window skips this.
    const HWND old = m_overlayWindow.exchange(window);
    if (old != nullptr && old != window)
        HideWindowOverlay(old, m_pixels.get());
    if (!PlaceWindowOverlay(window, m_pixels, s, onScreen, keyed, key, static_cast<BYTE>(primary->m_layout)))
        return DDERR_GENERIC;
    return DD_OK;
}

class CDirectDraw final : public CRefCounted<IDirectDraw2>
{
public:
    explicit CDirectDraw(std::shared_ptr<const TDevice> device) : m_device(std::move(device)) {}

    const TDevice& Device() const { return *m_device; }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        *out = nullptr;
        if (!SameGuid(iid, IID_IDirectDraw2))
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IDirectDraw2*>(this);
        return DD_OK;
    }

    HRESULT SetCooperativeLevel(HWND, DWORD flags) override
    {
        // Only normal windowed use is accepted. Exclusive or full-screen flags, alone or combined
        // with others, are refused.
        return flags == DDSCL_NORMAL ? DD_OK : DDERR_UNSUPPORTED;
    }

    HRESULT GetCaps(DDCAPS* driver, DDCAPS* emulation) override
    {
        // Either pointer may be null and is then skipped. Both structures receive the same answer,
        // and each must carry its size beforehand.
        for (DDCAPS* caps : {driver, emulation}) {
            if (caps == nullptr)
                continue;
            if (caps->dwSize != sizeof(DDCAPS))
                return DDERR_INVALIDPARAMS;
            caps->dwCaps = (m_device->settings.overlay ? DDCAPS_OVERLAY : 0) |
                           (m_device->settings.yuy2Blt ? DDCAPS_BLTFOURCC : 0);
            caps->dwNumFourCCCodes = m_device->settings.yuy2Blt ? 1 : 0;
        }
        return DD_OK;
    }

    HRESULT GetFourCCCodes(DWORD* count, DWORD* codes) override
    {
        if (count == nullptr)
            return DDERR_INVALIDPARAMS;
        // Serves the usual two calls: one with null codes to learn the count, one with room for
        // the codes. On entry *count is the room in the array, on return the number available,
        // even if nothing was copied.
        const DWORD have = m_device->settings.yuy2Blt ? 1 : 0;
        if (codes != nullptr && have > 0 && *count >= 1)
            codes[0] = FOURCC_YUY2;
        *count = have;
        return DD_OK;
    }

    HRESULT CreateClipper(DWORD, IDirectDrawClipper** out, IUnknown*) override
    {
        if (out == nullptr)
            return DDERR_INVALIDPARAMS;
        *out = new CClipper();
        return DD_OK;
    }

    HRESULT CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** out, IUnknown*) override;

private:
    std::shared_ptr<const TDevice> m_device;
};

// Video memory first when asked for, as the caller chooses; the failure hooks stand for a card that
// has no room or no YUY2 support.
HRESULT CDirectDraw::CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** out, IUnknown*)
{
    if (desc == nullptr || out == nullptr || desc->dwSize != sizeof(DDSURFACEDESC) || (desc->dwFlags & DDSD_CAPS) == 0)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    const TDevice& device = *m_device;
    const EPixelLayout screen = ScreenLayout(device.settings.screenDepth, device.settings.redMask);
    const DWORD caps = desc->ddsCaps.dwCaps;
    // The primary takes its size and layout from the device, so any width, height or pixel format
    // in the request is ignored.
    if ((caps & DDSCAPS_PRIMARYSURFACE) != 0) {
        *out = new CSurface(m_device, ESurfaceKind::Primary, screen, device.width, device.height,
                            DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY);
        return DD_OK;
    }
    // Width and height must both be flagged and lie between 1 and 8192, which also keeps the
    // conversion to int below in range.
    if ((desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT) || desc->dwWidth == 0 ||
        desc->dwHeight == 0 || desc->dwWidth > 8192 || desc->dwHeight > 8192)
        return DDERR_INVALIDPARAMS;
    EPixelLayout layout = screen;
    if ((desc->dwFlags & DDSD_PIXELFORMAT) != 0) {
        const DDPIXELFORMAT& f = desc->ddpfPixelFormat;
        if ((f.dwFlags & DDPF_FOURCC) == 0 || (f.dwFourCC != FOURCC_YUY2 && f.dwFourCC != FOURCC_YV12))
            return DDERR_UNSUPPORTED;
        layout = f.dwFourCC == FOURCC_YV12 ? EPixelLayout::Yv12 : EPixelLayout::Yuy2;
    }
    // One copy serves all the tests below, so a change made meanwhile cannot give a mixed answer.
    const TDirectDrawFailures failures = Failures();
    // A request that names no memory kind counts as video memory. Only DDSCAPS_SYSTEMMEMORY
    // selects the other failure switch and error code.
    const bool video = (caps & DDSCAPS_SYSTEMMEMORY) == 0;
    if ((layout == EPixelLayout::Yuy2 || layout == EPixelLayout::Yv12) && failures.fourccSurface)
        return DDERR_UNSUPPORTED;
    if (video ? failures.videoMemory : failures.systemMemory)
        return video ? DDERR_OUTOFVIDEOMEMORY : DDERR_OUTOFMEMORY;
    const DWORD memory = video ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY;
    const int w = static_cast<int>(desc->dwWidth);
    const int h = static_cast<int>(desc->dwHeight);
    if ((caps & DDSCAPS_OVERLAY) != 0) {
        if (!device.settings.overlay)
            return DDERR_NOOVERLAYHW;
        if (layout != EPixelLayout::Yuy2)
            return DDERR_UNSUPPORTED;
        // A flipping pair needs both the flag and a back buffer count, and the count must be 1.
        // With either missing the result is a single front surface, on which Flip returns
        // DDERR_NOTFLIPPABLE.
        const bool flip = (caps & DDSCAPS_FLIP) != 0 && (desc->dwFlags & DDSD_BACKBUFFERCOUNT) != 0;
        if (flip && desc->dwBackBufferCount != 1)
            return DDERR_UNSUPPORTED;
        auto* front = new CSurface(m_device, ESurfaceKind::OverlayFront, layout, w, h,
                                   DDSCAPS_OVERLAY | memory | (flip ? DDSCAPS_FLIP | DDSCAPS_FRONTBUFFER : 0));
        if (flip)
            front->AttachBack(new CSurface(m_device, ESurfaceKind::OverlayBack, layout, w, h,
                                           DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_BACKBUFFER | memory));
        *out = front;
        return DD_OK;
    }
    *out = new CSurface(m_device, ESurfaceKind::Offscreen, layout, w, h, DDSCAPS_OFFSCREENPLAIN | memory);
    return DD_OK;
}

TDirectDrawSettings EnvironmentSettings()
{
    // The variable is read once, at the first use, so changing the environment later has no effect
    // in this process.
    static const TDirectDrawSettings settings = [] {
        const char* text = std::getenv("HALCYONWATCH_DIRECTDRAW");
        return ParseDirectDrawSettings(text != nullptr ? text : "");
    }();
    return settings;
}

} // namespace

TDirectDrawSettings ParseDirectDrawSettings(const std::string& text)
{
    TDirectDrawSettings s;
    std::stringstream in(text);
    std::string item;
    bool maskGiven = false;
    // Items without "=" and unknown keys are skipped. Base 0 lets values be decimal or
    // hexadecimal, and text that is no number reads as 0, so "overlay=no" turns the overlay off
    // while "depth=12" leaves the depth as it was.
    while (std::getline(in, item, ',')) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = item.substr(0, eq);
        const unsigned long value = std::strtoul(item.c_str() + eq + 1, nullptr, 0);
        if (key == "depth" && (value == 8 || value == 16 || value == 24 || value == 32))
            s.screenDepth = static_cast<int>(value);
        else if (key == "redmask") {
            s.redMask = static_cast<DWORD>(value);
            maskGiven = true;
        } else if (key == "overlay")
            s.overlay = value != 0;
        else if (key == "yuy2")
            s.yuy2Blt = value != 0;
    }
    // Chosen after the loop because the default mask depends on the final depth: "depth=16" alone
    // gives 0xF800. A given mask wins wherever it stands in the list, even if it is 0.
    if (!maskGiven)
        s.redMask = s.screenDepth == 16 ? 0xF800 : s.screenDepth == 8 ? 0 : 0xFF0000;
    return s;
}

// The settings are copied, and null returns to those of the environment. Only devices created
// afterwards see the change.
void SetDirectDrawSettings(const TDirectDrawSettings* settings)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    if (settings != nullptr)
        g_testSettings = *settings;
    else
        g_testSettings.reset();
}

TDirectDrawSettings GetDirectDrawSettings()
{
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        if (g_testSettings)
            return *g_testSettings;
    }
    return EnvironmentSettings();
}

void SetDirectDrawFailures(const TDirectDrawFailures& failures)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_failures = failures;
}

// Only sets a flag in each surface and acquires no buffer, so it cannot get stuck on one that an
// application has locked. Pixels change later, in Restore.
void LoseDirectDrawSurfaces()
{
    std::lock_guard<std::mutex> lock(g_surfacesMutex);
    for (CSurface* surface : g_surfaces)
        surface->Lose();
}

// Gives an empty string for null or for a device that this code did not create.
std::string GetDirectDrawDeviceName(IDirectDraw* device)
{
    auto* dd = dynamic_cast<CDirectDraw*>(device);
    return dd != nullptr ? dd->Device().driverName : std::string();
}

HRESULT DirectDrawCreate(GUID* guid, IDirectDraw** out, IUnknown*)
{
    if (out == nullptr)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (Failures().create)
        return DDERR_NODIRECTDRAWHW;
    auto device = std::make_shared<TDevice>();
    // Settings are fixed here for the life of the device. Without a GUID the device covers the
    // main screen at origin 0, 0.
    device->settings = GetDirectDrawSettings();
    device->origin = POINT{0, 0};
    device->width = GetSystemMetrics(SM_CXSCREEN);
    device->height = GetSystemMetrics(SM_CYSCREEN);
    device->driverName = "display";
    if (guid != nullptr) {
        const int index = static_cast<int>(guid->Data1);
        MONITORINFOEX info{};
        info.cbSize = sizeof(info);
        // The GUID is rebuilt from its own index and compared whole, so one that merely has a
        // small number in Data1 is refused. Monitor handles are the index plus one: index 1 asks
        // for handle 2.
        if (!SameGuid(*guid, MonitorDeviceGuid(index)) || !GetMonitorInfo(static_cast<HMONITOR>(index + 1), &info))
            return DDERR_INVALIDDIRECTDRAWGUID;
        device->origin = POINT{info.rcMonitor.left, info.rcMonitor.top};
        device->width = info.rcMonitor.right - info.rcMonitor.left;
        device->height = info.rcMonitor.bottom - info.rcMonitor.top;
        device->driverName = info.szDevice;
    }
    *out = new CDirectDraw(std::move(device));
    return DD_OK;
}

// The default device comes first, with a null GUID, and the monitors follow only if the flag asks
// for them. A callback that returns false ends the listing, which still counts as success.
HRESULT DirectDrawEnumerateEx(LPDDENUMCALLBACKEX callback, void* context, DWORD flags)
{
    if (callback == nullptr)
        return DDERR_INVALIDPARAMS;
    if (Failures().enumerate)
        return DDERR_GENERIC;
    char description[] = "Primary Display Driver";
    char driver[] = "display";
    if (!callback(nullptr, description, driver, context, 0))
        return DD_OK;
    if ((flags & DDENUM_ATTACHEDSECONDARYDEVICES) == 0)
        return DD_OK;
    const int count = GetSystemMetrics(SM_CMONITORS);
    for (int i = 0; i < count; ++i) {
        MONITORINFOEX info{};
        info.cbSize = sizeof(info);
        // A monitor that gives no information is passed over without renumbering the rest, so each
        // GUID keeps the index that DirectDrawCreate will look up.
        if (!GetMonitorInfo(static_cast<HMONITOR>(i + 1), &info))
            continue;
        GUID guid = MonitorDeviceGuid(i);
        if (!callback(&guid, info.szDevice, info.szDevice, context, static_cast<HMONITOR>(i + 1)))
            break;
    }
    return DD_OK;
}
