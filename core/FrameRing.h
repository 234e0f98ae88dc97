// The store shared by the frame rings: whole frames, contiguous in one preallocated data area,
// with a fixed array of slots.
//
// One writer and one reader may use a ring at the same time without a lock. Reset runs on the
// writer's side, also while the reader is inside Take: it waits for that one copy to end, and a
// Take that starts during a reset finds the ring empty. The other reader calls (Front, CopyFront,
// DropFront, ForEachQueued) are for rings that lock themselves around Reset.
#pragma once

#include "core/RecentPeak.h"
#include "core/RingSlot.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <memory>
#include <vector>

class CFrameRing
{
public:
    CFrameRing(int32_t capacity, int32_t slotCount);
    CFrameRing(const CFrameRing&) = delete;
    CFrameRing& operator=(const CFrameRing&) = delete;

    int32_t Capacity() const { return m_capacity; }

    // Writer. Empties the ring: indices and positions 0, every slot free.
    void Reset();
    // Empties the ring and gives it a data area of `capacity` bytes; false (nothing changes) when
    // that cannot be had. Like Reset, also while the reader is inside Take.
    bool Resize(int32_t capacity);
    // Writer. A data area of `capacity` bytes that keeps the queued frames; false (nothing
    // changes) when it cannot be had or the queued frames would not fit. For a ring whose reader
    // takes its frames through Take only, or that is locked around both sides.
    bool Reshape(int32_t capacity);
    // Writer. Reshape to a larger area only.
    bool Grow(int32_t capacity);
    // Writer. When a frame of `length` bytes (at most `largestFrame`) is larger than a part of the
    // area (1 / `pictures`), the area grows to hold `pictures` + 1 such frames. As Grow.
    void GrowFor(int32_t length, int32_t pictures, int32_t largestFrame);
    // Writer. Notes a frame of `length` bytes at `now`, and gives back what the area grew beyond
    // `pictures` + 1 of the largest frames noted lately (see CRecentPeak), or beyond an area
    // reserved lately, never below `least` bytes: a camera's burst of large pictures holds the
    // memory only while it lasts.
    void FitRecent(int32_t length, int32_t pictures, int32_t least, DWORD now);
    // Writer. Grows to `capacity` bytes (at least) and keeps that while it counts as recent.
    void Reserve(int32_t capacity, DWORD now);
    // Writer. GrowFor, then stores a whole frame as Store does (none longer than `largestFrame`),
    // then FitRecent down to the size the ring was made with.
    bool StoreGrowing(const BYTE* data, DWORD flags, int32_t length, int32_t pictures, int32_t largestFrame,
                      DWORD tick = 0);

    // Writer. Stores a frame of `total` bytes of which `now` are given; with fewer than all, the
    // slot stays partial at the write index and the rest must follow through AppendBytes.
    // Refuses (false, nothing changes) when fewer than two slots are free, the slot at the write
    // index is in use, or `total` is not smaller than the free bytes. A frame that does not fit
    // before the end of the area starts at offset 0 when it is shorter than the read position.
    // `tick`: the frame's timestamp, handed out again by Take.
    bool Store(const BYTE* data, DWORD flags, int32_t now, int32_t total, DWORD tick = 0);

    // Writer. Stores a frame without the slot and byte tests, for a ring known to be empty.
    bool StoreUnchecked(const BYTE* data, DWORD flags, int32_t length);

    // Writer, partial frame: `count` more bytes at the write position. The caller checks that
    // they stay inside the frame that was started.
    void AppendBytes(const BYTE* data, int32_t count);
    // Writer: the partial frame at the write index becomes full.
    void CompletePartial();

    // Reader. Removes the next full frame. Returns -1 when there is none (nothing changes);
    // otherwise hands out its flags (and tick) and returns its length after copying it, or 0
    // without copying when it is longer than `maximum` (it is removed all the same).
    int32_t Take(BYTE* buffer, DWORD* flags, int32_t maximum, DWORD* tick = nullptr);
    // Reader. Take into a buffer that first grows to the frame's length, up to `largest`, and
    // gives back what it grew beyond the largest frames taken lately (kReaderBufferLeast at least).
    int32_t Take(std::vector<BYTE>& buffer, DWORD* flags, int32_t largest, DWORD* tick = nullptr);
    static constexpr int32_t kReaderBufferLeast = 256 * 1024;

    // Reader. The next full frame's slot, or null.
    const TRING_SLOT* Front() const;
    // Reader: copies the first `count` bytes of the next frame (the caller checked Front).
    void CopyFront(BYTE* buffer, int32_t count) const;
    // Reader: removes the next frame without copying it (the caller checked Front).
    void DropFront();

    // Reader: walks the consecutive full slots from the read index, at most one lap.
    template <typename Visit>
    void ForEachQueued(Visit visit) const
    {
        int32_t index = m_readIndex.load(std::memory_order_relaxed);
        const int32_t write = m_writeIndex.load(std::memory_order_acquire);
        for (int32_t steps = 0; steps < m_slotCount && index != write; ++steps) {
            const TRING_SLOT& slot = m_slots[index];
            if (slot.state.load(std::memory_order_acquire) != RING_SLOT_FULL)
                break;
            visit(slot);
            index = Next(index);
        }
    }

    // Frames queued: (write index - read index) mod slots.
    int32_t Count() const;
    // True when the slot after the write index is the read index.
    bool IsFull() const;
    bool IsEmpty() const;

    int32_t WritePosition() const { return m_writePosition.load(std::memory_order_relaxed); }

private:
    int32_t Next(int32_t index) const { return index + 1 == m_slotCount ? 0 : index + 1; }
    void Publish(TRING_SLOT& slot, int32_t writeIndex);
    // Writer: the reader kept out (a Take that starts meanwhile finds the ring empty) while
    // `change` runs; the ring is emptied.
    template <typename Change>
    void Exclusive(Change change);
    void Empty();
    int32_t TakeFront(BYTE* buffer, DWORD* flags, int32_t maximum, DWORD* tick);

    std::unique_ptr<BYTE[]> m_data;
    int32_t m_capacity = 0;
    const int32_t m_madeCapacity;
    const int32_t m_slotCount;
    CRecentPeak m_recent;      // the writer's
    CRecentPeak m_reserved;    // the writer's
    CRecentPeak m_takenRecent; // the reader's
    // Each index and position has one owner that stores it (release) and one other side that
    // reads it (acquire).
    std::atomic<int32_t> m_readIndex{0};
    std::atomic<int32_t> m_writeIndex{0};
    std::atomic<int32_t> m_readPosition{0};
    std::atomic<int32_t> m_writePosition{0};
    std::unique_ptr<TRING_SLOT[]> m_slots;
    // The hand-shake between Take and Reset (each side raises its flag, then looks at the
    // other's; sequentially consistent, so at least one of them sees the other).
    std::atomic<bool> m_readerInside{false};
    std::atomic<bool> m_resetting{false};
};
