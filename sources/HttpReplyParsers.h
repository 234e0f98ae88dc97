// Readers of what a camera sends back over HTTP: the reply head (status, Digest challenge,
// transfer encoding, content length), multipart boundaries and JPEG markers.
// Pure functions over bytes already received; every search is bounded by the length given.
// A reply's status is the three-digit code of its status line, whatever reason phrase follows it
// (RFC 9112 asks a client to ignore the phrase), and its head lines end in CR LF or a bare LF.
// Interim replies (1xx but 101) before the final one are passed over, as RFC 9110 asks of clients.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <string>

// The longest reply head (interim replies before it included) the station reads; one longer is
// refused. Browsers and players read heads of tens of KiB.
constexpr size_t REPLY_HEAD_MAX = 32768;

enum : int
{
    REPLY_HEAD_TOO_LARGE = -3,  // no end of the head within REPLY_HEAD_MAX bytes
    REPLY_HEAD_INCOMPLETE = -2, // the head has not ended yet within the bytes that decide it // the head has not ended yet within the bytes that decide it
    REPLY_REFUSED = -1,         // any status but 200 and 401, or a 401 challenge without its line end
    REPLY_OK = 0,
    REPLY_UNAUTHORIZED = 1,     // 401 without a Digest challenge
    REPLY_DIGEST_CHALLENGE = 2, // 401 with a Digest challenge, copied out
};

enum : int
{
    REPLY_STATUS_PENDING = -1, // the status line has not ended yet
    REPLY_STATUS_NONE = 0,     // the first line is no status line
};

// The code of the final reply's status line ("HTTP/1.1 200 OK", "RTSP/1.0 401", "HTTP/1.0 200"):
// 100-999 once the line has ended, else REPLY_STATUS_* (pending also while an interim reply's head
// has not ended). Blank lines before it are passed over.
int ParseReplyStatusCode(const char* data, size_t length);
// As ParseReplyStatusCode, the end of the data ending the line (a peer that closed after it).
int ParseLastStatusCode(const char* data, size_t length);

// Classifies the final reply's head by its status code: 200, or 401 with the first
// "WWW-Authenticate" header whose scheme is Digest (header names without regard to case).
int CheckHttpReplyStatus(const char* data, size_t length, std::string* challenge);
// As CheckHttpReplyStatus, once the head has ended; before that REPLY_HEAD_INCOMPLETE, so that a
// head arriving in pieces is judged whole, and REPLY_HEAD_TOO_LARGE once REPLY_HEAD_MAX bytes
// are in without its end.
int CheckHttpReplyHead(const char* data, size_t length, std::string* challenge);
// Offset just past the final head's blank line (after CR LF or a bare LF), or 0 when it has not
// arrived.
size_t FindReplyHeadEnd(const char* data, size_t length);
// Where the final reply begins: past the interim replies before it (0 without any).
size_t FindFinalReplyStart(const char* data, size_t length);
// The first "WWW-Authenticate" field of the final head whose scheme is Digest, from the header's
// name to its end, folded lines joined by a space (CR and LF left out), in the reply's own letter
// case: 1 and the field; 0 when the head holds none; -1 when that field may not have ended yet.
int FindDigestChallenge(const char* data, size_t length, std::string* challenge);

// The multipart boundary parameter of a head (the Content-Type line's "boundary", among its other
// parameters in any order, quoted or not): 1 and its value, else 0. The value is then blanked in
// the buffer, so that the head's own parameter is never taken for a part boundary. An empty value,
// one of 128 characters or more, and one whose line has not ended yet are refused.
int ParseMultipartBoundary(char* data, size_t length, std::string* boundary);

// Offset of the first FF D8 FF among the first length - 2 positions; 0 when none.
size_t FindJpegStart(const BYTE* data, size_t length);
// The same search from offset from on, without the ambiguity: std::string::npos when none.
size_t FindJpegStartFrom(const BYTE* data, size_t length, size_t from);
// How many bytes the last FF D9 lies back from the end (0 = it ends the data), whatever follows it
// (cameras pad their pictures); -1 when none or when length is 80 or less.
int FindJpegEnd(const BYTE* data, size_t length);

// A "Transfer-Encoding" header line of the head naming "chunked", without regard to case.
bool IsChunkedTransfer(const char* head, size_t length);
// The body bytes a part head announces that still follow it: Content-Length less the bytes
// between the head's blank line and its end. 0 when unknown or when the head is longer than
// REPLY_HEAD_MAX.
int32_t ParsePartContentLength(const char* head, size_t length);
// The end of a multipart part's head, data beginning right after the boundary: past the blank line
// that ends its lines (the rest of the delimiter line first), or 0 when that has not arrived.
size_t FindPartHeadEnd(const char* data, size_t length);
// Whether a part head says its body is something other than a picture: a Content-Type that is not
// image/*. A part without one may hold a picture.
bool IsNonImagePart(const char* head, size_t length);

// Offset of pattern within the first length bytes; 0 when absent (as a match at offset 0).
size_t FindBytes(const char* data, const char* pattern, size_t length);
// The same search without that ambiguity: std::string::npos when absent.
size_t FindText(const char* data, size_t length, const std::string& pattern, size_t from = 0);
