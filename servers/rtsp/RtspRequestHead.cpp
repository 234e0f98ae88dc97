/*
 * Scans the raw bytes of an RTSP request for the end of its head and for the body length the head
 * names, without reading past the given size.
 */
#include "servers/rtsp/RtspRequestHead.h"

#include <glib.h>

size_t RequestHeadLength(const char* data, size_t size)
{
    for (size_t i = 0; i + 1 < size; ++i) {
        if (data[i] != '\n')
            continue;
        if (data[i + 1] == '\n')
            return i + 2;
        if (data[i + 1] == '\r' && i + 2 < size && data[i + 2] == '\n')
            return i + 3;
    }
    return 0;
}

size_t RequestBodyLength(const char* head, size_t size)
{
    static const char kName[] = "content-length:";
    constexpr size_t kNameSize = sizeof kName - 1;
    for (size_t i = 0; i + 1 + kNameSize <= size; ++i) {
        // Matching only right after a line feed passes over the request line and longer header
        // names that merely end the same way.
        if (head[i] != '\n' || g_ascii_strncasecmp(head + i + 1, kName, kNameSize) != 0)
            continue;
        size_t at = i + 1 + kNameSize;
        while (at < size && (head[at] == ' ' || head[at] == '\t'))
            ++at;
        if (at < size && head[at] == '+')
            ++at;
        size_t length = 0;
        // Digits stop counting once the length reaches 2^40, so the multiplication cannot overflow
        // a 64-bit size_t.
        while (at < size && g_ascii_isdigit(head[at]) && length < (size_t(1) << 40))
            length = length * 10 + size_t(head[at++] - '0');
        return length;
    }
    return 0;
}
