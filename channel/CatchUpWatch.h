// Whether a channel whose recording is transcoded falls behind its camera for good. Its file holds
// only the pictures decoded, and a skip lasts to the camera's next key frame, up to minutes away,
// so a late picture is no reason to skip while decoding works the lateness off: a stall of the
// station (a file opening, the machine busy, the process stopped for seconds) leaves a backlog
// in the queue and the socket that a decoder faster than its camera catches up with. It falls
// behind when its pictures are more than a second late and the pictures of ten seconds of the
// camera's time have not made it a second less late: a machine busy elsewhere for a second or
// two (other channels working off the same stall) slows a catch-up without ending it, and a
// skip then would lose up to a key interval for nothing. Used by the channel thread.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

class CCatchUpWatch
{
public:
    static constexpr int32_t kLateMs = 1000;   // a picture later than this is looked at
    static constexpr int32_t kSpanMs = 10000;  // of the camera's time, between two looks
    static constexpr int32_t kGainMs = 1000;   // the lateness worked off over such a span, at least

    // The picture about to be decoded, shown at `tick` by the camera's clock, taken at `now`.
    // True when the channel has fallen behind: it then skips to the camera's next key frame.
    bool FallsBehind(DWORD now, DWORD tick);
    void Reset() { m_looking = false; }

private:
    bool m_looking = false;
    int32_t m_lateMs = 0; // at the last look
    DWORD m_tick = 0;     // of the picture then
};
