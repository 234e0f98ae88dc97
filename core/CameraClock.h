// One clock for a camera connection: its pictures' and its sound's own timestamps (RTP, ASF
// presentation times) turned into ticks of the station's clock, both along one line, so that the
// sound keeps with its pictures however the camera's clock runs against the station's.
//
// Each stream keeps its camera's spacing exactly (B-frames and holes in the sound included) and is
// placed at its least delay: where its packets would have come had the network and the station
// never held them back. The delays (arrival less the camera's time) are kept as the least of each
// second of the camera's time over the last ten minutes. How fast the camera's clock runs against
// the station's is the slope of the lower hull of the pictures' delays (of the sound's, for a
// camera whose pictures carry no stamps), taken at their middle; a stream of a packet or two a
// second (long sound packets) takes a pace only over a few packets, and any stream only beyond what
// its paces' scatter leaves unsure; pictures that thin tell it only by those least of their
// neighbours (a key frame late on the link is its second's whole delay). Each stream's place is the
// lowest line of that slope under its own delays of the last two minutes. A packet that came late
// (a stall of the station or of the network, a large key frame) lies above those lines and moves
// neither the pace nor the place; a network whose delay fell draws the place earlier at once, and
// one whose delay rose for good draws it later once the delays before the rise are two minutes old.
// A stall's backlog worked off slowly (a station still busy after it, for minutes) comes with
// delays still falling: if a pace was learned over ten seconds before the stall, then until they
// keep level again (back at the place, or level at a new one), it sets neither pace nor place, and
// once no second before it is left to tell the place, the place goes on from where it lay at the
// pace the delays before it gave (the slope of their lower hull), not merely the sure part of it. A
// backlog taken at once (its packets come together until it is on time: a stall's, or what queued
// behind a large key frame on a slow link) tells no pace to its last packet, and one that follows
// another such one (a key frame held every few seconds) has nothing to work off: it keeps neither
// its seconds nor the place out, which its seconds back on time tell. Nor does a second whose
// delays fell far from packet to packet (what queued behind a large key frame, taken only somewhat
// faster than it came: it lies late by what is left of it). A backlog that came before any pace was
// learned (a stall as the camera connects) is over once its packets come apart again within what
// the largest drift moves them over the stall: against a place at a guessed pace, a slow camera's
// would seem ever later. If the gap was a long one (2 s or more), the backlog came at once, and the
// packets on time after it lie later than the guessed pace put them (a slow camera's), the seconds
// before it say too little to carry the place across it: place and pace are learned again from the
// seconds after it, and for ten seconds the ticks go forward to their place at once (a fast
// camera's, ahead of it, cannot go back, and are drawn to it gradually). Otherwise the ticks follow
// changes of the pace and place gradually, so that no picture moves by a step. Pictures are drawn
// earlier only once 25 ms beyond what their timeline began late by (a station starting up that took
// the first packets at once; at most half a second), so that neither that nor the lows of the
// jitter, found one after another, squeeze them; the sound keeps the same lateness over its own
// place, as far as the pictures still keep it, which holds it with them. A sound timeline begins
// where the pictures' ticks lie against their quickest arrivals of the last second, so that while
// the camera's pace is not known its first sound lies with the pictures of its time (a long packet
// comes whole seconds after its first sample: taken at the station's pace it would lie the packet's
// length times the skew off them); it moves to its own place as the pace becomes known, as the
// pictures do. The sound keeps the camera's count of samples exactly and moves to its line only
// once 40 ms off it, since every move is a hole or an overlap in it; sound that its user plays at
// the clock's pace (resampled by SoundScale) lies on the line throughout. A stamp that jumps
// against its arrival by more than ten seconds (a camera that restarted its clock) starts a new
// timeline for that stream at its arrival (the sound's, as the pictures lie against theirs), or, in
// a stall's backlog, where the backlog lies: the pictures' a picture after its latest;
// NewTimelines() counts them.
//
// Some cameras stamp their sound by another clock than its rate: sound stamps that do not keep
// within a fifth of the arrivals' pace over the first seconds are not trusted, and the sound is
// placed at its arrivals for as long as the connection lasts. Sound begun in or just before a
// stall's backlog came faster or slower than its stamps as the stall held it and the backlog was
// taken at once: its pace is checked from the first packet that came on time after a packet that
// may have been held (the timeline's first, the first after a stall, the backlog's last), each held
// up to a packet's length; so is sound that came ahead of its stamps while the pictures' delays fell
// far (a backlog behind a key frame as the camera connects). Sound begun in the pictures' backlog
// lies where they lie against their arrivals. Used by one thread (a connection's receive thread).
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <deque>
#include <vector>

// The pictures' ticks over the camera's last seconds, as the clock placed them: where a sound block
// that came with the latest picture began among them. While the camera's pace is being learned the
// pictures' ticks bend (they ran at the station's pace, then are drawn to the camera's), and a long
// block taken at one pace alone would lie off them by the bend.
struct TPicturesRun
{
    static constexpr double kStepMs = 100;
    static constexpr int kSteps = 81;
    // The latest picture's tick less that of the camera's time `k` steps before it, for the
    // first `count` steps (none: no picture came in order lately).
    float backMs[kSteps] = {};
    int count = 0;

    // The length among the pictures' ticks of a block of `blockMs` of the camera's time, played
    // at one pace up to its tick; beyond the pictures known, at `scale` station milliseconds per
    // camera millisecond.
    double LeadMs(double blockMs, double scale) const;
};

class CCameraClock
{
public:
    // `stamp` in `unitsPerSecond` (90000 for RTP video, 1000 for ASF); `arrival`: the tick at
    // which the picture came.
    DWORD PictureTick(uint32_t stamp, uint32_t unitsPerSecond, DWORD arrival);

    // `stamp` in `unitsPerSecond` (the sample rate for RTP sound, 1000 for ASF); 0 units: the
    // camera gave no stamp, and the tick is the arrival. The tick is where the packet's first
    // sample lies plus the packet's least delay, which holds its own length: the sound's
    // timeline takes the first packet's length off once. `stretched`: the caller plays each
    // packet at the clock's pace (SoundScale), so the ticks follow the line itself; otherwise
    // they keep the camera's count of samples and move to the line in steps.
    DWORD SoundTick(uint32_t stamp, uint32_t unitsPerSecond, DWORD arrival, bool stretched = false);

    // Whether the last sound tick came from trusted stamps (false: from the arrival).
    bool SoundStamped() const { return m_streams[kSound].started && !m_soundDistrusted; }
    // Station milliseconds per millisecond of the camera's sound: how long a packet took to come
    // whole, for the place of the first one's first sample.
    double SoundScale() const { return SoundStamped() ? m_streams[kSound].line.scale : 1.0; }

    // The pictures' ticks over the camera's last seconds (the sound's timeline begins among them).
    TPicturesRun PicturesRun() const;

    // The timelines started anew by a stamp that jumped, of pictures and sound together.
    uint32_t NewTimelines() const { return m_newTimelines; }

    // A picture of a camera that stamps none (MJPEG, JPEG) is placed at its arrival; one that
    // comes less than half the camera's picture period after the picture before it, as pictures a
    // network bunched do, that much after it, so that no two pictures share a time and a bunch
    // plays at about the camera's pace. The period is the mean step between arrivals, which
    // bunching does not change; a long burst (a backlog after a stall) shortens it as it comes.
    DWORD ArrivalTick(DWORD arrival);

    // The most a camera's clock is taken to run off the station's.
    static constexpr double kLargestDrift = 0.08;

private:
    static constexpr int kPictures = 0;
    static constexpr int kSound = 1;

    // The least delay of one second of a stream's camera time.
    struct TPoint
    {
        double atMs = 0;
        double delayMs = 0;
        double busyMs = 0; // the clock's busy time when it came
        bool late = false; // it came in the backlog after a stall: it tells no pace
        bool fell = false; // it came while a backlog was still worked off: it tells no place either
    };

    // A straight piece of a stream's ticks: `tickMs` (since the clock's start) at `atMs` of the
    // stream's camera time, `scale` station milliseconds per camera millisecond from there on.
    struct TLine
    {
        double atMs = 0;
        double tickMs = 0;
        double scale = 1;
        double At(double ms) const { return tickMs + (ms - atMs) * scale; }
    };

    struct TStream
    {
        bool started = false;
        uint32_t rate = 0;
        uint32_t lastStamp = 0;
        int64_t stamp = 0;         // camera units since the timeline began, unwrapped
        double arrivalMs = 0;      // of the last packet, since the clock's start
        double beganMs = 0;        // the arrival of the timeline's first packet, or the first after a stall
        double checkFromAtMs = 0;  // the packet its stamps' pace is checked from: its camera time
        double checkFromMs = 0;    // and its arrival
        bool checkFromHeld = false; // it may have come held back: the first packet after it that came apart is surer
        std::vector<TPoint> points; // the closed seconds, the oldest first
        TPoint open;                // the second being watched
        int64_t openSecond = -1;    // which, of the camera's time (-1: none yet)
        double openFallMs = 0;      // how far its delays fell between packets that came apart
        double lastDelayMs = 0;     // of the last packet
        TLine line;                 // the ticks from line.atMs on
        TLine before;               // the ticks before it (a B-frame shown before the latest picture)
        double level = 0;           // its place: its least delay less the drift, as last measured
        TPoint placedAt;            // a second it lay on: the least delay, or where it was kept
        double placedDrift = 0;     // at this drift
        bool placeKept = false;     // no second told it: it went on from where it lay
        bool behind = false;        // taking the backlog of a stall
        bool beganBehind = false;   // and began in it: its place is where it began until the backlog ends
        bool paceGuessed = false;   // and no pace was learned before it
        double stallGapMs = 0;      // the gap in the arrivals the latest backlog began with
        bool setAgainPending = false; // a long one before a pace ended: the next packet on time tells the rest
        double setAgainUntilMs = -1; // the place set again after it: the ticks go to it at once until this arrival
        bool workingOff = false;    // since a stall, until its delays keep level
        bool workingOffBefore = false; // as it was when the latest stall began
        bool atOnce = false;        // every packet of the latest stall's backlog came with the one before it
        bool burst = false;         // taking the rest of a backlog that came at once
        bool recurring = false;     // the latest stall's backlog came at once too
        bool levelSet = false;      // whether the delays are watched from a second:
        double levelAtMs = 0;       // its camera time
        double levelMs = 0;         // and its delay less the drift
        int64_t latest = 0;         // the furthest the stamps have come
        int64_t periodUnits = 0;    // the least step between stamps (of the pictures', of the last spans)
        int64_t spanLeastUnits = 0; // the least of the span from spanFrom (pictures' stamps) on
        int64_t spanFrom = 0;
    };

    double StationMs(DWORD arrival);
    bool Step(TStream& stream, uint32_t stamp, uint32_t unitsPerSecond, double arrivalMs);
    void Begin(TStream& stream, uint32_t stamp, uint32_t unitsPerSecond, double arrivalMs);
    bool Note(TStream& stream, double atMs, double arrivalMs, double stepMs);
    void WatchWorkingOff(TStream& stream, const TPoint& closed) const;
    double LearnedMs() const;
    void Follow(TStream& stream, double atMs);
    double Drift(bool placeKept) const;
    static double HullSlope(const std::vector<TPoint>& points);
    double Place(TStream& stream, double drift, double atMs);
    double PicturesLateStartMs() const;
    void NotePicturesExcess(double excessMs, double arrivalMs);
    double PicturesExcessMs(double arrivalMs) const;
    bool PicturesInBacklog(double arrivalMs) const;
    DWORD Tick(const TStream& stream, double atMs) const;
    DWORD SoundPlace(double atMs, bool stretched);
    bool CheckSoundPace(TStream& stream, double atMs, double stepMs, double arrivalMs, double gapMs, bool drained);
    int PaceStream() const;
    static double PeriodMs(const TStream& stream);

    TStream m_streams[2];
    bool m_started = false;
    DWORD m_startTick = 0;
    DWORD m_lastArrival = 0;
    double m_arrivalMs = 0;
    double m_busyMs = 0;      // the arrivals' time, each gap counted at most kLongestGapMs
    double m_drift = 0;       // the latest measured
    bool m_excessSet = false;
    double m_excessMs = 0;    // how much later the pictures' ticks lie than their quickest recent arrival
    double m_excessAtMs = 0;  // that arrival
    double m_latestExcessMs = 0;   // the latest picture's, in order and on time
    double m_latestExcessAtMs = 0;
    double m_backlogExcessMs = 0;  // the latest picture's of a stall's backlog, in order
    double m_backlogExcessAtMs = 0;
    struct TRecent
    {
        double atMs;
        double tickMs;
    };
    std::deque<TRecent> m_recentPictures; // in order and on time, the last seconds of the camera's
    bool m_lateStartTaken = false;
    double m_lateStartMs = 0;     // how late the pictures' timeline began: an excess they keep
    double m_picturesOverPlaceMs = 0; // how late they lay over their place, as last followed
    bool m_soundDistrusted = false;
    bool m_soundPaceChecked = false;
    uint32_t m_newTimelines = 0;
    bool m_soundOffsetSet = false;
    double m_soundOffsetMs = 0; // the sound's ticks less its camera time, moved in steps only

    bool m_placed = false;    // a picture without a stamp was placed
    DWORD m_lastPlaced = 0;   // where
    DWORD m_lastArrivalPlaced = 0;
    double m_meanStepMs = 0;  // between the arrivals of pictures without stamps
};
