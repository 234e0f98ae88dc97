#include "channel/SourceRetry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr WPARAM kJpeg = 3;
constexpr WPARAM kRefused = 17;
constexpr WPARAM kNoConnection = 4;
constexpr WPARAM kRequestRefused = 8;

// One attempt from its begin to its end at `now`: the statuses it posted, whether a picture came.
TSourceAttemptEnd Attempt(CSourceRetry& retry, DWORD now, std::vector<WPARAM> statuses, LPARAM reason,
                          bool picture, uint32_t* pictures)
{
    retry.Begin(*pictures, now);
    for (WPARAM s : statuses)
        retry.Note(s);
    if (picture)
        ++*pictures;
    return retry.End(kJpeg, reason, *pictures, now + 100);
}

// The pause grows with each attempt that brought no picture, from the next health tick to at
// most a minute, and a picture sets it back.
TEST(SourceRetry, PausesGrowWithFailuresAndAPictureResetsThem)
{
    CSourceRetry retry;
    uint32_t pictures = 0;
    EXPECT_TRUE(retry.IsDue(0)) << "a new source connects at once";
    const DWORD expected[] = {0, 8000, 24000, 56000, 60000, 60000, 60000};
    DWORD now = 1000;
    for (const DWORD pause : expected) {
        Attempt(retry, now, {kRefused}, 1, false, &pictures);
        EXPECT_EQ(retry.PauseMs(), pause);
        EXPECT_EQ(retry.IsDue(now + 100 + pause - 1), pause == 0);
        EXPECT_TRUE(retry.IsDue(now + 100 + pause));
        now += 100 + pause;
    }
    retry.Begin(pictures, now);
    EXPECT_FALSE(retry.IsDue(now + 1000000)) << "never while an attempt runs";
    ++pictures;
    retry.End(kJpeg, 2, pictures, now + 5000);
    EXPECT_EQ(retry.PauseMs(), 0u);
    Attempt(retry, now + 6000, {kRefused}, 1, false, &pictures);
    EXPECT_EQ(retry.PauseMs(), 0u) << "counted afresh";
    // Ticks wrap: the pause is measured across the wrap.
    Attempt(retry, 0xFFFFF000u, {kRefused}, 1, false, &pictures);
    EXPECT_FALSE(retry.IsDue(0xFFFFF000u + 100 + 7999));
    EXPECT_TRUE(retry.IsDue(0xFFFFF000u + 100 + 8000));
}

// Attempts that end alike are logged once: the first as it happens, the rest counted and told
// when the end changes; statuses of a quiet attempt that turned out different are news then.
TEST(SourceRetry, AttemptsThatEndAlikeAreQuietUntilTheEndChanges)
{
    CSourceRetry retry;
    uint32_t pictures = 0;
    TSourceAttemptEnd end = Attempt(retry, 0, {1, kRefused, 5}, 1, false, &pictures);
    EXPECT_FALSE(end.quiet);
    EXPECT_TRUE(end.runStarts);
    for (int i = 0; i < 5; ++i) {
        retry.Begin(pictures, 0);
        EXPECT_TRUE(retry.IsQuiet());
        retry.Note(kRefused);
        end = retry.End(kJpeg, 1, pictures, 0);
        EXPECT_TRUE(end.quiet);
    }
    // The camera now answers, and refuses the request: a change, with the five quiet ones told.
    end = Attempt(retry, 0, {1, 6, kRequestRefused, 5}, 5, false, &pictures);
    EXPECT_FALSE(end.quiet);
    EXPECT_FALSE(end.runStarts);
    EXPECT_EQ(end.repeats, 5u);
    EXPECT_EQ(end.outcome, kRequestRefused);
    end = Attempt(retry, 0, {kRequestRefused}, 5, false, &pictures);
    EXPECT_TRUE(end.quiet);
    // No connection instead of a refused one is another end.
    end = Attempt(retry, 0, {kNoConnection}, 1, false, &pictures);
    EXPECT_FALSE(end.quiet);
    EXPECT_EQ(end.repeats, 1u);
    EXPECT_EQ(end.outcome, kNoConnection);
    // A final stop forgets the run: the next attempt is logged.
    retry.Reset();
    retry.Begin(pictures, 0);
    EXPECT_FALSE(retry.IsQuiet());
}

// After attempts that brought nothing, the first pictures end the run at the next tick; after
// connections that ended with pictures (a camera that closes after each one), only pictures that
// keep coming for the steady time do.
TEST(SourceRetry, PicturesEndTheRunAtOnceOrOnceTheyKeepComing)
{
    {
        CSourceRetry retry;
        uint32_t pictures = 0;
        Attempt(retry, 0, {kRefused}, 1, false, &pictures);
        Attempt(retry, 0, {kRefused}, 1, false, &pictures);
        retry.Begin(pictures, 1000);
        EXPECT_FALSE(retry.OnTick(pictures, 9000).recovered) << "no picture yet";
        ++pictures;
        const TSourceRecovery back = retry.OnTick(pictures, 17000);
        EXPECT_TRUE(back.recovered);
        EXPECT_EQ(back.repeats, 1u);
        EXPECT_FALSE(retry.IsQuiet());
        EXPECT_FALSE(retry.OnTick(pictures + 5, 25000).recovered) << "told once";
        // Its end is logged and starts a run of its own.
        const TSourceAttemptEnd end = retry.End(kJpeg, 2, pictures + 5, 30000);
        EXPECT_FALSE(end.quiet);
        EXPECT_TRUE(end.runStarts);
    }
    {
        CSourceRetry retry;
        uint32_t pictures = 0;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Attempt(retry, 0, {}, 2, true, &pictures).quiet, i > 0);
        retry.Begin(pictures, 0);
        ++pictures;
        EXPECT_FALSE(retry.OnTick(pictures, 8000).recovered);
        ++pictures;
        EXPECT_FALSE(retry.OnTick(pictures, 8000 + 59999).recovered);
        const TSourceRecovery steady = retry.OnTick(pictures + 1, 8000 + 60000);
        EXPECT_TRUE(steady.recovered);
        EXPECT_EQ(steady.repeats, 3u);
    }
}

} // namespace
