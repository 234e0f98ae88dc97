// Small helpers shared by the surfaces' owners: releasing an interface, moving to its newer
// version, and the zero-filled surface description every request starts from.
#pragma once

#include "platform/ui/DirectDraw.h"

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
