// What a video pane needs of the grid that owns it.
#pragma once

#include "platform/WinTypes.h"

class IVideoPaneOwner
{
public:
    // The grid's display format (SURFACE_FMT_*).
    virtual BYTE GetSurfaceFormat() const = 0;
    // A surface reported lost; the grid restores every surface at the end of the render pass.
    virtual void SetSurfaceLost() = 0;

protected:
    ~IVideoPaneOwner() = default;
};
