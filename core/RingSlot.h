// The slot record shared by the frame rings and the pre-record buffer. The state is the hand-over
// between a ring's writer and its reader: the writer fills the other fields of a free slot and
// then publishes it as full; the reader copies a full slot out and then hands it back as free.
#pragma once

#include "platform/WinTypes.h"

#include <atomic>

constexpr BYTE RING_SLOT_FREE = 0;
constexpr BYTE RING_SLOT_PARTIAL = 1; // started, bytes still missing (the channel's frame queue)
constexpr BYTE RING_SLOT_FULL = 2;

struct TRING_SLOT
{
    DWORD timestamp = 0; // the frame's tick: when it is to be shown (0 where a ring keeps none)
    int32_t offset = 0;
    int32_t length = 0;
    std::atomic<BYTE> state{RING_SLOT_FREE};
    DWORD flags = 0; // the frame's TFRAME_WORD
};
