// A camera's own timestamps (RTP, ASF presentation times) turned into ticks of the station's
// clock. The camera's stamps give the order and spacing of its pictures, B-frames included, free
// of the network's jitter; the station's clock gives their place, so that a recording plays as
// long as the pictures took to come even when the camera's clock runs fast or slow.
//
// Within a group of pictures the camera's spacing is kept (scaled by how fast the camera's clock
// runs against the station's). How fast it runs is read from the least delay of any picture that
// came in the order it is shown (a P-frame sent ahead of the B-frames shown before it comes early
// by the reordering) in each ten seconds of the camera's time: the median of the paces of those
// least delays over thirty seconds. A picture that came late (a large key frame, a burst of the
// network's, a station that stood still) never reads as a slow clock, nor does a network whose
// delay rose or fell for good: it moves the place, not the pace. At each key frame the place is
// drawn a little towards where the key frame would have come with that least delay, never so far
// back that it would be shown before a picture of the group before it. A stamp that jumps (a
// camera that restarted its clock) starts afresh from the arrival. Used by one thread (a
// connection's receive thread).
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

class CCameraClock
{
public:
    // `stamp` in `unitsPerSecond` (90000 for RTP video, 1000 for ASF); `arrival`: the tick at
    // which the picture came; `key`: decoding can start at it (a closed group begins).
    DWORD ToTick(uint32_t stamp, uint32_t unitsPerSecond, DWORD arrival, bool key);

    // A picture of a camera that stamps none (MJPEG, JPEG) is placed at its arrival; one that
    // comes less than half the camera's picture period after the picture before it, as pictures a
    // network bunched do, that much after it, so that no two pictures share a time and a bunch
    // plays at about the camera's pace. The period is the mean step between arrivals, which
    // bunching does not change; a long burst (a backlog after a stall) shortens it as it comes.
    DWORD ArrivalTick(DWORD arrival);

private:
    DWORD Start(uint32_t stamp, uint32_t unitsPerSecond, DWORD arrival);
    double Milliseconds(int64_t units) const { return double(units) * 1000.0 / double(m_rate); }
    void NoteDelay();
    void NotePace();
    void MeasureScale();
    double OnTimeMs() const;

    // The least delay (arrival less the camera's time) of a stretch of the camera's time, and
    // the camera's time of the picture that had it.
    struct TLeast
    {
        double delayMs = 0;
        double atMs = 0;
    };

    bool m_started = false;
    uint32_t m_rate = 0;
    uint32_t m_lastStamp = 0;
    int64_t m_stamp = 0;      // camera units since the start, unwrapped
    DWORD m_lastArrival = 0;
    int64_t m_arrivalMs = 0;  // since the start, unwrapped
    DWORD m_startTick = 0;
    int64_t m_anchorStamp = 0;
    double m_anchorMs = 0;    // where the present group's key frame is shown, since the start
    double m_scale = 1.0;     // station milliseconds per camera millisecond
    int64_t m_latestStamp = 0; // the furthest the stamps have come
    int64_t m_periodUnits = 0; // the least step between stamps: the camera's picture period
    int64_t m_window = 0;     // the camera's time / the window's length of the window being watched
    TLeast m_windowLeast;     // its least delay so far
    // The least delays of the last windows closed, and the pace between each and the one three
    // windows before it; the scale is the median of the last paces, so that a lasting change of
    // the network's delay, or a window that came late as a whole, moves only a few of them.
    static constexpr int kClosed = 4;
    static constexpr int kPaces = 11;
    TLeast m_closed[kClosed]; // the latest first
    int m_closedCount = 0;
    double m_paces[kPaces] = {};
    int m_paceCount = 0;      // paces measured, of which the last kPaces are kept
    double m_latestMs = 0;    // the latest tick handed out, since the start
    bool m_placed = false;    // a picture without a stamp was placed
    DWORD m_lastPlaced = 0;   // where
    DWORD m_lastArrivalPlaced = 0;
    double m_meanStepMs = 0;  // between the arrivals of pictures without stamps
};
