#include "core/CameraClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// A step between two stamps beyond this, that the arrivals do not show as well, is no gap but a
// new clock.
constexpr double kJumpMs = 10000;
// The delays are kept as the least of each second of the camera's time, for ten minutes.
constexpr double kPointMs = 1000;
constexpr size_t kPoints = 600;
// The pace is the median of the paces between the least delays of seconds this far apart (half
// the camera's time kept while it is less, a quarter once that is more): so far that the
// network's jitter hardly shows, so near that a lasting change of the network's delay moves too
// few of them to move the median.
constexpr double kPaceStepMs = 30000;
constexpr double kLeastPaceSpanMs = 1500;
// A stream whose packets come this far apart or more has a packet or two in each second kept: its
// paces span kThinPacePackets packets at least. The paces of any stream are taken as sure beyond
// kSurePaces times the spread of their middle half, over the root of their number (of which there
// are kLeastSurePaces at least).
constexpr double kThinPeriodMs = 500;
constexpr double kThinPacePackets = 4;
constexpr double kSurePaces = 3;
constexpr size_t kLeastSurePaces = 2;
// A packet after a gap in the arrivals this long (a station that stood still a second), that came
// this much later than its place, begins a stall's backlog, which ends with the first packet that
// comes within that of its place.
constexpr double kStallGapMs = 900;
constexpr double kLateMs = 500;
// Packets taken at most this far apart were taken at once, as a stall's backlog is.
constexpr double kBacklogStepMs = 5;
// A second whose delays fell this much from packet to packet, each apart from the one before it, was
// taken in a backlog worked off in steps (what queued behind a large key frame): its least delay is
// still late, and tells no pace. The network's jitter and a backlog worked off slowly fall less; what
// came at once falls by no step.
constexpr double kDrainFallMs = 250;
// A station busy after a stall takes its backlog only somewhat faster than the camera sends it, for
// minutes: the delays fall all that while, and tell neither place nor pace. The backlog is worked
// off once a second's delay, less the drift, is back within kLevelMs of the place, or the seconds'
// keep within kLevelMs of one another for kLevelSpanMs of the camera's time (level at another: a
// network's delay that rose for good). A backlog taken only 1 % faster than the camera sends it
// still falls twice kLevelMs over that span.
constexpr double kLevelMs = 50;
constexpr double kLevelSpanMs = 10000;
// Only with a pace learned over this much of the camera's time before a stall: over less (a stall
// as the camera connects), the pace the backlog would go by is a guess, and its own delays serve
// better.
constexpr double kLeastLearnedMs = 10000;
// A gap this long before a pace was learned (a stall as the camera connects, not a key frame long on
// the link) leaves the camera's time across it off by up to the largest drift over it: once its
// backlog is over, the place is set again from the seconds after it, and the ticks go there at once.
constexpr double kSetAgainGapMs = 2000;
// A stream's place is the lowest line under its delays that came within this much busy time:
// time in which packets came, a gap in the arrivals (a stall) counting as at most kLongestGapMs,
// so that a stall, however long, never leaves only its late packets to go by.
constexpr double kPlaceSpanMs = 120000;
constexpr double kLongestGapMs = 5000;
// The ticks close half the way to their place in each second of the camera's time, never
// running more than this much faster or slower than the camera's pace for it.
constexpr double kFollowMs = 2000;
constexpr double kLargestCorrection = 0.05;
// Pictures are drawn earlier only once kPictureSlackMs beyond what their timeline began late by:
// the least delay seen falls further as the network's and the station's quickest moments come, and
// by a whole backlog when the first packets came late together (a station starting up), and each
// such step drawn in would squeeze the pictures around it. How late the timeline began is taken at
// its first second's end, up to kLargestExcessMs; the sound keeps that lateness over its own place,
// which holds it with the pictures. Pictures earlier than their place are drawn to it at once.
constexpr double kPictureSlackMs = 25;
constexpr double kLargestExcessMs = 500;
// The pictures' ticks against their arrivals, which a sound timeline begins by: the most of those
// of the last such span, less the most a camera's clock runs off the station's for the time since,
// or the latest's if higher, and nothing once no picture came in order and on time for this long.
constexpr double kFreshExcessMs = 1000;
// The pictures' ticks kept for where a sound block began among them: as long as the longest block.
constexpr double kRecentPicturesMs = TPicturesRun::kStepMs * (TPicturesRun::kSteps - 1);
// The most a block's length among the pictures' ticks is taken off the chord of their run over it.
constexpr double kLargestBend = 0.1;
// Steps between stamps shorter than this are no picture period (a camera's stamps of parts of one
// picture).
constexpr double kLeastPeriodMs = 2;
// The pictures' period is the least step between stamps, and follows a longer one only once a span
// this long (some groups of B-frames) had none shorter.
constexpr double kPeriodSpanMs = 2000;
// The sound keeps the camera's count of samples exactly, and moves to its place only once it is
// this far off: each move is a hole or an overlap in the sound.
constexpr double kSoundStepMs = 40;
// Sound stamps are checked against this much of the arrivals, and trusted within this pace.
constexpr double kPaceCheckMs = 3000;
constexpr double kSlowestSound = 0.8;
constexpr double kFastestSound = 1.25;
// The mean step between pictures without stamps follows the last few dozen of them; a pause
// longer than this counts as this long.
constexpr double kStepWeight = 1.0 / 16;
constexpr double kLongestStepMs = 2000;

} // namespace

double CCameraClock::StationMs(DWORD arrival)
{
    if (!m_started) {
        m_started = true;
        m_startTick = arrival;
        m_lastArrival = arrival;
        return 0;
    }
    const double step = double(int32_t(arrival - m_lastArrival));
    m_lastArrival = arrival;
    m_arrivalMs += step;
    m_busyMs += std::clamp(step, 0.0, kLongestGapMs);
    return m_arrivalMs;
}

void CCameraClock::Begin(TStream& stream, uint32_t stamp, uint32_t unitsPerSecond, double arrivalMs)
{
    const double periodMs = PeriodMs(stream);
    stream.started = true;
    stream.rate = unitsPerSecond;
    stream.lastStamp = stamp;
    stream.stamp = 0;
    stream.arrivalMs = arrivalMs;
    stream.beganMs = arrivalMs;
    stream.checkFromAtMs = 0;
    stream.checkFromMs = arrivalMs;
    stream.checkFromHeld = true;
    stream.points.clear();
    stream.open = {};
    stream.openSecond = -1;
    stream.latest = 0;
    stream.periodUnits = 0;
    stream.spanLeastUnits = 0;
    stream.spanFrom = 0;
    // Its first packet at its arrival, on the camera's pace as known so far; sound where the
    // pictures lie against their arrivals. Sound begun in their backlog, and pictures of a camera
    // that restarted its clock in it, came as late as the backlog did: the rest of the backlog
    // tells no place, and the pictures' backlog goes on as it was.
    const bool sound = &stream == &m_streams[kSound];
    const bool inBacklog = PicturesInBacklog(arrivalMs);
    const double excessMs = sound       ? PicturesExcessMs(arrivalMs)
                            : inBacklog ? m_backlogExcessAtMs + m_backlogExcessMs - arrivalMs + periodMs * (1 + m_drift)
                                        : 0;
    stream.line = {0, arrivalMs + excessMs, 1 + m_drift};
    stream.before = stream.line;
    stream.workingOff = sound ? inBacklog : inBacklog && stream.workingOff;
    stream.paceGuessed = !sound && inBacklog && stream.paceGuessed;
    if (sound)
        stream.stallGapMs = inBacklog && m_streams[kPictures].paceGuessed ? m_streams[kPictures].stallGapMs : 0;
    stream.behind = inBacklog;
    stream.beganBehind = stream.behind;
    stream.levelSet = false;
    stream.level = stream.behind ? arrivalMs + excessMs : arrivalMs;
    stream.placedAt = {0, stream.level};
    stream.placedDrift = m_drift;
    stream.placeKept = false;
    if (&stream == &m_streams[kPictures]) {
        m_excessSet = false;
        m_recentPictures.clear();
        m_lateStartTaken = false;
        m_lateStartMs = 0;
    }
    Note(stream, 0, arrivalMs, 0);
}

bool CCameraClock::Step(TStream& stream, uint32_t stamp, uint32_t unitsPerSecond, double arrivalMs)
{
    if (!stream.started || unitsPerSecond != stream.rate) {
        Begin(stream, stamp, unitsPerSecond, arrivalMs);
        return false;
    }
    const int32_t step = int32_t(stamp - stream.lastStamp);
    const double stepMs = double(step) * 1000.0 / double(stream.rate);
    // A stall holds packets back without moving their stamps, and packets a camera dropped for a
    // while leave a gap in both: only a step the arrivals do not share is a new clock.
    if (std::abs(stepMs) > kJumpMs && std::abs(stepMs - (arrivalMs - stream.arrivalMs)) > kJumpMs) {
        ++m_newTimelines;
        Begin(stream, stamp, unitsPerSecond, arrivalMs);
        return false;
    }
    stream.lastStamp = stamp;
    stream.stamp += step;
    stream.arrivalMs = arrivalMs;
    return true;
}

bool CCameraClock::Note(TStream& stream, double atMs, double arrivalMs, double stepMs)
{
    const double delayMs = arrivalMs - atMs;
    const double lateMs = delayMs - m_drift * atMs - stream.level;
    // A gap is one beyond the stream's own spacing: long sound packets come seconds apart. A backlog
    // that came before a pace was learned is measured against a place of a guessed pace, off by up
    // to the largest drift over the stall: it is over once its packets come apart again and lie
    // within that of the place.
    const bool guessedOver = stream.behind && stream.paceGuessed && stepMs > kBacklogStepMs &&
                             lateMs < kLateMs + kLargestDrift * (atMs - stream.placedAt.atMs);
    if (stream.behind ? lateMs < kLateMs || guessedOver
                      : stepMs > kStallGapMs + PeriodMs(stream) && lateMs > kLateMs) {
        // A long stall's backlog that came at once before a pace ended (or the sound's begun in it,
        // once the pictures' place was set again).
        const bool sound = &stream == &m_streams[kSound];
        stream.setAgainPending = stream.behind && stream.stallGapMs >= kSetAgainGapMs &&
                                 (sound ? stream.beganBehind && m_streams[kPictures].setAgainUntilMs >= 0
                                        : stream.paceGuessed && stream.atOnce);
        stream.behind = !stream.behind;
        stream.beganBehind = false;
        const bool learned = LearnedMs() >= kLeastLearnedMs;
        stream.paceGuessed = stream.behind && !learned;
        if (stream.behind) {
            stream.stallGapMs = stepMs;
            stream.workingOffBefore = stream.workingOff;
            stream.atOnce = true;
            if (learned)
                stream.workingOff = true;
        } else if (stream.atOnce && stepMs <= kBacklogStepMs) {
            // Taken at once (a stall's backlog, or what queued behind a large key frame on a slow
            // link): the rest of it still came late. After another such one (a key frame held every
            // few seconds) nothing is worked off slowly: kept out each time, no second would tell
            // the place again.
            stream.burst = true;
            if (stream.recurring && !stream.workingOffBefore) {
                stream.workingOff = false;
                stream.levelSet = false;
            }
            stream.recurring = true;
        } else {
            stream.recurring = false;
        }
    } else if (stream.behind && stepMs > kBacklogStepMs) {
        stream.atOnce = false;
    }
    if (stepMs > kBacklogStepMs)
        stream.burst = false;
    // The first packet on time after it, later than the guessed pace put it (a slow camera's): the
    // seconds before the stall say too little to carry the place across it. The place is set again
    // from the seconds after it, the sound's with the pictures', and the ticks go there at once. (A
    // fast camera's ticks, ahead of their place, cannot go back.)
    if (stream.setAgainPending && !stream.behind && stepMs > kBacklogStepMs) {
        stream.setAgainPending = false;
        for (TStream& again : m_streams) {
            if (lateMs > 0 && (&again == &stream || &stream == &m_streams[kPictures])) {
                again.points.clear();
                again.setAgainUntilMs = arrivalMs + kLeastLearnedMs;
            }
        }
    }
    const auto second = int64_t(std::floor(atMs / kPointMs));
    if (stream.openSecond < 0 || second > stream.openSecond)
        stream.openFallMs = 0;
    else if (stepMs > kBacklogStepMs)
        stream.openFallMs += stream.lastDelayMs - delayMs;
    stream.lastDelayMs = delayMs;
    const bool draining = stream.openFallMs > kDrainFallMs;
    const TPoint point{atMs, delayMs, m_busyMs, stream.behind || stream.workingOff || stream.burst || draining,
                       stream.workingOff};
    if (stream.openSecond < 0) {
        stream.openSecond = second;
        stream.open = point;
        return false;
    }
    // A B-frame stamped just before the second began still counts in it.
    if (second > stream.openSecond) {
        WatchWorkingOff(stream, stream.open);
        // Kept out, so that a backlog worked off for minutes leaves the pace learned before it.
        if (!stream.open.fell) {
            stream.points.push_back(stream.open);
            if (stream.points.size() > kPoints)
                stream.points.erase(stream.points.begin());
        }
        stream.openSecond = second;
        stream.open = point;
        return true;
    }
    if (delayMs < stream.open.delayMs)
        stream.open = point;
    return false;
}

void CCameraClock::WatchWorkingOff(TStream& stream, const TPoint& closed) const
{
    if (!stream.workingOff)
        return;
    const double levelMs = closed.delayMs - m_drift * closed.atMs;
    // Back at its place (a backlog taken at once), or level at another. The sound's backlog is the
    // pictures': it is over once theirs is.
    const TStream& pictures = m_streams[kPictures];
    const bool picturesOnTime = &stream != &pictures && pictures.started && !pictures.workingOff;
    if ((!stream.behind && levelMs - stream.level < kLevelMs) || picturesOnTime) {
        stream.workingOff = false;
        stream.levelSet = false;
    // Still falling, or risen again (another stall): watched anew from this second.
    } else if (!stream.levelSet || std::abs(levelMs - stream.levelMs) > kLevelMs) {
        stream.levelSet = true;
        stream.levelAtMs = closed.atMs;
        stream.levelMs = levelMs;
    } else if (closed.atMs - stream.levelAtMs >= kLevelSpanMs) {
        stream.workingOff = false;
        stream.levelSet = false;
    }
}

double CCameraClock::LearnedMs() const
{
    const std::vector<TPoint>& points = m_streams[PaceStream()].points;
    const auto told = [](const TPoint& point) { return !point.late; };
    const auto first = std::find_if(points.begin(), points.end(), told);
    const auto last = std::find_if(points.rbegin(), points.rend(), told);
    return first == points.end() ? 0 : last->atMs - first->atMs;
}

double CCameraClock::PeriodMs(const TStream& stream)
{
    return stream.rate == 0 ? 0 : double(stream.periodUnits) * 1000.0 / double(stream.rate);
}

int CCameraClock::PaceStream() const
{
    return m_streams[kPictures].started ? kPictures : kSound;
}

double CCameraClock::Drift(bool placeKept) const
{
    const TStream& stream = m_streams[PaceStream()];
    std::vector<TPoint> points;
    points.reserve(stream.points.size() + 1);
    for (const TPoint& point : stream.points)
        if (!point.late)
            points.push_back(point);
    if (stream.openSecond >= 0 && !stream.open.late)
        points.push_back(stream.open);
    // A B-frame may hold a second's least delay a little before the second before it ends.
    std::sort(points.begin(), points.end(), [](const TPoint& a, const TPoint& b) { return a.atMs < b.atMs; });
    if (points.size() < 3 || points.back().atMs - points.front().atMs < kLeastPaceSpanMs)
        return m_drift;
    const double spanMs = points.back().atMs - points.front().atMs;
    // A second's least delay is as sure as the packets in it: pictures give dozens, a camera's
    // sound in long packets one, late by the network's whole jitter. A pace of such thin points
    // spans a few packets at least. Any pace is taken only beyond what the paces' scatter leaves
    // unsure: a pace that is only the jitter moves the sound by a step at every packet, and a
    // camera's second of B-frames alone, a picture later than the second before it, read over the
    // first few seconds as a clock some percent slow.
    const double periodMs = PeriodMs(stream);
    const bool thin = periodMs >= kThinPeriodMs;
    const double leastStepMs = thin ? kThinPacePackets * periodMs : 0;
    if (spanMs < 2 * leastStepMs)
        return m_drift;
    // A picture or two a second: a key frame late by its size on the link is its whole second's
    // delay. Only a picture's that is the least of those around it tells the pace.
    if (thin && PaceStream() == kPictures) {
        const auto level = [&](const TPoint& point) { return point.delayMs - m_drift * point.atMs; };
        const auto lowerBeside = [&](size_t i, size_t j) {
            return j < points.size() && std::abs(points[j].atMs - points[i].atMs) <= 1.5 * periodMs &&
                   level(points[j]) < level(points[i]);
        };
        std::vector<TPoint> least;
        for (size_t i = 0; i < points.size(); ++i)
            if (!lowerBeside(i, i - 1) && !lowerBeside(i, i + 1))
                least.push_back(points[i]);
        if (least.size() >= 3)
            points.swap(least);
    }
    // With no place to correct it (a backlog worked off for minutes), the pace is taken as near as
    // the delays tell it: the slope of their lower hull at their middle.
    if (placeKept)
        return std::clamp(HullSlope(points), -kLargestDrift, kLargestDrift);
    const double stepMs =
        std::max(leastStepMs, spanMs < 2 * kPaceStepMs ? spanMs / 2 : std::max(kPaceStepMs, spanMs / 4));
    std::vector<double> paces;
    size_t to = 0;
    for (size_t from = 0; from < points.size(); ++from) {
        while (to < points.size() && points[to].atMs - points[from].atMs < stepMs)
            ++to;
        if (to == points.size())
            break;
        // A second far beyond the step lies across a gap of late ones: no pace of its own.
        const double spanMs = points[to].atMs - points[from].atMs;
        if (spanMs < 2 * stepMs)
            paces.push_back((points[to].delayMs - points[from].delayMs) / spanMs);
    }
    if (paces.size() < kLeastSurePaces)
        return m_drift;
    std::sort(paces.begin(), paces.end());
    const double median = paces[paces.size() / 2];
    // Less what the paces' own scatter leaves unsure.
    const double unsure =
        kSurePaces * (paces[paces.size() * 3 / 4] - paces[paces.size() / 4]) / std::sqrt(double(paces.size()));
    return std::clamp(std::copysign(std::max(std::abs(median) - unsure, 0.0), median), -kLargestDrift, kLargestDrift);
}

double CCameraClock::HullSlope(const std::vector<TPoint>& points)
{
    std::vector<const TPoint*> hull;
    for (const TPoint& point : points) {
        while (hull.size() >= 2) {
            const TPoint& a = *hull[hull.size() - 2];
            const TPoint& b = *hull.back();
            if ((b.delayMs - a.delayMs) * (point.atMs - a.atMs) < (point.delayMs - a.delayMs) * (b.atMs - a.atMs))
                break;
            hull.pop_back();
        }
        hull.push_back(&point);
    }
    const double middle = (points.front().atMs + points.back().atMs) / 2;
    size_t i = 1;
    while (i + 1 < hull.size() && hull[i]->atMs < middle)
        ++i;
    return (hull[i]->delayMs - hull[i - 1]->delayMs) / (hull[i]->atMs - hull[i - 1]->atMs);
}

double CCameraClock::Place(TStream& stream, double drift, double atMs)
{
    // Begun in a stall's backlog: the rest of the backlog tells no place.
    stream.placeKept = false;
    if (stream.beganBehind) {
        stream.placedAt = {0, stream.level};
        stream.placedDrift = drift;
        return stream.level;
    }
    const TPoint* lowest = stream.open.fell ? nullptr : &stream.open;
    for (auto point = stream.points.rbegin(); point != stream.points.rend(); ++point) {
        if (m_busyMs - point->busyMs > kPlaceSpanMs)
            break;
        if (!lowest || point->delayMs - drift * point->atMs < lowest->delayMs - drift * lowest->atMs)
            lowest = &*point;
    }
    // Nor does a backlog still worked off (kept out of the points): the place goes on from where it
    // lies, at the pace.
    if (lowest) {
        stream.placedAt = *lowest;
    } else {
        stream.placeKept = true;
        stream.placedAt = {atMs, stream.placedAt.delayMs + stream.placedDrift * (atMs - stream.placedAt.atMs)};
    }
    stream.placedDrift = drift;
    return stream.placedAt.delayMs - drift * stream.placedAt.atMs;
}

void CCameraClock::Follow(TStream& stream, double atMs)
{
    if (&stream == &m_streams[PaceStream()])
        m_drift = Drift(stream.placeKept);
    stream.level = Place(stream, m_drift, atMs);
    const double place = atMs * (1 + m_drift) + stream.level;
    double now = stream.line.At(atMs);
    // Over two packets at least, so that a camera's long packets do not overshoot their place.
    const double overMs = std::max(kFollowMs, 2 * PeriodMs(stream));
    double offMs = 0;
    if (&stream == &m_streams[kPictures]) {
        const double excessMs = now - place;
        if (!m_lateStartTaken) {
            m_lateStartTaken = true;
            m_lateStartMs = std::clamp(excessMs, 0.0, kLargestExcessMs);
        }
        m_picturesOverPlaceMs = excessMs;
        offMs = excessMs < 0                                  ? -excessMs
                : excessMs > m_lateStartMs + kPictureSlackMs ? -(excessMs - m_lateStartMs - kPictureSlackMs)
                                                              : 0;
    } else {
        // The sound moves only in steps of its own (SoundPlace). It keeps the pictures' late start only
        // as far as they still do: run at the station's pace until a slow camera's was learned, they
        // lose part of it.
        offMs = place + std::min(PicturesLateStartMs(), std::max(m_picturesOverPlaceMs, 0.0) + kPictureSlackMs) - now;
    }
    double correction = std::clamp(offMs / overMs, -kLargestCorrection, kLargestCorrection);
    if (offMs > 0 && m_arrivalMs < stream.setAgainUntilMs) {
        correction = 0;
        now += offMs;
    }
    stream.before = stream.line;
    stream.line = {atMs, now, 1 + m_drift + correction};
}

void CCameraClock::NotePicturesExcess(double excessMs, double arrivalMs)
{
    // The most of the last second: one older, however high, holds no more.
    if (!m_excessSet || arrivalMs - m_excessAtMs > kFreshExcessMs ||
        excessMs >= m_excessMs - kLargestDrift * (arrivalMs - m_excessAtMs)) {
        m_excessMs = excessMs;
        m_excessAtMs = arrivalMs;
    }
    m_excessSet = true;
    m_latestExcessMs = excessMs;
    m_latestExcessAtMs = arrivalMs;
}

bool CCameraClock::PicturesInBacklog(double arrivalMs) const
{
    const TStream& pictures = m_streams[kPictures];
    return pictures.started && pictures.behind && arrivalMs - m_backlogExcessAtMs <= kFreshExcessMs;
}

double CCameraClock::PicturesExcessMs(double arrivalMs) const
{
    // Sound begun in a stall's backlog came as late as the pictures of its time: it lies where they
    // lie against their arrivals.
    if (PicturesInBacklog(arrivalMs))
        return m_backlogExcessMs;
    if (!m_streams[kPictures].started || !m_excessSet || arrivalMs - m_latestExcessAtMs > kFreshExcessMs)
        return 0;
    // The latest as it came: at a picture a second, the most less the drift since lies a whole
    // second's worth of the largest drift early.
    return std::max(m_excessMs - kLargestDrift * (arrivalMs - m_excessAtMs), m_latestExcessMs);
}

TPicturesRun CCameraClock::PicturesRun() const
{
    TPicturesRun run;
    if (m_recentPictures.empty() || !m_excessSet || m_arrivalMs - m_latestExcessAtMs > kFreshExcessMs)
        return run;
    const TRecent& latest = m_recentPictures.back();
    size_t next = m_recentPictures.size() - 1; // the first picture at or after the step's time
    for (int k = 0; k < TPicturesRun::kSteps; ++k) {
        const double atMs = latest.atMs - k * TPicturesRun::kStepMs;
        while (next > 0 && m_recentPictures[next - 1].atMs >= atMs)
            --next;
        const TRecent& after = m_recentPictures[next];
        if (after.atMs == atMs) {
            run.backMs[k] = float(latest.tickMs - after.tickMs);
        } else {
            if (next == 0)
                break;
            const TRecent& before = m_recentPictures[next - 1];
            const double tickMs =
                before.tickMs + (after.tickMs - before.tickMs) * (atMs - before.atMs) / (after.atMs - before.atMs);
            run.backMs[k] = float(latest.tickMs - tickMs);
        }
        run.count = k + 1;
    }
    return run;
}

double TPicturesRun::LeadMs(double blockMs, double scale) const
{
    if (count < 2 || blockMs <= 0)
        return blockMs * scale;
    // Beyond the pictures known, at the pace.
    const auto back = [&](double ms) {
        const int k = std::min(int(ms / kStepMs), count - 1);
        if (k == count - 1)
            return double(backMs[k]) + (ms - k * kStepMs) * scale;
        return backMs[k] + (backMs[k + 1] - backMs[k]) * (ms / kStepMs - k);
    };
    // Played at one pace from its first sample to its tick, the block lies off the pictures by
    // their bend: its length is taken where it lies as far before them at worst as after them.
    const auto off = [&](double leadMs, bool latest) {
        double worst = back(blockMs) - leadMs;
        for (int k = 1; k < count && k * kStepMs < blockMs; ++k) {
            const double offMs = backMs[k] - leadMs * k * kStepMs / blockMs;
            worst = latest ? std::max(worst, offMs) : std::min(worst, offMs);
        }
        return worst;
    };
    double shortest = back(blockMs) - blockMs * kLargestBend, longest = back(blockMs) + blockMs * kLargestBend;
    for (int i = 0; i < 30; ++i) {
        const double leadMs = (shortest + longest) / 2;
        (off(leadMs, true) + off(leadMs, false) > 0 ? shortest : longest) = leadMs;
    }
    return (shortest + longest) / 2;
}

double CCameraClock::PicturesLateStartMs() const
{
    return m_streams[kPictures].started ? m_lateStartMs : 0;
}

DWORD CCameraClock::Tick(const TStream& stream, double atMs) const
{
    const TLine& line = atMs >= stream.line.atMs ? stream.line : stream.before;
    return m_startTick + DWORD(int64_t(std::llround(line.At(atMs))));
}

DWORD CCameraClock::SoundPlace(double atMs, bool stretched)
{
    const TStream& stream = m_streams[kSound];
    const double lineMs = (atMs >= stream.line.atMs ? stream.line : stream.before).At(atMs);
    if (!m_soundOffsetSet || std::abs(lineMs - atMs - m_soundOffsetMs) > kSoundStepMs) {
        m_soundOffsetSet = true;
        m_soundOffsetMs = lineMs - atMs;
    }
    // Sound played at the line's pace lies on it: a step would be a hole or an overlap.
    return m_startTick + DWORD(int64_t(std::llround(stretched ? lineMs : atMs + m_soundOffsetMs)));
}

DWORD CCameraClock::PictureTick(uint32_t stamp, uint32_t unitsPerSecond, DWORD arrival)
{
    if (unitsPerSecond == 0)
        return arrival;
    const double arrivalMs = StationMs(arrival);
    TStream& stream = m_streams[kPictures];
    const double gapMs = arrivalMs - stream.arrivalMs;
    if (!Step(stream, stamp, unitsPerSecond, arrivalMs)) {
        // A timeline begun in the backlog leads it on from there.
        const DWORD tick = Tick(stream, 0);
        if (stream.behind) {
            m_backlogExcessMs = double(int32_t(tick - m_startTick)) - arrivalMs;
            m_backlogExcessAtMs = arrivalMs;
        }
        return tick;
    }
    // Only a picture that comes in the order it is shown tells when pictures are due: one stamped
    // ahead of every picture before it by more than a picture's period (a P-frame sent before the
    // B-frames shown ahead of it) came early by the camera's reordering, not by the network.
    const int64_t ahead = stream.stamp - stream.latest;
    const bool inOrder = ahead <= 0 || (stream.periodUnits > 0 && ahead * 2 <= stream.periodUnits * 3);
    const int64_t step = std::abs(ahead);
    if (ahead != 0 && double(step) * 1000.0 / double(stream.rate) >= kLeastPeriodMs) {
        stream.periodUnits = stream.periodUnits == 0 ? step : std::min(stream.periodUnits, step);
        stream.spanLeastUnits = stream.spanLeastUnits == 0 ? step : std::min(stream.spanLeastUnits, step);
    }
    stream.latest = std::max(stream.latest, stream.stamp);
    // A camera whose rate fell (at night, or with nothing moving) steps further: once a whole span
    // had no shorter step, its period is the span's, or no picture would count as in order again.
    if (double(stream.latest - stream.spanFrom) * 1000.0 / double(stream.rate) >= kPeriodSpanMs) {
        stream.periodUnits = std::max(stream.periodUnits, stream.spanLeastUnits);
        stream.spanLeastUnits = 0;
        stream.spanFrom = stream.latest;
    }
    const double atMs = double(stream.stamp) * 1000.0 / double(stream.rate);
    if (inOrder && Note(stream, atMs, arrivalMs, gapMs))
        Follow(stream, double(stream.latest) * 1000.0 / double(stream.rate));
    const DWORD tick = Tick(stream, atMs);
    // A picture of a stall's backlog, or one held back by the camera's reordering, came late.
    const double tickMs = double(int32_t(tick - m_startTick));
    if (inOrder && stream.behind) {
        m_backlogExcessMs = tickMs - arrivalMs;
        m_backlogExcessAtMs = arrivalMs;
    } else if (inOrder) {
        NotePicturesExcess(tickMs - arrivalMs, arrivalMs);
        if (m_recentPictures.empty() || atMs > m_recentPictures.back().atMs)
            m_recentPictures.push_back({atMs, tickMs});
        while (atMs - m_recentPictures.front().atMs > kRecentPicturesMs)
            m_recentPictures.pop_front();
    }
    return tick;
}

bool CCameraClock::CheckSoundPace(TStream& stream, double atMs, double stepMs, double arrivalMs, double gapMs,
                                  bool drained)
{
    // The check starts again after a stall (a gap in the arrivals that the stamps do not share),
    // and from a backlog's last packet: one that came with the one before it (or `drained`: ahead
    // of its stamps' pace in a backlog worked off in steps) and more of the camera's time ahead of
    // its arrival than those before, early in the check. A packet that came
    // held back (the timeline's first, the first after a stall, a backlog's last) was held up to a
    // packet's length, seconds for long packets: the first that came apart after it, if more ahead
    // of its arrival, came on time, and the check counts from it.
    const bool ahead = atMs - arrivalMs > stream.checkFromAtMs - stream.checkFromMs;
    if (gapMs - stepMs > kStallGapMs) {
        stream.beganMs = arrivalMs;
        stream.checkFromAtMs = atMs;
        stream.checkFromMs = arrivalMs;
        stream.checkFromHeld = true;
    } else if (gapMs <= kBacklogStepMs || drained) {
        if (arrivalMs - stream.beganMs < kPaceCheckMs && ahead) {
            stream.checkFromAtMs = atMs;
            stream.checkFromMs = arrivalMs;
            stream.checkFromHeld = true;
        }
    } else if (stream.checkFromHeld) {
        stream.checkFromHeld = false;
        if (ahead) {
            stream.checkFromAtMs = atMs;
            stream.checkFromMs = arrivalMs;
        }
    }
    if (arrivalMs - stream.checkFromMs < kPaceCheckMs)
        return true;
    m_soundPaceChecked = true;
    const double pace = (atMs - stream.checkFromAtMs) / (arrivalMs - stream.checkFromMs);
    return pace >= kSlowestSound && pace <= kFastestSound;
}

DWORD CCameraClock::SoundTick(uint32_t stamp, uint32_t unitsPerSecond, DWORD arrival, bool stretched)
{
    TStream& stream = m_streams[kSound];
    if (unitsPerSecond == 0) {
        stream.started = false;
        return arrival;
    }
    const double arrivalMs = StationMs(arrival);
    if (m_soundDistrusted && unitsPerSecond == stream.rate)
        return arrival;
    const double gapMs = arrivalMs - stream.arrivalMs;
    const double lastAtMs = stream.started ? double(stream.stamp) * 1000.0 / double(stream.rate) : 0;
    if (!Step(stream, stamp, unitsPerSecond, arrivalMs)) {
        m_soundOffsetSet = false;
        return SoundPlace(0, stretched);
    }
    const double atMs = double(stream.stamp) * 1000.0 / double(stream.rate);
    // Sound that came ahead of its stamps while the pictures' delays fell far too came in a backlog
    // worked off in steps (behind a large key frame on the link), not at its stamps' pace.
    const TStream& pictures = m_streams[kPictures];
    const bool drained = pictures.started && pictures.openFallMs > kDrainFallMs / 2 && gapMs < atMs - lastAtMs;
    if (!m_soundPaceChecked && !CheckSoundPace(stream, atMs, atMs - lastAtMs, arrivalMs, gapMs, drained)) {
        m_soundDistrusted = true;
        return arrival;
    }
    const int64_t ahead = stream.stamp - stream.latest;
    if (ahead > 0)
        stream.periodUnits = stream.periodUnits == 0 ? ahead : std::min(stream.periodUnits, ahead);
    stream.latest = std::max(stream.latest, stream.stamp);
    if (Note(stream, atMs, arrivalMs, gapMs))
        Follow(stream, double(stream.latest) * 1000.0 / double(stream.rate));
    return SoundPlace(atMs, stretched);
}

DWORD CCameraClock::ArrivalTick(DWORD arrival)
{
    DWORD placed = arrival;
    if (m_placed) {
        const double step = std::clamp(double(int32_t(arrival - m_lastArrivalPlaced)), 0.0, kLongestStepMs);
        m_meanStepMs += (step - m_meanStepMs) * kStepWeight;
        const DWORD least = std::max<DWORD>(DWORD(m_meanStepMs / 2), 1);
        if (int32_t(arrival - m_lastPlaced) < int32_t(least))
            placed = m_lastPlaced + least;
    }
    m_placed = true;
    m_lastArrivalPlaced = arrival;
    m_lastPlaced = placed;
    return placed;
}
