/*
 * Queues frames of varying length between one writer and one reader: the bytes go into a circular
 * area, while a slot per frame records offset, length, flags and timestamp. Store copies the
 * bytes, fills the slot at the write index and calls Publish, which moves that index on; Take
 * finds the slot through Front, copies the frame out and hands the slot back with DropFront. A
 * frame arriving in pieces goes through Store, AppendBytes and CompletePartial, in that order.
 * Reset, Resize and Reshape touch what both sides use, so they first raise m_resetting and wait
 * until m_readerInside is down.
 */
#include "core/FrameRing.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

CFrameRing::CFrameRing(int32_t capacity, int32_t slotCount)
    : m_madeCapacity(std::max<int32_t>(capacity, 0)), m_slotCount(std::max<int32_t>(slotCount, 1)),
      m_slots(new TRING_SLOT[m_slotCount])
{
    m_data.reset(new (std::nothrow) BYTE[static_cast<size_t>(std::max<int32_t>(capacity, 0))]);
    // After a failed allocation the ring has no area and capacity 0: Store refuses and Front
    // returns null.
    m_capacity = m_data ? capacity : 0;
}

template <typename Change>
void CFrameRing::Exclusive(Change change)
{
    // The reader's write-back of its index after a copy would otherwise land on the emptied ring
    // (a stale read index wedges it) and its copy could read bytes the next frames overwrite.
    m_resetting.store(true);
    while (m_readerInside.load())
        std::this_thread::yield();
    Empty();
    change();
    m_resetting.store(false);
}

void CFrameRing::Empty()
{
    // This also abandons a partial frame, whose state would otherwise make Store refuse. Relaxed
    // stores suffice, since the later store to m_resetting publishes them to the next Take.
    for (int32_t i = 0; i < m_slotCount; ++i)
        m_slots[i].state.store(RING_SLOT_FREE, std::memory_order_relaxed);
    m_readIndex.store(0, std::memory_order_relaxed);
    m_writeIndex.store(0, std::memory_order_relaxed);
    m_readPosition.store(0, std::memory_order_relaxed);
    m_writePosition.store(0, std::memory_order_relaxed);
}

void CFrameRing::Reset()
{
    Exclusive([] {});
}

bool CFrameRing::Resize(int32_t capacity)
{
    // Allocating before the reader is shut out means a failure changes nothing and the exclusion
    // lasts just for the swap.
    std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[static_cast<size_t>(std::max<int32_t>(capacity, 0))]);
    if (!data)
        return false;
    // The area changes while the reader is kept out: it reads the area only inside Take.
    Exclusive([&] {
        m_data = std::move(data);
        m_capacity = capacity;
    });
    return true;
}

bool CFrameRing::Reshape(int32_t capacity)
{
    if (capacity <= 0)
        return false;
    int64_t queued = 0;
    const int32_t writeIndex = m_writeIndex.load(std::memory_order_relaxed);
    // The reader may remove frames meanwhile, so the sum can be too high but not too low. The walk
    // stops before the write index and so leaves out a partial frame: call this between whole
    // frames.
    for (int32_t i = m_readIndex.load(std::memory_order_relaxed); i != writeIndex; i = Next(i))
        queued += m_slots[i].length;
    // A store needs more room than the frame: the queued frames leave some.
    if (queued >= capacity)
        return false;
    std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[static_cast<size_t>(capacity)]);
    if (!data)
        return false;
    m_resetting.store(true);
    while (m_readerInside.load())
        std::this_thread::yield();
    // The queued frames move, in their order, to the start of the new area.
    int32_t at = 0;
    // The read index is loaded again because frames may have been taken since the count. Queued
    // frames of 100 and 50 bytes land at offsets 0 and 100, and the write position becomes 150.
    for (int32_t i = m_readIndex.load(std::memory_order_relaxed); i != writeIndex; i = Next(i)) {
        TRING_SLOT& slot = m_slots[i];
        if (slot.length > 0)
            std::memcpy(data.get() + at, m_data.get() + slot.offset, static_cast<size_t>(slot.length));
        slot.offset = at;
        at += slot.length;
    }
    m_data = std::move(data);
    m_capacity = capacity;
    m_readPosition.store(0, std::memory_order_relaxed);
    m_writePosition.store(at, std::memory_order_relaxed);
    m_resetting.store(false);
    return true;
}

bool CFrameRing::Grow(int32_t capacity)
{
    return capacity <= m_capacity || Reshape(capacity);
}

void CFrameRing::GrowFor(int32_t length, int32_t pictures, int32_t largestFrame)
{
    pictures = std::max(pictures, 1);
    // With 4 pictures and an area of 1000, a frame of 300 exceeds 250, so the area grows to 300 *
    // 5 = 1500. The product is formed in 64 bits and capped, as it can exceed an int32_t.
    if (length <= largestFrame && length > m_capacity / pictures)
        Grow(int32_t(std::min<int64_t>(int64_t(length) * (pictures + 1), INT32_MAX)));
}

void CFrameRing::FitRecent(int32_t length, int32_t pictures, int32_t least, DWORD now)
{
    m_recent.Note(length, now);
    const int64_t wanted =
        std::max({m_recent.Peak(now) * (std::max(pictures, 1) + 1), m_reserved.Peak(now), int64_t(least)});
    // The same `pictures` + 1 as in GrowFor keeps the shrunk area from growing again for the next
    // frame of that size. Reshape refuses while the queued frames need more room; a later call
    // tries again.
    if (wanted < m_capacity)
        Reshape(int32_t(wanted));
}

void CFrameRing::Reserve(int32_t capacity, DWORD now)
{
    // The note is what stops FitRecent from giving the reserved room back straight away.
    m_reserved.Note(capacity, now);
    Grow(capacity);
}

bool CFrameRing::StoreGrowing(const BYTE* data, DWORD flags, int32_t length, int32_t pictures, int32_t largestFrame,
                              DWORD tick)
{
    if (length > largestFrame)
        return false;
    GrowFor(length, pictures, largestFrame);
    const bool stored = Store(data, flags, length, length, tick);
    // Runs after the store, so a frame just queued is moved along with the others. The clock is
    // read here because `tick` is the caller's timestamp for the frame and may be left at 0.
    FitRecent(length, pictures, m_madeCapacity, GetTickCount());
    return stored;
}

bool CFrameRing::Store(const BYTE* data, DWORD flags, int32_t now, int32_t total, DWORD tick)
{
    if (!m_data || total < 0 || now < 0 || now > total || total > m_capacity)
        return false;
    if (now > 0 && data == nullptr)
        return false;

    // The reader only moves its index and position forward, so values read a moment ago can
    // only understate the room.
    const int32_t writeIndex = m_writeIndex.load(std::memory_order_relaxed);
    int32_t freeSlots = m_readIndex.load(std::memory_order_acquire) - writeIndex;
    // Equal indices mean an empty ring, so 0 becomes the full slot count. With 8 slots, write 6
    // and read 2, the result is -4 + 8 = 4.
    if (freeSlots <= 0)
        freeSlots += m_slotCount;
    // One slot stays unused, as filling it would make the indices equal and the ring look empty; N
    // slots queue at most N - 1 frames.
    if (freeSlots < 2)
        return false;
    TRING_SLOT& slot = m_slots[writeIndex];
    if (slot.state.load(std::memory_order_acquire) != RING_SLOT_FREE)
        return false;

    const int32_t readPosition = m_readPosition.load(std::memory_order_acquire);
    int32_t writePosition = m_writePosition.load(std::memory_order_relaxed);
    int32_t freeBytes = readPosition - writePosition;
    if (freeBytes <= 0)
        freeBytes += m_capacity;
    // Equality is refused too: a write position that caught up with the read position would look
    // like an empty area.
    if (total >= freeBytes)
        return false;
    // Frames are not split across the end. With capacity 1000, write 900 and read 300, there are
    // 400 bytes free, yet a frame of 350 is refused because it would have to fit below 300; one of
    // 250 goes to offset 0 and the tail stays unused.
    if (m_capacity - writePosition < total) {
        if (total >= readPosition)
            return false;
        writePosition = 0;
    }

    if (now > 0)
        std::memcpy(m_data.get() + writePosition, data, static_cast<size_t>(now));
    slot.timestamp = tick;
    slot.offset = writePosition;
    slot.length = total;
    slot.flags = flags;
    m_writePosition.store(writePosition + now, std::memory_order_relaxed);
    // The write index stays put, so the reader does not see the frame yet, and another Store is
    // refused until CompletePartial and the reader have released the slot.
    if (now < total) {
        slot.state.store(RING_SLOT_PARTIAL, std::memory_order_relaxed);
        return true;
    }
    Publish(slot, writeIndex);
    return true;
}

bool CFrameRing::StoreUnchecked(const BYTE* data, DWORD flags, int32_t length)
{
    if (!m_data || length < 0 || length > m_capacity || (length > 0 && data == nullptr))
        return false;
    const int32_t writeIndex = m_writeIndex.load(std::memory_order_relaxed);
    TRING_SLOT& slot = m_slots[writeIndex];
    int32_t writePosition = m_writePosition.load(std::memory_order_relaxed);
    // The read position is not consulted, so with frames still queued this could overwrite them.
    if (m_capacity - writePosition < length)
        writePosition = 0;
    if (length > 0)
        std::memcpy(m_data.get() + writePosition, data, static_cast<size_t>(length));
    slot.timestamp = 0;
    slot.offset = writePosition;
    slot.length = length;
    slot.flags = flags;
    m_writePosition.store(writePosition + length, std::memory_order_relaxed);
    Publish(slot, writeIndex);
    return true;
}

void CFrameRing::AppendBytes(const BYTE* data, int32_t count)
{
    const int32_t writePosition = m_writePosition.load(std::memory_order_relaxed);
    if (count > 0)
        std::memcpy(m_data.get() + writePosition, data, static_cast<size_t>(count));
    m_writePosition.store(writePosition + count, std::memory_order_relaxed);
}

void CFrameRing::CompletePartial()
{
    // Store already set the slot's length to the full total, so the remaining bytes must have been
    // appended by now; the reader copies that length regardless.
    const int32_t writeIndex = m_writeIndex.load(std::memory_order_relaxed);
    Publish(m_slots[writeIndex], writeIndex);
}

void CFrameRing::Publish(TRING_SLOT& slot, int32_t writeIndex)
{
    slot.state.store(RING_SLOT_FULL, std::memory_order_release);
    // A reader that acquires this index also sees the bytes and slot fields written before it.
    m_writeIndex.store(Next(writeIndex), std::memory_order_release);
}

const TRING_SLOT* CFrameRing::Front() const
{
    if (!m_data)
        return nullptr;
    const int32_t readIndex = m_readIndex.load(std::memory_order_relaxed);
    if (readIndex == m_writeIndex.load(std::memory_order_acquire))
        return nullptr;
    const TRING_SLOT& slot = m_slots[readIndex];
    if (slot.state.load(std::memory_order_acquire) != RING_SLOT_FULL)
        return nullptr;
    return &slot;
}

void CFrameRing::CopyFront(BYTE* buffer, int32_t count) const
{
    const TRING_SLOT& slot = m_slots[m_readIndex.load(std::memory_order_relaxed)];
    if (count > 0)
        std::memcpy(buffer, m_data.get() + slot.offset, static_cast<size_t>(count));
}

void CFrameRing::DropFront()
{
    const int32_t readIndex = m_readIndex.load(std::memory_order_relaxed);
    TRING_SLOT& slot = m_slots[readIndex];
    // Read before the slot is given up: once the index moves on, the writer may refill the slot
    // with another frame's offset.
    const int32_t offset = slot.offset;
    // Free the slot first: the writer takes the index as the sign that the slot is free.
    slot.state.store(RING_SLOT_FREE, std::memory_order_release);
    m_readIndex.store(Next(readIndex), std::memory_order_release);
    // This is the start of the removed frame, not its end, so its bytes still count as occupied
    // until the next removal. The writer thus sees too little room rather than too much.
    m_readPosition.store(offset, std::memory_order_release);
}

int32_t CFrameRing::Take(BYTE* buffer, DWORD* flags, int32_t maximum, DWORD* tick)
{
    // The flag must go up before m_resetting is read; the other way round, both sides could miss
    // each other and the area could be replaced during the copy.
    m_readerInside.store(true);
    if (m_resetting.load()) {
        m_readerInside.store(false, std::memory_order_release);
        return -1;
    }
    const int32_t result = TakeFront(buffer, flags, maximum, tick);
    m_readerInside.store(false, std::memory_order_release);
    return result;
}

int32_t CFrameRing::Take(std::vector<BYTE>& buffer, DWORD* flags, int32_t largest, DWORD* tick)
{
    m_readerInside.store(true);
    if (m_resetting.load()) {
        m_readerInside.store(false, std::memory_order_release);
        return -1;
    }
    // The frame sized here is the one taken: one the writer publishes after this look waits for
    // the next call, rather than meet a buffer sized before it came.
    const TRING_SLOT* slot = Front();
    if (slot == nullptr) {
        m_readerInside.store(false, std::memory_order_release);
        return -1;
    }
    const DWORD now = GetTickCount();
    m_takenRecent.Note(slot->length, now);
    const size_t fitted = size_t(std::max<int64_t>(m_takenRecent.Peak(now), kReaderBufferLeast));
    // Swapping in a new vector really releases the memory, which a resize would not. With a recent
    // peak of 100 KB, a 2 MB buffer drops to the 256 KB minimum; its old contents are not needed.
    if (buffer.capacity() > fitted && int64_t(fitted) >= slot->length)
        std::vector<BYTE>(fitted).swap(buffer);
    // A frame above `largest` does not enlarge the buffer; if it does not fit, TakeFront removes
    // it and returns 0.
    if (slot->length > int32_t(buffer.size()) && slot->length <= largest)
        buffer.resize(size_t(slot->length));
    const int32_t result = TakeFront(buffer.data(), flags, int32_t(buffer.size()), tick);
    m_readerInside.store(false, std::memory_order_release);
    return result;
}

int32_t CFrameRing::TakeFront(BYTE* buffer, DWORD* flags, int32_t maximum, DWORD* tick)
{
    const TRING_SLOT* slot = Front();
    if (slot == nullptr)
        return -1;
    const int32_t offset = slot->offset;
    const int32_t length = slot->length;
    if (flags != nullptr)
        *flags = slot->flags;
    if (tick != nullptr)
        *tick = slot->timestamp;
    int32_t result = 0;
    // The sum is widened so that offset plus length cannot overflow.
    const bool fits = length <= maximum && (buffer != nullptr || length == 0) &&
                      static_cast<int64_t>(offset) + length <= m_capacity;
    if (fits) {
        CopyFront(buffer, length);
        result = length;
    }
    // Also runs for a frame that did not fit, or the next call would meet the same frame again and
    // the queue would stall.
    DropFront();
    return result;
}

int32_t CFrameRing::Count() const
{
    int32_t count = m_writeIndex.load(std::memory_order_acquire) -
                    m_readIndex.load(std::memory_order_acquire);
    // With 8 slots, write 1 and read 6, the difference is -5 and the count 3. A partial frame is
    // not counted.
    return count < 0 ? count + m_slotCount : count;
}

bool CFrameRing::IsFull() const
{
    // Matches the slot test in Store, but says nothing about free bytes: Store can refuse a frame
    // while this is false.
    return Next(m_writeIndex.load(std::memory_order_acquire)) ==
           m_readIndex.load(std::memory_order_acquire);
}

bool CFrameRing::IsEmpty() const
{
    return m_writeIndex.load(std::memory_order_acquire) ==
           m_readIndex.load(std::memory_order_acquire);
}
