// Pumps one channel's queued frames to one station-protocol connection on a thread of its own:
// each frame goes out as its 32-bit frame word followed by its bytes. The word's 18 bits of length
// are the wire format the other station reads: a picture longer than they hold is not sent to
// this connection (the first logged), and its pictures go on at the next key frame.
#pragma once

#include "core/StreamQueue.h"
#include "platform/KernelObject.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

constexpr DWORD H264_SEND_TIMEOUT_MS = 6000;

class CH264StreamSender
{
public:
    // `channel`: the index of the channel whose frames it sends (for its log line).
    CH264StreamSender(DWORD peerAddress, int socket, int32_t channel);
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
    // A whole message of the session (a busy answer...): this thread is the connection's only
    // writer once it streams, so the message goes out between two frames. False when it was
    // dropped: the sender has stopped, or the peer has left that many answers unread.
    bool QueueMessage(const BYTE* message, size_t length);
    // The connection is this sender's to close once its thread has ended (the number must not be
    // reused while a send may still run on it).
    void AdoptSocket(int socket) { m_ownedSocket = socket; }
    // Waits for the thread as the destructor does; false when it is still running.
    bool StopAndWait();

    static DWORD ThreadProc(void* param);

private:
    // One frame out; `sent` tells whether the queue held one.
    int SendQueuedFrame(bool& sent);
    // False when a send failed.
    bool SendQueuedMessages();
    void RefuseTooLong(int32_t length);

    std::atomic<int32_t> m_running{1};
    DWORD m_peerAddress;
    const int32_t m_channel;
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
    std::atomic<int> m_socket;
    int m_ownedSocket = -1;
    std::vector<BYTE> m_frame; // the sender thread's
    bool m_skipToKey = false;  // the sender thread's: a picture before was refused
    bool m_refusalLogged = false; // the sender thread's
    std::unique_ptr<CStreamQueue> m_queue;
    std::mutex m_messagesLock;
    std::vector<BYTE> m_messages; // under m_messagesLock
    bool m_ended = false;
};

// The reaper thread's id while it runs (0 otherwise); a closing session hands its sender to it.
extern std::atomic<DWORD> g_H264ReaperThreadId;
