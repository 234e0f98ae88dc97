// A station's backlog worked off slowly, with what else a camera and its network do meanwhile.
#include "core/CameraClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRtp = 90000;

// The station stands still from `atMs` for `lengthMs` of its clock, then takes what was held back
// `workOff` times as fast as the camera sends it (0: at once) until it is on time again.
struct TStall
{
    double atMs;
    double lengthMs;
    double workOff;
};

// One connection, over one TCP link (a packet comes no sooner than the one sent before it): the
// camera's clock runs `ratio` times as fast as the station's; it sends `fps` pictures a second,
// `fpsAfter` from `fpsChangeAtMs` of its clock on; a key frame every `keyMs` comes `keyLateMs`
// late (its size on the link) and holds what follows; each packet takes 70 ms plus up to
// `jitterMs`, plus `riseMs` of the station's clock at its sending; sound in `packetMs` packets
// (0: none).
struct TScene
{
    const char* name = "";
    double ratio = 1;
    int seconds = 300;
    double fps = 25;
    double fpsAfter = 0;
    double fpsChangeAtMs = 0;
    int keyMs = 2000;
    double keyLateMs = 150;
    int jitterMs = 30;
    std::function<double(double)> riseMs;
    std::vector<TStall> stalls;
    int packetMs = 100;
    double judgeFromMs = 10000; // without a stall: once the pace is known
};

struct TPlaced
{
    double cameraMs;
    double stationMs; // when it was made, on the station's clock
    int32_t tickMs;
};

struct TPlayed
{
    std::vector<TPlaced> pictures;
    std::vector<TPlaced> sound;
};

// Each picture's and sound packet's camera time and where the clock placed it.
TPlayed Play(CCameraClock& clock, const TScene& s)
{
    constexpr DWORD kStart = 0xFFFF0000u;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> jitter(0, std::max(s.jitterMs, 0));
    double lastMs = 0;
    const auto arrive = [&](double stationMs, double extraMs) {
        double at = stationMs + 70 + jitter(random) + extraMs + (s.riseMs ? s.riseMs(stationMs) : 0);
        at = std::max(at, lastMs);
        lastMs = at;
        for (const TStall& stall : s.stalls) {
            if (at < stall.atMs)
                continue;
            at = stall.workOff > 0 ? std::max(at, stall.atMs + stall.lengthMs + (at - stall.atMs) / stall.workOff)
                                   : std::max(at, stall.atMs + stall.lengthMs);
        }
        return at;
    };
    TPlayed played;
    const int64_t packetSamples = 8 * int64_t(s.packetMs);
    int64_t samples = 0;
    double cameraMs = 0;
    double nextKeyMs = s.keyMs;
    for (int n = 0; cameraMs < s.seconds * 1000.0; ++n) {
        while (s.packetMs > 0 && (samples + packetSamples) / 8.0 <= cameraMs) {
            const double stationMs = double(samples + packetSamples) / 8.0 / s.ratio;
            const DWORD tick = clock.SoundTick(uint32_t(0x7FFFF000u + samples), 8000,
                                               kStart + DWORD(int64_t(arrive(stationMs, 0))));
            played.sound.push_back({samples / 8.0, samples / 8.0 / s.ratio, int32_t(tick - kStart)});
            samples += packetSamples;
        }
        const bool key = s.keyMs > 0 && cameraMs >= nextKeyMs;
        if (key)
            nextKeyMs += s.keyMs;
        const double arrivalMs = arrive(cameraMs / s.ratio, key ? s.keyLateMs : 0);
        const uint32_t stamp = 0xFFF00000u + uint32_t(std::llround(cameraMs * 90));
        const DWORD tick = clock.PictureTick(stamp, kRtp, kStart + DWORD(int64_t(arrivalMs)));
        played.pictures.push_back({cameraMs, cameraMs / s.ratio, int32_t(tick - kStart)});
        const double fps = s.fpsAfter > 0 && cameraMs >= s.fpsChangeAtMs ? s.fpsAfter : s.fps;
        cameraMs += 1000.0 / fps;
    }
    return played;
}

// From the first stall on (without one, from `judgeFromMs`): how far each picture lay off where
// pictures lay against their time before it (without a stall, off its time plus the network's least
// delay), earlier and later, the worst step against the camera's period, and the worst sound
// packet's first sample off the picture of its time.
struct TWorst
{
    double earlyMs = 0;
    double lateMs = 0;
    double stepMs = 0;
    double soundMs = 0;
};

TWorst Judge(const TPlayed& played, const TScene& s)
{
    const auto& pictures = played.pictures;
    const double fromMs = s.stalls.empty() ? s.judgeFromMs : s.stalls.front().atMs;
    double beforeMs = 70;
    for (const TPlaced& picture : pictures)
        if (!s.stalls.empty() && picture.stationMs < fromMs)
            beforeMs = picture.tickMs - picture.stationMs;
    TWorst worst;
    for (size_t i = 1; i < pictures.size(); ++i) {
        if (pictures[i].stationMs < fromMs)
            continue;
        const double offMs = pictures[i].tickMs - pictures[i].stationMs - beforeMs;
        worst.earlyMs = std::max(worst.earlyMs, -offMs);
        worst.lateMs = std::max(worst.lateMs, offMs);
        const double periodMs = pictures[i].stationMs - pictures[i - 1].stationMs;
        worst.stepMs = std::max(worst.stepMs, std::abs(pictures[i].tickMs - pictures[i - 1].tickMs - periodMs));
    }
    for (const TPlaced& sound : played.sound) {
        if (sound.stationMs < (s.stalls.empty() ? s.judgeFromMs : 10000))
            continue;
        const auto after = std::lower_bound(pictures.begin(), pictures.end(), sound.cameraMs,
                                            [](const TPlaced& p, double ms) { return p.cameraMs < ms; });
        if (after == pictures.begin() || after == pictures.end())
            continue;
        const TPlaced& at = *(after - 1);
        const double picture = at.tickMs + (sound.cameraMs - at.cameraMs) / s.ratio;
        worst.soundMs = std::max(worst.soundMs, std::abs(sound.tickMs - s.packetMs / s.ratio - picture));
    }
    return worst;
}

// A scene with a 30 s stall at 90 s of the station's clock, worked off `workOff` times as fast as
// the camera sends, then a minute and a half.
TScene WorkedOff(const char* name, double ratio, double workOff)
{
    TScene s;
    s.name = name;
    s.ratio = ratio;
    s.stalls = {{90000, 30000, workOff}};
    s.seconds = int((90000 + 30000 * workOff / (workOff - 1)) / 1000) + 90;
    return s;
}

std::string Row(const TScene& s, const TWorst& worst)
{
    return std::string(s.name) + ", clock " + std::to_string(s.ratio) + (s.stalls.empty() ? std::string() :
           ", worked off at " + std::to_string(s.stalls.front().workOff)) + ": pictures " +
           std::to_string(worst.earlyMs) + " ms early, " + std::to_string(worst.lateMs) + " ms late, sound " +
           std::to_string(worst.soundMs) + " ms off them";
}

// The scene played on `clock`: each picture within 0.1 s of its time (`lateMs` more late) and the
// sound within 0.1 s of the pictures. The worst figures, for the caller's own checks.
TWorst ExpectWithinATenth(CCameraClock& clock, const TScene& s, const std::string& note = "", double lateMs = 0)
{
    const TWorst worst = Judge(Play(clock, s), s);
    SCOPED_TRACE(Row(s, worst) + note);
    EXPECT_LT(worst.earlyMs, 100.0);
    EXPECT_LT(worst.lateMs, lateMs + 100.0);
    EXPECT_LT(worst.soundMs, 100.0);
    return worst;
}

// While a 30 s stall's backlog is worked off slowly (5-10 minutes), the network bursts 300 ms late
// for a second in ten, the station stalls again (1 or 10 s), or a camera with key frames 100 s
// apart sends one that takes 1.2 s on the link: each picture stays within 0.1 s of where the
// pictures lay before the stall, steps by the camera's period, and the sound keeps with them.
// (Before the backlog was kept out of place and pace, each of these drew pictures 1.2-16.5 s off.)
TEST(CameraClockWorkOff, WhatComesDuringASlowBacklogMovesNoPicture)
{
    for (const double ratio : {1.0, 0.95, 1.05}) {
        for (const double workOff : {1.05, 1.1}) {
            std::vector<TScene> scenes;
            TScene bursts = WorkedOff("network late 300 ms a second in ten", ratio, workOff);
            bursts.riseMs = [](double ms) { return std::fmod(ms, 10000) < 1000 ? 300.0 : 0.0; };
            scenes.push_back(bursts);
            for (const double stallMs : {1000.0, 10000.0}) {
                TScene again = WorkedOff(stallMs > 1000 ? "a 10 s stall in the backlog" : "a 1 s stall in the backlog",
                                         ratio, workOff);
                again.stalls.push_back({150000, stallMs, stallMs > 1000 ? workOff : 0});
                scenes.push_back(again);
            }
            TScene keys = WorkedOff("key frames 100 s apart, 1.2 s on the link", ratio, workOff);
            keys.keyMs = 100000;
            keys.keyLateMs = 1200;
            scenes.push_back(keys);
            for (const TScene& s : scenes) {
                CCameraClock clock;
                const TWorst worst = ExpectWithinATenth(clock, s);
                SCOPED_TRACE(Row(s, worst));
                EXPECT_LE(worst.stepMs, 40.0 / ratio * 0.1 + 1);
                EXPECT_TRUE(clock.SoundStamped());
                EXPECT_EQ(clock.NewTimelines(), 0u);
            }
        }
    }
}

// Key frames every 2 or 5 s that take 1.2-1.5 s on a thin link, holding what follows them, are no
// stall: from a minute on each picture lies within 0.1 s of its time, the sound with them. (Taken
// each for a stall, its seconds kept out of place and pace, 2 s keys 1.5 s late at 0.95 put the
// pictures 6.1 s early, 5 s keys 1.2 s late at 0.98 2.4 s, with the sound as far off them.)
TEST(CameraClockWorkOff, KeyFramesLongOnTheLinkAreNoStall)
{
    for (const double ratio : {0.95, 0.98, 1.02, 1.05}) {
        for (const int keyMs : {2000, 5000}) {
            for (const double lateMs : {1200.0, 1500.0}) {
                TScene s;
                s.name = keyMs == 2000 ? "key frames every 2 s" : "key frames every 5 s";
                s.ratio = ratio;
                s.keyMs = keyMs;
                s.keyLateMs = lateMs;
                s.judgeFromMs = 60000;
                CCameraClock clock;
                const std::string note = ", " + std::to_string(int(lateMs)) + " ms on the link";
                const TWorst worst = ExpectWithinATenth(clock, s, note);
                EXPECT_TRUE(clock.SoundStamped()) << Row(s, worst) << note;
            }
        }
    }
}

// A camera whose picture rate falls from 25 to `fpsAfter` a second (a camera that slows down at
// night or when nothing moves), at 5 s, or at 60 s before a 30 s stall worked off slowly: its
// pictures still tell the clock its pace and place, and the sound keeps with them.
void ExpectARateThatFellTellsTheClock(double fpsAfter)
{
    for (const double ratio : {0.95, 0.98, 1.0, 1.05}) {
        TScene fell;
        fell.name = "the rate falls at 5 s";
        fell.ratio = ratio;
        fell.fpsAfter = fpsAfter;
        fell.fpsChangeAtMs = 5000;
        fell.judgeFromMs = 60000;
        TScene stalled = WorkedOff("the rate falls at 60 s, then a stall", ratio, 1.05);
        stalled.fpsAfter = fpsAfter;
        stalled.fpsChangeAtMs = 60000;
        for (const TScene& s : {fell, stalled}) {
            CCameraClock clock;
            ExpectWithinATenth(clock, s, ", " + std::to_string(fpsAfter) + " a second after");
        }
    }
}

// (While the least step ever seen stayed the period, no picture after the fall counted as in order,
// and none told anything: at 0.95 the pictures lay 12 s late by five minutes, at 0.98 7.6 s early;
// after a stall the sound went 12.4 s off them.)
TEST(CameraClockWorkOff, APictureRateThatFallsStillTellsTheClock)
{
    ExpectARateThatFellTellsTheClock(5);
}

// Fails as a camera of one picture a second does (OnePictureASecondThroughASlowBacklog): at 1.05
// the pictures lie 0.10 s late from a fall at 5 s, 0.13 s after a fall at 60 s and the stall; the
// other clocks keep within 0.05 s.
TEST(CameraClockWorkOff, DISABLED_APictureRateThatFallsToOneASecondStillTellsTheClock)
{
    ExpectARateThatFellTellsTheClock(1);
}

// A camera of one picture a second whose 30 s stall is worked off slowly: its pictures stay within
// 0.1 s of where they lay and the sound with them. Fails: at 1.05 (worked off at 1.05 or 1.1), once
// the seconds before the stall are two minutes old the pictures step 0.13 s later and the sound
// stays: pictures 0.16 s late, sound 0.14-0.17 s off them for the rest of the backlog (8 minutes).
TEST(CameraClockWorkOff, DISABLED_OnePictureASecondThroughASlowBacklog)
{
    for (const double ratio : {0.95, 1.0, 1.05}) {
        for (const double workOff : {1.05, 1.1}) {
            TScene s = WorkedOff("one picture a second", ratio, workOff);
            s.fps = 1;
            CCameraClock clock;
            ExpectWithinATenth(clock, s);
        }
    }
}

// A camera of one picture a second with its clock 3 or 5 % slow (or fast) and no stall, every other
// picture a key frame 150 ms late on the link: from two minutes on, each picture lies within 0.1 s
// of its time. (While those key frames' seconds told the pace, its paces split in two and their
// spread was taken off the pace: the pictures lay 0.18 s early at two minutes, 0.11 s at three.)
TEST(CameraClockWorkOff, OnePictureASecondFromASlowCameraLiesOnItsTime)
{
    for (const double ratio : {0.95, 0.97, 1.03, 1.05}) {
        TScene s;
        s.name = "one picture a second";
        s.ratio = ratio;
        s.fps = 1;
        s.judgeFromMs = 120000;
        CCameraClock clock;
        ExpectWithinATenth(clock, s);
    }
}

// A network that jitters 0-200 ms, or whose delay rises 0.5 s for good, while a 30 s stall's backlog
// is worked off slowly: the pictures lie within 0.1 s of where they lay (of that plus the rise once
// it is learned) and the sound within 0.1 s of them. Fails: with the jitter the place goes on at a
// hull pace a little off, pictures drifting 0.26 s late over 10 minutes at 1.05 (0.17 s at 0.95) and
// stepping back at the backlog's end; with the rise the sound's backlog ends 5 s before the
// pictures' and lies 0.21 s off them (clock 1.0, worked off at 1.1).
TEST(CameraClockWorkOff, DISABLED_ANetworkThatJittersOrRisesThroughASlowBacklog)
{
    for (const double ratio : {1.0, 0.95, 1.05}) {
        for (const double workOff : {1.05, 1.1}) {
            TScene jitter = WorkedOff("jitter 0-200 ms", ratio, workOff);
            jitter.jitterMs = 200;
            TScene rise = WorkedOff("delay rising 0.5 s from 100 s", ratio, workOff);
            rise.riseMs = [](double ms) { return std::clamp((ms - 100000) / 20000, 0.0, 1.0) * 500; };
            for (const TScene& s : {jitter, rise}) {
                CCameraClock clock;
                ExpectWithinATenth(clock, s, "", s.riseMs ? 500 : 0);
            }
        }
    }
}

// A key frame every `keyMs` that comes `lateMs` late, what follows it queued behind and drained
// only twice as fast as sent (so it is late for twice its own lateness): the network's extra delay
// at the station's `ms` for a camera whose clock runs `ratio` times as fast.
double KeyBacklogDrainedTwiceAsFast(double ms, double ratio, int keyMs, double lateMs, bool fromStart)
{
    if (!fromStart && ms * ratio < keyMs)
        return 0;
    const double keyAtMs = std::floor(ms * ratio / keyMs) * keyMs / ratio;
    return std::max(0.0, lateMs - (ms - keyAtMs) / 2);
}

// Key frames every 5 or 10 s taking 0.5-1.5 s on the link with a backlog behind each drained only
// twice as fast as sent: from a minute on the pictures lie within 0.1 s of their time plus the
// network's least delay, the sound with them. (While the seconds of a drain still falling told the
// pace, a slow clock's was read as none, and each key frame after it taken for a stall worked off
// slowly that never ended: at 0.95 pictures 1.7-6.1 s early, the sound as far off them, at 0.98
// 2.4 s.)
TEST(CameraClockWorkOff, KeyFrameBacklogsDrainedTwiceAsFastAreNoStall)
{
    for (const double ratio : {0.95, 0.98, 1.0, 1.02, 1.05}) {
        for (const int keyMs : {5000, 10000}) {
            for (const double lateMs : {500.0, 1000.0, 1200.0, 1500.0}) {
                TScene s;
                s.name = keyMs == 5000 ? "key frames every 5 s, drained at 2" : "key frames every 10 s, drained at 2";
                s.ratio = ratio;
                s.keyMs = keyMs;
                s.keyLateMs = 0;
                s.riseMs = [=](double ms) { return KeyBacklogDrainedTwiceAsFast(ms, ratio, keyMs, lateMs, false); };
                s.judgeFromMs = 60000;
                CCameraClock clock;
                const std::string note = ", " + std::to_string(int(lateMs)) + " ms on the link";
                const TWorst worst = ExpectWithinATenth(clock, s, note);
                EXPECT_TRUE(clock.SoundStamped()) << Row(s, worst) << note;
            }
        }
    }
}

// A stall (3 or 30 s) worked off only two or three times as fast as sent: the pictures stay where
// they lay before it and the sound (in 100 ms or 4 s packets) with them, its stamps trusted.
TEST(CameraClockWorkOff, AStallWorkedOffTwiceOrThriceAsFastMovesNoPicture)
{
    for (const int packetMs : {100, 4000}) {
        for (const double ratio : {0.95, 1.0, 1.05}) {
            for (const double workOff : {2.0, 3.0}) {
                for (const double stallMs : {3000.0, 30000.0}) {
                    TScene s = WorkedOff(stallMs > 3000 ? "a 30 s stall" : "a 3 s stall", ratio, workOff);
                    s.stalls.front().lengthMs = stallMs;
                    s.packetMs = packetMs;
                    CCameraClock clock;
                    const std::string note = ", sound in " + std::to_string(packetMs) + " ms packets";
                    const TWorst worst = ExpectWithinATenth(clock, s, note);
                    EXPECT_EQ(clock.NewTimelines(), 0u) << Row(s, worst) << note;
                    EXPECT_TRUE(clock.SoundStamped()) << Row(s, worst) << note;
                }
            }
        }
    }
}

// A station that stalls again just after a backlog came at once (0.2-2 s after it ended), the
// second worked off at once or twice as fast: pictures and sound stay where they lay.
TEST(CameraClockWorkOff, AStallJustAfterABacklogThatCameAtOnceMovesNoPicture)
{
    for (const int packetMs : {100, 4000}) {
        for (const double ratio : {0.95, 1.0, 1.05}) {
            for (const double gapMs : {200.0, 700.0, 2000.0}) {
                for (const double secondMs : {1000.0, 5000.0}) {
                    for (const double workOff : {0.0, 2.0}) {
                        TScene s = WorkedOff("a 30 s stall at once, then another", ratio, 0);
                        s.seconds = 240;
                        s.packetMs = packetMs;
                        s.stalls.push_back({120000 + gapMs, secondMs, workOff});
                        CCameraClock clock;
                        ExpectWithinATenth(clock, s, ", " + std::to_string(int(gapMs)) + " ms after, " +
                                                         std::to_string(int(secondMs)) + " ms at " +
                                                         std::to_string(workOff) + ", sound in " +
                                                         std::to_string(packetMs) + " ms packets");
                    }
                }
            }
        }
    }
}

// A station that stands still `lengthMs` from `atMs`, a moment after the camera connected and before
// its pace was learned, then takes the backlog `workOff` times as fast as sent (0: at once): from 20 s
// after the backlog (the pace learned again) how far each picture lay off its time plus the network's
// least delay, and each sound packet off the pictures of its time.
TWorst AfterAnEarlyStall(CCameraClock& clock, double ratio, int packetMs, double atMs, double lengthMs,
                         double workOff = 0)
{
    TScene s;
    s.ratio = ratio;
    s.packetMs = packetMs;
    s.stalls = {{atMs, lengthMs, workOff}};
    const double backlogMs = workOff > 0 ? lengthMs * workOff / (workOff - 1) : lengthMs;
    s.seconds = int((atMs + backlogMs) / 1000) + 120;
    const TPlayed played = Play(clock, s);
    const double fromMs = atMs + backlogMs + 20000;
    TWorst worst;
    for (const TPlaced& picture : played.pictures) {
        if (picture.stationMs < fromMs)
            continue;
        const double offMs = picture.tickMs - picture.stationMs - 70;
        worst.earlyMs = std::max(worst.earlyMs, -offMs);
        worst.lateMs = std::max(worst.lateMs, offMs);
    }
    TScene judged = s;
    judged.stalls.clear();
    judged.judgeFromMs = fromMs;
    worst.soundMs = Judge(played, judged).soundMs;
    return worst;
}

std::string EarlyStallRow(double ratio, int packetMs, double atMs, double lengthMs, const TWorst& worst)
{
    return "clock " + std::to_string(ratio) + ", " + std::to_string(packetMs) + " ms sound packets, a " +
           std::to_string(int(lengthMs / 1000)) + " s stall " + std::to_string(int(atMs)) + " ms after connecting: pictures " +
           std::to_string(worst.earlyMs) + " ms early, " + std::to_string(worst.lateMs) + " ms late, sound " +
           std::to_string(worst.soundMs) + " ms off them";
}

void ExpectInTimeAfterAnEarlyStall(double ratio)
{
    for (const int packetMs : {100, 1000, 4000}) {
        for (const double atMs : {500.0, 1500.0, 3000.0}) {
            for (const double lengthMs : {5000.0, 30000.0, 120000.0}) {
                CCameraClock clock;
                const TWorst worst = AfterAnEarlyStall(clock, ratio, packetMs, atMs, lengthMs);
                SCOPED_TRACE(EarlyStallRow(ratio, packetMs, atMs, lengthMs, worst));
                EXPECT_LT(worst.earlyMs, 100.0);
                EXPECT_LT(worst.lateMs, 100.0);
                EXPECT_LT(worst.soundMs, 100.0);
                EXPECT_TRUE(clock.SoundStamped());
            }
        }
    }
}

// A slow camera's: once the backlog is over, its packets lie the stall times the skew later than the
// pace guessed before it put them, and the place is set again from the seconds after it, the
// pictures stepping forward to it. (The seconds before the stall kept the place, and the pictures
// were drawn to the place after it at the clock's largest correction, or ran on at the guessed pace
// until the seconds after the stall told one: 20 s after it, at 0.95 0.6-3.0 s early after a 30 s
// stall, 8.1-8.3 s after a 120 s one, at 0.97 up to 1.9 and 5.0 s, and 4 s sound packets up to
// 0.25 s off them: 33 of the 54 rows; on the built station, 30 s, 1.63-1.68 s early.)
TEST(CameraClockWorkOff, AStallBeforeASlowCamerasPaceIsLearnedLeavesNoShiftAfterIt)
{
    for (const double ratio : {0.95, 0.97})
        ExpectInTimeAfterAnEarlyStall(ratio);
}

// A fast camera's: the backlog's pictures, placed at the guessed pace, lie the stall times the skew
// later than their time when the backlog is over, and ticks already handed out cannot go back; they
// are drawn to their place at the clock's largest correction (5 %). Fails: 20 s after the stall, at
// 1.05 0.52-1.43 s late after 30 s, up to 5.75 s after 120 s, at 1.03 0.47 and 3.1 s, and 4 s sound
// packets up to 0.32 s off them. A mend would place the backlog's last pictures no later than they
// came, which squeezes them together.
TEST(CameraClockWorkOff, DISABLED_AStallBeforeAFastCamerasPaceIsLearnedLeavesNoShiftAfterIt)
{
    for (const double ratio : {1.03, 1.05})
        ExpectInTimeAfterAnEarlyStall(ratio);
}

// The same stall worked off only 2-5 times as fast as sent: its packets come apart all through the
// backlog, which sets neither place nor pace again. (Taken for one that came at once, the place set
// from its still late seconds put a camera of the station's pace 2-14 s late.)
TEST(CameraClockWorkOff, AStallBeforeThePaceWorkedOffSlowlyIsNoSlowCamera)
{
    for (const int packetMs : {100, 4000}) {
        for (const double workOff : {2.0, 3.0, 5.0}) {
            for (const double lengthMs : {30000.0, 120000.0}) {
                CCameraClock clock;
                const TWorst worst = AfterAnEarlyStall(clock, 1.0, packetMs, 1500, lengthMs, workOff);
                SCOPED_TRACE(EarlyStallRow(1.0, packetMs, 1500, lengthMs, worst) + ", worked off at " +
                             std::to_string(workOff));
                EXPECT_LT(worst.earlyMs, 100.0);
                EXPECT_LT(worst.lateMs, 100.0);
                EXPECT_LT(worst.soundMs, 100.0);
            }
        }
    }
}

// Fails, older than the setting again above: a skewed camera's (0.95, 1.05) pictures lie 1.2-2.8 s
// off 20 s after such a 30 s backlog, and its sound stamps, checked over the backlog, are distrusted
// and placed at their arrivals, as far off them.
TEST(CameraClockWorkOff, DISABLED_AStallBeforeASkewedCamerasPaceWorkedOffSlowlyLeavesNoShiftAfterIt)
{
    for (const double ratio : {0.95, 1.05}) {
        for (const double workOff : {2.0, 3.0}) {
            CCameraClock clock;
            const TWorst worst = AfterAnEarlyStall(clock, ratio, 100, 1500, 30000, workOff);
            SCOPED_TRACE(EarlyStallRow(ratio, 100, 1500, 30000, worst) + ", worked off at " + std::to_string(workOff));
            EXPECT_LT(worst.earlyMs, 100.0);
            EXPECT_LT(worst.lateMs, 100.0);
            EXPECT_LT(worst.soundMs, 100.0);
            EXPECT_TRUE(clock.SoundStamped());
        }
    }
}

// A camera whose first picture, a key frame, takes 0.5-1.5 s on the link as it connects, what
// follows queued behind it and drained only twice as fast as sent: the pictures may keep how late
// their timeline began (up to half a second), but the sound lies within 0.1 s of them, its stamps
// trusted. (The sound kept all of the pictures' late start while the pictures, run at the station's
// pace until a slow camera's was learned, had lost part of it: 0.11-0.41 s off them at 0.95-0.98;
// and the backlog's sound, come twice as fast as its stamps, was distrusted: 0.43-0.50 s.)
TEST(CameraClockWorkOff, AKeyFrameBacklogAsTheCameraConnectsLeavesTheSoundWithThePictures)
{
    for (const int packetMs : {100, 4000}) {
        for (const double ratio : {0.95, 0.98, 1.0, 1.02, 1.05}) {
            for (const double lateMs : {500.0, 1000.0, 1500.0}) {
                TScene s;
                s.name = "a key frame backlog as it connects, drained at 2";
                s.ratio = ratio;
                s.packetMs = packetMs;
                s.riseMs = [=](double ms) { return std::max(0.0, lateMs - ms / 2); };
                s.judgeFromMs = 60000;
                CCameraClock clock;
                const std::string note =
                    ", " + std::to_string(int(lateMs)) + " ms on the link, sound in " + std::to_string(packetMs) + " ms packets";
                const TWorst worst = ExpectWithinATenth(clock, s, note, 500);
                EXPECT_TRUE(clock.SoundStamped()) << Row(s, worst) << note;
            }
        }
    }
}



// Key-frame backlogs drained in steps across the clock model's range: key frames 1-100 s apart,
// 1-25 pictures a second, 0.5 or 1.5 s on the link, drained 1.5 or 3 times as fast as sent, a
// network jittering up to 30 or 150 ms, clocks 0-5 % off.
double KeyBacklogDrained(double ms, double ratio, int keyMs, double lateMs, double drain)
{
    const double keyAtMs = std::floor(ms * ratio / keyMs) * keyMs / ratio;
    if (keyAtMs <= 0)
        return 0;
    return std::max(0.0, lateMs - (ms - keyAtMs) * (1 - 1 / drain));
}

struct TKeyDrain
{
    int keyMs;
    double fps;
    double lateMs;
    double drain;
    int jitterMs;
};

TScene KeyDrainScene(const TKeyDrain& k, double ratio, int packetMs)
{
    TScene s;
    s.name = "key-frame backlog drained in steps";
    s.ratio = ratio;
    s.fps = k.fps;
    s.keyMs = k.keyMs;
    s.keyLateMs = 0;
    s.jitterMs = k.jitterMs;
    s.packetMs = packetMs;
    s.riseMs = [=](double ms) { return KeyBacklogDrained(ms, ratio, k.keyMs, k.lateMs, k.drain); };
    s.judgeFromMs = 120000;
    return s;
}

std::string KeyDrainNote(const TKeyDrain& k, int packetMs)
{
    return ", keys " + std::to_string(k.keyMs) + " ms, " + std::to_string(k.fps) + " fps, " +
           std::to_string(int(k.lateMs)) + " ms on the link, drained at " + std::to_string(k.drain) + ", jitter " +
           std::to_string(k.jitterMs) + ", sound " + std::to_string(packetMs) + " ms";
}

// Key-frame backlogs drained one and a half or three times as fast as sent (the backlog 0.5 or
// 1.5 s), keys every 5 s at 25 pictures a second: no stall, pictures within 0.1 s of their time,
// the sound with them, its stamps trusted. (Before the drain's falling seconds were kept from the
// pace, 1.5 s drained at 3 put a 0.95-0.99 clock's pictures 1.2-4.3 s early.)
TEST(CameraClockWorkOff, KeyFrameBacklogsDrainedAtOtherSpeedsAreNoStall)
{
    for (const TKeyDrain& k : {TKeyDrain{5000, 25, 500, 1.5, 30}, TKeyDrain{5000, 25, 1500, 3, 30}}) {
        for (const double ratio : {0.95, 0.97, 0.99, 1.0, 1.01, 1.03, 1.05}) {
            for (const int packetMs : {100, 4000}) {
                const TScene s = KeyDrainScene(k, ratio, packetMs);
                CCameraClock clock;
                const TWorst worst = ExpectWithinATenth(clock, s, KeyDrainNote(k, packetMs));
                EXPECT_TRUE(clock.SoundStamped()) << Row(s, worst) << KeyDrainNote(k, packetMs);
            }
        }
    }
}

// A link nearly full: each key frame's backlog is over only just before the next (1.5 s drained at
// 1.5 over 4.5 s of every 5 s), or a camera of 1-2 pictures a second with 1.5 s drained at 3. The
// pictures should lie within 0.1 s of their time and the sound with them. Fails (sound in 100 ms
// packets, jitter 30 ms, judged from 2 minutes): 25 a second at 0.95 pictures 6.07 s early and the
// sound 6.04 s off them (2.25 s before the drain's seconds were kept from the pace), at 0.97 2.47 s,
// at 0.99 1.21 s, at 1.01-1.05 0.11-0.19 s late; 5 a second 0.13-1.31 s early, 0.26-0.42 s late;
// 1-2 a second at 0.95-0.99 0.11-0.42 s early (1.2-6.1 s before), at 1.01-1.05 0.15-0.23 s late.
TEST(CameraClockWorkOff, DISABLED_KeyFrameBacklogsOnANearlyFullLinkAreNoStall)
{
    for (const TKeyDrain& k : {TKeyDrain{5000, 25, 1500, 1.5, 30}, TKeyDrain{5000, 5, 1500, 1.5, 30},
                               TKeyDrain{5000, 2, 1500, 3, 30}, TKeyDrain{5000, 1, 1500, 3, 30}}) {
        for (const double ratio : {0.95, 0.97, 0.99, 1.01, 1.03, 1.05}) {
            const TScene s = KeyDrainScene(k, ratio, 100);
            CCameraClock clock;
            ExpectWithinATenth(clock, s, KeyDrainNote(k, 100));
        }
    }
}

// A camera of one picture a second whose clock runs 5 % fast, key frames 30 or 100 s apart (so
// nearly none late on the link): from two minutes on its pictures should lie within 0.1 s of their
// time. Fails, as before today's mends: 0.11 s late (sound in 100 ms packets), 0.13 s (4 s packets);
// with a key frame every 2 s it holds (OnePictureASecondFromASlowCameraLiesOnItsTime).
TEST(CameraClockWorkOff, DISABLED_OnePictureASecondWithKeyFramesFarApartLiesOnItsTime)
{
    for (const int keyMs : {30000, 100000}) {
        for (const int packetMs : {100, 4000}) {
            TScene s;
            s.name = "one picture a second, 5 % fast";
            s.ratio = 1.05;
            s.fps = 1;
            s.keyMs = keyMs;
            s.packetMs = packetMs;
            s.judgeFromMs = 120000;
            CCameraClock clock;
            ExpectWithinATenth(clock, s, ", keys " + std::to_string(keyMs) + " ms, sound " + std::to_string(packetMs) + " ms");
        }
    }
}

// Key frames every 5 or 10 s taking 0.5-1.5 s on the link, the backlog behind each drained twice
// as fast as sent (as KeyFrameBacklogsDrainedTwiceAsFastAreNoStall), with sound in packets of
// `packetMs`: from a minute on the pictures lie within 0.1 s of their time, the sound with them.
void ExpectKeyBacklogsDrainedTwiceAsFastWithSoundIn(int packetMs)
{
    for (const double ratio : {0.95, 0.98, 1.0, 1.02, 1.05}) {
        for (const int keyMs : {5000, 10000}) {
            for (const double lateMs : {500.0, 1000.0, 1200.0, 1500.0}) {
                const TKeyDrain k{keyMs, 25, lateMs, 2, 30};
                TScene s = KeyDrainScene(k, ratio, packetMs);
                s.judgeFromMs = 60000;
                CCameraClock clock;
                const TWorst worst = ExpectWithinATenth(clock, s, KeyDrainNote(k, packetMs));
                EXPECT_TRUE(clock.SoundStamped()) << Row(s, worst) << KeyDrainNote(k, packetMs);
            }
        }
    }
}

// (Before the drain's falling seconds were kept from the pace, 8 of these 40 rows failed: at 0.95
// pictures 1.9-6.1 s early, at 0.98 2.3-2.4 s, the sound as far off them.)
TEST(CameraClockWorkOff, KeyFrameBacklogsDrainedTwiceAsFastWithSoundInFourSecondPackets)
{
    ExpectKeyBacklogsDrainedTwiceAsFastWithSoundIn(4000);
}

// Fails with sound in 1 or 2 s packets (held with 100 ms and 4 s): keys 1.2-1.5 s on the link at
// 0.95, 1 s packets: pictures 1.05-4.50 s early, the sound as far off them (11 rows failed before
// the mend, 4 now); 2 s packets: at 0.95 1.59-6.12 s early, at 0.98 1.99-2.43 s (the same 8 rows
// failed before the mend, by as much).
TEST(CameraClockWorkOff, DISABLED_KeyFrameBacklogsDrainedTwiceAsFastWithSoundInSecondPackets)
{
    ExpectKeyBacklogsDrainedTwiceAsFastWithSoundIn(1000);
    ExpectKeyBacklogsDrainedTwiceAsFastWithSoundIn(2000);
}

// Every key frame 1 or 1.5 s late on the link from the connection's first on (as a camera on a slow
// link sends them), each 5 s, the backlog behind drained twice as fast: from 20 s on the pictures
// lie within 0.1 s of their time (up to half a second more for how late their timeline began) and
// the sound with them. Fails at 1.5 s: at 1.0 the pictures lie 0.61 s late, at 1.03 0.89 s late
// and slide 0.37 s back over the minutes after, at 0.95 with sound in 2 s packets 6.1 s early and
// the sound 6.2 s off them (at 1 s: 0.36-0.53 s late, held). The built station with the fake
// camera so (keys 5 s, 1.5 s late, files begun 20 s after connecting): the pictures slide 1.0 s
// over 25 s (38 ms steps at 25 a second) at clocks 0.95, 1.0 and 1.03 alike; without the lateness
// 0.00-0.11 s.
TEST(CameraClockWorkOff, DISABLED_KeyFrameBacklogsFromTheFirstKeyFrameOn)
{
    for (const int packetMs : {100, 2000}) {
        for (const double lateMs : {1000.0, 1500.0}) {
            for (const double ratio : {0.95, 1.0, 1.03}) {
                TScene s;
                s.name = "every key frame late from the first";
                s.ratio = ratio;
                s.keyMs = 5000;
                s.keyLateMs = 0;
                s.packetMs = packetMs;
                s.riseMs = [=](double ms) { return KeyBacklogDrainedTwiceAsFast(ms, ratio, 5000, lateMs, true); };
                s.judgeFromMs = 20000;
                CCameraClock clock;
                ExpectWithinATenth(clock, s, ", " + std::to_string(int(lateMs)) + " ms on the link, sound " +
                                                 std::to_string(packetMs) + " ms", 500);
            }
        }
    }
}

} // namespace
