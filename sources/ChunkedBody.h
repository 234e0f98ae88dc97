// Takes the chunk framing of an HTTP/1.1 body off as it arrives, in place: an HTTP server may
// chunk an endless multipart reply, and its chunk-size lines can fall anywhere, inside pictures
// too. Sizes, extensions and the line end after each chunk are dropped (CR LF, or a bare LF as
// RFC 9112 lets a reader take it), and so is the trailer after the last chunk, up to its blank
// line.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>

class CChunkedBody
{
public:
    void Reset() { *this = CChunkedBody(); }
    // Decodes data[0, length) into data[0, result): the body bytes among them. Once the body has
    // ended, the bytes after it (the next reply's) stay behind them as they came, Following() of
    // them.
    size_t Decode(BYTE* data, size_t length);
    size_t Following() const { return m_following; }
    // A size line that is not hexadecimal or too long, or a chunk not followed by a line end: the
    // framing is lost and nothing further is given out.
    bool IsBroken() const { return m_state == State::Broken; }
    bool IsFinished() const { return m_state == State::Done; }

private:
    void EndSizeLine();

    enum class State { Size, Extension, SizeLf, Data, DataCr, DataLf, TrailerLine, TrailerField, TrailerLf, Done, Broken };
    State m_state = State::Size;
    uint64_t m_remaining = 0;
    int m_digits = 0;
    size_t m_following = 0;
};
