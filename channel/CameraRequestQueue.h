// The camera requests of one channel waiting for its command worker, in the order they were made.
//
// A camera that has gone silent must not be steered long after the user let go, so while it is
// silent a request that has waited longer than kMaxAgeMs is dropped when its turn comes; a stop is
// never dropped, as a camera left moving is worse than a late stop. A camera that answers, however
// late, gets every request in its turn: a tap on a button must move it. A new move takes the place of every
// move still waiting (the camera needs only the newest; the held button repeats it, so it stays
// fresh) and goes last, behind the stops of the moves before it. A stop is kept only for a move
// that went out (and has not been stopped since) or waits: the stop of a move that never went
// tells the camera nothing. A stop merges with a waiting twin unless a move of its kind waits
// behind that twin, so the stops are bounded too: one per kind of move, and one behind the
// waiting move. A request that finds its twin last is that same request again. Besides the stops
// the queue holds at most kMaxWaiting requests; whoever asks for one more (a button, a remote
// viewer, the tour, a panel) is refused.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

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
    static constexpr DWORD kMaxAgeMs = 3000;

    // now: the tick count when the request was made.
    ECameraQueued Push(const TCAMERA_REQUEST& request, DWORD now);
    // The oldest request still worth sending at `now`, taken out; false when none waits. With
    // `silent` the requests dropped for their age on the way are added to *aged (a panel is told).
    bool Pop(TCAMERA_REQUEST* request, DWORD now, std::vector<TCAMERA_REQUEST>* aged, bool silent = true);
    size_t Size() const { return m_requests.size(); }

private:
    struct TWaiting
    {
        TCAMERA_REQUEST request;
        DWORD since;
    };
    void Take(std::deque<TWaiting>::iterator at);
    // A move of this kind went out and no stop of it since.
    bool IsMoving(DWORD move) const;

    std::deque<TWaiting> m_requests;
    size_t m_others = 0;   // the requests that are not stops
    uint32_t m_moving = 0; // bit per move kind that IsMoving
};
