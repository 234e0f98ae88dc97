// Decoding times for frames that carry only presentation times, in the order they are decoded.
// A stream with B-frames hands its pictures on out of display order; a container wants a decoding
// time for each that rises strictly and never passes the picture's presentation time. The
// (depth + 1)-th largest presentation time seen so far has both properties for a stream whose
// pictures come at most `depth` places early, and it rises by the display spacing, so a
// container that keeps one picture per tick (AVI) keeps them in real time. A stream that turns
// out to reorder deeper than assumed teaches the depth: the picture that showed it is shown a
// little late, and the ones after it in order.
#pragma once

#include <cstdint>

class CDecodeTimestamps
{
public:
    static constexpr int kMaxDepth = 16; // H.264 holds at most 16 pictures back

    // `equalAllowed`: the container takes two frames at the same decoding time. `step`: the
    // spacing of the pictures as far as it is known (1 unit when not), by which the first
    // pictures' decoding times step back before the first presentation time, so that a file's
    // first pictures last as long as they are shown.
    explicit CDecodeTimestamps(int depth = 0, bool equalAllowed = false, int64_t step = 1);

    // The next frame in decoding order: its decoding time; `pts` is raised where it must be.
    int64_t Next(int64_t* pts);

    int Depth() const { return m_depth; }
    // The stream's own word on its depth (its parameter sets), which may come with its first
    // picture: never lowers what was assumed or learned.
    void RaiseDepth(int depth);

private:
    int m_depth;
    bool m_equalAllowed;
    int64_t m_step;
    int m_filled = 0;                  // of the depth + 1 largest, how many have been seen
    int64_t m_largest[kMaxDepth + 1]; // ascending
    bool m_started = false;
    int64_t m_lastDts = 0;
};
