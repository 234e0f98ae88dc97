// A channel's newest sound frame, handed to a viewer who joins so that its stream has sound at
// once: a camera that sends its sound in packets seconds long would otherwise hold a player's
// start (an RTSP description, a web stream's header) until its next packet, and past the moment a
// stream waits for sound, leave that viewer without any.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <vector>

// Longer than the longest packets a camera sends its sound in (4 s): a channel whose last sound is
// older has stopped sending any, and a stream would declare sound that does not come.
constexpr DWORD kRecentSoundMs = 5000;

class CRecentSound
{
public:
    // A sound frame, which arrived at `arrivedTick` (the station's clock).
    void Put(const BYTE* data, int32_t length, DWORD word, DWORD tick, DWORD arrivedTick);
    void Clear();
    // The newest frame, if it arrived at most kRecentSoundMs before `nowTick`; false otherwise.
    // `hand(data, length, word, tick)`.
    template <typename Hand>
    bool HandNewest(DWORD nowTick, Hand hand) const
    {
        if (!m_held || DWORD(nowTick - m_arrived) > kRecentSoundMs)
            return false;
        hand(m_bytes.data(), int32_t(m_bytes.size()), m_word, m_tick);
        return true;
    }

private:
    std::vector<BYTE> m_bytes;
    DWORD m_word = 0;
    DWORD m_tick = 0;
    DWORD m_arrived = 0;
    bool m_held = false;
};
