// Small helpers shared by the surfaces' owners: releasing an interface, moving to its newer
// version, the zero-filled surface description every request starts from, and the steps the
// renderer, the panes and the grid each take to set up their surfaces.
#pragma once

#include "platform/ui/DirectDraw.h"

#include <vector>

template <class T>
void ReleaseInterface(T*& object)
{
    if (object != nullptr)
        object->Release();
    object = nullptr;
}

// Asks `from` for the newer interface and releases `from`.
template <class T>
T* Upgrade(IUnknown* from, REFIID iid)
{
    void* out = nullptr;
    const HRESULT hr = from->QueryInterface(iid, &out);
    from->Release();
    return SUCCEEDED(hr) ? static_cast<T*>(out) : nullptr;
}

inline DDSURFACEDESC EmptyDesc()
{
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof(desc);
    return desc;
}

// Creates the primary surface and reads the screen's depth; a 16-bit screen whose red mask is not
// 5-6-5 counts as 15 bits. On failure `primary` may hold the surface for the caller to release.
inline BOOL CreatePrimaryWithDepth(IDirectDraw2* directDraw, IDirectDrawSurface3*& primary,
                                   int32_t& screenBits)
{
    DDSURFACEDESC desc = EmptyDesc();
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface* first = nullptr;
    if (FAILED(directDraw->CreateSurface(&desc, &first, nullptr)))
        return FALSE;
    primary = Upgrade<IDirectDrawSurface3>(first, IID_IDirectDrawSurface3);
    if (primary == nullptr)
        return FALSE;
    desc = EmptyDesc();
    if (FAILED(primary->GetSurfaceDesc(&desc)))
        return FALSE;
    screenBits = static_cast<int32_t>(desc.ddpfPixelFormat.dwRGBBitCount);
    if (screenBits == 16 && desc.ddpfPixelFormat.dwRBitMask != 0xF800)
        screenBits = 15;
    return TRUE;
}

// A clipper made and tied to the window; on failure `clipper` may hold it for the caller to release.
inline BOOL CreateWindowClipper(IDirectDraw2* directDraw, IDirectDrawClipper*& clipper, HWND window)
{
    return SUCCEEDED(directDraw->CreateClipper(0, &clipper, nullptr)) && SUCCEEDED(clipper->SetHWnd(0, window));
}

// Whether the driver blits from YUY2 surfaces.
inline BOOL BlitsYuy2(IDirectDraw2* directDraw)
{
    DDCAPS caps{};
    caps.dwSize = sizeof(caps);
    if (FAILED(directDraw->GetCaps(&caps, nullptr)) || caps.dwNumFourCCCodes == 0 ||
        (caps.dwCaps & DDCAPS_BLTFOURCC) == 0)
        return FALSE;
    DWORD count = 0;
    if (FAILED(directDraw->GetFourCCCodes(&count, nullptr)) || count == 0)
        return FALSE;
    std::vector<DWORD> codes(count);
    if (FAILED(directDraw->GetFourCCCodes(&count, codes.data())))
        return FALSE;
    for (DWORD i = 0; i < count && i < codes.size(); ++i)
        if (codes[i] == FOURCC_YUY2)
            return TRUE;
    return FALSE;
}

// An off-screen surface as `desc` asks, in video memory first, then in system memory.
inline BOOL CreateOffscreenSurface(IDirectDraw2* directDraw, DDSURFACEDESC& desc, IDirectDrawSurface3** made)
{
    IDirectDrawSurface* first = nullptr;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
    if (FAILED(directDraw->CreateSurface(&desc, &first, nullptr))) {
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        if (FAILED(directDraw->CreateSurface(&desc, &first, nullptr)))
            return FALSE;
    }
    *made = Upgrade<IDirectDrawSurface3>(first, IID_IDirectDrawSurface3);
    return *made != nullptr;
}
