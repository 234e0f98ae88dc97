// A byte buffer with guard zones on both sides, to prove that picture routines write nowhere but
// where they should.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

class GuardedBuffer
{
public:
    static constexpr size_t GUARD = 64;
    static constexpr uint8_t GUARD_BYTE = 0xA5;

    explicit GuardedBuffer(size_t size, uint8_t fill = 0xCC) : m_size(size), m_bytes(size + 2 * GUARD, fill)
    {
        for (size_t i = 0; i < GUARD; ++i)
            m_bytes[i] = m_bytes[GUARD + size + i] = GUARD_BYTE;
    }

    uint8_t* data() { return m_bytes.data() + GUARD; }
    const uint8_t* data() const { return m_bytes.data() + GUARD; }
    size_t size() const { return m_size; }
    uint8_t& operator[](size_t i) { return data()[i]; }
    uint8_t operator[](size_t i) const { return data()[i]; }

    void FillRandom(std::mt19937& rng)
    {
        for (size_t i = 0; i < m_size; ++i)
            data()[i] = uint8_t(rng());
    }

    bool GuardsIntact() const
    {
        for (size_t i = 0; i < GUARD; ++i)
            if (m_bytes[i] != GUARD_BYTE || m_bytes[GUARD + m_size + i] != GUARD_BYTE)
                return false;
        return true;
    }

    // The whole allocation, guards included, for comparing two buffers byte for byte.
    const std::vector<uint8_t>& All() const { return m_bytes; }

private:
    size_t m_size;
    std::vector<uint8_t> m_bytes;
};
