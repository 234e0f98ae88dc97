/*
 * Sends a channel's frames and the session's short answers over one socket from a single thread,
 * which sleeps in its message loop until a notice arrives. The constructor starts the thread;
 * SetNotify then has the frame queue post notices to it, and QueueMessage posts the same notice
 * for an answer. Each notice drains the queue, with waiting answers going out ahead of each frame.
 * A failed or cut-off send ends the thread, which marks the socket as gone. Stopping takes both a
 * cleared run flag, seen between pieces of a send, and a quit message, seen by the idle loop.
 */
#include "servers/h264/H264StreamSender.h"

#include "core/EventLog.h"
#include "core/FrameWord.h"
#include "core/Messages.h"
#include "platform/LangStrings.h"
#include "platform/Sockets.h"
#include "platform/Threads.h"
#include "platform/ui/MessageBox.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <utility>

namespace {
constexpr int32_t kSendPiece = 1024;
// A peer that asks and never reads gets no more answers than this queued.
constexpr size_t kMaxQueuedMessageBytes = 4096;
constexpr int kStopWaits = 25;
constexpr DWORD kStopWaitMs = 1000;
constexpr UINT kCaptionError = 179;
constexpr UINT kTextOptionFailed = 213;
constexpr UINT kTextPictureTooLong = 690;
constexpr int kEventLogNetwork = 2;
} // namespace

CH264StreamSender::CH264StreamSender(DWORD peerAddress, int socket, int32_t channel)
    : m_peerAddress(peerAddress), m_channel(channel), m_socket(socket), m_queue(std::make_unique<CStreamQueue>())
{
    // The 4-byte frame word is a small send of its own, which Nagle's algorithm could hold back
    // until earlier data is acknowledged.
    const int on = 1;
    if (setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        ShowMessageBox(kCaptionError, kTextOptionFailed);
    if (!SetSendTimeout(socket, H264_SEND_TIMEOUT_MS))
        ShowMessageBox(kCaptionError, kTextOptionFailed);
    m_thread = CreateThread(nullptr, 0, &CH264StreamSender::ThreadProc, this, 0, &m_threadId);
    if (m_thread == nullptr || m_threadId == 0) {
        if (m_thread != nullptr)
            CloseHandle(m_thread);
        m_thread = nullptr;
        m_threadId = 0;
        // Without a thread nothing would empty the queue; with it gone, GetQueue gives null and
        // SetNotify and EnableQueue return 0.
        m_queue.reset();
    }
}

CH264StreamSender::~CH264StreamSender()
{
    StopAndWait();
    if (m_thread != nullptr)
        CloseHandle(m_thread);
    m_queue.reset();
    if (m_ownedSocket >= 0)
        CloseSocket(m_ownedSocket);
}

bool CH264StreamSender::StopAndWait()
{
    // Once a wait has succeeded, m_ended lets the destructor's own call return at once.
    if (m_thread == nullptr || m_ended)
        return true;
    m_running = 0;
    for (int i = 0; i < kStopWaits; ++i) {
        PostThreadMessage(m_threadId, UM_QUIT_THREAD, 0, 0);
        if (WaitForSingleObject(m_thread, kStopWaitMs) == WAIT_OBJECT_0) {
            m_ended = true;
            return true;
        }
    }
    return false;
}

void CH264StreamSender::RequestStop()
{
    if (m_thread == nullptr)
        return;
    m_running = 0;
    PostThreadMessage(m_threadId, UM_QUIT_THREAD, 0, 0);
}

int CH264StreamSender::SetNotify(int on)
{
    if (m_thread == nullptr || !m_queue)
        return 0;
    // The queue learns the thread id before the notice is posted, so a frame arriving between the
    // two steps is still announced.
    m_queue->SetNotifyThread(on ? m_threadId : 0);
    if (on)
        PostThreadMessage(m_threadId, UM_QUEUE_FRAME_READY, 0, 0); // for what came before
    return 1;
}

int CH264StreamSender::EnableQueue(int on)
{
    if (!m_queue)
        return 0;
    m_queue->SetHeaderWanted(on);
    return 1;
}

int32_t CH264StreamSender::SendData(const BYTE* data, int32_t count)
{
    int32_t sent = 0;
    int32_t calls = 0;
    const int socket = m_socket.load();
    // 2500 bytes go out as 1024, 1024 and 452 when each send takes its whole piece. The limit on
    // calls ends the loop even if sends keep returning 0.
    while (m_running.load() != 0 && sent < count && calls < count) {
        const int32_t piece = count - sent < kSendPiece ? count - sent : kSendPiece;
        const ssize_t n = SendSocket(socket, data + sent, size_t(piece));
        ++calls;
        if (n < 0)
            return -1;
        sent += int32_t(n);
    }
    return sent;
}

bool CH264StreamSender::QueueMessage(const BYTE* message, size_t length)
{
    if (m_thread == nullptr || m_running.load() == 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_messagesLock);
        // An answer is queued whole or not at all: with 4090 bytes waiting, 6 more fit and 10 are
        // refused.
        if (m_messages.size() + length > kMaxQueuedMessageBytes)
            return false;
        m_messages.insert(m_messages.end(), message, message + length);
    }
    PostThreadMessage(m_threadId, UM_QUEUE_FRAME_READY, 0, 0);
    return true;
}

bool CH264StreamSender::SendQueuedMessages()
{
    std::vector<BYTE> messages;
    {
        std::lock_guard<std::mutex> lock(m_messagesLock);
        // Swapping the bytes out keeps the lock short, so QueueMessage need not wait for the
        // network.
        messages.swap(m_messages);
    }
    return messages.empty() || SendData(messages.data(), int32_t(messages.size())) == int32_t(messages.size());
}

int CH264StreamSender::SendQueuedFrame(bool& sent)
{
    if (!m_queue || !SendQueuedMessages())
        return 0;
    DWORD flags = 0;
    const int32_t length = m_queue->GetFrame(m_frame, &flags);
    // An entry with flags but no bytes still counts as taken, so the caller goes on draining.
    sent = length > 0 || flags != 0;
    if (length <= 0)
        return 1;
    if (length > int32_t(FRAME_WORD_MAX_LENGTH)) {
        RefuseTooLong(length);
        return 1;
    }
    // After a refused picture the ones that refer to it would decode as damage.
    if (m_skipToKey && IsVideoFrame(flags)) {
        // Only video is held back here; other frames still go out while a key frame is awaited.
        if (!IsVideoKeyFrame(flags))
            return 1;
        m_skipToKey = false;
    }
    BYTE word[4];
    WriteFrameWord(flags, word);
    // A partial send counts as failure, since the peer could no longer tell where the next frame
    // word starts.
    return SendData(word, 4) == 4 && SendData(m_frame.data(), length) == length ? 1 : 0;
}

void CH264StreamSender::RefuseTooLong(int32_t length)
{
    m_skipToKey = true;
    if (std::exchange(m_refusalLogged, true))
        return;
    const int32_t a = int32_t(m_peerAddress >> 24), b = int32_t(m_peerAddress >> 16 & 0xFF),
                  c = int32_t(m_peerAddress >> 8 & 0xFF), d = int32_t(m_peerAddress & 0xFF);
    WriteEventLog(kEventLogNetwork, m_channel + 1,
                  FormatLangString(kTextPictureTooLong, m_channel + 1, length, int32_t(FRAME_WORD_MAX_LENGTH), a, b, c, d));
}

DWORD CH264StreamSender::ThreadProc(void* param)
{
    NameCurrentThread("station-send");
    auto* sender = static_cast<CH264StreamSender*>(param);
    MSG msg{};
    while (GetMessage(&msg, nullptr, 0, 0) != 0) {
        if (msg.message == UM_QUIT_THREAD)
            break;
        if (msg.message != UM_QUEUE_FRAME_READY)
            continue;
        // Frames queued before the notices were switched on have had no notice of their own, so
        // a notice sends whatever is queued; later notices then find nothing.
        bool sent = true;
        int go = 1;
        while (go != 0 && sent)
            go = sender->SendQueuedFrame(sent);
        if (go == 0)
            break;
    }
    sender->m_socket = -1;
    // Swapping with an empty vector gives the memory back, which clear() need not do, as the
    // object may outlive its thread.
    std::vector<BYTE>().swap(sender->m_frame);
    return 0;
}
