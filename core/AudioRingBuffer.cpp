#include "core/AudioRingBuffer.h"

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
    m_readPos.store(0, std::memory_order_release);
    m_writePos.store(0, std::memory_order_release);
}

int32_t CAudioRingBuffer::GetReadable() const
{
    int32_t readable = m_writePos.load(std::memory_order_acquire) - m_readPos.load(std::memory_order_acquire);
    return readable < 0 ? readable + m_capacity : readable;
}

int32_t CAudioRingBuffer::Read(BYTE* destination, int32_t length)
{
    if (length <= 0 || m_capacity == 0 || GetReadable() < length)
        return 0;
    int32_t pos = m_readPos.load(std::memory_order_relaxed);
    const int32_t first = length < m_capacity - pos ? length : m_capacity - pos;
    std::memcpy(destination, m_data + pos, first);
    std::memcpy(destination + first, m_data, length - first);
    pos += length;
    if (pos >= m_capacity)
        pos -= m_capacity;
    m_readPos.store(pos, std::memory_order_release);
    return length;
}

int CAudioRingBuffer::Write(const BYTE* source, int32_t length)
{
    if (length < 0 || length > m_capacity / 2)
        return 0;
    if (length == 0)
        return 1;
    int32_t pos = m_writePos.load(std::memory_order_relaxed);
    const int32_t first = length < m_capacity - pos ? length : m_capacity - pos;
    std::memcpy(m_data + pos, source, first);
    std::memcpy(m_data, source + first, length - first);
    pos += length;
    if (pos >= m_capacity)
        pos -= m_capacity;
    m_writePos.store(pos, std::memory_order_release);
    return 1;
}
