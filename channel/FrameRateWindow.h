// The rate of a channel's pictures over its last seconds, for a recording container that holds
// one frame rate for the whole file (SWF, AVI): the rate is taken when a file opens, so that even
// a file that is never closed (a crash) plays as fast as its pictures came. The last second alone
// is too short a look: it holds one picture of a 1 fps camera and none of a 0.2 fps one, and a
// camera's jitter moves its count by a picture or two.
#pragma once

#include "platform/WinTypes.h"

#include <array>
#include <cstddef>

class CFrameRateWindow
{
public:
    // The newest pictures kept. The channel thread fills it with every picture it records or
    // could record; the oldest gives way. It holds the whole window up to 100 pictures a second;
    // a faster camera is measured over its last 1024 pictures.
    static constexpr size_t kCapacity = 1024;
    // The pictures of the last 10 s count; a slower camera is measured over its last three
    // pictures as long as they lie within 30 s.
    static constexpr int32_t kWindowMs = 10000;
    static constexpr int kFewestPictures = 3;
    static constexpr int32_t kLongestLookMs = 30000;

    // A picture shown at `ms` (any millisecond clock; it may wrap, and pictures shown out of
    // their coming order (B-frames) are measured by the times they are shown).
    void Note(DWORD ms);
    // Pictures a second over the window; 0 while fewer than two pictures span any time.
    double FramesPerSecond() const;
    void Clear();

private:
    std::array<DWORD, kCapacity> m_ms{};
    size_t m_next = 0;
    size_t m_count = 0;
};
