// A channel's most recent encoded packets, each with its frame word and the tick it was stored
// at, kept so that a recording can begin before the event that opened it. Used on the channel's
// thread only. It begins at the last video key frame at or before the window's start, so it holds
// at least the window once the camera has sent that much (up to a key-frame interval more), and
// grows instead of refusing a frame. Past its byte cap or its last free slot it drops its oldest
// key-frame group; with one group left it keeps that group whole and refuses what follows until
// the next key frame, so it never empties itself and always begins at a key frame. What it drops
// for want of room is counted.
#pragma once

#include "core/RingSlot.h"
#include "platform/WinTypes.h"

#include <deque>
#include <memory>

constexpr int32_t kPreRecordInitialCapacity = 768000;
constexpr int32_t kPreRecordGrowth = 128000;
constexpr int32_t kPreRecordMaxCapacity = 64 * 1024 * 1024;
// Room for the 20 s window of a 60 fps camera with sound in 20 ms packets, and a key-frame
// interval more (20 s at 25 fps with G.711 alone is 1500 frames).
constexpr int32_t kPreRecordSlots = 4096;
constexpr int32_t kPreRecordMaxSeconds = 20;
// A key frame with none after it is kept this long past the window's start: a camera whose next
// key frame has not come by then sends none, and pictures that old tell nothing of the event.
constexpr int32_t kPreRecordLoneKeyFrameMs = 300000;

class CPreRecordBuffer
{
public:
    // `maxCapacity`: the size the area may grow to.
    explicit CPreRecordBuffer(int32_t maxCapacity = kPreRecordMaxCapacity);
    ~CPreRecordBuffer();
    CPreRecordBuffer(const CPreRecordBuffer&) = delete;
    CPreRecordBuffer& operator=(const CPreRecordBuffer&) = delete;

    // Discards every frame; the area keeps its size. Returns 1.
    int Reset();

    // The window, 0 to 20 seconds.
    void SetDuration(int seconds);

    // Stores a frame shown at `tick` (close to the current millisecond tick). 0 when there is no
    // area, the frame is longer than the area could ever be, the area could not grow, or the one
    // group held fills the buffer and the frame is no key frame to begin the next (counted).
    int PutFrame(const BYTE* data, DWORD flags, int32_t length, DWORD tick);

    // Removes the oldest frame: returns its length after copying it, or 0 when it is longer than
    // `maximum` (flags and tick are handed out either way). 0 when empty, which also clears the
    // has-data flag and the key-frame count.
    int32_t GetFrame(BYTE* buffer, DWORD* flags, int32_t maximum, DWORD* tick);
    // Copies the frame `index` places from the oldest and keeps it: its length, 0 when it is
    // longer than `maximum` (flags and tick are handed out either way), -1 past the newest.
    int32_t PeekFrame(int32_t index, BYTE* buffer, DWORD* flags, int32_t maximum, DWORD* tick) const;

    int HasData() const { return m_hasData; }
    int32_t GetCapacity() const { return m_capacity; }
    // Frames dropped or refused for want of slots or bytes since the buffer was made.
    uint32_t GetDroppedFrames() const { return m_dropped; }

private:
    int32_t Next(int32_t index) const { return index + 1 == kPreRecordSlots ? 0 : index + 1; }
    int32_t FreeBytes() const;
    bool IsEmpty() const { return m_readIndex == m_writeIndex; }
    void TrimByAge(DWORD tick);
    // Room for a frame of `length` bytes: false when it is refused (the held group is kept).
    bool MakeRoom(int32_t length, bool key);
    bool Grow(int32_t growth);
    void DropOldest();
    // Drops the oldest key-frame group for room, counted; false when it is the only one and the
    // coming frame is no key frame to begin the next.
    bool DropGroupForRoom(bool keyComing);
    uint32_t DropOldestGroup();

    std::unique_ptr<BYTE[]> m_data;
    int32_t m_capacity = 0;
    int32_t m_readIndex = 0;
    int32_t m_writeIndex = 0;
    int32_t m_readPosition = 0;  // offset of the frame removed last: its bytes stay reserved
    int32_t m_writePosition = 0;
    std::deque<int32_t> m_keyFrameSlots; // the slots of the held video key frames, oldest first
    uint32_t m_dropped = 0;
    std::unique_ptr<TRING_SLOT[]> m_slots;
    int32_t m_windowMs = 0;
    int m_hasData = 0;
    const int32_t m_maxCapacity;
};
