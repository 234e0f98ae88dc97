// Where a channel hands its pictures while the motion settings dialog shows it. The channel calls
// the sink under its own preview lock, and SetMotionPreview takes that lock, so once a channel's
// preview is cleared no call into the old sink is in flight or can start.
#pragma once

#include "platform/WinTypes.h"

class IMotionPreview
{
public:
    // One planar YUV 4:2:0 picture; the planes are only valid during the call.
    virtual void PushPreviewFrame(const BYTE* y, const BYTE* u, const BYTE* v, int yPitch, int uvPitch, int width,
                                  int height) = 0;

protected:
    ~IMotionPreview() = default;
};
