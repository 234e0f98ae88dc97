// A web client's request through the station's web server on a loopback connection: the listen
// thread's head reader and its error replies, then a worker's login check, the URL table and the
// page, picture, PTZ, SMIL and stream handlers. The first byte chooses the login switch (bit 0)
// and the size of the pieces the client sends (bits 1-7, 0: all at once), the listen loop reading
// each before the next goes, up to the end of the head; the rest is what the client sends after
// it (a client whose head is cut then ends its side). Until the head is whole nothing may be
// answered but the time-out.
// Accounts: "admin"/"secret" may view every channel and move cameras, "guest"/"pw" may view
// channel 1. Channels 0 (H.264 and AAC) and 1 (MPEG-4 and MP3) are live, with a picture shown and
// frames to stream; channel 2 is counted but absent, channel 3 has no source.
//
// The reply is read to the server's close and must be a reply: its Content-Length, where it gives
// one, is the length of its body, and a HEAD reply has none; "/video.jpg" brings a JPEG from SOI
// to EOI, "/qtviewer.smil" a whole SMIL page, the ASF header request an ASF header. A stream
// ("/video.asf" framed for a media player's play request, plain for any other client; "/video.flv")
// gets the channels' frames, starts as its container does, and its client must end once the viewer
// left.
#include "FuzzChannel.h"
#include "FuzzDocuments.h"
#include "FuzzLoopback.h"
#include "FuzzThreads.h"
#include "FuzzViewer.h"

#include "core/AppState.h"
#include "core/IniSettings.h"
#include "core/LoginThrottle.h"
#include "core/StationGlobals.h"
#include "servers/http/HttpServer.h"
#include "servers/http/WebStreamClients.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr int kLiveChannels = 2;
constexpr std::string_view kAsfHeaderGuidStart("\x30\x26\xB2\x75", 4);

struct TStation
{
    WORD port = 0;
    CFuzzLiveChannel* live[kLiveChannels] = {};
};

TStation StartStation()
{
    MediaInit();
    av_log_set_level(AV_LOG_QUIET);
    std::strcpy(g_SystemConfig.username[0], "admin");
    std::strcpy(g_SystemConfig.password[0], "secret");
    for (int channel = 0; channel < 4; ++channel)
        g_SystemConfig.viewchannel[0][channel] = 1;
    g_SystemConfig.viewptz[0] = 1;
    std::strcpy(g_SystemConfig.username[1], "guest");
    std::strcpy(g_SystemConfig.password[1], "pw");
    g_SystemConfig.viewchannel[1][1] = 1;
    TStation station;
    // Never given back: the channels live as long as the process.
    station.live[0] = new CFuzzLiveChannel(0, 1, 4);
    station.live[1] = new CFuzzLiveChannel(1, 4, 1);
    g_Channels[3] = new CChannel(3);
    g_ChannelCount = 4;
    station.port = StartServer(StartWebServer, GetWebServerPort, StopWebServer, LogDueLoginRefusals);
    return station;
}

struct TReply
{
    int status = 0;
    std::string_view head; // status line and header lines
    std::string_view body;
    long contentLength = -1;
};

// A finding: what was wrong and the reply's start, for whoever replays it.
[[noreturn]] void Fail(const char* what, std::string_view reply)
{
    std::fprintf(stderr, "web server: %s; the reply (%zu bytes) begins:\n%.*s\n", what, reply.size(),
                 int(std::min<size_t>(reply.size(), 400)), reply.data());
    abort();
}

// A reply's parts; false when the bytes are no HTTP reply at all.
bool SplitReply(std::string_view bytes, TReply* out)
{
    const size_t end = bytes.find("\r\n\r\n");
    if (bytes.substr(0, 7) != "HTTP/1." || bytes.size() < 12 || end == std::string_view::npos)
        return false;
    out->status = std::atoi(std::string(bytes.substr(9, 3)).c_str());
    out->head = bytes.substr(0, end + 2);
    out->body = bytes.substr(end + 4);
    for (size_t at = out->head.find("\r\n"); at != std::string_view::npos; at = out->head.find("\r\n", at + 2)) {
        constexpr std::string_view kLength = "\r\nContent-Length: ";
        if (out->head.substr(at, kLength.size()) == kLength)
            out->contentLength = std::atol(std::string(out->head.substr(at + kLength.size(), 12)).c_str());
    }
    return true;
}

// The request as the server reads it, when it reads one.
bool ReadRequest(std::string_view input, THTTP_REQUEST* request)
{
    const size_t end = FindHttpHeadEnd(input);
    return end != std::string_view::npos && ParseHttpRequest(input.data(), end, request) == 0;
}

// Sends the request in pieces of `piece` bytes, each read by the listen loop before the next,
// until its head is whole (or fills the loop's buffer); then the rest at once. Before that the
// server may have answered only that the head took too long. What was sent.
std::string_view SendInPieces(int client, std::string_view input, size_t piece)
{
    SendPromptly(client);
    CStationEnd server(client);
    if (!server.Find())
        abort();
    size_t at = 0;
    // A few dozen pieces: the head's time limit is the loop's only reason to answer early.
    for (int round = 0; round < 64 && at < input.size(); ++round) {
        const size_t n = std::min(piece, input.size() - at);
        if (!SendAll(client, input.data() + at, n))
            return input.substr(0, at);
        at += n;
        if (FindHttpHeadEnd(input.substr(0, at)) != std::string_view::npos || at >= HTTP_REQUEST_BUFFER_SIZE - 1)
            break;
        const bool open = server.AwaitRead();
        char early[12];
        ssize_t got = recv(client, early, sizeof early, MSG_PEEK | MSG_DONTWAIT);
        if (open && got < 0)
            continue;
        // Something came, or the server closed: its status line, or the close without one.
        while (got != 0 && got < ssize_t(sizeof early)) {
            pollfd p{client, POLLIN, 0};
            poll(&p, 1, 10);
            const ssize_t again = recv(client, early, sizeof early, MSG_PEEK | MSG_DONTWAIT);
            if (again < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                got = 0;
            else if (again > 0 && again == got && !server.IsOpen())
                break; // all the closed connection sent
            else if (again >= 0)
                got = again;
        }
        const std::string_view answer(early, size_t(got));
        if (answer != "HTTP/1.1 " + std::to_string(HTTP_STATUS_TIMEOUT))
            Fail("answered or closed before the head was whole", answer);
        return input.substr(0, at);
    }
    SendAll(client, input.data() + at, input.size() - at); // the server may answer and close before it read everything
    return input;
}

void CheckAnswer(std::string_view input, const std::string& bytes)
{
    TReply reply;
    if (bytes.empty())
        return; // a camera move is answered with nothing
    if (!SplitReply(bytes, &reply))
        Fail("no HTTP reply", bytes);
    THTTP_REQUEST request;
    const bool read = ReadRequest(input, &request);
    if (read && request.headOnly) {
        if (!reply.body.empty())
            Fail("a body after HEAD", bytes);
        return;
    }
    if (reply.status != 304 && reply.contentLength >= 0 && size_t(reply.contentLength) != reply.body.size())
        Fail("a body whose length is not its Content-Length", bytes);
    if (!read || reply.status != 200)
        return;
    const std::string_view url = request.url;
    if (url == "/video.jpg" && !IsWholeJpeg(reply.body))
        Fail("a snapshot that is no whole JPEG", bytes);
    if (url == "/qtviewer.smil" && reply.body != kEmptySmilPage && !IsWholeSmilDocument(reply.body, "", nRtspServerPort))
        Fail("a SMIL page that lost a fixed part", bytes);
    // A header chunk of the framed stream ("$H" and its 12-byte chunk head) around the ASF header
    // object, as a player reads it before it asks for the stream.
    if (url == "/video.asf" && (reply.body.substr(0, 2) != "$H" || reply.body.substr(12, 4) != kAsfHeaderGuidStart))
        Fail("an ASF header reply without an ASF header", bytes);
}

// The start of a stream as its container begins: ASF framed chunks, a plain ASF header, an FLV
// header.
void CheckStreamStart(std::string_view bytes)
{
    TReply reply;
    if (!SplitReply(bytes, &reply) || reply.status != 200)
        Fail("a stream without its 200 reply", bytes);
    if (reply.body.empty())
        return;
    std::string_view start("FLV\x01", 4);
    if (reply.head.find("application/x-mms-framed") != std::string_view::npos)
        start = "$H";
    else if (reply.head.find("video/x-ms-asf") != std::string_view::npos)
        start = kAsfHeaderGuidStart;
    if (reply.body.substr(0, start.size()) != start)
        Fail("a stream that does not begin as its container does", bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const TStation station = StartStation();
    if (size < 1)
        return 0;
    g_SystemConfig.bWebServerLogin = data[0] & 1;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Refusals of earlier inputs must not slow this one.
    GetLoginThrottle(RemoteServer::Http).Reset();
    // The shown pictures' snapshots are kept young, as the channels keep them while viewers ask.
    for (CFuzzLiveChannel* live : station.live) {
        live->Pump();
        live->RefreshSnapshot();
    }
    auto streaming = [] {
        for (CFuzzLiveChannel* live : station.live)
            if (live->HasStreamClients())
                return true;
        return false;
    };
    auto feed = [] {
        for (CFuzzLiveChannel* live : station.live)
            live->Feed();
    };

    const int threads = ProcessThreadCount();
    const int client = CreateTcpSocket();
    if (client < 0 || !ConnectWithTimeout(client, MakeAddress(INADDR_LOOPBACK, station.port), INFINITE))
        abort();
    const std::string_view sent = SendInPieces(client, input, data[0] >> 1 != 0 ? size_t(data[0] >> 1) : input.size());
    // A client whose head went whole keeps its side open for the answer, as browsers and players
    // do (a stream's viewer that ends it before its stream begins is taken for gone); one whose
    // head is cut ends its side.
    if (FindHttpHeadEnd(sent) == std::string_view::npos)
        shutdown(client, SHUT_WR);
    std::string reply;
    if (ReadReply(client, &reply, streaming)) {
        CloseSocket(client);
        CheckAnswer(sent, reply);
    } else {
        // A stream's reply goes out once the channel's first picture (and, where it has sound, its
        // first sound) reached the stream's queue, which the server looks for every few ms.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (int round = 0; round < 3 || (reply.find("\r\n\r\n") == std::string::npos
                                             && std::chrono::steady_clock::now() < until);
             ++round) {
            feed();
            ReadFor(client, &reply, 2);
        }
        CheckStreamStart(reply);
        CloseSocket(client);
        AwaitStreamEnd(feed, [&] { return !streaming() && CountWebStreamClients() == 0; });
        WaitForThreadsToEnd(threads);
    }
    for (CFuzzLiveChannel* live : station.live)
        live->Pump();
    return 0;
}
