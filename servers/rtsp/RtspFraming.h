// Where an RTSP message on a connection ends, reckoned the way the library's reader takes it, for
// the code that lets a head reach that reader only once whole. The reader skips CR and LF before a
// message; ends a line at CR, LF or CR LF, and folds a line end followed by a space or tab; must
// see the byte after a line end before it can tell which it was (so a head's last CR is not enough
// on its own); and reads a body by the first Content-Length. It keeps nothing of a byte it has
// taken when the bytes run out at that point, which is why a head must not reach it in pieces.
#pragma once

#include <cstddef>
#include <cstdint>

// Past this a head that has not ended is left to the library as it stands.
constexpr size_t kRequestHeadBytes = 8192;
// The longest body the library takes; a request naming a longer one is refused at once.
constexpr uint32_t kRequestBodyLimit = 65536;

struct TRtspFrame
{
    enum class Kind
    {
        Incomplete, // more bytes are needed before the reader can take the head whole
        Message,    // a request (or response) head
        Data,       // an interleaved '$' frame
    };
    Kind kind = Kind::Incomplete;
    // The bytes the reader takes for the head: the CR and LF it skips before it, and a byte it
    // read past the head's end to keep for the next line. For a '$' frame, its 4 leading bytes.
    size_t headLength = 0;
    // Content-Length of a message, the payload of a '$' frame.
    size_t bodyLength = 0;
    // The next message starts at headLength + bodyLength with the reader in a fresh state: false
    // when the reader keeps a byte of the next message, or refuses the message (a negative,
    // unreadable or too large Content-Length).
    bool exact = true;
    // An HTTP request or reply: the first of an HTTP tunnel's connections, framed by the library.
    bool http = false;
};

TRtspFrame FrameRtspMessage(const char* data, size_t size);
