/*
 * Judges a request head by its first line and builds the 501 reply, which repeats the request's
 * CSeq so that the player can match the two.
 */
#include "servers/rtsp/RtspMethodCheck.h"

#include <gst/rtsp/gstrtspdefs.h>

#include <glib.h>

#include <algorithm>

namespace {

// The first line of the head, past the line ends the reader skips before a message.
std::string FirstLine(const std::string& head)
{
    const size_t start = head.find_first_not_of("\r\n");
    if (start == std::string::npos)
        return {};
    const size_t end = head.find_first_of("\r\n", start);
    return head.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace

bool IsUnknownRtspMethod(const std::string& head)
{
    const std::string line = FirstLine(head);
    const size_t space = line.find(' ');
    if (line.empty() || space == 0 || line.rfind("RTSP/", 0) == 0)
        return false;
    // Without a space in the line, space is npos and the whole line is taken as the method.
    const std::string method = line.substr(0, space);
    return gst_rtsp_find_method(method.c_str()) == GST_RTSP_INVALID;
}

std::string RtspRequestCSeq(const std::string& head)
{
    std::string cseq;
    for (size_t at = 0; at < head.size() && cseq.empty();) {
        // When no line end is left, npos is cut to the head's size, so the loop ends after this
        // line.
        const size_t end = std::min(head.find_first_of("\r\n", at), head.size());
        if (end - at > 5 && g_ascii_strncasecmp(head.c_str() + at, "CSeq:", 5) == 0) {
            // Stops at the first non-digit or after ten digits: "CSeq: 12ab" gives 12. A value
            // that starts with no digit leaves cseq empty, and the search goes on.
            for (size_t c = head.find_first_not_of(" \t", at + 5); c < end && cseq.size() < 10 &&
                                                                    g_ascii_isdigit(head[c]);
                 ++c)
                cseq += head[c];
        }
        at = end + 1;
    }
    return cseq;
}

std::string NotImplementedReply(const std::string& head, bool closing)
{
    const std::string cseq = RtspRequestCSeq(head);
    std::string reply = "RTSP/1.0 501 Not Implemented\r\n";
    if (!cseq.empty())
        reply += "CSeq: " + cseq + "\r\n";
    if (closing)
        reply += "Connection: close\r\n";
    // The empty line ends the reply's head.
    return reply + "\r\n";
}
