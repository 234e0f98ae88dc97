/*
 * Turns bytes into Base64 text and back, with two decoders that each use a table built at compile
 * time. The strict one stops at the first character that does not belong and clears its output;
 * the lenient one strips blanks and puts whatever is left through the bit arithmetic. CBase64
 * keeps both the text and the bytes of its last operation, and encodes through the free function.
 */
#include "core/Base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotBase64 = 0xFF;

// The pad sign stays invalid in this table too: the strict decoder never looks up the pads it
// accepts.
constexpr std::array<uint8_t, 256> MakeDecodeTable()
{
    std::array<uint8_t, 256> table{};
    for (auto& entry : table)
        entry = kNotBase64;
    for (uint8_t i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(kAlphabet[i])] = i;
    return table;
}

constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

// The mail coder's table: 254 marks a character outside the alphabet, 255 a pad; a byte with the
// top bit set decodes like its 7-bit twin. Built at compile time, so no thread can see it half
// filled.
constexpr uint8_t kOutside = 254;
constexpr uint8_t kPad = 255;

constexpr std::array<uint8_t, 256> MakeLenientTable()
{
    std::array<uint8_t, 256> table{};
    for (auto& entry : table)
        entry = kOutside;
    for (uint8_t i = 0; i < 64; ++i)
    {
        table[static_cast<uint8_t>(kAlphabet[i])] = i;
        // 'A' is 65, so byte 193 also decodes to 0.
        table[static_cast<uint8_t>(kAlphabet[i] + 128)] = i;
    }
    table['='] = kPad;
    table['=' + 128] = kPad;
    return table;
}

constexpr std::array<uint8_t, 256> kLenient = MakeLenientTable();

// Four table values to three bytes, each cut to 8 bits; values outside 0-63 take part as they are.
void JoinSextets(const uint8_t s[4], std::string& out)
{
    out += static_cast<char>(static_cast<uint8_t>((s[0] << 2) | ((s[1] >> 4) & 3)));
    out += static_cast<char>(static_cast<uint8_t>((s[1] << 4) | ((s[2] >> 2) & 15)));
    out += static_cast<char>(static_cast<uint8_t>((s[2] << 6) | (s[3] & 63)));
}

} // namespace

std::string Base64Encode(const void* data, size_t length)
{
    const auto* in = static_cast<const uint8_t*>(data);
    std::string out;
    // Rounds up to whole groups: 4 bytes need 6 / 3 * 4 = 8 characters.
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3)
    {
        // Three bytes form 24 bits, cut into four 6-bit indexes from the top. Bytes 1, 2, 3 give
        // 0, 16, 8, 3, which is "AQID".
        const uint32_t group = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    if (i < length)
    {
        const bool two = i + 1 < length;
        // The bits of absent bytes are zero. One byte left gives two symbols and two pads, two
        // bytes give three symbols and one pad: a single byte 1 becomes "AQ==".
        const uint32_t group = uint32_t{in[i]} << 16 | (two ? uint32_t{in[i + 1]} << 8 : 0);
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 63];
        out += two ? kAlphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool Base64Decode(std::string_view text, std::string& out)
{
    out.clear();
    if (text.size() % 4 != 0)
        return false;
    size_t pad = 0;
    // At most the last two characters count as pads. An "=" anywhere else is looked up as a symbol
    // and refused, so "A===" fails at its second character.
    if (!text.empty() && text.back() == '=')
        pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4)
    {
        const bool last = i + 4 == text.size();
        const size_t symbols = last ? 4 - pad : 4;
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k)
        {
            uint8_t value = 0;
            if (k < symbols)
            {
                value = kDecode[static_cast<uint8_t>(text[i + k])];
                if (value == kNotBase64)
                {
                    out.clear();
                    return false;
                }
            }
            // A pad adds six zero bits, which keeps the group 24 bits wide, so the same shifts
            // below serve full and padded groups.
            group = group << 6 | value;
        }
        out += static_cast<char>(group >> 16);
        if (symbols > 2)
            out += static_cast<char>(group >> 8);
        if (symbols > 3)
            out += static_cast<char>(group);
    }
    return true;
}

// A null text leaves the previous result in place.
void CBase64::Encode(const char* text)
{
    if (text)
        Encode(text, std::char_traits<char>::length(text));
}

void CBase64::Encode(const void* bytes, size_t length)
{
    m_decoded.assign(static_cast<const char*>(bytes), length);
    m_encoded = Base64Encode(bytes, length);
}

void CBase64::Decode(const char* text)
{
    if (text)
        Decode(text, std::char_traits<char>::length(text));
}

void CBase64::Decode(const char* text, size_t length)
{
    m_encoded.clear();
    for (size_t i = 0; i < length; ++i)
        if (!IsSpace(static_cast<unsigned char>(text[i])))
            m_encoded += text[i];

    m_decoded.clear();
    // The extra 3 covers a short last group, which is joined to three bytes before it is cut.
    m_decoded.reserve(m_encoded.size() / 4 * 3 + 3);
    size_t i = 0;
    for (; i + 4 <= m_encoded.size(); i += 4)
    {
        uint8_t s[4];
        for (size_t k = 0; k < 4; ++k)
            s[k] = kLenient[static_cast<uint8_t>(m_encoded[i + k])];
        // Only the last two places of a group are pads; elsewhere 255 enters the arithmetic.
        for (size_t k = 2; k < 4; ++k)
            if (s[k] == kPad)
                s[k] = 0;
        JoinSextets(s, m_decoded);
    }
    if (const size_t rest = m_encoded.size() - i; rest > 0)
    {
        uint8_t s[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < rest; ++k)
        {
            s[k] = kLenient[static_cast<uint8_t>(m_encoded[i + k])];
            if (s[k] == kPad)
                s[k] = 0;
        }
        JoinSextets(s, m_decoded);
        // JoinSextets added three bytes, of which as many stay as there were characters. "QUI"
        // gives 'A', 'B' and a zero byte, and Decoded shows all three.
        m_decoded.resize(m_decoded.size() - 3 + rest);
    }
}
