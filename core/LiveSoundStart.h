// Whether a new live stream carries its channel's sound. A camera may announce sound and never
// send any; a stream whose header declares sound then keeps its players waiting for it (a probe
// waits out its whole span). So every live stream, whichever server serves it, carries the sound
// only when some reached the stream within a moment of its start, and the picture alone otherwise.
#pragma once

#include <functional>

constexpr int kLiveSoundStartWaitMs = 1000;

// What a stream's own queue shows of the frames it waits for (the channel's sound, its first
// picture).
enum class ELiveFrame
{
    Shown,  // such a frame came
    NotYet,
    Gone,   // the stream ended meanwhile
};

// Asks `look` until it tells Shown (true) or Gone (false), or `waitMs` have passed (false).
bool WaitForLiveFrame(const std::function<ELiveFrame()>& look, int waitMs = kLiveSoundStartWaitMs);
