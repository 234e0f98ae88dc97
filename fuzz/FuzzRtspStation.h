// The station's RTSP server running for a target, with its login on and one account ("owner"/"pw",
// every channel), on a loopback port; a player's connection to it that logs in first when asked,
// answering the server's Digest challenge as a player does.
#pragma once

#include "FuzzLoopback.h"

#include "core/AppState.h"
#include "core/LoginThrottle.h"
#include "core/SettingsRecords.h"
#include "servers/rtsp/RtspConnectionLimits.h"
#include "servers/rtsp/RtspDigest.h"
#include "servers/rtsp/RtspServer.h"

#include <openssl/crypto.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

constexpr char kFuzzRtspUser[] = "owner";
constexpr char kFuzzRtspPassword[] = "pw";

// Starts the server on its own thread, as the station's RTSP thread runs it; it stops at the
// process's end. The port it listens on.
inline WORD StartRtspStation()
{
    static std::atomic<BYTE> stop{0};
    static std::thread thread;
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    std::strcpy(g_SystemConfig.username[0], kFuzzRtspUser);
    std::strcpy(g_SystemConfig.password[0], kFuzzRtspPassword);
    for (int channel = 0; channel < MAX_CHANNELS; ++channel)
        g_SystemConfig.viewchannel[0][channel] = 1;
    // Answers past a stranger's first few come after a pause, and refused logins wait their turn:
    // a few milliseconds here, not seconds.
    SetRtspUnprovenPaceMs(1);
    GetLoginThrottle(RemoteServer::Rtsp).SetDelays(1, 4);
    SetRtspServerAddress("127.0.0.1");
    const int probe = CreateListener(INADDR_LOOPBACK, 0, 1);
    const WORD port = probe >= 0 ? GetBoundPort(probe) : 0;
    CloseSocket(probe);
    g_Running.store(1);
    thread = std::thread([port] {
        if (RunRtspServer(&stop, port, 1) != 0)
            abort();
    });
    for (;;) {
        const int fd = CreateTcpSocket();
        const bool up = ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, port), INFINITE);
        CloseSocket(fd);
        if (up)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::atexit([] {
        stop.store(1);
        thread.join();
    });
    return port;
}

// Waits until every connection the server held has ended and given its place back.
inline void AwaitRtspConnectionsEnded()
{
    for (;;) {
        const auto places = GetRtspConnectionPlaces();
        if (places == nullptr || (places->Held() == 0 && places->Leaving() == 0))
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// One whole reply of the server (head and the body its Content-Length names) into *reply; false
// when the connection ends before.
inline bool ReadOneRtspReply(int fd, std::string* reply)
{
    reply->clear();
    for (;;) {
        const size_t end = reply->find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t length = 0;
            if (const size_t at = reply->find("Content-Length: "); at != std::string::npos && at < end)
                length = std::strtoul(reply->c_str() + at + 16, nullptr, 10);
            if (reply->size() >= end + 4 + length)
                return true;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0)
            continue;
        char byte;
        const ssize_t n = recv(fd, &byte, 1, 0); // a byte at a time: nothing of a later reply is taken
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        reply->push_back(byte);
    }
}

// Logs the connection in as a player does: asked, challenged, answered. Aborts when the server
// does not let the account in.
inline void LogInToRtspStation(int fd, WORD port)
{
    const std::string uri = "rtsp://127.0.0.1:" + std::to_string(port) + "/ch/1";
    const std::string ask = "DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    std::string reply;
    if (!SendAll(fd, ask.data(), ask.size()) || !ReadOneRtspReply(fd, &reply))
        abort();
    const size_t mark = reply.find("nonce=\"");
    if (reply.rfind("RTSP/1.0 401", 0) != 0 || mark == std::string::npos)
        abort();
    const std::string nonce = reply.substr(mark + 7, reply.find('"', mark + 7) - mark - 7);
    const std::string response =
        DigestResponse(DigestSecret(kFuzzRtspUser, kRtspRealm, kFuzzRtspPassword), nonce, "DESCRIBE", uri);
    const std::string answer = "DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 2\r\nAuthorization: Digest username=\"" +
                               kFuzzRtspUser + "\", realm=\"" + kRtspRealm + "\", nonce=\"" + nonce + "\", uri=\"" +
                               uri + "\", response=\"" + response + "\"\r\n\r\n";
    if (!SendAll(fd, answer.data(), answer.size()) || !ReadOneRtspReply(fd, &reply) ||
        reply.rfind("RTSP/1.0 401", 0) == 0)
        abort();
}
