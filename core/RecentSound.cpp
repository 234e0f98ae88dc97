/*
 * Holds a copy of one sound frame, replaced by each Put; a null or empty frame clears it, so a
 * held frame has bytes.
 */
#include "core/RecentSound.h"

void CRecentSound::Put(const BYTE* data, int32_t length, DWORD word, DWORD tick, DWORD arrivedTick)
{
    if (data == nullptr || length <= 0) {
        Clear();
        return;
    }
    m_bytes.assign(data, data + length);
    m_word = word;
    m_tick = tick;
    m_arrived = arrivedTick;
    m_held = true;
}

void CRecentSound::Clear()
{
    m_bytes.clear();
    m_held = false;
}
