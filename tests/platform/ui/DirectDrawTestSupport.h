// Shared pieces of the DirectDraw stand-in's tests: the station's converters installed, settings
// and failure hooks reset around each test, surfaces made and read back.
#pragma once

#include "core/ColorConvert.h"
#include "core/SurfaceFormats.h"
#include "platform/ui/DirectDraw.h"
#include "platform/ui/SurfacePixels.h"

#include <gtest/gtest.h>

#include <vector>

inline void StationConverter(int bitCount, DWORD redMask, DWORD alphaMask, BYTE* dst, int dstPitch, const BYTE* y,
                             const BYTE* u, const BYTE* v, int yStride, int uvStride, int width, int height)
{
    // Only a 32-bit target with a full alpha mask takes the opaque conversion; other 32-bit
    // targets use the ordinary one.
    if (bitCount == 32 && alphaMask == 0xFF000000u) {
        ConvertYuv420ToOpaqueRgb32(dst, dstPitch, y, u, v, yStride, uvStride, width, height);
        return;
    }
    // The two 16-bit layouts are told apart by red mask alone: 0xF800 means 5-6-5 and anything
    // else is taken as 5-5-5. Depths other than 16, 24 and 32 would end up there too, so callers
    // have to keep them out.
    const UINT format = bitCount == 32   ? SURFACE_FMT_RGB32
                        : bitCount == 24 ? SURFACE_FMT_RGB24
                        : redMask == 0xF800 ? SURFACE_FMT_RGB16
                                            : SURFACE_FMT_RGB15;
    ConvertYuv420ToDisplay(format, dst, dstPitch, y, u, v, yStride, uvStride, width, height);
}

// Owns the COM objects a test creates and the process-wide state it changes. Tests use the
// returned pointers freely and release nothing that has been kept.
class DirectDrawFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Installed anew for each test, because a test may clear the converter.
        SetDirectDrawColorConverter(StationConverter);
        Settings(TDirectDrawSettings{});
    }
    void TearDown() override
    {
        // Runs even after a fatal assertion, so a test that stops early still gives back its
        // objects. They go in the order they were kept, a device before its surfaces.
        for (IUnknown* object : m_objects)
            object->Release();
        SetDirectDrawSettings(nullptr);
        SetDirectDrawFailures(TDirectDrawFailures{});
    }

    // Tests pass temporaries, so the address is good only for the duration of the call.
    void Settings(const TDirectDrawSettings& settings) { SetDirectDrawSettings(&settings); }

    // Takes over one reference, which TearDown releases. Keeping the same reference twice would
    // release it once too often.
    template <class T> T* Keep(T* object)
    {
        m_objects.push_back(object);
        return object;
    }

    // Opens the primary device when no GUID is given. A failure marks the test as failed but does
    // not stop it, and the result is then null.
    IDirectDraw* Device(GUID* guid = nullptr)
    {
        IDirectDraw* dd = nullptr;
        EXPECT_EQ(DirectDrawCreate(guid, &dd, nullptr), DD_OK);
        return dd != nullptr ? Keep(dd) : nullptr;
    }

    // An off-screen surface: YUY2, or the screen's format.
    IDirectDrawSurface* Surface(IDirectDraw* dd, bool yuy2, int width, int height,
                                DWORD memory = DDSCAPS_VIDEOMEMORY, HRESULT* result = nullptr)
    {
        DDSURFACEDESC desc{};
        desc.dwSize = sizeof(desc);
        // The flags tell which fields count. Without DDSD_PIXELFORMAT the surface takes the
        // screen's format.
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        desc.dwWidth = static_cast<DWORD>(width);
        desc.dwHeight = static_cast<DWORD>(height);
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | memory;
        if (yuy2) {
            desc.dwFlags |= DDSD_PIXELFORMAT;
            desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
            desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
            desc.ddpfPixelFormat.dwFourCC = FOURCC_YUY2;
            desc.ddpfPixelFormat.dwRGBBitCount = 16;
        }
        IDirectDrawSurface* surface = nullptr;
        const HRESULT hr = dd->CreateSurface(&desc, &surface, nullptr);
        // A caller that passes result expects to judge the outcome itself; otherwise any failure
        // is reported here.
        if (result != nullptr)
            *result = hr;
        else
            EXPECT_EQ(hr, DD_OK);
        return surface != nullptr ? Keep(surface) : nullptr;
    }

    IDirectDrawSurface* Primary(IDirectDraw* dd)
    {
        DDSURFACEDESC desc{};
        desc.dwSize = sizeof(desc);
        // Neither size nor format is given, as the primary surface takes both from the screen.
        desc.dwFlags = DDSD_CAPS;
        desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        IDirectDrawSurface* surface = nullptr;
        EXPECT_EQ(dd->CreateSurface(&desc, &surface, nullptr), DD_OK);
        return surface != nullptr ? Keep(surface) : nullptr;
    }

    // The 768x576 YUY2 flip pair: front, and its back buffer in *back.
    IDirectDrawSurface* Overlay(IDirectDraw* dd, IDirectDrawSurface** back, bool keep = true)
    {
        DDSURFACEDESC desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_BACKBUFFERCOUNT | DDSD_PIXELFORMAT;
        desc.dwWidth = 768;
        desc.dwHeight = 576;
        // One back buffer plus the front makes the pair.
        desc.dwBackBufferCount = 1;
        desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
        desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        desc.ddpfPixelFormat.dwFourCC = FOURCC_YUY2;
        IDirectDrawSurface* front = nullptr;
        // Refusal is a valid outcome on a device without overlays, so it is not reported. *back is
        // left untouched in that case, and callers should set it to null beforehand.
        if (dd->CreateSurface(&desc, &front, nullptr) != DD_OK)
            return nullptr;
        // With keep false, the caller has to release both surfaces.
        if (keep)
            Keep(front);
        *back = nullptr;
        // Stops at the first attached surface, the only back buffer. Since *back was cleared
        // first, it stays null if none is found.
        front->EnumAttachedSurfaces(back, [](IDirectDrawSurface* s, DDSURFACEDESC*, void* ctx) -> HRESULT {
            *static_cast<IDirectDrawSurface**>(ctx) = s;
            return DDENUMRET_CANCEL;
        });
        if (*back != nullptr && keep)
            Keep(*back);
        return front;
    }

    // View of a locked surface, valid until Unlock. Row y starts at bits + y * pitch and only its
    // first rowBytes hold pixels; the rest is padding.
    struct Locked
    {
        BYTE* bits;
        int pitch;
        int rowBytes;
        int height;
    };

    // Locks the whole surface, and the caller has to unlock it. A width of 21 at 16 bits gives
    // rowBytes = 42, whatever the pitch.
    static Locked Lock(IDirectDrawSurface* surface)
    {
        DDSURFACEDESC desc{};
        desc.dwSize = sizeof(desc);
        EXPECT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
        const int bytesPerPixel = static_cast<int>(desc.ddpfPixelFormat.dwRGBBitCount) / 8;
        return Locked{static_cast<BYTE*>(desc.lpSurface), desc.lPitch,
                      static_cast<int>(desc.dwWidth) * bytesPerPixel, static_cast<int>(desc.dwHeight)};
    }

    // Every pixel byte set to `value`, leaving the padding as it is.
    static void Fill(IDirectDrawSurface* surface, BYTE value)
    {
        const Locked l = Lock(surface);
        for (int y = 0; y < l.height; ++y)
            std::fill_n(l.bits + y * l.pitch, l.rowBytes, value);
        surface->Unlock(nullptr);
    }

    // Writes whole pairs as luma, u, luma, v. With an odd width the last pixel is left alone: at
    // 42 bytes the last pair starts at byte 36, and bytes 40 and 41 keep their contents.
    static void FillYuy2(IDirectDrawSurface* surface, BYTE y, BYTE u, BYTE v)
    {
        const Locked l = Lock(surface);
        for (int r = 0; r < l.height; ++r)
            for (int x = 0; x + 3 < l.rowBytes; x += 4) {
                BYTE* p = l.bits + r * l.pitch + x;
                p[0] = y;
                p[1] = u;
                p[2] = y;
                p[3] = v;
            }
        surface->Unlock(nullptr);
    }

private:
    // One entry for each reference that TearDown has to release.
    std::vector<IUnknown*> m_objects;
};
