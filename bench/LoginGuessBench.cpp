// Login guesses a minute that the station's three servers check, with the station's own delays:
// 100 connections of one address guessing side by side, then 100 addresses guessing on one
// connection each, against the web, station-protocol and RTSP servers in turn, and last one
// address's 100 connections spread over all three at once (all in this process, on loopback;
// 127.0.0.0/8 gives the addresses). A guess counts when the server answered
// it as a refused login (401, or 36 on the station protocol); a busy answer (429, 503, 48) or a
// connection closed at once is no guess.
//   LoginGuessBench [seconds per figure, default 60]
#include "BenchRtspServer.h"
#include "channel/media/Media.h"
#include "core/AppState.h"
#include "core/Base64.h"
#include "core/LoginThrottle.h"
#include "core/Md5.h"
#include "core/StationGlobals.h"
#include "platform/Sockets.h"
#include "servers/h264/H264Server.h"
#include "servers/http/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class EAnswer
{
    Refused, // the server checked the guess
    Busy,    // told to come back: no check
    Closed,  // no answer at all
    Other,
};

// A connection to 127.0.0.1:port from the loopback address `source` (host order); -1 when none.
int Connect(uint32_t source, WORD port)
{
    const int fd = CreateTcpSocket();
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0
        || !ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, port), 5000)) {
        CloseSocket(fd);
        return -1;
    }
    SetRecvTimeout(fd, 30000);
    return fd;
}

// The reply head to one request, read to its blank line; empty when the server closed first.
std::string Exchange(int fd, const std::string& request)
{
    SendAll(fd, request.data(), request.size());
    std::string reply;
    char c;
    while (reply.find("\r\n\r\n") == std::string::npos && RecvSocket(fd, &c, 1) == 1)
        reply += c;
    return reply;
}

int Status(const std::string& head)
{
    return head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
}

EAnswer FromStatus(int status)
{
    return status == 401 ? EAnswer::Refused : status == 429 || status == 503 ? EAnswer::Busy
         : status == 0                    ? EAnswer::Closed
                                          : EAnswer::Other;
}

EAnswer GuessWeb(uint32_t source, WORD port, int n)
{
    const int fd = Connect(source, port);
    if (fd < 0)
        return EAnswer::Closed;
    const std::string head = Exchange(fd, "GET /menu.html HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                              Base64Encode("viewer:guess" + std::to_string(n)) + "\r\n\r\n");
    CloseSocket(fd);
    return FromStatus(Status(head));
}

EAnswer GuessStation(uint32_t source, WORD port, int n)
{
    const int fd = Connect(source, port);
    if (fd < 0)
        return EAnswer::Closed;
    const std::string user = "viewer", password = "guess" + std::to_string(n);
    std::string payload = char(user.size()) + user + char(password.size()) + password + "\x02xy\x01\x02\x03\x04";
    std::string message = "VSMX";
    message += std::string(4, '\0');
    message += char((payload.size() + 1) & 0xFF);
    message += char((payload.size() + 1) >> 8);
    message += char(32);
    message += payload;
    SendAll(fd, message.data(), message.size());
    char reply[11];
    size_t got = 0;
    ssize_t r;
    while (got < sizeof reply && (r = RecvSocket(fd, reply + got, sizeof reply - got)) > 0)
        got += size_t(r);
    CloseSocket(fd);
    if (got < sizeof reply)
        return EAnswer::Closed;
    return reply[10] == 36 ? EAnswer::Refused : reply[10] == 48 ? EAnswer::Busy : EAnswer::Other;
}

std::string Field(const std::string& text, const std::string& name)
{
    const size_t at = text.find(name + "=\"");
    if (at == std::string::npos)
        return "";
    const size_t begin = at + name.size() + 2;
    return text.substr(begin, text.find('"', begin) - begin);
}

EAnswer GuessRtsp(uint32_t source, WORD port, int n)
{
    const int fd = Connect(source, port);
    if (fd < 0)
        return EAnswer::Closed;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live.sdp";
    const std::string challenge = Exchange(fd, "OPTIONS " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    const std::string realm = Field(challenge, "realm"), nonce = Field(challenge, "nonce");
    EAnswer answer = FromStatus(Status(challenge));
    if (answer == EAnswer::Refused) {
        const std::string ha1 = Md5Hex("viewer:" + realm + ":guess" + std::to_string(n));
        const std::string response = Md5Hex(ha1 + ":" + nonce + ":" + Md5Hex("OPTIONS:" + url));
        const std::string reply = Exchange(fd, "OPTIONS " + url + " RTSP/1.0\r\nCSeq: 2\r\nAuthorization: Digest "
                                                   "username=\"viewer\", realm=\"" + realm + "\", nonce=\"" + nonce +
                                                   "\", uri=\"" + url + "\", response=\"" + response + "\"\r\n\r\n");
        // A nonce the server no longer knows is answered with a new one, unchecked.
        answer = reply.find("stale=") != std::string::npos ? EAnswer::Other : FromStatus(Status(reply));
    }
    CloseSocket(fd);
    return answer;
}

struct TFigure
{
    long refused = 0, busy = 0, closed = 0, other = 0;
};

// `connections` guessers, connection c from address `address(c)`, each guessing again as soon as
// it was answered, for `seconds`.
TFigure Measure(const std::function<EAnswer(uint32_t, int)>& guess, int connections,
                const std::function<uint32_t(int)>& address, double seconds)
{
    std::atomic<bool> go{true};
    std::atomic<long> counts[4] = {};
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([&, c] {
            for (int n = c * 100000; go.load(); ++n) {
                const EAnswer a = guess(address(c), n);
                ++counts[int(a)];
                if (a != EAnswer::Refused)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    go.store(false);
    for (std::thread& t : threads)
        t.join();
    return {counts[0].load(), counts[1].load(), counts[2].load(), counts[3].load()};
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    SocketsStartup();
    MediaInit();
    std::strcpy(g_SystemConfig.username[0], "viewer");
    std::strcpy(g_SystemConfig.password[0], "seen");
    g_SystemConfig.viewchannel[0][0] = 1;
    g_SystemConfig.bWebServerLogin = 1;
    g_SystemConfig.bH264ServerLogin = 1;
    g_ChannelCount = 1;
    g_Running.store(1);
    if (StartWebServer(0) != 1 || StartH264Server(0) != 1)
        return 1;
    CBenchRtspServer rtsp(1);
    const WORD rtspPort = rtsp.Port();
    while (GetWebServerPort() == 0 || GetH264ServerPort() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    struct TServer
    {
        const char* name;
        std::function<EAnswer(uint32_t, int)> guess;
    } servers[] = {
        {"web", [](uint32_t a, int n) { return GuessWeb(a, GetWebServerPort(), n); }},
        {"station", [](uint32_t a, int n) { return GuessStation(a, GetH264ServerPort(), n); }},
        {"rtsp", [&](uint32_t a, int n) { return GuessRtsp(a, rtspPort, n); }},
    };
    std::printf("Checked guesses a minute, %.0f s per figure, the station's own delays\n", seconds);
    std::printf("%-8s %-26s %10s %10s %10s %10s\n", "server", "guessers", "per addr", "in all", "busy/min",
                "closed/min");
    int base = 0;
    for (const TServer& server : servers)
        for (bool oneAddress : {true, false}) {
            for (RemoteServer each : {RemoteServer::Http, RemoteServer::Station, RemoteServer::Rtsp})
                GetLoginThrottle(each).Reset();
            base += 1000;
            const TFigure f = Measure(server.guess, 100,
                                      [&, oneAddress, base](int c) {
                                          return 0x7F010000u + uint32_t(base) + (oneAddress ? 0u : uint32_t(c));
                                      },
                                      seconds);
            const double minutes = seconds / 60.0;
            std::printf("%-8s %-26s %10.1f %10.1f %10.0f %10.0f\n", server.name,
                        oneAddress ? "100 connections, 1 address" : "100 addresses, 1 each",
                        f.refused / minutes / (oneAddress ? 1 : 100), f.refused / minutes, f.busy / minutes,
                        f.closed / minutes);
            if (f.other > 0)
                std::printf("  (%ld other answers: RTSP's stale nonces)\n", f.other);
        }
    // One address's 100 connections spread over the three servers at once.
    for (RemoteServer each : {RemoteServer::Http, RemoteServer::Station, RemoteServer::Rtsp})
        GetLoginThrottle(each).Reset();
    const TFigure all = Measure(
        [&](uint32_t a, int n) { return servers[n / 100000 % 3].guess(a, n); }, 100,
        [&](int) { return 0x7F010000u + uint32_t(base + 1000); }, seconds);
    std::printf("%-8s %-26s %10.1f %10.1f %10.0f %10.0f\n", "all 3", "100 connections, 1 address",
                all.refused / (seconds / 60.0), all.refused / (seconds / 60.0), all.busy / (seconds / 60.0),
                all.closed / (seconds / 60.0));
    g_Running.store(0);
    StopWebServer();
    StopH264Server();
    MediaExit();
    return 0;
}
