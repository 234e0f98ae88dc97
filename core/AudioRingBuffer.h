// A ring of 16-bit PCM bytes between a writer and a reader. The live output's ring holds 64,000
// bytes; every channel owns one of 132,300. The writer never waits for the reader: running a
// whole capacity ahead overwrites unread sound, which is counted. A short lock of its own keeps a copy in progress
// whole while the other side (or a Clear from a third thread) moves the positions.
#pragma once

#include "platform/WinTypes.h"

#include <mutex>

constexpr int32_t kLiveAudioRingBytes = 64000;
constexpr int32_t kChannelAudioRingBytes = 132300;

class CAudioRingBuffer
{
public:
    // Capacity 0 when the storage cannot be had; every Write is then refused.
    explicit CAudioRingBuffer(int32_t capacity);
    ~CAudioRingBuffer();
    CAudioRingBuffer(const CAudioRingBuffer&) = delete;
    CAudioRingBuffer& operator=(const CAudioRingBuffer&) = delete;

    void Clear();
    // Copies exactly `length` bytes and returns the length, or copies nothing and returns 0 when
    // fewer are readable.
    int32_t Read(BYTE* destination, int32_t length);
    // 1 when stored; 0 for a block longer than half the capacity (or a negative length).
    int Write(const BYTE* source, int32_t length);
    // As Write, but a block that would run over unread sound first drops the oldest of it, whole
    // `unit`s (a sample's bytes), as few as it needs (counted as a write that ran over): the bytes
    // dropped, or -1 when the block is refused.
    int32_t WriteDroppingOldest(const BYTE* source, int32_t length, int32_t unit);

    int32_t GetCapacity() const { return m_capacity; }
    int32_t GetReadable() const;
    // Writes that ran over unread sound, since the ring was made.
    uint32_t GetOverflowCount() const;

private:
    int32_t ReadableLocked() const;

    BYTE* m_data = nullptr;
    int32_t m_readPos = 0;
    int32_t m_writePos = 0;
    int32_t m_capacity = 0;
    uint32_t m_overflows = 0;
    mutable std::mutex m_lock; // held only for a copy and its position update
};
