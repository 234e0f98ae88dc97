// Requests whose method the library does not know: its reader drops them without a word, so the
// server answers them 501 itself (RFC 2326 10.x: a method the server does not implement).
#pragma once

#include <string>

// The whole head (as the framing found it) starts a request whose method is none the library
// knows. A reply (a status line) or an unreadable line is no such request.
bool IsUnknownRtspMethod(const std::string& head);
// The digits of the head's CSeq, or nothing.
std::string RtspRequestCSeq(const std::string& head);
// The 501 answer to such a head, with its CSeq; "Connection: close" when `closing`.
std::string NotImplementedReply(const std::string& head, bool closing);
