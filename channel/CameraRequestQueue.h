// The camera requests of one channel waiting for its command worker, in the order they were made.
//
// A held button repeats its move: a move that finds another move last in the queue takes its
// place, as the camera needs only the newest, and a request that finds its twin last is that same
// request again. A stop is never dropped and keeps its place after its move (the move was sent
// already or waits before it). Besides the stops the queue holds at most kMaxWaiting requests;
// whoever asks for one more (a button, a remote viewer, the tour, a panel) is refused. A stop
// merges with its twin among the stops that end the queue, so stops are bounded as well: one per
// kind of move between two other requests.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <deque>

struct TCAMERA_REQUEST
{
    enum class EKind : BYTE
    {
        Ptz,          // a PTZ or preset action
        TourStep,     // the preset tour's next step
        ImageSetting, // a picture setting, answered to the panel
        PresetNames,  // the preset list read anew, answered to the panel
    };
    EKind kind = EKind::Ptz;
    BYTE command = 0;        // Ptz: the action; ImageSetting: the parameter
    DWORD parameter = 0;     // Ptz: the action's parameter; ImageSetting: the value
    HWND answerTo = nullptr; // the panel told the outcome
    bool operator==(const TCAMERA_REQUEST&) const = default;
};

enum class ECameraQueued
{
    Added,
    Folded,  // taken into a request already waiting
    Refused, // no room
};

class CCameraRequestQueue
{
public:
    static constexpr size_t kMaxWaiting = 16;

    ECameraQueued Push(const TCAMERA_REQUEST& request);
    // The oldest request, taken out; false when none waits.
    bool Pop(TCAMERA_REQUEST* request);
    size_t Size() const { return m_requests.size(); }

private:
    std::deque<TCAMERA_REQUEST> m_requests;
    size_t m_others = 0; // the requests that are not stops
};
