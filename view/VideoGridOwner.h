// What the live grid needs of the window that owns it: the render thread it tells to reset the
// digital zoom and to change the layout, the layout group that chooses the layout cycle, the
// selected channel, and whether the video-only view is on.
#pragma once

#include "platform/WinTypes.h"

class IVideoGridOwner
{
public:
    // 0 while no render thread runs (the display test's private grid has none).
    virtual DWORD GetRenderThreadId() const = 0;
    virtual int GetLayoutGroup() const = 0;
    // Read by the render thread and the GUI thread: keep it atomic.
    virtual BYTE GetSelectedChannel() const = 0;
    // A click on a pane selects its channel (GUI thread).
    virtual void SetSelectedChannel(BYTE channel) = 0;
    // The main window's video-only view; false for any other owner. Read by the render thread too.
    virtual bool IsVideoOnlyView() const = 0;

protected:
    ~IVideoGridOwner() = default;
};
