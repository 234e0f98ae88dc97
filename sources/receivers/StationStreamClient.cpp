/*
 * Runs one connection attempt to another station on the channel's receive thread, from resolving
 * the address to posting the reason it ended. Run connects, creates the station link on the
 * channel, sends the login and then the start command, and leaves the socket to ReceiveStream.
 * There the session consumes the incoming bytes until it reports streaming; from then on they go
 * to the channel's parser. The login number is the one state shared between threads.
 */
#include "sources/receivers/StationStreamClient.h"
#include "sources/receivers/ReceiverSocket.h"

#include "channel/Channel.h"
#include "channel/ChannelTypes.h"
#include "core/TextField.h"
#include "platform/Sockets.h"
#include "servers/h264/H264Session.h"
#include "sources/CameraHttp.h"

#include <atomic>
#include <string>
#include <vector>

namespace {

constexpr size_t kBufferBytes = 32768;
constexpr BYTE kStartMarker = 0xB5;

enum : WPARAM
{
    kStatusConnecting = 1,
    kStatusRequestSent = 6,
    kStatusSilent = 7,
    kStatusWaitFailed = 9,
    kStatusFirstData = 10,
};

// No value is negative, which leaves -1 free for Connect to say that it succeeded.
enum : LPARAM
{
    kEndStopped = 0,
    kEndNotResolved = 1,
    kEndNoSocket = 2,
    kEndNoNonBlocking = 3,
    kEndNoConnection = 4,
    kEndNoBlocking = 5,
    kEndSessionClosed = 6,
    kEndBytesLeftOver = 7,
    kEndOverConsumed = 8,
    kEndConnectionLost = 9,
    kEndWaitFailed = 10,
    kEndSilent = 11,
    kEndNoSendTimeout = 51,
};

// Atomic, so receive threads can read it without a lock while another thread sets it.
std::atomic<DWORD> g_loginNumber{0};

// Login payload: user, password, an empty field of our own, the station number.
std::vector<BYTE> BuildLoginPayload(const std::string& user, const std::string& password, DWORD number)
{
    // Each text follows its one-byte length, and the number goes lowest byte first: user "ab",
    // password "c" and number 0x01020304 give 02 61 62 01 63 00 04 03 02 01.
    std::vector<BYTE> payload;
    payload.push_back(BYTE(user.size()));
    payload.insert(payload.end(), user.begin(), user.end());
    payload.push_back(BYTE(password.size()));
    payload.insert(payload.end(), password.begin(), password.end());
    payload.push_back(0);
    for (int i = 0; i < 4; ++i)
        payload.push_back(BYTE(number >> (8 * i)));
    return payload;
}

// Connect to the login; the reason the thread ends, -1 when connected.
LPARAM Connect(CChannel& channel, uint32_t address, WORD port, int* fd)
{
    const EReceiverConnect result = ConnectReceiverSocket(address, port, channel, fd);
    if (result == EReceiverConnect::Connected)
        return -1;
    // These codes go by position, not in the enum's numeric order, so keep their places.
    return ReportConnectFailure(channel, result,
                                {kEndStopped, kEndNoSocket, kEndNoNonBlocking, kEndNoBlocking, kEndNoSendTimeout,
                                 kEndNoConnection});
}

LPARAM ReceiveStream(CChannel& channel, int fd, CH264Session& session)
{
    const TReceiveTimings timings = GetReceiveTimings();
    std::vector<BYTE> buffer(kBufferBytes);
    CPictureWatch watch(channel);
    bool firstData = true;
    int idle = 0;
    for (;;) {
        // Checked before every wait, so a stop request is noticed after about one round even when
        // no data come.
        if (channel.IsReceiveStopped())
            return kEndStopped;
        const int ready = WaitReadable(fd, timings.roundMs);
        if (ready < 0) {
            PostReceiverStatus(channel, kStatusWaitFailed);
            return kEndWaitFailed;
        }
        if (ready == 0) {
            // Only empty rounds in a row count, since any readable round resets the counter; with
            // 500 ms rounds and a limit of 20, silence would end the stream after about 10 s.
            if (++idle >= timings.idleRounds) {
                PostReceiverStatus(channel, kStatusSilent);
                return kEndSilent;
            }
            continue;
        }
        idle = 0;
        const ssize_t got = RecvSocket(fd, buffer.data(), buffer.size());
        if (got <= 0)
            return kEndConnectionLost;
        // Silence is counted by the rounds above; data that never give a picture count here.
        if (watch.IsStarved()) {
            PostReceiverStatus(channel, RECEIVER_STATUS_NO_PICTURE);
            return kEndSilent;
        }
        if (firstData) {
            PostReceiverStatus(channel, kStatusFirstData);
            firstData = false;
        }
        // Once streaming, the session no longer sees the bytes; the whole read belongs to the
        // parser.
        if (session.IsStreaming()) {
            channel.ParseStationStream(buffer.data(), DWORD(got));
            continue;
        }
        const int taken = session.OnReceive(buffer.data(), int32_t(got));
        if (taken < 0)
            return kEndSessionClosed;
        if (taken > got)
            return kEndOverConsumed;
        // One read can hold the end of the session's replies and the first stream bytes. With 1000
        // bytes read and 40 taken, the parser gets the 960 from offset 40, but only if the session
        // has just turned to streaming; otherwise the leftover ends the connection.
        if (taken < got) {
            if (!session.IsStreaming())
                return kEndBytesLeftOver;
            channel.ParseStationStream(buffer.data() + taken, DWORD(got - taken));
        }
    }
}

DWORD Run(CChannel& channel)
{
    const TCHANNEL_CONFIG config = channel.GetSourceSettings();
    const std::string host(FieldText(config.netipaddr));
    const uint32_t address = ResolveHostAddress(host.c_str());
    channel.LogConnectTarget(address);
    if (address == 0) {
        PostReceiverEnd(channel, kDisconnectStationClient, kEndNotResolved);
        return 0;
    }
    PostReceiverStatus(channel, kStatusConnecting);
    // Settings outside 1 to 65535 fall back to the default port: 0 and 70000 do, 65535 is kept.
    const WORD port = config.netport <= 0 || config.netport > 0xFFFF ? H264_DEFAULT_PORT : WORD(config.netport);
    int fd = -1;
    LPARAM reason = Connect(channel, address, port, &fd);
    // Negative means connected; a reason of zero or above skips straight to the cleanup.
    if (reason < 0) {
        channel.CreateStationConnection(address, fd);
        CH264Session* session = channel.GetStationLink();
        if (session == nullptr) {
            reason = kEndSessionClosed;
        } else {
            // What the other station answers is news only when the attempt is.
            session->SetEventLogQuiet(channel.IsAttemptQuiet());
            const std::vector<BYTE> login = BuildLoginPayload(std::string(FieldText(config.username)),
                                                              std::string(FieldText(config.passwd)),
                                                              GetStationLoginNumber());
            session->SendCommand(H264_CMD_LOGIN, login.data(), int32_t(login.size()));
            const BYTE start[2] = {config.netchno, kStartMarker};
            session->SendCommand(H264_CMD_START_STREAM, start, 2);
            PostReceiverStatus(channel, kStatusRequestSent);
            reason = ReceiveStream(channel, fd, *session);
        }
    }
    // Reached after a failed connect as well as after a stream. The station connection goes before
    // the descriptor it was created with is closed, and the end is posted last, when both are
    // done.
    channel.DeleteStationConnection();
    CloseSocket(fd);
    PostReceiverEnd(channel, kDisconnectStationClient, reason);
    return 0;
}

} // namespace

void SetStationLoginNumber(DWORD number)
{
    g_loginNumber.store(number);
}

DWORD GetStationLoginNumber()
{
    return g_loginNumber.load();
}

DWORD RemoteStreamThreadProc(void* param)
{
    return Run(*static_cast<CChannel*>(param));
}
