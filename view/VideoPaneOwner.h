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

    // The pane's mouse handlers (GUI thread); points in the grid's client coordinates.
    virtual void SelectPaneAt(int /*x*/, int /*y*/) {}
    virtual void ToggleSingleAt(int /*x*/, int /*y*/) {}
    virtual void PostPaneDrag(BOOL /*firstMove*/, int /*dx*/, int /*dy*/) {}
    // Where the pane posts UM_PANE_SWAP; null for none.
    virtual HWND GetGridWindow() const { return nullptr; }

protected:
    ~IVideoPaneOwner() = default;
};
