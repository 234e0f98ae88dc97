#include "core/PreRecordBuffer.h"

#include "core/FrameWord.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Age of a frame in ms, wrap-safe; a frame stamped after `now` counts as new.
int32_t AgeMs(DWORD now, DWORD then)
{
    return static_cast<int32_t>(TickElapsed(now, then));
}

} // namespace

CPreRecordBuffer::CPreRecordBuffer(int32_t maxCapacity)
    : m_data(new (std::nothrow) BYTE[kPreRecordInitialCapacity]),
      m_capacity(m_data ? kPreRecordInitialCapacity : 0),
      m_slots(new TRING_SLOT[kPreRecordSlots]),
      m_maxCapacity(std::max(maxCapacity, kPreRecordInitialCapacity))
{
}

CPreRecordBuffer::~CPreRecordBuffer() = default;

int CPreRecordBuffer::Reset()
{
    m_readIndex = 0;
    m_writeIndex = 0;
    m_readPosition = 0;
    m_writePosition = 0;
    m_keyFrameSlots.clear();
    m_hasData = 0;
    for (int32_t i = 0; i < kPreRecordSlots; ++i)
        m_slots[i].state.store(RING_SLOT_FREE, std::memory_order_relaxed);
    return 1;
}

void CPreRecordBuffer::SetDuration(int seconds)
{
    m_windowMs = std::clamp(seconds, 0, kPreRecordMaxSeconds) * 1000;
}

int32_t CPreRecordBuffer::FreeBytes() const
{
    const int32_t free = m_readPosition - m_writePosition;
    return free <= 0 ? free + m_capacity : free;
}

void CPreRecordBuffer::DropOldest()
{
    TRING_SLOT& slot = m_slots[m_readIndex];
    if (!m_keyFrameSlots.empty() && m_keyFrameSlots.front() == m_readIndex)
        m_keyFrameSlots.pop_front();
    slot.state.store(RING_SLOT_FREE, std::memory_order_relaxed);
    m_readPosition = slot.offset;
    m_readIndex = Next(m_readIndex);
}

// The oldest frame and whatever follows it up to the next key frame, which then heads the buffer.
// The number of frames dropped.
uint32_t CPreRecordBuffer::DropOldestGroup()
{
    uint32_t dropped = 0;
    do {
        DropOldest();
        ++dropped;
    } while (!IsEmpty() && (m_keyFrameSlots.empty() || m_keyFrameSlots.front() != m_readIndex));
    return dropped;
}

bool CPreRecordBuffer::DropGroupForRoom(bool keyComing)
{
    if (IsEmpty() || (m_keyFrameSlots.size() < 2 && !keyComing))
        return false;
    m_dropped += DropOldestGroup();
    return true;
}

void CPreRecordBuffer::TrimByAge(DWORD tick)
{
    // Frames ahead of the oldest key frame would not decode: they go, audio included.
    while (!IsEmpty() && (m_keyFrameSlots.empty() || m_keyFrameSlots.front() != m_readIndex))
        DropOldest();
    // The oldest group goes once the next key frame alone begins the window.
    while (m_keyFrameSlots.size() >= 2 && AgeMs(tick, m_slots[m_keyFrameSlots[1]].timestamp) >= m_windowMs)
        DropOldestGroup();
    if (m_keyFrameSlots.size() == 1 &&
        AgeMs(tick, m_slots[m_keyFrameSlots.front()].timestamp) >= m_windowMs + kPreRecordLoneKeyFrameMs)
        DropOldestGroup();
}

bool CPreRecordBuffer::Grow(int32_t growth)
{
    const int32_t capacity = m_capacity + growth;
    std::unique_ptr<BYTE[]> area(new (std::nothrow) BYTE[static_cast<size_t>(capacity)]);
    if (!area)
        return false;
    BYTE* from = m_data.get();
    BYTE* to = area.get();
    if (m_writePosition < m_readPosition) {
        // The held bytes wrap: the part from the read position moves to the new end.
        std::memcpy(to, from, static_cast<size_t>(m_writePosition));
        std::memcpy(to + m_readPosition + growth, from + m_readPosition,
                    static_cast<size_t>(m_capacity - m_readPosition));
        for (int32_t i = 0; i < kPreRecordSlots; ++i) {
            TRING_SLOT& slot = m_slots[i];
            if (slot.state.load(std::memory_order_relaxed) != RING_SLOT_FREE &&
                slot.offset >= m_readPosition)
                slot.offset += growth;
        }
        m_readPosition += growth;
    } else {
        std::memcpy(to + m_readPosition, from + m_readPosition,
                    static_cast<size_t>(m_writePosition - m_readPosition));
    }
    m_data = std::move(area);
    m_capacity = capacity;
    return true;
}

bool CPreRecordBuffer::MakeRoom(int32_t length, bool key)
{
    // The last free slot stays free: a full ring would read as empty.
    if (Next(m_writeIndex) == m_readIndex && !DropGroupForRoom(key))
        return false;
    // A store must leave at least one byte free, or a full area would read as an empty one.
    while (FreeBytes() <= length) {
        if (m_capacity < m_maxCapacity) {
            // By half again at least, so that a camera of large pictures is not copied over at
            // every frame while the window fills.
            const int32_t wanted = std::max({length - FreeBytes() + 1, kPreRecordGrowth, m_capacity / 2});
            if (!Grow(std::min(wanted, m_maxCapacity - m_capacity)))
                return false;
            continue;
        }
        if (IsEmpty()) {
            m_readPosition = 0;
            m_writePosition = 0;
            return FreeBytes() > length;
        }
        if (!DropGroupForRoom(key))
            return false;
    }
    return true;
}

int CPreRecordBuffer::PutFrame(const BYTE* data, DWORD flags, int32_t length, DWORD tick)
{
    if (!m_data || length < 0 || length >= m_maxCapacity || (length > 0 && data == nullptr))
        return 0;
    TrimByAge(tick);
    const bool key = IsVideoKeyFrame(flags);
    if (!MakeRoom(length, key)) {
        ++m_dropped;
        return 0;
    }

    TRING_SLOT& slot = m_slots[m_writeIndex];
    slot.offset = m_writePosition;
    slot.length = length;
    slot.flags = flags;
    slot.timestamp = tick;
    const int32_t first = std::min(length, m_capacity - m_writePosition);
    if (length > 0) {
        std::memcpy(m_data.get() + m_writePosition, data, static_cast<size_t>(first));
        std::memcpy(m_data.get(), data + first, static_cast<size_t>(length - first));
    }
    m_writePosition = first < length ? length - first : m_writePosition + length;
    if (m_writePosition == m_capacity)
        m_writePosition = 0;

    slot.state.store(RING_SLOT_FULL, std::memory_order_relaxed);
    if (key)
        m_keyFrameSlots.push_back(m_writeIndex);
    m_writeIndex = Next(m_writeIndex);
    m_hasData = 1;
    return 1;
}

int32_t CPreRecordBuffer::GetFrame(BYTE* buffer, DWORD* flags, int32_t maximum, DWORD* tick)
{
    if (!m_data || IsEmpty() ||
        m_slots[m_readIndex].state.load(std::memory_order_relaxed) != RING_SLOT_FULL) {
        m_hasData = 0;
        m_keyFrameSlots.clear();
        return 0;
    }
    const int32_t result = std::max(PeekFrame(0, buffer, flags, maximum, tick), 0);
    DropOldest();
    return result;
}

int32_t CPreRecordBuffer::PeekFrame(int32_t index, BYTE* buffer, DWORD* flags, int32_t maximum, DWORD* tick) const
{
    const int32_t held = m_writeIndex - m_readIndex;
    if (!m_data || index < 0 || index >= (held < 0 ? held + kPreRecordSlots : held))
        return -1;
    const TRING_SLOT& slot = m_slots[(m_readIndex + index) % kPreRecordSlots];
    if (flags != nullptr)
        *flags = slot.flags;
    if (tick != nullptr)
        *tick = slot.timestamp;
    if (slot.length > maximum || (buffer == nullptr && slot.length != 0))
        return 0;
    if (slot.length > 0) {
        const int32_t first = std::min(slot.length, m_capacity - slot.offset);
        std::memcpy(buffer, m_data.get() + slot.offset, static_cast<size_t>(first));
        std::memcpy(buffer + first, m_data.get(), static_cast<size_t>(slot.length - first));
    }
    return slot.length;
}
