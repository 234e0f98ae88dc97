// Little-endian writer into a growing byte buffer, with patching of fields written earlier:
// container headers are built in memory and sized before they go out, so that an output that
// cannot seek receives them complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CByteWriter
{
public:
    size_t Position() const { return m_bytes.size(); }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

    void PutByte(uint32_t value) { m_bytes.push_back(static_cast<uint8_t>(value)); }
    void PutLe16(uint32_t value) { PutLe(value, 2); }
    void PutLe32(uint32_t value) { PutLe(value, 4); }
    void PutLe64(uint64_t value) { PutLe(value, 8); }
    void PutBytes(const void* data, size_t length)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        if (length > 0)
            m_bytes.insert(m_bytes.end(), p, p + length);
    }
    void PutZeros(size_t count) { m_bytes.insert(m_bytes.end(), count, 0); }

    void PatchLe16(size_t at, uint32_t value) { PatchLe(at, value, 2); }
    void PatchLe32(size_t at, uint32_t value) { PatchLe(at, value, 4); }
    void PatchLe64(size_t at, uint64_t value) { PatchLe(at, value, 8); }

private:
    void PutLe(uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    void PatchLe(size_t at, uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            m_bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }

    std::vector<uint8_t> m_bytes;
};
