// What the live grid needs of the window that owns it: the render thread it tells to reset the
// digital zoom, the layout group that chooses the layout cycle, and the selected channel.
#pragma once

#include "platform/WinTypes.h"

class IVideoGridOwner
{
public:
    // 0 while no render thread runs (the display test's private grid has none).
    virtual DWORD GetRenderThreadId() const = 0;
    virtual int GetLayoutGroup() const = 0;
    virtual BYTE GetSelectedChannel() const = 0;

protected:
    ~IVideoGridOwner() = default;
};
