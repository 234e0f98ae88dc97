#include "channel/CameraRequestQueue.h"

#include "core/CameraCodes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using EKind = TCAMERA_REQUEST::EKind;

TCAMERA_REQUEST Ptz(BYTE command, DWORD parameter = 0)
{
    return {EKind::Ptz, command, parameter};
}

std::vector<TCAMERA_REQUEST> Drain(CCameraRequestQueue& queue)
{
    std::vector<TCAMERA_REQUEST> out;
    TCAMERA_REQUEST r;
    while (queue.Pop(&r))
        out.push_back(r);
    return out;
}

// Held buttons: each press's repeats fold into its newest move, the release's stop follows it,
// and a twin of the last request is that request again; a panel's requests are all answered.
TEST(CameraRequestQueue, RepeatsFoldStopsStayInOrderAndPanelsAreEachAnswered)
{
    CCameraRequestQueue queue;
    const HWND panel = reinterpret_cast<HWND>(0x10);
    const struct
    {
        TCAMERA_REQUEST request;
        ECameraQueued queued;
    } steps[] = {
        {Ptz(PTZ_LEFT), ECameraQueued::Added},
        {Ptz(PTZ_LEFT), ECameraQueued::Folded},
        {Ptz(PTZ_UP), ECameraQueued::Folded}, // the newest move is all the camera needs
        {Ptz(PTZ_STOP, PTZ_UP), ECameraQueued::Added},
        {Ptz(PTZ_STOP, PTZ_UP), ECameraQueued::Folded},
        {Ptz(PTZ_STOP, PTZ_LEFT), ECameraQueued::Added},
        {Ptz(PTZ_STOP, PTZ_UP), ECameraQueued::Folded}, // its twin ends the queue already
        {Ptz(PTZ_RIGHT), ECameraQueued::Added},          // a move after a stop keeps its place
        {Ptz(PTZ_HOME), ECameraQueued::Added},
        {Ptz(PTZ_HOME), ECameraQueued::Folded},
        {{EKind::TourStep}, ECameraQueued::Added},
        {{EKind::ImageSetting, IMAGE_PARAM_HUE, 9, panel}, ECameraQueued::Added},
        {{EKind::ImageSetting, IMAGE_PARAM_HUE, 9, panel}, ECameraQueued::Added},
        {{EKind::PresetNames, 0, 0, panel}, ECameraQueued::Added},
        {{EKind::PresetNames, 0, 0, panel}, ECameraQueued::Added},
    };
    for (const auto& step : steps)
        EXPECT_EQ(queue.Push(step.request), step.queued)
            << int(step.request.kind) << " " << int(step.request.command);
    EXPECT_EQ(Drain(queue), (std::vector<TCAMERA_REQUEST>{
                                Ptz(PTZ_UP), Ptz(PTZ_STOP, PTZ_UP), Ptz(PTZ_STOP, PTZ_LEFT), Ptz(PTZ_RIGHT),
                                Ptz(PTZ_HOME), {EKind::TourStep},
                                {EKind::ImageSetting, IMAGE_PARAM_HUE, 9, panel},
                                {EKind::ImageSetting, IMAGE_PARAM_HUE, 9, panel},
                                {EKind::PresetNames, 0, 0, panel}, {EKind::PresetNames, 0, 0, panel}}));
    EXPECT_EQ(queue.Size(), 0u);
}

// The bound: kMaxWaiting requests besides the stops, at N-1, N and N+1, filled by one asker (a
// remote viewer sending presets) while the owner's stop and newest move still get through.
TEST(CameraRequestQueue, BeyondTheBoundRequestsAreRefusedButNoStopIsDropped)
{
    CCameraRequestQueue queue;
    constexpr size_t kMax = CCameraRequestQueue::kMaxWaiting;
    for (size_t i = 0; i + 1 < kMax; ++i)
        ASSERT_EQ(queue.Push(Ptz(PTZ_GOTO_PRESET_NUMBER, DWORD(i % 2))), ECameraQueued::Added) << i;
    EXPECT_EQ(queue.Push(Ptz(PTZ_LEFT)), ECameraQueued::Added);             // N
    EXPECT_EQ(queue.Push(Ptz(PTZ_RIGHT)), ECameraQueued::Folded);           // the owner's newest move
    EXPECT_EQ(queue.Push(Ptz(PTZ_GOTO_PRESET_NUMBER, 7)), ECameraQueued::Refused); // N + 1
    EXPECT_EQ(queue.Push(Ptz(PTZ_HOME)), ECameraQueued::Refused);
    for (BYTE move = PTZ_LEFT; move <= PTZ_ZOOM_OUT; ++move) {
        EXPECT_EQ(queue.Push(Ptz(PTZ_STOP, move)), ECameraQueued::Added) << int(move);
        EXPECT_EQ(queue.Push(Ptz(PTZ_STOP, move)), ECameraQueued::Folded) << int(move);
    }
    EXPECT_EQ(queue.Size(), kMax + 6);
    const std::vector<TCAMERA_REQUEST> out = Drain(queue);
    EXPECT_EQ(out[kMax - 1], Ptz(PTZ_RIGHT));
    EXPECT_EQ(out[kMax], Ptz(PTZ_STOP, PTZ_LEFT));
    EXPECT_EQ(out.back(), Ptz(PTZ_STOP, PTZ_ZOOM_OUT));
    // Taken out, the room is there again.
    EXPECT_EQ(queue.Push(Ptz(PTZ_HOME)), ECameraQueued::Added);
}

} // namespace
