// Whether a new live stream carries its channel's sound. A camera may announce sound and never
// send any; a stream whose header declares sound then keeps its players waiting for it (a probe
// waits out its whole span). So every live stream, whichever server serves it, carries the sound
// only when some reached the stream within a moment of its start, and the picture alone otherwise.
#pragma once

#include <functional>

constexpr int kLiveSoundStartWaitMs = 1000;

// What a stream's own queue shows of the channel's sound.
enum class ELiveSound
{
    Shown,  // a sound frame came
    NotYet,
    Gone,   // the stream ended meanwhile
};

// Asks `look` until it tells Shown (true) or Gone (false), or `waitMs` have passed (false).
bool WaitForLiveSound(const std::function<ELiveSound()>& look, int waitMs = kLiveSoundStartWaitMs);
