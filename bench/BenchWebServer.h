// The web server on a free port, answering every channel with one fixed picture, for the
// benchmarks that measure it; stopped when the object goes.
#pragma once

#include "core/AppState.h"
#include "core/StationGlobals.h"
#include "platform/Sockets.h"
#include "servers/http/HttpServer.h"
#include "servers/http/WebChannels.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CFixedPicture : public IWebChannels
{
public:
    CFixedPicture(std::vector<BYTE> jpeg, bool encoded) : m_jpeg(std::move(jpeg)), m_encoded(encoded) {}
    int GetWebJpeg(DWORD, std::vector<BYTE>& buffer) override
    {
        buffer = m_jpeg;
        return static_cast<int>(m_jpeg.size());
    }
    // As a channel whose newest picture is encoded already; without, every request is a worker's.
    int PeekWebJpeg(DWORD channel, std::vector<BYTE>& buffer) override
    {
        return m_encoded ? GetWebJpeg(channel, buffer) : 0;
    }
    int HasSource(DWORD) override { return 1; }

private:
    std::vector<BYTE> m_jpeg;
    bool m_encoded;
};

class CBenchWebServer
{
public:
    explicit CBenchWebServer(IWebChannels& channels)
    {
        SetWebChannels(&channels);
        g_ChannelCount = 1;
        g_Running.store(1);
        if (StartWebServer(0) == 1)
            while (GetWebServerPort() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~CBenchWebServer()
    {
        g_Running.store(0);
        StopWebServer();
        SetWebChannels(nullptr);
    }
    CBenchWebServer(const CBenchWebServer&) = delete;
    CBenchWebServer& operator=(const CBenchWebServer&) = delete;

    // 0 when the server could not be started.
    WORD Port() const { return GetWebServerPort(); }
};

// What a connection receives until the server closes it (or its receive time-out passes).
inline std::string ReadUntilClosed(int fd)
{
    std::string reply;
    char buffer[65536];
    ssize_t n;
    while ((n = RecvSocket(fd, buffer, sizeof buffer)) > 0)
        reply.append(buffer, static_cast<size_t>(n));
    return reply;
}
