// The times a live stream's frames carry to its players. A frame's presentation time is the moment
// it was taken (its tick on the station's clock, where the channel placed the camera's own stamp)
// put on the pipeline's running time: players space the pictures as the camera took them, and a
// sender report ties them to the wall clock (RFC 3550: the sampling instant). Its decoding time is
// the moment it leaves the ring: the server's sinks wait for that time, so a frame goes out as
// soon as it is there, never held to a pace of the server's own.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <mutex>

struct TLIVE_STAMP
{
    uint64_t pts = 0; // ns of running time
    uint64_t dts = 0;
};

// Where ticks lie on a pipeline's running time, shared by the streams of one player's media so
// that its picture and sound keep their places to each other: set by the first frame of either.
// A frame taken before the running time began (queued before the pipeline played) would lie
// before its start: the whole line moves later by as much, so no time is cut.
class CLiveOrigin
{
public:
    // The running time of `tick`, a frame taken `nowTick - tick` ms before `running`; only the
    // first call places the line, every later one reads it (wrap-safe near the first).
    int64_t Place(DWORD tick, DWORD nowTick, uint64_t running);

private:
    std::mutex m_lock;
    bool m_set = false;
    DWORD m_tick = 0;
    int64_t m_pts = 0;
};

class CLiveTimeline
{
public:
    explicit CLiveTimeline(CLiveOrigin& origin) : m_origin(origin) {}

    // A picture taken at `tick`, leaving at `nowTick` (the station's clock) and `running` (the
    // pipeline's running time, ns): it follows the one before by the difference of their ticks.
    TLIVE_STAMP Stamp(DWORD tick, DWORD nowTick, uint64_t running);

    // A sound frame of `lengthNs`: it starts where the one before ended while that stays within
    // kSoundSlackNs of its tick (sound comes in clumps as the camera's packets arrive); beyond it
    // (a gap in the sound, a camera's clock that drifts), where its tick says; so is a frame of
    // unknown length (0).
    TLIVE_STAMP StampFollowing(DWORD tick, DWORD nowTick, uint64_t running, uint64_t lengthNs);

    static constexpr int64_t kSoundSlackNs = 500'000'000;

private:
    // The tick's running time, told apart from the last tick's by their difference, so the line
    // runs on past every wrap of the tick.
    int64_t Placed(DWORD tick, DWORD nowTick, uint64_t running);
    uint64_t Leaving(uint64_t running);

    CLiveOrigin& m_origin;
    bool m_started = false;
    DWORD m_lastTick = 0;
    int64_t m_lastPlaced = 0;
    uint64_t m_lastDts = 0;
    int64_t m_nextPts = 0; // sound: where the next frame starts
};
