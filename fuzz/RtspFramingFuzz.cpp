// The RTSP server's framing of what a player sends on a connection: heads with any line ends,
// bodies, interleaved '$' frames, one after another, arriving in pieces the input chooses.
// Beyond memory it checks that the library's own reader, given the same bytes over a socket, ends
// every message where the framing says and finds no whole message where the framing wants more;
// that what the framing says of a prefix never contradicts what it says of the whole; and that the
// gate, fed the pieces, takes exactly the first head off the socket once whole, so the head it hands
// over and the bytes it leaves are the stream, nothing lost or taken twice, however the pieces fall, and
// refuses as a method it does not know exactly the heads whose method is none of RTSP's.
// With bit 4 of byte 0 the stream also goes, in the same pieces, to the running server (login on)
// on a loopback connection, read by the gate's socket loop and then the head hold; with bit 5 the
// connection logs in first, so what follows a 501 goes on. What comes back must be whole replies,
// none after one that closes, never more than the stream's requests; a connection that has not
// logged in gets a few answers at most, and a 501 is its last; one that has gets a 501 for each
// head of an unknown method and keeps its connection.
// Input: byte 0 gives the number of cuts (its low 4 bits) and the modes, the next bytes where the
// cuts fall (each a 256th of the stream), the rest is the stream.
#include "FuzzRtspStation.h"
#include "FuzzViewer.h"

#include "servers/rtsp/RtspFraming.h"
#include "servers/rtsp/RtspLibraryReader.h"
#include "servers/rtsp/RtspRequestGate.h"

#include <gst/gst.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The first line's method, past the line ends a reader skips: up to its first space.
std::string FirstToken(const std::string& head)
{
    const size_t start = head.find_first_not_of("\r\n");
    if (start == std::string::npos)
        return {};
    const size_t end = head.find_first_of(" \r\n", start);
    return head.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A head that asks a method none of RTSP's (nor a tunnel's GET and POST), in any case; a reply's
// status line asks none.
bool AsksUnknownMethod(const std::string& head)
{
    static const char* const kMethods[] = {"DESCRIBE", "ANNOUNCE",      "GET_PARAMETER", "OPTIONS", "PAUSE",
                                           "PLAY",     "RECORD",        "REDIRECT",      "SETUP",   "SET_PARAMETER",
                                           "TEARDOWN", "GET",           "POST"};
    const std::string token = FirstToken(head);
    if (token.empty() || token.rfind("RTSP/", 0) == 0)
        return false;
    return std::none_of(std::begin(kMethods), std::end(kMethods),
                        [&](const char* m) { return g_ascii_strcasecmp(m, token.c_str()) == 0; });
}

bool SameFrame(const TRtspFrame& a, const TRtspFrame& b)
{
    return a.kind == b.kind && a.headLength == b.headLength && a.bodyLength == b.bodyLength && a.exact == b.exact &&
           a.http == b.http;
}

void CheckPrefixes(const std::string& stream, const std::vector<size_t>& cuts)
{
    const TRtspFrame whole = FrameRtspMessage(stream.data(), stream.size());
    for (const size_t cut : cuts) {
        const TRtspFrame part = FrameRtspMessage(stream.data(), cut);
        if (part.kind != TRtspFrame::Kind::Incomplete && !SameFrame(part, whole))
            abort();
    }
}

// The gate's steps as the pieces arrive, against its one step over everything at once.
void CheckTheGate(const std::string& stream, const std::vector<size_t>& cuts)
{
    TFirstHeadStep step;
    size_t seen = 0;
    std::vector<size_t> arrivals = cuts;
    arrivals.push_back(stream.size());
    for (const size_t arrived : arrivals) {
        seen = std::min(arrived, kRequestHeadBytes);
        step = StepFirstHead(stream.data(), seen);
        if (step.head > seen)
            abort();
        if (step.then != TFirstHeadStep::Then::Wait)
            break;
    }
    const std::string head = stream.substr(0, step.head);
    const TRtspFrame frame = FrameRtspMessage(stream.data(), std::min(stream.size(), kRequestHeadBytes));
    switch (step.then) {
    case TFirstHeadStep::Then::Wait:
        // Everything so far was an unfinished head, or line ends before an unfinished '$' frame.
        if (frame.kind != TRtspFrame::Kind::Incomplete || seen >= kRequestHeadBytes ||
            (step.head > 0 && head.find('\0') != std::string::npos))
            abort();
        return;
    case TFirstHeadStep::Then::Refuse:
        if (head.find('\0') == std::string::npos)
            abort();
        return;
    case TFirstHeadStep::Then::RefuseHttp:
        // A whole HTTP head, and no more.
        if (frame.kind != TRtspFrame::Kind::Message || !frame.http || step.head != frame.headLength)
            abort();
        return;
    case TFirstHeadStep::Then::NotImplemented:
        // A whole head of a method the library does not know, and no more (the gate answers it and
        // closes).
        if (frame.kind != TRtspFrame::Kind::Message || frame.http || step.head != frame.headLength ||
            !AsksUnknownMethod(head))
            abort();
        return;
    case TFirstHeadStep::Then::HandOver:
        break;
    }
    if (frame.kind == TRtspFrame::Kind::Data) {
        if (step.head != 0 || !step.framed || step.nextMessage != 0)
            abort();
    } else if (frame.kind == TRtspFrame::Kind::Message) {
        if (step.head != frame.headLength || step.nextMessage != frame.headLength + frame.bodyLength ||
            step.framed != (frame.exact && !frame.http) || AsksUnknownMethod(head))
            abort();
    } else if (step.framed || step.head != kRequestHeadBytes) {
        abort();
    }
    // However the pieces fell, the same as with everything at once.
    const TFirstHeadStep once = StepFirstHead(stream.data(), std::min(stream.size(), kRequestHeadBytes));
    if (once.then != step.then || once.head != step.head || once.nextMessage != step.nextMessage ||
        once.framed != step.framed)
        abort();
}

[[noreturn]] void Fail(const char* what, const std::string& replies)
{
    std::fprintf(stderr, "RTSP server: %s; the replies (%zu bytes) begin:\n%.*s\n", what, replies.size(),
                 int(std::min<size_t>(replies.size(), 600)), replies.data());
    abort();
}

struct TReply
{
    int status = 0;
    bool closing = false;
};

// The server's replies, each whole: a status line, a head, the body its Content-Length names.
std::vector<TReply> SplitReplies(const std::string& bytes)
{
    std::vector<TReply> replies;
    for (size_t at = 0; at < bytes.size();) {
        const std::string_view rest(bytes.data() + at, bytes.size() - at);
        const size_t end = rest.find("\r\n\r\n");
        // The library answers in the request's RTSP version, whatever it is.
        const size_t space = rest.find(' ');
        if ((rest.substr(0, 5) != "RTSP/" && rest.substr(0, 9) != "HTTP/1.0 ") || end == std::string_view::npos ||
            space > end)
            Fail("bytes that are no whole reply", bytes);
        std::string head(rest.substr(0, end + 2));
        for (char& c : head)
            c = g_ascii_tolower(c);
        TReply reply;
        reply.status = std::atoi(head.c_str() + space + 1);
        reply.closing = head.find("\r\nconnection: close\r\n") != std::string::npos;
        size_t length = 0;
        if (const size_t field = head.find("\r\ncontent-length:"); field != std::string::npos)
            length = std::strtoul(head.c_str() + field + 17, nullptr, 10);
        if (rest.size() - end - 4 < length)
            Fail("a reply cut short", bytes);
        replies.push_back(reply);
        at += end + 4 + length;
    }
    return replies;
}

// The most requests a reader can find in the stream: its messages as the framing ends them, one
// for an unfinished rest, and where the framing is not sure, one for every line end after.
size_t MostRequests(const std::string& stream)
{
    size_t count = 0;
    for (size_t at = 0; at < stream.size();) {
        const TRtspFrame frame = FrameRtspMessage(stream.data() + at, stream.size() - at);
        if (frame.kind == TRtspFrame::Kind::Incomplete)
            return count + 1;
        if (frame.kind == TRtspFrame::Kind::Message)
            ++count;
        if (!frame.exact)
            return count + 1 + size_t(std::count_if(stream.begin() + long(at), stream.end(),
                                                    [](char c) { return c == '\r' || c == '\n'; }));
        at += frame.headLength + frame.bodyLength;
    }
    return count;
}

// How many heads the stream is, when it is nothing but whole heads of unknown methods without a
// body, each framed exactly; 0 otherwise.
size_t UnknownMethodHeads(const std::string& stream)
{
    size_t count = 0;
    for (size_t at = 0; at < stream.size(); ++count) {
        const TRtspFrame frame = FrameRtspMessage(stream.data() + at, stream.size() - at);
        const std::string head = stream.substr(at, frame.headLength);
        if (frame.kind != TRtspFrame::Kind::Message || !frame.exact || frame.http || frame.bodyLength != 0 ||
            !AsksUnknownMethod(head) || head.find('\0') != std::string::npos)
            return 0;
        at += frame.headLength;
    }
    return count;
}

// The stream through the running server in the same pieces, after a login when `login`.
void CheckTheServer(const std::string& stream, const std::vector<size_t>& cuts, bool login)
{
    static const WORD port = StartRtspStation();
    // Refusals of earlier inputs must not hold this one's login back.
    GetLoginThrottle(RemoteServer::Rtsp).Reset();
    const int fd = CreateTcpSocket();
    if (fd < 0 || !ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, port), INFINITE))
        abort();
    SendPromptly(fd);
    CStationEnd station(fd);
    if (!station.Find())
        abort();
    if (login)
        LogInToRtspStation(fd, port);
    size_t sent = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(stream.size());
    for (const size_t end : ends) {
        if (end <= sent)
            continue;
        if (!SendAll(fd, stream.data() + sent, end - sent))
            break;
        sent = end;
        // The gate and the hold leave an unfinished head on the socket until more comes.
        station.AwaitSomeRead(100);
    }
    shutdown(fd, SHUT_WR);
    std::string bytes;
    ReadReply(fd, &bytes, [] { return false; });
    CloseSocket(fd);
    AwaitRtspConnectionsEnded();

    const std::vector<TReply> replies = SplitReplies(bytes);
    for (size_t i = 0; i + 1 < replies.size(); ++i)
        if (replies[i].closing)
            Fail("a reply after the one that closed", bytes);
    if (replies.size() > MostRequests(stream))
        Fail("more replies than requests", bytes);
    const size_t unknown = UnknownMethodHeads(stream);
    if (!login) {
        if (replies.size() > size_t(kRtspUnprovenRequests))
            Fail("more answers to a connection that has not logged in than it may have", bytes);
        for (size_t i = 0; i < replies.size(); ++i)
            if (replies[i].status == 501 && (i + 1 != replies.size() || !replies[i].closing))
                Fail("a connection that has not logged in answered on after a 501", bytes);
        if (unknown > 0 && (replies.size() != 1 || replies[0].status != 501))
            Fail("an unknown method from a connection that has not logged in not answered 501 once", bytes);
    } else if (unknown > 0) {
        if (replies.size() != unknown)
            Fail("a logged-in connection's unknown methods not answered one by one", bytes);
        for (const TReply& reply : replies)
            if (reply.status != 501 || reply.closing)
                Fail("a logged-in connection's unknown method not answered 501, or its connection closed", bytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    gst_init(nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t count = std::min<size_t>(data[0] & 15, size - 1);
    const std::string stream(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);
    std::vector<size_t> cuts;
    for (size_t i = 0; i < count; ++i)
        cuts.push_back(stream.size() * data[1 + i] / 256);
    std::sort(cuts.begin(), cuts.end());
    CheckPrefixes(stream, cuts);
    CheckTheGate(stream, cuts);
    if (!TheLibraryAgrees(stream))
        abort();
    if ((data[0] & 0x10) != 0)
        CheckTheServer(stream, cuts, (data[0] & 0x20) != 0);
    return 0;
}
