/*
 * Takes a receive thread from an address to a connected socket, turns a failed connect into
 * status, pause and end reason, and judges when a connection has gone too long without pictures.
 * The timings sit in one locked value that is read as a whole copy at each use. A picture watch
 * takes its copy in Restart, so later timings reach it only with the next Restart.
 */
#include "sources/receivers/ReceiverSocket.h"

#include "channel/Channel.h"
#include "core/LockedValue.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "platform/Clock.h"
#include "platform/Sockets.h"
#include "platform/Threads.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Window.h"

#include <algorithm>

namespace {
constexpr DWORD kSendTimeoutMs = 9800;
constexpr DWORD kPauseStepMs = 50;
constexpr UINT kCaptionError = 179;
constexpr UINT kTextNoSocket = 210;
constexpr UINT kTextNoSocketOption = 213;
constexpr WPARAM kStatusSocketFailed = 2;
constexpr WPARAM kStatusNoConnection = 4;

CLockedValue<TReceiveTimings> g_timings;
} // namespace

TReceiveTimings GetReceiveTimings()
{
    return g_timings.Get();
}

void SetReceiveTimings(const TReceiveTimings& timings)
{
    g_timings.Set(timings);
}

EReceiverConnect ConnectReceiverSocket(uint32_t address, WORD port, CChannel& channel, int* fd)
{
    const TReceiveTimings timings = GetReceiveTimings();
    *fd = CreateTcpSocket();
    if (*fd < 0)
        return EReceiverConnect::NoSocket;
    EReceiverConnect result = EReceiverConnect::Connected;
    if (!SetNonBlocking(*fd, true)) {
        result = EReceiverConnect::NoNonBlocking;
    } else {
        // The state is negative for a failed connect, 0 while it is pending and positive once it
        // stands. Only a pending one enters the loop, by default for up to 15 rounds of 1000 ms.
        int state = StartConnect(*fd, MakeAddress(address, port));
        for (int round = 0; state == 0 && round < timings.connectRounds; ++round) {
            if (channel.IsReceiveStopped()) {
                result = EReceiverConnect::Stopped;
                break;
            }
            state = WaitConnected(*fd, timings.roundMs);
        }
        // A stop leaves the state at 0, and without this test it would be reported as TimedOut.
        if (result == EReceiverConnect::Connected) {
            if (state < 0)
                result = EReceiverConnect::Refused;
            else if (state == 0)
                result = EReceiverConnect::TimedOut;
            else if (!SetNonBlocking(*fd, false))
                result = EReceiverConnect::NoBlocking;
            else if (!SetSendTimeout(*fd, kSendTimeoutMs))
                result = EReceiverConnect::NoSendTimeout;
        }
    }
    // The caller owns a descriptor only after Connected; a socket that failed at any step is
    // closed here.
    if (result != EReceiverConnect::Connected) {
        CloseSocket(*fd);
        *fd = -1;
    }
    return result;
}

LPARAM ReportConnectFailure(CChannel& channel, EReceiverConnect result, const TConnectEndReasons& reasons)
{
    switch (result) {
    case EReceiverConnect::Connected:
    case EReceiverConnect::Stopped:
        return reasons.stopped;
    case EReceiverConnect::NoSocket:
        ShowMessageBox(kCaptionError, kTextNoSocket);
        PostReceiverStatus(channel, kStatusSocketFailed);
        return reasons.noSocket;
    case EReceiverConnect::NoNonBlocking:
        PostReceiverStatus(channel, kStatusSocketFailed);
        return reasons.noNonBlocking;
    case EReceiverConnect::NoBlocking:
        PostReceiverStatus(channel, kStatusSocketFailed);
        return reasons.noBlocking;
    case EReceiverConnect::NoSendTimeout:
        if (reasons.boxOnSendTimeout)
            ShowMessageBox(kCaptionError, kTextNoSocketOption);
        return reasons.noSendTimeout;
    case EReceiverConnect::TimedOut:
    case EReceiverConnect::Refused:
        break;
    }
    // The status goes out before the pause, so it shows while the thread waits. A stop merely
    // shortens the pause; the end reason stays the same.
    PostReceiverStatus(channel, result == EReceiverConnect::Refused ? kChannelStatusConnectRefused : kStatusNoConnection);
    PauseUnlessStopped(channel, GetReceiveTimings().failedConnectMs);
    return reasons.noConnection;
}

bool PauseUnlessStopped(CChannel& channel, DWORD ms)
{
    for (DWORD waited = 0; waited < ms; waited += kPauseStepMs) {
        if (channel.IsReceiveStopped())
            return false;
        Sleep(std::min(kPauseStepMs, ms - waited));
    }
    // Catches a flag set during the last sleep, and is the whole test when ms is 0.
    return !channel.IsReceiveStopped();
}

void PostReceiverStatus(CChannel& channel, WPARAM code)
{
    channel.PostConnectionStatus(code);
}

void PostReceiverEnd(CChannel& channel, WPARAM who, LPARAM reason)
{
    if (!channel.IsReceiveStopped())
        PostThreadMessage(channel.GetThreadId(), UM_DISCONNECT, who, reason & 0xFF);
}

CPictureWatch::CPictureWatch(CChannel& channel) : m_channel(channel)
{
    Restart();
}

void CPictureWatch::Restart()
{
    const TReceiveTimings timings = GetReceiveTimings();
    // By default 26 rounds of 1000 ms give 26000 ms. The lower bound of one round keeps a count of
    // 0 from making the limit 0, which would starve the watch at its first look.
    m_limitMs = timings.roundMs * DWORD(std::max(timings.idleRounds, 1));
    m_keyWaitMs = timings.firstKeyFrameWaitMs;
    // A cap of 0 would stop the watch's clock for good.
    m_roundMs = std::max<DWORD>(timings.roundMs, 1);
    m_lastLook = GetTickCount();
    m_lookedMs = 0;
    m_since = 0;
    m_waitingForKey = true;
    m_keyFrames = m_channel.GetKeyFramesIn();
    m_frames = m_channel.GetVideoFramesIn();
    m_decoded = m_channel.GetDecodedPictureCount();
}

bool CPictureWatch::IsStarved()
{
    const DWORD now = GetTickCount();
    // A gap of 40 s between two looks adds only 1000 ms at the default round.
    m_lookedMs += std::min(TickElapsed(now, m_lastLook), m_roundMs);
    m_lastLook = now;
    const uint32_t keyFrames = m_channel.GetKeyFramesIn();
    const uint32_t frames = m_channel.GetVideoFramesIn();
    const uint32_t decoded = m_channel.GetDecodedPictureCount();
    if (keyFrames != m_keyFrames)
        m_waitingForKey = false;
    // A key frame seen in this look already counts, as the flag was cleared above. Without one,
    // frames renew the time only below 300000 ms: if the last renewal came at 299000, the watch
    // starves at 325000. A decoded picture renews it regardless.
    if (decoded != m_decoded || (frames != m_frames && (!m_waitingForKey || m_lookedMs < m_keyWaitMs)))
        m_since = m_lookedMs;
    m_keyFrames = keyFrames;
    m_frames = frames;
    m_decoded = decoded;
    return m_lookedMs - m_since >= m_limitMs;
}
