/*
 * Strips chunk framing with a state machine whose state lives in the object, so a size line or
 * chunk may be split between calls at any byte. Decode reads at one index and writes body bytes at
 * another that never overtakes it, which lets both share the buffer. Once the framing breaks or
 * the body ends, the state stays there until Reset.
 */
#include "sources/ChunkedBody.h"

#include <algorithm>
#include <cstring>

namespace {
// Eight hexadecimal digits fit easily in the 64-bit count. Leading zeros use up digits too.
constexpr int kMaxSizeDigits = 8;

int Hex(BYTE c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

// A size of 0 marks the last chunk, after which trailer lines follow instead of data.
void CChunkedBody::EndSizeLine()
{
    m_digits = 0;
    m_state = m_remaining == 0 ? State::TrailerLine : State::Data;
}

size_t CChunkedBody::Decode(BYTE* data, size_t length)
{
    size_t in = 0, out = 0;
    m_following = 0;
    while (in < length) {
        const BYTE c = data[in];
        switch (m_state) {
        case State::Size:
            if (Hex(c) >= 0) {
                if (++m_digits > kMaxSizeDigits) {
                    m_state = State::Broken;
                    // The byte is not consumed; the next pass finds the Broken state and returns
                    // the body bytes decoded so far.
                    break;
                }
                // "1a" gives 1, then 1 * 16 + 10 = 26. The count starts from 0 since the previous
                // chunk ran down to it.
                m_remaining = m_remaining << 4 | uint64_t(Hex(c));
                ++in;
            } else if (m_digits == 0) {
                m_state = State::Broken;
            } else if (c == '\r') {
                m_state = State::SizeLf;
                ++in;
            } else if (c == '\n') {
                EndSizeLine();
                ++in;
            } else if (c == ';' || c == ' ' || c == '\t') {
                m_state = State::Extension;
                ++in;
            } else {
                m_state = State::Broken;
            }
            break;
        case State::Extension:
            if (c == '\r')
                m_state = State::SizeLf;
            else if (c == '\n')
                EndSizeLine();
            ++in;
            break;
        case State::SizeLf:
            if (c != '\n') {
                m_state = State::Broken;
                break;
            }
            ++in;
            EndSizeLine();
            break;
        case State::Data: {
            // A chunk may reach past this buffer; the rest is taken in later calls.
            const size_t take = size_t(std::min<uint64_t>(m_remaining, length - in));
            std::memmove(data + out, data + in, take);
            out += take;
            in += take;
            m_remaining -= take;
            if (m_remaining == 0)
                m_state = State::DataCr;
            break;
        }
        case State::DataCr:
            // CR LF after the chunk's data, or a bare LF.
            m_state = c == '\r' ? State::DataLf : c == '\n' ? State::Size : State::Broken;
            in += c == '\r' || c == '\n';
            break;
        case State::DataLf:
            m_state = c == '\n' ? State::Size : State::Broken;
            in += c == '\n';
            break;
        case State::TrailerLine: // a trailer field's line, or the blank line that ends the body
            m_state = c == '\r' ? State::TrailerLf : c == '\n' ? State::Done : State::TrailerField;
            ++in;
            break;
        case State::TrailerField:
            if (c == '\n')
                m_state = State::TrailerLine;
            ++in;
            break;
        case State::TrailerLf:
            m_state = c == '\n' ? State::Done : State::Broken;
            in += c == '\n';
            break;
        case State::Done:
            // Moves the next reply's bytes up against the body, so they start at the returned
            // length.
            m_following = length - in;
            std::memmove(data + out, data + in, m_following);
            return out;
        case State::Broken:
            return out;
        }
    }
    return out;
}
