// The media layer's fixed slot tables (sessions, live muxers, demuxers) are searched the same
// way: the first slot a test calls free. Callers hold g_MediaLock, which guards the tables.
#pragma once

#include <cstddef>

template <typename Slot, size_t N, typename IsFree>
Slot* FindFreeSlot(Slot (&table)[N], IsFree isFree)
{
    for (Slot& slot : table)
        if (isFree(slot))
            return &slot;
    return nullptr;
}
