// Base64 with the standard alphabet (RFC 4648) and "=" padding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::string Base64Encode(const void* data, size_t length);

inline std::string Base64Encode(std::string_view bytes)
{
    return Base64Encode(bytes.data(), bytes.size());
}

// Decodes strictly: only alphabet characters, a length that is a multiple of four and "=" only as
// the last one or two characters. Anything else is not Base64: false, out cleared.
bool Base64Decode(std::string_view text, std::string& out);

// The mail coder: encodes with Base64Encode and decodes leniently, as mail servers' challenges
// need. Decoding skips the codes 7 to 13 and blanks, reads a byte with the top bit set like its
// 7-bit twin, counts pads as zero bits and lets any other character into the arithmetic (it is
// not rejected). A group of 4 always yields 3 bytes; a last group of 1 to 3 characters yields as
// many bytes as it has characters. The result stays in the object until its next operation and
// reads as a NUL-terminated text.
class CBase64
{
public:
    virtual ~CBase64() = default;

    virtual void Encode(const char* text);
    virtual void Encode(const void* bytes, size_t length);
    virtual void Decode(const char* text);
    virtual void Decode(const char* text, size_t length);

    const char* GetDecoded() const { return m_decoded.c_str(); }
    const char* GetEncoded() const { return m_encoded.c_str(); }
    // The decoded bytes, zero bytes included.
    std::string_view Decoded() const { return m_decoded; }

    static bool IsSpace(unsigned char c) { return (c >= 7 && c <= 13) || c == ' '; }

private:
    std::string m_decoded;
    std::string m_encoded;
};
