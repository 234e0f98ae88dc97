// The RTSP server on a free loopback port, on a thread of its own as the main window's RTSP thread
// runs it, for the benchmarks that measure beside it; stopped when the object goes.
#pragma once

#include "platform/Sockets.h"
#include "servers/rtsp/RtspServer.h"

#include <atomic>
#include <thread>

class CBenchRtspServer
{
public:
    explicit CBenchRtspServer(int loginOn)
    {
        const int listener = CreateListener(INADDR_LOOPBACK, 0, 1);
        m_port = GetBoundPort(listener);
        CloseSocket(listener);
        SetRtspServerAddress("127.0.0.1");
        m_thread = std::thread([this, loginOn] { RunRtspServer(&m_stop, m_port, loginOn); });
    }
    ~CBenchRtspServer()
    {
        m_stop.store(1);
        m_thread.join();
    }
    CBenchRtspServer(const CBenchRtspServer&) = delete;
    CBenchRtspServer& operator=(const CBenchRtspServer&) = delete;

    WORD Port() const { return m_port; }

private:
    WORD m_port = 0;
    std::atomic<BYTE> m_stop{0};
    std::thread m_thread;
};
