// A camera's timestamps on the station's clock.
#include "core/CameraClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kRtp = 90000;

// A camera at 15 pictures a second in groups of `group` with one B-frame between P-frames: its
// pictures in decoding order with their display numbers.
std::vector<int> DecodingOrder(int pictures, int group)
{
    std::vector<int> order;
    for (int start = 0; start < pictures; start += group) {
        order.push_back(start);
        for (int p = start + 2; p < start + group; p += 2) {
            order.push_back(p);
            order.push_back(p - 1);
        }
        if (group % 2 == 0)
            order.push_back(start + group - 1);
    }
    return order;
}

struct TStamped
{
    int display;
    DWORD tick;
};

// Feeds the pictures as they come: picture n of the camera's clock (running `clockRatio` times
// as fast as the station's) arrives at its decoding slot plus the network's jitter.
std::vector<TStamped> Feed(CCameraClock& clock, DWORD start, int pictures, int group, double clockRatio,
                           int jitterMs, uint32_t stampBase = 0)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> jitter(0, jitterMs);
    std::vector<TStamped> out;
    const std::vector<int> order = DecodingOrder(pictures, group);
    for (size_t slot = 0; slot < order.size(); ++slot) {
        const int n = order[slot];
        const uint32_t stamp = stampBase + uint32_t(int64_t(n) * kRtp / 15 * clockRatio);
        const DWORD arrival = start + DWORD(int64_t(slot) * 1000 / 15 + 70 + jitter(random));
        out.push_back({n, clock.PictureTick(stamp, kRtp, arrival)});
    }
    return out;
}

// The ticks in display order rise, and every picture is shown no earlier than one shown before
// it in the camera's order: B-frames stay where the camera put them.
void ExpectDisplayOrder(const std::vector<TStamped>& stamped)
{
    std::vector<TStamped> shown(stamped);
    std::sort(shown.begin(), shown.end(), [](const TStamped& a, const TStamped& b) { return a.display < b.display; });
    for (size_t i = 1; i < shown.size(); ++i)
        ASSERT_GT(int32_t(shown[i].tick - shown[i - 1].tick), 0) << "picture " << shown[i].display;
}

TEST(CameraClock, KeepsTheCamerasSpacingWithoutTheNetworksJitter)
{
    CCameraClock clock;
    const std::vector<TStamped> stamped = Feed(clock, 1000, 450, 15, 1.0, 40);
    ExpectDisplayOrder(stamped);
    std::vector<TStamped> shown(stamped);
    std::sort(shown.begin(), shown.end(), [](const TStamped& a, const TStamped& b) { return a.display < b.display; });
    for (size_t i = 1; i < shown.size(); ++i) {
        const int32_t step = int32_t(shown[i].tick - shown[i - 1].tick);
        EXPECT_NEAR(step, 67, 8) << "picture " << shown[i].display; // the jitter is 40 ms
    }
}

// Over ten minutes, a camera clock 3 % fast or slow still gives the station's time: the last
// picture is shown within a few frames of when it came, and the order holds at every key frame.
TEST(CameraClock, FollowsTheStationsClockWhenTheCamerasRunsFastOrSlow)
{
    for (const double ratio : {0.97, 1.03}) {
        for (const int group : {15, 75}) {
            SCOPED_TRACE(testing::Message() << "clock " << ratio << ", group " << group);
            CCameraClock clock;
            const int pictures = 15 * 600;
            const std::vector<TStamped> stamped = Feed(clock, 5000, pictures, group, ratio, 20);
            ExpectDisplayOrder(stamped);
            const TStamped& last = *std::max_element(stamped.begin(), stamped.end(), [](auto& a, auto& b) {
                return a.display < b.display;
            });
            const DWORD arrival = 5000 + DWORD(int64_t(pictures - 1) * 1000 / 15 + 70);
            EXPECT_NEAR(double(int32_t(last.tick - arrival)), 0.0, 300.0);
        }
    }
}

// Pictures that come late never stretch or move the camera's time: key frames that always come
// a second late (large ones on a slow link, or a camera busy when it makes them), and a station
// that stands still 3 s every 7 s and then takes the pictures held back all at once. Over two
// minutes at 25 a second, key frames every 5 s, each picture follows the one before by the
// camera's 40 ms and the last is shown within a picture of when it would have come on time.
TEST(CameraClock, PicturesThatComeLateNeitherStretchNorMoveTheCamerasTime)
{
    const auto lateKeys = [](int n) { return n % 125 == 0 && n > 0 ? 1000 : 0; };
    const auto stalls = [](int n) {
        const int at = n * 40 % 7000; // the station stands still from 4 s to 7 s of every 7
        return at >= 4000 ? 7000 - at : 0;
    };
    const std::vector<std::pair<const char*, std::function<int(int)>>> cases = {
        {"late key frames", lateKeys}, {"a station that stands still", stalls}};
    for (const auto& [name, late] : cases) {
        SCOPED_TRACE(name);
        CCameraClock clock;
        DWORD last = 0;
        for (int n = 0; n < 25 * 120; ++n) {
            const DWORD tick = clock.PictureTick(uint32_t(n) * (kRtp / 25), kRtp, 1000 + DWORD(n * 40 + late(n)));
            if (n > 0) {
                ASSERT_NEAR(double(int32_t(tick - last)), 40.0, 2.0) << "picture " << n;
            }
            last = tick;
        }
        EXPECT_NEAR(double(int32_t(last - (1000 + DWORD((25 * 120 - 1) * 40)))), 0.0, 40.0);
    }
}

// A network whose delay rises for good (another route, a link that slowed) is no slow camera
// clock: the pictures follow the new delay, and never run ahead of their arrival by much more
// than the rise moved them. At 25 a second, key frames every 5 s, the delay rising by 1 or 3 s
// after a minute and staying so for four more.
TEST(CameraClock, ALastingRiseOfTheNetworksDelayIsNoSlowClock)
{
    for (const int riseMs : {1000, 3000}) {
        SCOPED_TRACE(testing::Message() << "rise " << riseMs << " ms");
        CCameraClock clock;
        double worstLateMs = 0;
        int32_t lastLateMs = 0;
        for (int n = 0; n < 25 * 300; ++n) {
            const DWORD arrival = 1000 + DWORD(n * 40 + 70 + (n >= 25 * 60 ? riseMs : 0));
            const DWORD tick = clock.PictureTick(uint32_t(n) * (kRtp / 25), kRtp, arrival);
            lastLateMs = int32_t(tick - arrival);
            worstLateMs = std::max(worstLateMs, double(lastLateMs));
        }
        EXPECT_LT(worstLateMs, 500.0);
        EXPECT_NEAR(double(lastLateMs), 0.0, 100.0);
    }
}

// A camera with B-frames in a pyramid sends each P-frame three pictures before it is shown, ahead
// of the B-frames shown before it: that is its reordering, not a network that got faster, and
// draws no key frame earlier. Over two minutes at 15 a second, 112 groups of 16, every picture in
// display order follows the one before by the camera's 67 ms.
TEST(CameraClock, PFramesSentAheadOfTheirBFramesDrawNothingEarlier)
{
    const std::vector<int> group = {0, 4, 2, 1, 3, 8, 6, 5, 7, 12, 10, 9, 11, 15, 14, 13};
    CCameraClock clock;
    std::vector<TStamped> stamped;
    for (int slot = 0; slot < 16 * 112; ++slot) {
        const int n = slot / 16 * 16 + group[size_t(slot % 16)];
        const DWORD arrival = 1000 + DWORD(int64_t(slot) * 1000 / 15 + 70);
        stamped.push_back({n, clock.PictureTick(uint32_t(int64_t(n) * kRtp / 15), kRtp, arrival)});
    }
    std::sort(stamped.begin(), stamped.end(), [](const TStamped& a, const TStamped& b) { return a.display < b.display; });
    for (size_t i = 1; i < stamped.size(); ++i)
        ASSERT_NEAR(double(int32_t(stamped[i].tick - stamped[i - 1].tick)), 1000.0 / 15, 1.5) << "picture " << i;
}

// An x264 camera at 10 a second, a key frame every 2 s and up to two B-frames where its encoder
// chose them: a B-frame comes a picture later against its time than a picture sent in order, so
// that a second of B-frames alone has a least delay a picture higher than the second before it.
// That is no clock running slow, nor is a first picture that came late, a network whose quickest
// moments come only after the first ones, or a station starting up that took the camera's first
// 0.4 s at once: every run of 40 pictures from a key frame on (a file cut at key frames) lasts as
// long on the station's clock as on the camera's. (A pace taken over two seconds of such delays
// moved pictures by 60 ms in the fourth second; drawing each lower least delay in squeezed the
// first files by up to 34 ms, and the backlog's file by 0.18 s.)
TEST(CameraClock, ReorderedAndJitteredDelaysLeaveTheCamerasSpans)
{
    const std::vector<int> group = {0, 3, 1, 2, 6, 4, 5, 7, 8, 9, 10, 11, 14, 12, 13, 17, 15, 16, 19, 18};
    struct TCase
    {
        const char* name;
        int jitterMs;    // each picture up to this late
        int firstLateMs; // and the first picture this much later
        int backlogMs;   // the pictures sent before this came at once at it
    };
    for (const TCase& c : {TCase{"reordered", 0, 0, 0}, TCase{"jittered, the first picture late", 20, 30, 0},
                           TCase{"a backlog at the start", 10, 0, 400}}) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(3);
        std::uniform_int_distribution<int> jitter(0, c.jitterMs);
        CCameraClock clock;
        std::vector<DWORD> ticks(20 * 60);
        for (int slot = 0; slot < int(ticks.size()); ++slot) {
            const int n = slot / 20 * 20 + group[size_t(slot % 20)];
            const int late = jitter(random) + (slot == 0 ? c.firstLateMs : 0);
            const int arrival = std::max(slot * 100 + 100 + late, c.backlogMs);
            ticks[size_t(n)] = clock.PictureTick(uint32_t(n * 9000), kRtp, 1000 + DWORD(arrival));
        }
        for (size_t key = 0; key + 40 <= ticks.size(); key += 20)
            EXPECT_NEAR(double(int32_t(ticks[key + 39] - ticks[key])), 3900.0, 2.0) << "from picture " << key;
    }
}

// A camera whose clock starts again (a restart, a new stream) and one whose 32-bit stamps wrap
// both go on at the station's time.
TEST(CameraClock, JumpsAndWrapsGoOnAtTheStationsTime)
{
    CCameraClock clock;
    const std::vector<TStamped> wrapped = Feed(clock, 0xFFFFF000u, 300, 15, 1.0, 10, 0xFFF00000u);
    ExpectDisplayOrder(wrapped);
    const DWORD before = wrapped.back().tick;
    const DWORD arrival = before + 67;
    const DWORD after = clock.PictureTick(0x40000000u, kRtp, arrival); // the camera's clock started again
    EXPECT_EQ(after, arrival);
    EXPECT_EQ(clock.PictureTick(0x40000000u + kRtp / 15, kRtp, arrival + 67), arrival + 67);
}

// A camera without stamps whose pictures the network bunches (two in one read, at 15 a second):
// each is placed at its arrival, a bunched one half a picture after the one before it once the
// pace is known, never at the same time; a lone picture keeps its arrival. A backlog of 45
// pictures at once (a stall) is placed within a second or so, and the pictures after it at their
// arrivals again.
TEST(CameraClock, BunchedPicturesWithoutStampsNeverShareATime)
{
    CCameraClock clock;
    std::vector<DWORD> ticks;
    DWORD arrival = 5000;
    for (int pair = 0; pair < 60; ++pair, arrival += 133) {
        ticks.push_back(clock.ArrivalTick(arrival));
        ticks.push_back(clock.ArrivalTick(arrival));
    }
    for (size_t i = 1; i < ticks.size(); ++i)
        ASSERT_GT(int32_t(ticks[i] - ticks[i - 1]), 0) << "picture " << i;
    for (size_t i = 80; i < ticks.size(); i += 2) {
        EXPECT_EQ(ticks[i], 5000 + DWORD(i / 2 * 133));
        EXPECT_NEAR(double(ticks[i + 1] - ticks[i]), 33, 3);
    }
    for (int i = 0; i < 45; ++i)
        ticks.push_back(clock.ArrivalTick(arrival));
    EXPECT_LT(int32_t(ticks.back() - arrival), 1000);
    for (int i = 0; i < 30; ++i, arrival += 67)
        ticks.push_back(clock.ArrivalTick(arrival + 3000));
    EXPECT_EQ(ticks.back(), arrival - 67 + 3000);
}

// One camera connection: pictures at 25 a second and sound of 8 kHz in packets of `packetMs`, the
// camera's clock running `ratio` times as fast as the station's, each packet arriving 70 ms plus up
// to 30 ms after the camera made it whole (a key frame, every `keyMs`, 150 ms more: a large picture
// on the link, which holds the pictures after it as long); the station stands still for `stallMs`
// from 90 s on and then takes what was held back all at once, as a stopped process does, or
// `workOff` times as fast as the camera sends it until it is on time again (a station still busy
// after the stall).
struct TConnection
{
    int packetMs;
    double ratio;
    int stallMs;
    int seconds = 300;
    int soundFromMs = 0; // of the station's clock: when the camera begins its sound
    double workOff = 0;  // 0: at once
    int keyMs = 0;       // 0: no key frame comes late
    int stallAtMs = 90000;
    int secondStallAtMs = 0; // a second stall of `secondStallMs` (none: 0)
    int secondStallMs = 0;
    int resetAtMs = -1; // of the station's clock: the camera's stamps count from elsewhere after it
};

struct TPlaced
{
    double cameraMs;    // the camera's time of the picture, or of the packet's first sample
    double stationMs;   // where it belongs on the station's clock, less the network's least delay
    int32_t tickMs;     // where it was placed, from the first picture's arrival
};

struct TPlayed
{
    std::vector<TPlaced> pictures;
    std::vector<TPlaced> sound;
};

constexpr int kStallAtMs = 90000; // of the station's clock

TPlayed Play(CCameraClock& clock, const TConnection& c)
{
    constexpr DWORD kStart = 0xFFFF0000u; // the tick wraps on the way
    std::mt19937 random(5);
    std::uniform_int_distribution<int> jitter(0, 30);
    const auto arrive = [&](double stationMs) {
        double at = stationMs + 70 + jitter(random);
        for (const auto& [from, length] : {std::pair{c.stallAtMs, c.stallMs}, {c.secondStallAtMs, c.secondStallMs}})
            if (length > 0 && at >= from && at < from + length)
                at = from + length;
        if (c.stallMs > 0 && c.workOff > 0 && at >= c.stallAtMs)
            at = std::max(at, c.stallAtMs + c.stallMs + (at - c.stallAtMs) / c.workOff);
        return kStart + DWORD(int64_t(at));
    };
    const auto reset = [&](double stationMs) { return c.resetAtMs >= 0 && stationMs >= c.resetAtMs ? 0x40000000u : 0u; };
    TPlayed played;
    DWORD lastArrival = kStart;
    const int64_t packetSamples = 8 * int64_t(c.packetMs);
    int64_t samples = std::llround(c.soundFromMs * c.ratio * 8 / double(packetSamples)) * packetSamples;
    for (int n = 0; n < c.seconds * 25; ++n) {
        const double cameraMs = n * 40.0;
        // The sound made whole before this picture goes first.
        while ((samples + packetSamples) / 8.0 <= cameraMs) {
            const double stationMs = double(samples + packetSamples) / 8.0 / c.ratio;
            const DWORD tick =
                clock.SoundTick(uint32_t(0x7FFFF000u + samples) + reset(samples / 8.0 / c.ratio), 8000, arrive(stationMs));
            played.sound.push_back({samples / 8.0, samples / 8.0 / c.ratio, int32_t(tick - kStart)});
            samples += packetSamples;
        }
        // A picture comes no sooner than the one sent before it.
        const bool key = c.keyMs > 0 && n > 0 && n % (c.keyMs / 40) == 0;
        DWORD arrival = arrive(cameraMs / c.ratio + (key ? 150 : 0));
        if (n > 0 && int32_t(arrival - lastArrival) < 0)
            arrival = lastArrival;
        lastArrival = arrival;
        const DWORD tick = clock.PictureTick(uint32_t(0xFFF00000u + n * 3600u) + reset(cameraMs / c.ratio), kRtp, arrival);
        played.pictures.push_back({cameraMs, cameraMs / c.ratio, int32_t(tick - kStart)});
    }
    return played;
}

// How far a connection's pictures and sound lay off where they belong once the pace is known (a
// few seconds): each picture against its time on the station's clock, each against the one before
// it (the camera's period as the station's clock counts it), and each sound packet's first sample
// against the picture of its time. (Before the pace is known, the sound's ticks begin where the
// pictures' lay against their arrivals, and the timeline takes the packet's length at the pace known
// then: SoundTimeline's own test judges the sound against its pictures there.)
struct TWorst
{
    double placeMs = 0;
    double stepMs = 0;
    double soundMs = 0;
};

TWorst Judge(const TPlayed& played, const TConnection& c)
{
    const auto& pictures = played.pictures;
    const double period = 40.0 / c.ratio;
    TWorst worst;
    for (size_t i = 1; i < pictures.size(); ++i) {
        const double placed = pictures[i].tickMs - 70;
        if (pictures[i].stationMs >= 10000)
            worst.placeMs = std::max(worst.placeMs, std::abs(placed - pictures[i].stationMs));
        worst.stepMs = std::max(worst.stepMs, std::abs(pictures[i].tickMs - pictures[i - 1].tickMs - period));
    }
    // The sound's timeline takes the packet's length at the camera's pace off its ticks.
    for (const TPlaced& sound : played.sound) {
        const size_t n = size_t(sound.cameraMs / 40);
        if (n >= pictures.size() || sound.cameraMs < c.packetMs || sound.stationMs < 10000)
            continue;
        const double picture = pictures[n].tickMs + (sound.cameraMs - pictures[n].cameraMs) / c.ratio;
        worst.soundMs = std::max(worst.soundMs, std::abs(sound.tickMs - c.packetMs / c.ratio - picture));
    }
    return worst;
}

// A stall of the station is a gap in arrival, never a shift in the camera's time, and pictures and
// sound share one clock however fast the camera's runs: over five minutes, stalls of 1 to 120 s,
// clocks up to 5 % fast or slow and sound packets of 10 ms to 4 s, each picture lies within 0.1 s
// of its time on the station's clock once the pace is known, follows the one before by the
// camera's period, and the sound lies within 0.1 s of its pictures throughout.
TEST(CameraClock, StallsAndSkewsMoveNeitherThePicturesNorTheSound)
{
    for (const int stallMs : {0, 1000, 5000, 30000, 60000, 120000}) {
        for (const double ratio : {1.0, 0.95, 0.98, 1.02, 1.05}) {
            for (const int packetMs : {10, 100, 1000, 4000}) {
                SCOPED_TRACE(testing::Message() << "stall " << stallMs << " ms, clock " << ratio << ", sound packets "
                                                << packetMs << " ms");
                CCameraClock clock;
                const TConnection c{packetMs, ratio, stallMs};
                const TWorst worst = Judge(Play(clock, c), c);
                EXPECT_LT(worst.placeMs, 100.0);
                EXPECT_LE(worst.stepMs, 40.0 / ratio * 0.1 + 1);
                EXPECT_LT(worst.soundMs, 100.0);
                EXPECT_EQ(clock.NewTimelines(), 0u);
            }
        }
    }
}

// A station that stood still and then worked its backlog off slowly, taking the pictures and sound
// held back 1.02 to 2 times as fast as the camera sends them (or at once) until they came on time
// again, for up to 100 minutes: the stall is a gap in arrival, never a shift in the camera's time.
// Stalls of 1 to 120 s, clocks up to 5 % fast or slow (learned before the stall), key frames 1 to
// 100 s apart that come late by their size: from the stall on, each picture lies within 0.1 s of
// where the pictures lay against their camera time before it (where that is, a camera's start
// decides: StallsAndSkewsMoveNeitherThePicturesNorTheSound), follows the one before by the
// camera's period, and the sound lies with it. (Once the delays before the stall were two minutes
// of busy time old, the backlog's own delays set the place, still falling as it was worked off: a
// 30 s stall worked off at 1.05 drew the pictures up to 12 s late, and the fall was then read as a
// camera clock running fast, 5.7 s early by the end. A 1 s stall's backlog, not taken for one,
// bent the pace: 0.6 s.)
TEST(CameraClock, ABacklogWorkedOffSlowlyShiftsNoPicture)
{
    for (const int stallMs : {1000, 10000, 30000, 120000}) {
        for (const double workOff : {1.02, 1.05, 1.1, 2.0, 0.0}) {
            for (const double ratio : {1.0, 0.95, 1.05}) {
                for (const int keyMs : {1000, 10000, 100000}) {
                    SCOPED_TRACE(testing::Message() << "stall " << stallMs << " ms worked off at " << workOff
                                                    << ", clock " << ratio << ", key frames " << keyMs << " ms");
                    // On time again `stallMs * workOff / (workOff - 1)` after the stall began; then a minute.
                    const double backlogMs = workOff > 0 ? stallMs * workOff / (workOff - 1) : stallMs;
                    const int seconds = int((kStallAtMs + backlogMs) * ratio / 1000) + 60;
                    CCameraClock clock;
                    const TConnection c{100, ratio, stallMs, seconds, 0, workOff, keyMs};
                    const TPlayed played = Play(clock, c);
                    const TWorst worst = Judge(played, c);
                    EXPECT_LE(worst.stepMs, 40.0 / ratio * 0.1 + 1);
                    EXPECT_LT(worst.soundMs, 100.0);
                    EXPECT_EQ(clock.NewTimelines(), 0u);
                    const auto off = [](const TPlaced& picture) { return picture.tickMs - picture.stationMs; };
                    const auto stall = std::find_if(played.pictures.begin(), played.pictures.end(),
                                                    [](const TPlaced& p) { return p.stationMs >= kStallAtMs; });
                    ASSERT_NE(stall, played.pictures.begin());
                    const double beforeMs = off(*(stall - 1));
                    double shiftMs = 0;
                    for (auto picture = stall; picture != played.pictures.end(); ++picture)
                        shiftMs = std::max(shiftMs, std::abs(off(*picture) - beforeMs));
                    EXPECT_LT(shiftMs, 100.0);
                }
            }
        }
    }
}

// A camera that starts its clock again starts a new timeline for pictures and sound at their
// arrivals, told once; a camera whose sound carries no stamps has it placed at its arrivals.
TEST(CameraClock, ACamerasClockThatStartsAgainStartsANewTimeline)
{
    CCameraClock clock;
    DWORD arrival = 1000;
    for (int n = 0; n < 250; ++n, arrival += 40) {
        clock.PictureTick(uint32_t(n) * 3600u, kRtp, arrival);
        clock.SoundTick(uint32_t(n) * 320u, 8000, arrival + 5);
    }
    EXPECT_EQ(clock.NewTimelines(), 0u);
    EXPECT_EQ(clock.PictureTick(0x40000000u, kRtp, arrival), arrival);
    EXPECT_EQ(clock.SoundTick(0x40000000u, 8000, arrival + 5), arrival + 5);
    EXPECT_EQ(clock.NewTimelines(), 2u);
    EXPECT_EQ(clock.PictureTick(0x40000000u + 3600u, kRtp, arrival + 40), arrival + 40);
    EXPECT_EQ(clock.SoundTick(0x40000000u + 320u, 8000, arrival + 45), arrival + 45);
    EXPECT_TRUE(clock.SoundStamped());
    EXPECT_EQ(clock.SoundTick(0, 0, 7777), 7777u);
    EXPECT_FALSE(clock.SoundStamped());
}

// A camera whose pictures carry no stamps (its sound is the clock): the sound's ticks are the
// camera's count of samples whatever the network's jitter, a stall that held packets back, or
// packets that never came; a hole in the ticks is a hole in the sound, of its length. Once the
// first minute has set the pace, each packet lies within `worstMs` of its camera time and follows
// the one before by its length within `stepMs`: a network's jitter of half a second over a few
// long packets a minute leaves the pace less sure.
TEST(CameraClock, SoundTicksFollowTheCamerasSamplesNotTheArrivals)
{
    struct TCase
    {
        const char* name;
        int packetMs;
        int jitterMs;
        int minutes;
        std::function<int(int)> held;
        std::function<bool(int)> lost;
        double worstMs;
        double stepMs;
    };
    const auto never = [](int) { return 0; };
    const TCase cases[] = {
        {"10 ms packets, jitter", 10, 30, 3, never, never, 5, 1},
        {"2 s packets", 2000, 30, 3, never, never, 10, 3},
        {"a 3 s stall", 20, 30, 3, [](int n) { return n >= 5000 && n < 5150 ? (5150 - n) * 20 : 0; }, never, 5, 1},
        {"a 20 s stall", 100, 30, 3, [](int n) { return n >= 1000 && n < 1200 ? (1200 - n) * 100 : 0; }, never, 5, 1},
        {"lost packets", 100, 30, 3, never, [](int n) { return n % 37 == 5; }, 5, 1},
        {"5 s packets, 150 ms jitter", 5000, 150, 60, never, never, 60, 30},
        {"5 s packets, 500 ms jitter", 5000, 500, 60, never, never, 200, 100},
        {"1 s packets, 500 ms jitter", 1000, 500, 60, never, never, 200, 60},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CCameraClock clock;
        std::mt19937 random(11);
        std::uniform_int_distribution<int> jitter(0, c.jitterMs);
        int64_t lastAt = -1;
        DWORD lastTick = 0;
        double worst = 0, worstStep = 0;
        for (int n = 0; n < c.minutes * 60 * 1000 / c.packetMs; ++n) {
            const DWORD arrival = 0xFFFF0000u + DWORD((n + 1) * c.packetMs + jitter(random) + c.held(n));
            if (c.lost(n))
                continue;
            const int64_t at = int64_t(n) * 8 * c.packetMs;
            const DWORD tick = clock.SoundTick(uint32_t(0x7FFFFF00u + at), 8000, arrival);
            if (at >= 8000 * 60) {
                worst = std::max(worst, std::abs(double(int32_t(tick - 0xFFFF0000u)) - double(at / 8 + c.packetMs)));
                worstStep = std::max(worstStep, std::abs(double(int32_t(tick - lastTick)) - double(at - lastAt) / 8));
            }
            lastAt = at;
            lastTick = tick;
        }
        EXPECT_LE(worst, c.worstMs);
        EXPECT_LE(worstStep, c.stepMs);
    }
}

// A camera whose pictures carry no stamps and whose sound comes in packets of 1 to 5 s, each late
// by up to a quarter second: over ten minutes no packet lies later after the one before than its
// length (a hole the file fills with silence), whatever the network's lateness, while the camera's
// clock runs true; run 3 or 5 % fast or slow, each packet lies within half a second of its on-time
// arrival once three minutes have set the pace. (A pace taken of a few such packets moved the
// sound by a step at nearly every packet; and with packets seconds apart, every one after a slow
// start was taken for a stall's backlog, so that a camera 5 % slow kept its sound 8 s early.)
TEST(CameraClock, LongSoundPacketsLateNowAndThenNeitherHoleNorLoseTheSound)
{
    for (const int packetMs : {1000, 5000}) {
        for (const double ratio : {1.0, 0.95, 0.97, 1.03, 1.05}) {
            SCOPED_TRACE(testing::Message() << packetMs << " ms packets, clock " << ratio);
            CCameraClock clock;
            std::mt19937 random(3);
            std::uniform_int_distribution<int> late(0, 250);
            DWORD lastTick = 0;
            int holes = 0;
            double first = 0, worst = 0;
            for (int n = 0; n * packetMs < 600000; ++n) {
                const double onTimeMs = (n + 1) * packetMs / ratio; // when the packet is whole
                const DWORD arrival = 1000 + DWORD(onTimeMs + late(random));
                const DWORD tick = clock.SoundTick(uint32_t(n * 8 * packetMs), 8000, arrival);
                const double placed = double(int32_t(tick - 1000)) - onTimeMs;
                if (n == 0)
                    first = placed;
                else if (int32_t(tick - lastTick) > packetMs + 10)
                    ++holes;
                if (n * packetMs >= 180000)
                    worst = std::max(worst, std::abs(placed - first));
                lastTick = tick;
            }
            if (ratio == 1.0) {
                EXPECT_EQ(holes, 0);
            }
            EXPECT_LT(worst, 500.0);
        }
    }
}

// Sound stamps by another clock than the sound's rate (90 kHz for 8 kHz sound, or one unit a
// packet) are not trusted once three seconds have come: the sound is placed at its arrivals.
TEST(CameraClock, SoundStampsThatDoNotKeepPaceWithTheArrivalsAreNotTrusted)
{
    for (const uint32_t unitsPerPacket : {1800u, 1u, 160u}) {
        SCOPED_TRACE(unitsPerPacket);
        CCameraClock clock;
        for (int n = 0; n < 400; ++n) {
            const DWORD arrival = 1000 + DWORD(n * 20);
            const DWORD tick = clock.SoundTick(uint32_t(n) * unitsPerPacket, 8000, arrival);
            if (n < 100) {
                EXPECT_TRUE(clock.SoundStamped());
            }
            if (unitsPerPacket != 160 && n > 200) {
                EXPECT_EQ(tick, arrival);
                EXPECT_FALSE(clock.SoundStamped());
            }
        }
        EXPECT_EQ(clock.SoundStamped(), unitsPerPacket == 160);
    }
}

// A camera's sound begun as the station stalled: its first seconds come at once after the stall,
// and its stamps keep the camera's pace all the same. (Over the first 3 s of arrivals the backlog
// read as stamps running a third to four times too fast: the sound was placed at its arrivals for
// the whole connection and played at the station's pace, 5 % off a camera 5 % slow, 15 s after five
// minutes.)
TEST(CameraClock, SoundBegunInAStallsBacklogIsTrusted)
{
    for (const int stallMs : {1000, 2500, 10000}) {
        SCOPED_TRACE(stallMs);
        CCameraClock clock;
        for (int n = 0; n < 1000; ++n) {
            const DWORD arrival = 1000 + DWORD(std::max(n * 20 + 20, stallMs));
            clock.SoundTick(uint32_t(n) * 160u, 8000, arrival);
        }
        EXPECT_TRUE(clock.SoundStamped());
    }
}

// A camera whose sound begins as the station stalls for 1 to 10 s (the stall holding its first
// packets, or coming a moment after them), its clock up to 5 % fast or slow: its stamps are
// trusted, and every packet lies within 0.1 s of the pictures of its time. (Its first packet came
// the stall late and its timeline began there, gliding back over minutes; and its stamps, checked
// over the first 3 s of arrivals with the stall or the backlog in them, were distrusted for the
// connection.)
TEST(CameraClock, SoundBegunAroundAStallLiesWithItsPictures)
{
    for (const int stallMs : {1000, 2500, 10000}) {
        for (const int soundFromMs : {89500, 90000, 90500}) { // the stall holds what comes from 90 s on
            for (const double ratio : {0.95, 1.0, 1.05}) {
                SCOPED_TRACE(testing::Message() << "stall " << stallMs << " ms, sound from " << soundFromMs
                                                << " ms, clock " << ratio);
                CCameraClock clock;
                const TPlayed played = Play(clock, {100, ratio, stallMs, 150, soundFromMs});
                EXPECT_TRUE(clock.SoundStamped());
                double worstSound = 0;
                for (const TPlaced& sound : played.sound) {
                    const size_t n = size_t(sound.cameraMs / 40);
                    const double picture = played.pictures[n].tickMs + (sound.cameraMs - n * 40.0) / ratio;
                    worstSound = std::max(worstSound, std::abs(sound.tickMs - 100 / ratio - picture));
                }
                EXPECT_LT(worstSound, 100.0);
            }
        }
    }
}

// How a connection played: each picture's worst distance from its time after `fromMs` of the station's
// clock, and the sound's worst from the pictures of its time (`packetMs` packets) after `soundFromMs`.
struct TJudged
{
    double pictureMs = 0;
    double soundMs = 0;
};

TJudged Judge(const TPlayed& played, const TConnection& c, int fromMs, int soundFromMs = 0)
{
    TJudged judged;
    for (const TPlaced& picture : played.pictures)
        if (picture.stationMs >= fromMs)
            judged.pictureMs = std::max(judged.pictureMs, std::abs(picture.tickMs - 70 - picture.stationMs));
    for (const TPlaced& sound : played.sound) {
        const size_t n = size_t(sound.cameraMs / 40);
        if (n >= played.pictures.size() || sound.stationMs < soundFromMs)
            continue;
        const double picture = played.pictures[n].tickMs + (sound.cameraMs - n * 40.0) / c.ratio;
        judged.soundMs = std::max(judged.soundMs, std::abs(sound.tickMs - c.packetMs / c.ratio - picture));
    }
    return judged;
}

// Sound in 1 or 4 s packets begun up to 5 s before a stall of 5 s to 2 minutes, or in it: its stamps
// keep the camera's pace and are trusted, and the sound lies with its pictures. (The pace check
// counted from the backlog's last packet, or from a first packet the stall held, each held up to a
// packet's length, so the next 3 s of arrivals read the stamps 1.3-2 times too fast: the sound was
// placed at its arrivals for the connection, 14 of the 18 rows of 4 s packets; on the station, a
// camera 5 % fast, sound 8.8 s off its pictures three minutes after a 30 s stall.)
TEST(CameraClock, LongSoundPacketsBegunAroundAStallAreTrusted)
{
    for (const int packetMs : {1000, 4000}) {
        for (const int stallMs : {5000, 30000, 120000}) {
            for (const int soundFromMs : {85000, 88500, 90000}) {
                for (const double ratio : {0.95, 1.0, 1.05}) {
                    SCOPED_TRACE(testing::Message() << packetMs << " ms packets, stall " << stallMs
                                                    << " ms, sound from " << soundFromMs << " ms, clock " << ratio);
                    CCameraClock clock;
                    const TConnection c{packetMs, ratio, stallMs, 300, soundFromMs};
                    const TJudged judged = Judge(Play(clock, c), c, 10000);
                    EXPECT_TRUE(clock.SoundStamped());
                    EXPECT_LT(judged.soundMs, 100.0);
                }
            }
        }
    }
}

// Two stalls a few seconds apart: pictures stay within 0.1 s of their time and the sound with
// them, its stamps trusted. (Two 1 s stalls 3 s apart, sound begun just before the first: the
// check of its stamps counted from the first stall's held packets, read a camera 5 % fast's
// 100 ms packets as too fast, and placed them at their arrivals, 0.9 s off.)
TEST(CameraClock, TwoStallsCloseTogetherMoveNeitherPicturesNorSound)
{
    struct TCase
    {
        int packetMs;
        double ratio;
        int firstMs, secondAtMs, secondMs;
        int soundFromMs;
    } const cases[] = {
        {100, 1.05, 1000, 93000, 1000, 89500},
        {4000, 1.0, 10000, 105000, 10000, 89500},
        {100, 1.05, 60000, 152000, 60000, 60000},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(testing::Message() << t.packetMs << " ms packets, clock " << t.ratio << ", stalls " << t.firstMs
                                        << " ms and " << t.secondMs << " ms at " << t.secondAtMs);
        TConnection c{t.packetMs, t.ratio, t.firstMs, 360, t.soundFromMs};
        c.secondStallAtMs = t.secondAtMs;
        c.secondStallMs = t.secondMs;
        CCameraClock clock;
        const TJudged judged = Judge(Play(clock, c), c, 10000);
        EXPECT_TRUE(clock.SoundStamped());
        EXPECT_LT(judged.pictureMs, 100.0);
        EXPECT_LT(judged.soundMs, 100.0);
    }
}

// A camera that restarts its clock a second into a stall: the pictures after the restart came in
// the backlog, and their new timeline lies where the backlog lies, not at their late arrival.
// (The pictures made after the restart lay the rest of the stall late and were drawn back at 5 %:
// 10 s after the stall 3.1 s late after a 5 s stall, 24 s after a 30 s one.)
TEST(CameraClock, ACamerasClockRestartedInAStallsBacklogKeepsItsPicturesInTime)
{
    for (const int stallMs : {5000, 30000}) {
        for (const double ratio : {0.95, 1.0, 1.05}) {
            SCOPED_TRACE(testing::Message() << "stall " << stallMs << " ms, clock " << ratio);
            TConnection c{100, ratio, stallMs, 300, 60000};
            c.resetAtMs = 91000;
            CCameraClock clock;
            const TJudged judged = Judge(Play(clock, c), c, 90000 + stallMs + 10000);
            EXPECT_EQ(clock.NewTimelines(), 2u);
            EXPECT_LT(judged.pictureMs, 100.0);
            EXPECT_LT(judged.soundMs, 100.0);
        }
    }
}

// A station that stalls 30 s a moment after a camera connects, before the camera's pace is
// known: once 90 s have passed after the stall, every picture lies within 0.1 s of its time and
// the sound with it. (The packets after the backlog, measured against the place at the pace
// guessed before it, seemed a slow camera's stall still going on, ever later: its pictures were
// 4.3 and 7.7 s early at 3 and 5 % slow, still 3.5 and 7.6 s at five minutes; on the built station,
// 3 % slow, 4.3 s early 140 s after the stall. And 3 % slow with 4 s sound packets was distrusted.)
TEST(CameraClock, AStallAsTheConnectionBeginsLeavesItsPicturesAndSoundInTime)
{
    for (const double ratio : {0.95, 0.97, 1.03, 1.05}) {
        for (const int packetMs : {100, 4000}) {
            SCOPED_TRACE(testing::Message() << "clock " << ratio << ", sound packets " << packetMs << " ms");
            TConnection c{packetMs, ratio, 30000, 300, 0};
            c.stallAtMs = 1500;
            CCameraClock clock;
            const TJudged judged = Judge(Play(clock, c), c, 121500, 121500);
            EXPECT_TRUE(clock.SoundStamped());
            EXPECT_LT(judged.pictureMs, 100.0);
            EXPECT_LT(judged.soundMs, 100.0);
        }
    }
}

} // namespace
