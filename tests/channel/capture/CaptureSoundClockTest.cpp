#include "channel/CaptureSoundClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <algorithm>
#include <deque>
#include <functional>
#include <set>
#include <tuple>
#include <vector>

namespace
{
constexpr int32_t kRate = 22050;
constexpr int32_t kChannels = 2;

struct TCase
{
    int32_t blockSamples; // as the device hands them on
    int32_t frameSamples; // as the encoder takes them
    int32_t coderDelay;
    int32_t lookAhead;    // frames the encoder takes before it gives the first back
    int32_t lateMs;       // most blocks come this late (every fifth on time)
    int32_t stallMs;      // the reader stops this long at 3 s (the ring, 1.5 s, runs over)
};

void PrintTo(const TCase& c, std::ostream* os)
{
    *os << c.blockSamples << "-sample blocks, " << c.frameSamples << "-sample frames, delay " << c.coderDelay
        << ", look-ahead " << c.lookAhead << ", " << c.lateMs << " ms late, stall " << c.stallMs << " ms";
}

class CaptureSoundClock : public testing::TestWithParam<TCase>
{
};

// A device's blocks written as they come and frames read as the channel reads them, each frame's
// samples telling their own number: every frame the encoder gives back is stamped the tick its
// first sample (less the coder's delay) was taken at, late blocks and a ring run over included,
// across the tick counter's wrap.
TEST_P(CaptureSoundClock, StampsEachFrameWhenItsSoundWasTaken)
{
    const TCase c = GetParam();
    CAudioRingBuffer ring(kChannelAudioRingBytes);
    CCaptureSoundClock clock;
    const int32_t frameBytes = c.frameSamples * 2 * kChannels;
    clock.Start(kRate, kChannels, frameBytes, c.coderDelay);
    const DWORD origin = 0xFFFFF000u; // the tick the first sample was taken at
    const auto takenAt = [&](double sample) { return origin + DWORD(int32_t(std::lround(sample * 1000.0 / kRate))); };

    std::vector<int16_t> block(static_cast<size_t>(c.blockSamples * kChannels));
    std::vector<BYTE> frame(static_cast<size_t>(frameBytes));
    std::deque<int64_t> inEncoder; // the first sample of each frame the encoder holds
    int64_t written = 0;
    int64_t framesOut = 0;
    int checked = 0;
    for (int n = 0; written < 10 * kRate; ++n) {
        for (int32_t i = 0; i < c.blockSamples; ++i) {
            const int64_t sample = written + i;
            block[size_t(i * kChannels)] = int16_t(sample >> 15);
            block[size_t(i * kChannels + 1)] = int16_t(sample & 0x7FFF);
        }
        written += c.blockSamples;
        const int32_t late = n % 5 == 0 ? 0 : c.lateMs;
        clock.Write(ring, reinterpret_cast<const BYTE*>(block.data()), int32_t(block.size() * 2),
                    takenAt(double(written)) + DWORD(late));
        const double nowMs = double(written) * 1000.0 / kRate;
        if (nowMs >= 3000 && nowMs < 3000 + c.stallMs)
            continue;
        while (clock.Read(ring, frame.data())) {
            const auto* pcm = reinterpret_cast<const int16_t*>(frame.data());
            inEncoder.push_back(int64_t(pcm[0]) << 15 | pcm[1]);
            if (int32_t(inEncoder.size()) <= c.lookAhead)
                continue;
            // The frame given back holds the sound of the one taken look-ahead frames before,
            // its first `coderDelay` samples the coder's own.
            const int64_t first = inEncoder.front();
            inEncoder.pop_front();
            const DWORD stamp = clock.NextFrame();
            ++framesOut;
            // Until a block came on time, the first ones' lateness counts, at the start and
            // after the ring ran over.
            const bool settled = nowMs > 500 && (c.stallMs == 0 || nowMs < 3000 || nowMs > 3500 + c.stallMs);
            if (framesOut > 2 * c.lookAhead + 1 && settled) {
                ASSERT_NEAR(double(int32_t(stamp - takenAt(double(first - c.coderDelay)))), 0, 1.0)
                    << "frame " << framesOut << " of sample " << first << " at " << nowMs << " ms";
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 100);
}

INSTANTIATE_TEST_SUITE_P(
    BlocksFramesAndDelays, CaptureSoundClock,
    testing::Values(TCase{1024, 1024, 1024, 1, 0, 0},   // AAC, blocks of its frame
                    TCase{441, 576, 1105, 4, 0, 0},     // MP3 from 20 ms blocks
                    TCase{4410, 1024, 1024, 0, 0, 0},   // WMA from 200 ms blocks
                    TCase{11025, 576, 1105, 4, 0, 0},   // half-second blocks
                    TCase{441, 1024, 1024, 1, 30, 0},   // blocks late by a thread's delay
                    TCase{4410, 576, 1105, 4, 150, 0},
                    TCase{1024, 1024, 0, 0, 0, 2500},   // a reader stall runs over the ring
                    TCase{441, 576, 0, 0, 20, 4000}));
} // namespace

namespace
{
// A device handing on blocks of `blockSamples` of 16-bit mono at `rate` (as capture devices are opened): block `n` is taken whole
// at its last sample's instant; `handed(n, wholeMs)` says when it is handed on, `lostBefore(n)` how
// many samples the device dropped before it (its own overrun: they never reach the ring).
struct TDevice
{
    const char* name;
    int32_t rate;
    int32_t blockSamples;
    int32_t frameSamples;
    int32_t coderDelay;
    int32_t lookAhead;
    std::function<double(int, double)> handed;
    std::function<int64_t(int)> lostBefore;
    std::function<bool(double)> readerStopped; // the channel thread does not read at this instant
    std::function<bool(double)> unwanted = {}; // nobody takes the sound: the channel lets it go
};

struct TStamped
{
    double takenMs;    // the instant the frame's first sample (less the coder's delay) was taken
    double offMs;      // the frame's stamp less that
    double countOffMs; // where a container timing its sound by its count (AVI) plays it, less that
};

// Mono sound that tells each sample's number from any two in a row: an even one holds the number's
// high bits (and a mark), an odd one its low 14.
int16_t NumberSample(int64_t n)
{
    return int16_t(n % 2 == 0 ? 0x4000 | (n >> 14) : n & 0x3FFF);
}

int64_t SampleNumber(int16_t first, int16_t second)
{
    if (first & 0x4000)
        return (int64_t(first & 0x3FFF) << 14 | second) - 1;
    const int64_t high = int64_t(second & 0x3FFF) << 14;
    return first == 0x3FFF ? high - 1 : high | first;
}

std::vector<TStamped> StampFrames(const TDevice& d, double seconds)
{
    CAudioRingBuffer ring(kChannelAudioRingBytes);
    CCaptureSoundClock clock;
    const int32_t frameBytes = d.frameSamples * 2;
    clock.Start(d.rate, 1, frameBytes, d.coderDelay);
    const DWORD origin = 0xFFFFF000u;
    const auto instant = [&](double sample) { return sample * 1000.0 / d.rate; };
    struct TBlock
    {
        double handedMs;
        int64_t first;
    };
    std::vector<TBlock> blocks;
    int64_t taken = 0;
    for (int n = 0; instant(double(taken)) < seconds * 1000; ++n) {
        taken += d.lostBefore(n);
        blocks.push_back({d.handed(n, instant(double(taken + d.blockSamples))), taken});
        taken += d.blockSamples;
    }
    std::stable_sort(blocks.begin(), blocks.end(), [](const TBlock& a, const TBlock& b) { return a.handedMs < b.handedMs; });
    std::vector<int16_t> pcm(static_cast<size_t>(d.blockSamples));
    std::vector<BYTE> frame(static_cast<size_t>(frameBytes));
    std::deque<int64_t> inEncoder;
    std::vector<TStamped> out;
    for (const TBlock& b : blocks) {
        for (int32_t i = 0; i < d.blockSamples; ++i)
            pcm[size_t(i)] = NumberSample(b.first + i);
        clock.Write(ring, reinterpret_cast<const BYTE*>(pcm.data()), int32_t(pcm.size() * 2),
                    origin + DWORD(int64_t(std::llround(b.handedMs))));
        if (d.unwanted && d.unwanted(b.handedMs)) {
            clock.LetGo(ring);
            continue;
        }
        if (d.readerStopped(b.handedMs))
            continue;
        while (clock.Read(ring, frame.data())) {
            const auto* p = reinterpret_cast<const int16_t*>(frame.data());
            inEncoder.push_back(SampleNumber(p[0], p[1]));
            if (int32_t(inEncoder.size()) <= d.lookAhead)
                continue;
            const int64_t first = inEncoder.front() - d.coderDelay;
            inEncoder.pop_front();
            const DWORD stamp = clock.NextFrame();
            const double takenMs = instant(double(first));
            const double countMs = instant(double(int64_t(out.size()) * d.frameSamples - d.coderDelay));
            out.push_back({takenMs, double(int32_t(stamp - origin)) - takenMs, countMs - takenMs});
        }
    }
    return out;
}

const auto kOnTime = [](int, double wholeMs) { return wholeMs; };
const auto kNoneLost = [](int) { return int64_t(0); };
const auto kReads = [](double) { return false; };

// Frames of silence tell a first sample before 0, and are left out.
double WorstFrom(const std::vector<TStamped>& frames, double fromMs, double toMs = 1e9,
                 double TStamped::*off = &TStamped::offMs)
{
    double worst = 0;
    for (const TStamped& f : frames)
        if (f.takenMs >= fromMs && f.takenMs < toMs)
            worst = std::max(worst, std::abs(f.*off));
    std::fprintf(stderr, "  %s from %.0f ms: worst %.2f ms\n", off == &TStamped::offMs ? "stamps" : "count", fromMs, worst);
    return worst;
}

// Blocks of 10 to 500 ms, blocks handed on in bursts (the last of each on time), a device that held
// 1.4 or 2 s and handed it on at once or was late at its own pace for a while, and a channel
// thread that stopped reading for up to 2.5 s (within the ring): every frame is stamped when its
// sound was taken.
TEST(CaptureSoundClockDevices, BlocksBurstsAndPausesWithinTheRingKeepEveryStamp)
{
    const TDevice devices[] = {
        {"10 ms blocks, MP3", 22050, 220, 576, 1105, 4, kOnTime, kNoneLost, kReads},
        {"10 ms blocks at 8 kHz, AAC", 8000, 80, 1024, 1024, 1, kOnTime, kNoneLost, kReads},
        {"500 ms blocks, MP3", 22050, 11025, 576, 1105, 4, kOnTime, kNoneLost, kReads},
        {"500 ms blocks, AAC", 22050, 11025, 1024, 1024, 1, kOnTime, kNoneLost, kReads},
        {"bursts of 5 x 20 ms", 22050, 441, 576, 1105, 4,
         [](int n, double wholeMs) { return wholeMs + (4 - n % 5) * 20.0; }, kNoneLost, kReads},
        {"1.4 s held at 3 s", 22050, 441, 1024, 1024, 1,
         [](int, double wholeMs) { return wholeMs >= 3000 && wholeMs < 4400 ? 4400.0 : wholeMs; }, kNoneLost, kReads},
        {"2 s held at 3 s", 22050, 441, 576, 1105, 4,
         [](int, double wholeMs) { return wholeMs >= 3000 && wholeMs < 5000 ? 5000.0 : wholeMs; }, kNoneLost, kReads},
        {"late 0.3 s at its pace for 0.6 s, then caught up", 22050, 441, 576, 1105, 4,
         [](int, double wholeMs) {
             return wholeMs >= 3000 && wholeMs <= 3600 ? wholeMs + 300 : wholeMs > 3600 && wholeMs < 3900 ? 3900 : wholeMs;
         },
         kNoneLost, kReads},
        {"reader stops 1 s", 22050, 441, 1024, 1024, 1, kOnTime, kNoneLost,
         [](double ms) { return ms >= 3000 && ms < 4000; }},
        {"reader stops 2.5 s", 22050, 441, 576, 1105, 4, kOnTime, kNoneLost,
         [](double ms) { return ms >= 3000 && ms < 5500; }},
    };
    for (const TDevice& d : devices) {
        SCOPED_TRACE(d.name);
        std::fprintf(stderr, "%s\n", d.name);
        const std::vector<TStamped> frames = StampFrames(d, 12);
        ASSERT_GT(frames.back().takenMs, 11000) << "sound lost";
        EXPECT_LE(WorstFrom(frames, 500), 1.5);
    }
}

// A device that dropped sound itself (its own overrun: the samples never came) for 0.1 or 1 s:
// the sound after it is stamped when it was taken once a second of it has come, and lies there by
// its count too (silence for the drop). (The earliest of the last 2-4 s held, so about 3 s of
// sound after it was stamped the drop early, and by its count it stayed early.)
TEST(CaptureSoundClockDevices, SoundAfterADevicesOwnDropIsStampedWhenItWasTaken)
{
    for (const int64_t dropped : {int64_t(2205), int64_t(22050)}) {
        SCOPED_TRACE(testing::Message() << dropped << " samples dropped at 3 s");
        const TDevice d{"drop", 22050, 441, 1024, 1024, 1, kOnTime,
                        [dropped](int n) { return n == 150 ? dropped : int64_t(0); }, kReads};
        const std::vector<TStamped> frames = StampFrames(d, 12);
        EXPECT_LE(WorstFrom(frames, 500, 3000), 1.5);
        const double settled = 4000 + double(dropped) * 1000 / 22050;
        EXPECT_LE(WorstFrom(frames, settled), 1.5);
        EXPECT_LE(WorstFrom(frames, settled, 1e9, &TStamped::countOffMs), 1.5);
    }
}

// A channel thread stopped past the ring's 3 s (once or twice over): the frames the encoder held
// from before the loss keep the times their sound was taken, and the sound after it lies where it
// was taken by its stamps and by its count (silence for what was lost). (The held frames were
// stamped as if they led the sound after the loss, 3 s late: one AAC frame, four MP3 frames; by
// its count the sound after stayed 3 s early.)
TEST(CaptureSoundClockDevices, FramesTheEncoderHeldKeepTheirPlaceAcrossARingOverflow)
{
    const TDevice devices[] = {
        {"AAC", 22050, 1024, 1024, 1024, 1, kOnTime, kNoneLost, [](double ms) { return ms >= 3000 && ms < 7000; }},
        {"MP3", 22050, 441, 576, 1105, 4, kOnTime, kNoneLost, [](double ms) { return ms >= 3000 && ms < 6050; }},
        {"MP3 over twice", 22050, 441, 576, 1105, 4, kOnTime, kNoneLost,
         [](double ms) { return ms >= 2000 && ms < 9000; }},
    };
    for (const TDevice& d : devices) {
        SCOPED_TRACE(d.name);
        const std::vector<TStamped> frames = StampFrames(d, 12);
        EXPECT_LE(WorstFrom(frames, 500), 1.5);
        EXPECT_LE(WorstFrom(frames, 500, 1e9, &TStamped::countOffMs), 1.5);
    }
}
// Sound nobody took for 10 s, let go: none of it is made up for with silence once the sound is
// taken again, which is stamped when it was taken.
TEST(CaptureSoundClockDevices, SoundNobodyTookLeavesNoSilenceBehind)
{
    TDevice d{"unwanted", 22050, 441, 576, 1105, 4, kOnTime, kNoneLost, kReads};
    d.unwanted = [](double ms) { return ms >= 1000 && ms < 11000; };
    const std::vector<TStamped> frames = StampFrames(d, 14);
    // Silence tells the first sample's number, as the first frame does.
    const auto silent = std::count_if(frames.begin() + 1, frames.end(),
                                      [&](const TStamped& f) { return f.takenMs == frames.front().takenMs; });
    EXPECT_EQ(silent, 0) << "of " << frames.size() << " frames";
    EXPECT_LE(WorstFrom(frames, 11200), 1.5);
}

// A channel thread stopped 50 ms longer than the ring holds loses about 50 ms of sound (the
// silence in place of what was lost is no sound kept). (The write that ran over left only what it
// wrote beyond a whole ring readable: 3 s were lost.)
TEST(CaptureSoundClockDevices, AReaderStoppedJustPastTheRingLosesOnlyTheExcess)
{
    const TDevice whole{"whole", 22050, 441, 576, 1105, 4, kOnTime, kNoneLost, kReads};
    TDevice stopped = whole;
    stopped.readerStopped = [](double ms) { return ms >= 3000 && ms < 6050; };
    // Frames of silence all tell the same first sample.
    const auto soundFrames = [](const std::vector<TStamped>& frames) {
        std::set<double> taken;
        for (const TStamped& f : frames)
            taken.insert(f.takenMs);
        return taken.size();
    };
    const size_t frames = soundFrames(StampFrames(whole, 12));
    EXPECT_GE(soundFrames(StampFrames(stopped, 12)) * 576, frames * 576 - 22050 / 5) << "of " << frames << " frames";
}

// A device dropped `dropped` samples before the block at 3 s, and/or handed its blocks on 0.3 s
// late at their own pace from `lateFromMs` for `lateForMs`, then what it held at once (no sound
// lost): from a second after either, each frame is stamped when it was taken and lies there by its
// count too.
void ExpectEveryStampAfter(int64_t dropped, double lateForMs, double lateFromMs = 3000)
{
    const auto handed = [lateForMs, lateFromMs](int, double wholeMs) {
        const double endMs = lateFromMs + lateForMs;
        return wholeMs < lateFromMs || wholeMs >= endMs + 300 ? wholeMs : std::min(wholeMs, endMs) + 300;
    };
    const TDevice d{"", 22050, 441, 576, 1105, 4, lateForMs > 0 ? std::function<double(int, double)>(handed) : kOnTime,
                    [dropped](int n) { return n == 150 ? dropped : int64_t(0); }, kReads};
    std::fprintf(stderr, "%lld samples dropped, late from %.0f for %.0f ms\n", static_cast<long long>(dropped),
                 lateFromMs, lateForMs);
    const std::vector<TStamped> frames = StampFrames(d, 14);
    const double settled = std::max(4500 + double(dropped) * 1000 / 22050, lateFromMs + 1500 + lateForMs);
    EXPECT_LE(WorstFrom(frames, 500, 3000), 1.5);
    EXPECT_LE(WorstFrom(frames, settled), 1.5);
    EXPECT_LE(WorstFrom(frames, settled, 1e9, &TStamped::countOffMs), 1.5);
}

// Drops shorter than the 0.8 s the lateness must hold for, down to just over what a thread's
// delay is taken for.
TEST(CaptureSoundClockDevices, ShortDropsKeepEveryStamp)
{
    for (const int64_t dropped : {int64_t(1323), int64_t(6615), int64_t(11025)}) {
        SCOPED_TRACE(testing::Message() << dropped << " samples dropped at 3 s");
        ExpectEveryStampAfter(dropped, 0);
    }
}

// A device late at its own pace for longer than the gap must hold (1-5 s), then caught up, lost
// nothing (once 3 s after a drop of its own of 1 s, which stays filled in): from its catching up on,
// each frame lies where it was taken by its stamp and by its count. The silence put in while it was
// late is taken back from the sound it caught up with (as much of it is let go). (The silence
// stayed: by its count (AVI) the sound lay 0.3 s late for the rest of the file.)
TEST(CaptureSoundClockDevices, ADeviceLateAtItsOwnPaceThenCaughtUpKeepsEveryStamp)
{
    const std::tuple<int64_t, double, double> rows[] = {{0, 1000, 3000}, {0, 2000, 3000}, {0, 5000, 3000},
                                                         {22050, 2000, 7000}};
    for (const auto& [dropped, lateForMs, lateFromMs] : rows) {
        SCOPED_TRACE(testing::Message() << dropped << " samples dropped, 0.3 s late from " << lateFromMs << " for "
                                        << lateForMs << " ms");
        ExpectEveryStampAfter(dropped, lateForMs, lateFromMs);
    }
}

// A device whose clock runs 0.1 % fast (its sound reads earlier by 1 ms every second) and that
// dropped 1 s of its own at 3 s: the drop's silence stays in for as long as it runs (150 s), its
// drift never taken for a device catching up; its frames lie as those of the same device that
// dropped nothing.
TEST(CaptureSoundClockDevices, ADropsSilenceStaysThroughTheDevicesDrift)
{
    const TDevice whole{"fast", 22050, 441, 576, 1105, 4, [](int, double wholeMs) { return wholeMs / 1.001; },
                        kNoneLost, kReads};
    TDevice dropped = whole;
    dropped.lostBefore = [](int n) { return n == 150 ? int64_t(22050) : int64_t(0); };
    const std::vector<TStamped> expected = StampFrames(whole, 150);
    const std::vector<TStamped> frames = StampFrames(dropped, 150);
    // By the tick the drop lasted 1 ms less than by the device's count.
    EXPECT_LE(WorstFrom(frames, 5000, 1e9, &TStamped::countOffMs), 2.5);
    double worst = 0;
    size_t j = 0;
    for (const TStamped& f : frames) {
        if (f.takenMs < 5000)
            continue;
        while (j + 1 < expected.size() && expected[j + 1].takenMs <= f.takenMs)
            ++j;
        worst = std::max(worst, std::abs(f.offMs - expected[j].offMs));
    }
    std::fprintf(stderr, "  stamps from 5000 ms against the whole device's: worst %.2f ms\n", worst);
    EXPECT_LE(worst, 1.5);
}


// A device late at its own pace `lateMs` for `forMs` from `fromMs` of its sound, then handing on
// what it held at once.
struct TLateEpisode
{
    double fromMs;
    double forMs;
    double lateMs;
};

// Blocks handed on through the episodes, on a device clock running `pace` times as fast as the
// tick.
std::function<double(int, double)> HandedThrough(std::vector<TLateEpisode> episodes, double pace = 1)
{
    return [episodes, pace](int, double wholeMs) {
        double at = wholeMs;
        for (const TLateEpisode& e : episodes) {
            const double endMs = e.fromMs + e.forMs;
            if (wholeMs >= e.fromMs && wholeMs < endMs + e.lateMs)
                at = std::max(at, std::min(wholeMs, endMs) + e.lateMs);
        }
        return at / pace;
    };
}

std::function<int64_t(int)> DropBefore(int block, int64_t samples)
{
    return [block, samples](int n) { return n == block ? samples : int64_t(0); };
}

// The worst difference of `frames`' stamps from those of the same device without its faults, from
// `fromMs` of its sound on.
double WorstAgainst(const std::vector<TStamped>& frames, const std::vector<TStamped>& expected, double fromMs)
{
    double worst = 0;
    size_t j = 0;
    for (const TStamped& f : frames) {
        if (f.takenMs < fromMs)
            continue;
        while (j + 1 < expected.size() && expected[j + 1].takenMs <= f.takenMs)
            ++j;
        worst = std::max(worst, std::abs(f.offMs - expected[j].offMs));
    }
    std::fprintf(stderr, "  stamps from %.0f ms against the whole device's: worst %.2f ms\n", fromMs, worst);
    return worst;
}

// Lateness that comes again before the last was settled, a real drop just after a device caught
// up or just before it is late, a device a whole second late, late for 25 s: from a second after
// the last of them each frame lies where it was taken by its stamp and by its count (the silence of
// each drop kept, none for the lateness).
TEST(CaptureSoundClockDevices, LatenessAgainAndDropsBesideItKeepEveryStamp)
{
    struct TRow
    {
        const char* name;
        std::vector<TLateEpisode> episodes;
        int dropBlock; // before the block at 20 ms a block
        int64_t dropped;
        double settledMs;
    };
    const TRow rows[] = {
        {"late twice, 1 s apart", {{3000, 2000, 300}, {6300, 2000, 300}}, -1, 0, 10000},
        {"late twice, 0.2 s apart", {{3000, 2000, 300}, {5500, 2000, 300}}, -1, 0, 9000},
        {"late again as it caught up", {{3000, 2000, 300}, {5300, 2000, 300}}, -1, 0, 9000},
        {"late three times, 0.2-0.4 s", {{3000, 1500, 300}, {5000, 1500, 200}, {7000, 1500, 400}}, -1, 0, 10500},
        {"late, then a drop of 1 s at 7 s", {{3000, 2000, 300}}, 350, 22050, 9500},
        {"late, then a drop of 0.3 s as it caught up", {{3000, 2000, 300}}, 280, 6615, 8000},
        {"a drop of 1 s at 3 s, late 1.5 s after", {{5500, 2000, 300}}, 150, 22050, 9500},
        {"late 1 s for 3 s", {{3000, 3000, 1000}}, -1, 0, 8000},
        {"late 0.1 s for 2 s", {{3000, 2000, 100}}, -1, 0, 7000},
        {"late 0.3 s for 25 s", {{3000, 25000, 300}}, -1, 0, 30000},
    };
    for (const TRow& r : rows) {
        std::fprintf(stderr, "%s\n", r.name);
        const TDevice d{"", 22050, 441, 576, 1105, 4, HandedThrough(r.episodes),
                        r.dropBlock >= 0 ? DropBefore(r.dropBlock, r.dropped) : std::function<int64_t(int)>(kNoneLost), kReads};
        const std::vector<TStamped> frames = StampFrames(d, r.settledMs / 1000 + 6);
        SCOPED_TRACE(r.name);
        EXPECT_LE(WorstFrom(frames, 500, 3000), 1.5);
        EXPECT_LE(WorstFrom(frames, r.settledMs), 1.5);
        EXPECT_LE(WorstFrom(frames, r.settledMs, 1e9, &TStamped::countOffMs), 1.5);
    }
}

// A device whose clock runs 0.5 or 1 % fast or slow, with a drop of 1 s or lateness of 0.3 s (once,
// or again at 20 s): its frames' stamps keep within 60 ms of the same device's without them over
// 90 s; the drift is never taken for a whole gap caught up. (At 1 % fast, 270 ms of the drop's
// silence is taken back within the 30 s it may be, by the count (AVI) what the drift itself moved
// the sound by then; the stamps move 51 ms, the gap's threshold.)
TEST(CaptureSoundClockDevices, ADriftingDevicesLatenessAndDropsMoveNoStampFar)
{
    struct TFault
    {
        const char* name;
        std::vector<TLateEpisode> episodes;
        bool drop;
        double fromMs;
    };
    const TFault faults[] = {{"a drop of 1 s at 3 s", {}, true, 7000},
                             {"late 0.3 s for 2 s at 3 s", {{3000, 2000, 300}}, false, 7000},
                             {"late 0.3 s for 2 s at 3 s and at 20 s", {{3000, 2000, 300}, {20000, 2000, 300}}, false, 24000}};
    for (const double pace : {1.005, 0.995, 1.01, 0.99}) {
        const TDevice whole{"", 22050, 441, 576, 1105, 4, HandedThrough({}, pace), kNoneLost, kReads};
        const std::vector<TStamped> expected = StampFrames(whole, 90);
        for (const TFault& f : faults) {
            std::fprintf(stderr, "pace %.3f, %s\n", pace, f.name);
            TDevice d = whole;
            d.handed = HandedThrough(f.episodes, pace);
            if (f.drop)
                d.lostBefore = DropBefore(150, 22050);
            SCOPED_TRACE(testing::Message() << "pace " << pace << ", " << f.name);
            EXPECT_LE(WorstAgainst(StampFrames(d, 90), expected, f.fromMs), 60.0);
        }
    }
}

} // namespace
