// Pumps one channel's queued frames to one station-protocol connection on a thread of its own:
// each frame goes out as its 32-bit frame word followed by its bytes.
#pragma once

#include "core/StreamQueue.h"
#include "platform/KernelObject.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <memory>

constexpr int32_t H264_SEND_BUFFER_BYTES = 256720;
constexpr int32_t H264_MAX_FRAME_BYTES = 256000;
constexpr DWORD H264_SEND_TIMEOUT_MS = 6000;

class CH264StreamSender
{
public:
    CH264StreamSender(DWORD peerAddress, int socket);
    // Stops the thread (up to 25 one-second waits); closes the socket when it was handed over.
    ~CH264StreamSender();
    CH264StreamSender(const CH264StreamSender&) = delete;
    CH264StreamSender& operator=(const CH264StreamSender&) = delete;

    void RequestStop();
    bool IsConnected() const { return m_socket.load() >= 0; }
    int SetNotify(int on);
    int EnableQueue(int on);
    CStreamQueue* GetQueue() const { return m_queue.get(); }
    // Bytes sent (fewer once stopped), or -1 when a send failed.
    int32_t SendData(const BYTE* data, int32_t count);
    // 0 ends the sender thread.
    int SendNextFrame();
    // The connection is this sender's to close once its thread has ended (the number must not be
    // reused while a send may still run on it).
    void AdoptSocket(int socket) { m_ownedSocket = socket; }
    // Waits for the thread as the destructor does; false when it is still running.
    bool StopAndWait();

    static DWORD ThreadProc(void* param);

private:
    // One frame out; *sent tells whether the queue held one.
    int SendQueuedFrame(bool* sent);

    std::atomic<int32_t> m_running{1};
    DWORD m_peerAddress;
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
    std::atomic<int> m_socket;
    int m_ownedSocket = -1;
    std::unique_ptr<BYTE[]> m_sendBuffer;
    std::unique_ptr<CStreamQueue> m_queue;
    bool m_ended = false;
};

// The reaper thread's id while it runs (0 otherwise); a closing session hands its sender to it.
extern std::atomic<DWORD> g_H264ReaperThreadId;
