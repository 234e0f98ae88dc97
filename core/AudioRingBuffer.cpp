/*
 * Passes sound bytes through a fixed ring, splitting a copy in two where it reaches the end of the
 * storage. Equal positions mean empty. Read, Write and Clear move the positions under one lock;
 * WriteDroppingOldest first frees room by moving the read position, then hands the block to Write.
 */
#include "core/AudioRingBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

CAudioRingBuffer::CAudioRingBuffer(int32_t capacity)
{
    if (capacity > 0) {
        m_data = new (std::nothrow) BYTE[capacity];
        m_capacity = m_data != nullptr ? capacity : 0;
    }
}

CAudioRingBuffer::~CAudioRingBuffer()
{
    delete[] m_data;
}

void CAudioRingBuffer::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_readPos = 0;
    m_writePos = 0;
}

int32_t CAudioRingBuffer::ReadableLocked() const
{
    // With a capacity of 100, writing at 10 and reading at 90 gives -80, so 20 bytes are readable.
    const int32_t readable = m_writePos - m_readPos;
    return readable < 0 ? readable + m_capacity : readable;
}

int32_t CAudioRingBuffer::GetReadable() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return ReadableLocked();
}

uint32_t CAudioRingBuffer::GetOverflowCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_overflows;
}

int32_t CAudioRingBuffer::Read(BYTE* destination, int32_t length)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (length <= 0 || m_capacity == 0 || ReadableLocked() < length)
        return 0;
    const int32_t pos = m_readPos;
    const int32_t first = length < m_capacity - pos ? length : m_capacity - pos;
    std::memcpy(destination, m_data + pos, first);
    std::memcpy(destination + first, m_data, length - first);
    m_readPos = pos + length >= m_capacity ? pos + length - m_capacity : pos + length;
    return length;
}

int32_t CAudioRingBuffer::WriteDroppingOldest(const BYTE* source, int32_t length, int32_t unit)
{
    // Without storage the capacity is 0 and every unit is refused here, before the modulo below
    // could divide by it.
    if (length < 0 || length > m_capacity / 2 || unit < 1 || unit > m_capacity / 2)
        return -1;
    int32_t dropped = 0;
    {
        // The lock ends with this block because Write takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_lock);
        // The positions may not meet: at most a unit short of the capacity stays readable.
        const int32_t readable = ReadableLocked();
        const int32_t over = readable + length - (m_capacity - unit);
        if (over > 0) {
            // Rounded up to whole units. Capacity 102, unit 4, 92 readable, length 8: 2 bytes too
            // many, so 4 go and 96 are readable after the write.
            dropped = std::min((over + unit - 1) / unit * unit, readable);
            m_readPos = (m_readPos + dropped) % m_capacity;
            ++m_overflows;
        }
    }
    return Write(source, length) != 0 ? dropped : -1;
}

int CAudioRingBuffer::Write(const BYTE* source, int32_t length)
{
    if (length < 0 || length > m_capacity / 2)
        return 0;
    if (length == 0)
        return 1;
    std::lock_guard<std::mutex> lock(m_lock);
    // At a whole capacity readable the positions meet and the ring reads as empty: a write
    // that gets there has run over unread sound.
    if (ReadableLocked() + length >= m_capacity)
        ++m_overflows;
    const int32_t pos = m_writePos;
    const int32_t first = length < m_capacity - pos ? length : m_capacity - pos;
    std::memcpy(m_data + pos, source, first);
    std::memcpy(m_data, source + first, length - first);
    // One subtraction is enough to wrap, as the length is at most half the capacity.
    m_writePos = pos + length >= m_capacity ? pos + length - m_capacity : pos + length;
    return 1;
}
