// A camera's sound stamps on the station's clock.
#include "core/SoundClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kRate = 8000;
constexpr DWORD kStart = 0xFFFF0000u; // the tick wraps on the way

struct TSound
{
    int64_t sampleAt;  // the packet's first sample, by the camera's count
    DWORD tick;
};

// Packets of `packetMs` from a camera whose clock runs `clockRatio` times as fast as the
// station's, each arriving at its end plus up to `jitterMs`; `held(n)`: how long packet n was
// held back beyond that (a stall of the station), `lost(n)`: the packet never comes.
template <typename Held, typename Lost>
std::vector<TSound> Feed(CSoundClock& clock, int packets, int packetMs, double clockRatio, int jitterMs, Held held,
                         Lost lost)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> jitter(0, jitterMs);
    std::vector<TSound> out;
    const int64_t samples = int64_t(kRate) * packetMs / 1000;
    for (int n = 0; n < packets; ++n) {
        const double endMs = double((n + 1) * packetMs) / clockRatio;
        const DWORD arrival = kStart + DWORD(int64_t(endMs) + jitter(random) + held(n));
        if (lost(n))
            continue;
        const int64_t at = n * samples;
        out.push_back({at, clock.ToTick(uint32_t(0x7FFFFF00u + at), kRate, arrival)});
    }
    return out;
}

auto kNever = [](int) { return 0; };

// The ticks are the camera's count of samples, whatever the network's jitter, a stall of the
// station that held packets back for 3 or 20 s, or packets that never came: a hole in the ticks
// is a hole in the sound, of its length. A camera's few long packets (12 a minute of 5 s ones)
// arriving up to half a second late are as steady over an hour as its many short ones.
TEST(SoundClock, TicksFollowTheCamerasSamplesNotTheArrivals)
{
    struct TCase
    {
        const char* name;
        int packetMs;
        int jitterMs;
        int minutes;
        std::function<int(int)> held;
        std::function<bool(int)> lost;
    };
    const TCase cases[] = {
        {"10 ms packets, jitter", 10, 30, 3, kNever, kNever},
        {"2 s packets", 2000, 30, 3, kNever, kNever},
        {"a 3 s stall", 20, 30, 3, [](int n) { return n >= 500 && n < 650 ? (650 - n) * 20 : 0; }, kNever},
        {"a 20 s stall", 100, 30, 3, [](int n) { return n >= 600 && n < 800 ? (800 - n) * 100 : 0; }, kNever},
        {"lost packets", 100, 30, 3, kNever, [](int n) { return n % 37 == 5; }},
        {"5 s packets, 150 ms jitter", 5000, 150, 60, kNever, kNever},
        {"5 s packets, 500 ms jitter", 5000, 500, 60, kNever, kNever},
        {"1 s packets, 500 ms jitter", 1000, 500, 60, kNever, kNever},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSoundClock clock;
        const std::vector<TSound> sound =
            Feed(clock, c.minutes * 60 * 1000 / c.packetMs, c.packetMs, 1.0, c.jitterMs, c.held, c.lost);
        ASSERT_GT(sound.size(), 2u);
        size_t off = 0; // the first packet off its place
        double missed = 0;
        for (size_t i = 1; i < sound.size() && off == 0; ++i) {
            const int64_t expected = (sound[i].sampleAt - sound[0].sampleAt) * 1000 / kRate;
            missed = double(int32_t(sound[i].tick - sound[0].tick)) - double(expected);
            off = std::abs(missed) > 1.0 ? i : 0;
        }
        EXPECT_EQ(off, 0u) << "by " << missed << " ms";
    }
}

// A camera whose sound clock runs slow or fast: its ticks stay within the drift step of the
// station's clock (the first packet's arrival plus the time since), moving in steps no larger
// than the drift of one minute and a bit, never in the other direction. Its minute is stretched
// for few long packets (20 packets a sixth): 10 minutes of 5 s ones, over which 200 ppm drift as
// far as 0.2 % do over one.
TEST(SoundClock, FollowsTheStationsClockWhenTheCamerasDrifts)
{
    struct TCase
    {
        int packetMs;
        int jitterMs;
        int minutes;
        double slow;
        double fast;
    };
    for (const TCase& c : {TCase{100, 20, 10, 0.998, 1.002}, TCase{5000, 150, 180, 0.9998, 1.0002}}) {
        for (const double ratio : {c.slow, c.fast}) {
            SCOPED_TRACE(testing::Message() << c.packetMs << " ms packets, clock " << ratio);
            CSoundClock clock;
            const std::vector<TSound> sound =
                Feed(clock, c.minutes * 60 * 1000 / c.packetMs, c.packetMs, ratio, c.jitterMs, kNever, kNever);
            double worst = 0;
            int32_t largestStep = 0;
            for (size_t i = 1; i < sound.size(); ++i) {
                const double stationMs = double(sound[i].sampleAt) * 1000 / kRate / ratio;
                worst = std::max(worst, std::abs(double(int32_t(sound[i].tick - sound[0].tick)) - stationMs));
                const int32_t step = int32_t(sound[i].tick - sound[i - 1].tick) - c.packetMs;
                EXPECT_TRUE(ratio < 1 ? step >= -1 : step <= 1) << "a step against the drift at packet " << i;
                largestStep = std::max(largestStep, std::abs(step));
            }
            EXPECT_LT(worst, 2 * CSoundClock::kDriftStepMs + 150);
            EXPECT_GE(largestStep, int32_t(CSoundClock::kDriftStepMs)) << "it did correct";
            EXPECT_LE(largestStep, 2 * CSoundClock::kDriftStepMs + 150);
        }
    }
}

// A camera that starts its clock again goes on at the arrival; a camera without stamps is placed
// at the arrivals.
TEST(SoundClock, JumpsStartAfreshAndUnstampedSoundIsPlacedAtItsArrival)
{
    CSoundClock clock;
    EXPECT_EQ(clock.ToTick(1000, kRate, 5000), 5000u);
    EXPECT_EQ(clock.ToTick(1800, kRate, 5150), 5100u);
    EXPECT_EQ(clock.ToTick(90000000, kRate, 5250), 5250u) << "a new clock";
    EXPECT_EQ(clock.ToTick(90000800, kRate, 5390), 5350u);
    EXPECT_EQ(clock.ToTick(0, 0, 7777), 7777u);
    EXPECT_FALSE(clock.Stamped());
}

// Stamps by another clock than the sound's rate (90 kHz for 8 kHz sound, or one unit a packet)
// are not trusted once three seconds have come: the sound is placed at its arrivals from there.
TEST(SoundClock, StampsThatDoNotKeepPaceWithTheArrivalsAreNotTrusted)
{
    for (const uint32_t unitsPerPacket : {1800u, 1u, 160u}) {
        SCOPED_TRACE(unitsPerPacket);
        CSoundClock clock;
        DWORD tick = 0;
        for (int n = 0; n < 400; ++n) {
            const DWORD arrival = 1000 + DWORD(n * 20);
            tick = clock.ToTick(uint32_t(n) * unitsPerPacket, kRate, arrival);
            if (n < 100) {
                EXPECT_TRUE(clock.Stamped());
            }
            if (unitsPerPacket != 160 && n > 200) {
                EXPECT_EQ(tick, arrival);
                EXPECT_FALSE(clock.Stamped());
            }
        }
        EXPECT_EQ(clock.Stamped(), unitsPerPacket == 160);
    }
}

} // namespace
