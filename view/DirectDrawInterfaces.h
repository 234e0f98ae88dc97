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
