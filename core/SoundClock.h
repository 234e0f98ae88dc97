// A camera's sound stamps (RTP timestamps, ASF presentation times) turned into ticks of the
// station's clock. The stamps count the camera's samples, so the ticks show exactly where the
// camera's sound has a hole (a packet lost or refused) or repeats itself, however late or bunched
// the packets arrive. The arrivals only keep the ticks from drifting away from the station's clock
// (and so from the pictures): the least delay of any packet over the last minute of the camera's
// time is compared with that of the first minute, and a difference of more than a few hundredths
// of a second moves the ticks by as much. A least delay is only as good as the packets it is
// taken from: each sixth of the minute holds at least 20 packets, so that a camera's long packets
// (twelve a minute of 5 s ones) stretch it, or the network's jitter would read as drift and move
// the sound by it. A stall of the station delays the packets it holds back, not the ones that
// come on time after it within the minute, so a stall shorter than that moves nothing. A stamp
// that jumps (a camera that restarted its clock) starts afresh from the arrival.
// Some cameras stamp their sound by another clock than its rate: stamps that do not keep within a
// fifth of the arrivals' pace over the first seconds are not trusted, and the sound is placed at
// its arrivals for as long as the clock runs. Used by one thread (a connection's receive thread).
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

class CSoundClock
{
public:
    // `stamp` in `unitsPerSecond` (the sample rate for RTP sound, 1000 for ASF); 0 units: the
    // camera gave no stamp, and the tick is the arrival. `arrival`: the tick at which it came.
    DWORD ToTick(uint32_t stamp, uint32_t unitsPerSecond, DWORD arrival);

    // Whether the last tick came from trusted stamps (false: from the arrival).
    bool Stamped() const { return m_started && !m_distrusted; }

    static constexpr int kWindows = 6;        // of the camera's time, making up the minute
    static constexpr int64_t kWindowMs = 10000;
    static constexpr int kWindowPackets = 20; // at least, in each
    static constexpr double kDriftStepMs = 40; // smaller drifts are left alone
    static constexpr int64_t kPaceCheckMs = 3000; // of arrivals

private:
    DWORD Start(uint32_t stamp, uint32_t unitsPerSecond, DWORD arrival);
    double Milliseconds(int64_t units) const { return double(units) * 1000.0 / double(m_rate); }
    void CloseWindow();

    bool m_started = false;
    bool m_paceChecked = false;
    bool m_distrusted = false;
    uint32_t m_rate = 0;
    uint32_t m_lastStamp = 0;
    int64_t m_stamp = 0;       // camera units since the start, unwrapped
    DWORD m_startTick = 0;
    DWORD m_lastArrival = 0;
    int64_t m_arrivalMs = 0;   // since the start, unwrapped
    double m_shiftMs = 0;      // the corrections for drift, in all
    int64_t m_window = 0;      // the camera's time / kWindowMs of the window being watched
    double m_windowLeast = 0;  // its least delay so far
    int m_windowPackets = 1;   // its packets so far (the first packet's delay is the zero)
    double m_closed[kWindows] = {}; // the least delays of the last windows closed
    int m_closedCount = 0;
    bool m_haveReference = false;
    double m_reference = 0;
};
