// A peer's bytes to the station-protocol server on a loopback connection, through the server's own
// listen thread: its poll loop, reads and held logins, the session's reassembly, login, the start
// of a stream and the camera moves a streaming connection sends. Channel 0 is a camera with moves
// (its camera refuses the connection, so a move is built and sent but nobody answers), channel 1
// another station without a link, channels 2 (H.264 and AAC) and 3 (MPEG-4 and MP3) are live,
// with frames for the stream senders to send; channel 4 is counted but absent. Accounts: "pilot"
// may view channels 0 and 2 and move cameras, "viewer" may view channels 1 and 3. The first byte
// chooses the login switch (top bit) and the size of the pieces the peer sends (0: all at once);
// the server reads each piece before the next is sent.
//
// What the server sends must be its messages, whole, none for a message of the peer's that does not
// begin with the magic or what follows it; once it answers a start with "started", a
// live channel's frames follow as the station stream, its header frame first, naming the
// channel's codecs and picture size. A stream's sender must end once the peer has gone.
#include "FuzzChannel.h"
#include "FuzzLoopback.h"
#include "FuzzThreads.h"
#include "FuzzViewer.h"

#include "core/AppState.h"
#include "core/LoginThrottle.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "core/StreamHeader.h"
#include "servers/h264/H264Server.h"
#include "servers/h264/H264Session.h"

#include <netinet/in.h>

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

constexpr WORD kCameraModelWithMoves = 3;
constexpr int kChannels = 5;
constexpr int kFirstLive = 2;
constexpr WORD kLiveWidth = 160;
constexpr WORD kLiveHeight = 120;

struct TStation
{
    WORD port = 0;
    CFuzzLiveChannel* live[2] = {};
};

TStation StartStation()
{
    MediaInit();
    av_log_set_level(AV_LOG_QUIET);
    std::strcpy(g_SystemConfig.username[0], "pilot");
    std::strcpy(g_SystemConfig.password[0], "pw");
    std::strcpy(g_SystemConfig.username[1], "viewer");
    std::strcpy(g_SystemConfig.password[1], "pw2");
    g_SystemConfig.viewchannel[0][0] = 1;
    g_SystemConfig.viewchannel[0][2] = 1;
    g_SystemConfig.viewptz[0] = 1;
    g_SystemConfig.viewchannel[1][1] = 1;
    g_SystemConfig.viewchannel[1][3] = 1;

    // A bound port nobody listens on: the camera's moves are refused at once.
    static const int refusing = [] {
        const int fd = CreateTcpSocket();
        const sockaddr_in any = MakeAddress(INADDR_LOOPBACK, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
            abort();
        return fd;
    }();
    // Never given back: the channels live as long as the process.
    auto* camera = new CChannel(0);
    TCHANNEL_CONFIG& c = CChannelTestAccess::Connection(*camera);
    c.ipcammodel = kCameraModelWithMoves;
    std::strcpy(c.netipaddr, "127.0.0.1");
    c.netport = GetBoundPort(refusing);
    std::strcpy(c.username, "admin");
    std::strcpy(c.passwd, "secret");
    CChannelTestAccess::SetSourceType(*camera, SOURCE_HTTP_JPEG);
    g_Channels[0] = camera;
    auto* station = new CChannel(1);
    CChannelTestAccess::SetSourceType(*station, SOURCE_REMOTE_STATION);
    g_Channels[1] = station;
    TStation s;
    s.live[0] = new CFuzzLiveChannel(kFirstLive, 1, 4, kLiveWidth, kLiveHeight);
    s.live[1] = new CFuzzLiveChannel(kFirstLive + 1, 4, 1, kLiveWidth, kLiveHeight);
    g_ChannelCount = kChannels;

    // Refused logins hold a connection's input for a few milliseconds, not seconds.
    GetLoginThrottle(RemoteServer::Station).SetDelays(1, 4);
    s.port = StartServer(StartH264Server, GetH264ServerPort, StopH264Server, [] {
        LogDueLoginRefusals();
        LogDueStationServerCounts();
    });
    return s;
}

bool AnyStreamClient()
{
    for (int i = 0; i < kChannels; ++i)
        if (CChannel* channel = g_Channels[i].load(); channel != nullptr && CChannelTestAccess::StreamClientCount(*channel) > 0)
            return true;
    return false;
}

[[noreturn]] void Fail(const char* what, std::string_view sent, size_t at)
{
    std::fprintf(stderr, "station server: %s at byte %zu of %zu sent\n", what, at, sent.size());
    abort();
}

uint32_t Little32(std::string_view bytes, size_t at)
{
    return uint32_t(BYTE(bytes[at])) | uint32_t(BYTE(bytes[at + 1])) << 8 | uint32_t(BYTE(bytes[at + 2])) << 16 |
           uint32_t(BYTE(bytes[at + 3])) << 24;
}

// The peer's whole messages before the first head the protocol has no place for (another magic,
// no command byte, longer than a message may be): the most the server may act on, and answer.
size_t PeerMessages(std::string_view peer)
{
    size_t count = 0;
    for (size_t at = 0; peer.size() - at >= H264_MSG_HEADER_BYTES; ++count) {
        const size_t length = size_t(BYTE(peer[at + 8])) | size_t(BYTE(peer[at + 9])) << 8;
        if (peer.substr(at, 4) != "VSMX" || length < 1 || length > H264_RECEIVE_BYTES - H264_MSG_HEADER_BYTES ||
            peer.size() - at - H264_MSG_HEADER_BYTES < length)
            break;
        at += H264_MSG_HEADER_BYTES + length;
    }
    return count;
}

// The server's messages, at most one for each of the peer's it may act on, then (after "started"
// for a live channel) the station stream's header frame as the channel's codecs and size make it.
void CheckSent(std::string_view sent, std::string_view peer)
{
    size_t at = 0;
    int started = -1;
    size_t answers = 0;
    const size_t asked = PeerMessages(peer);
    while (at < sent.size()) {
        if (sent.substr(at, 4) != "VSMX") {
            if (started < 0)
                Fail("bytes that are no message", sent, at);
            break; // the stream
        }
        if (sent.size() - at < H264_MSG_HEADER_BYTES + 1)
            Fail("a message cut short", sent, at);
        const size_t length = size_t(BYTE(sent[at + 8])) | size_t(BYTE(sent[at + 9])) << 8;
        if (length < 1 || sent.size() - at < H264_MSG_HEADER_BYTES + length)
            Fail("a message cut short", sent, at);
        if (BYTE(sent[at + 10]) == H264_CMD_STREAM_STARTED && length >= 2)
            started = BYTE(sent[at + 11]);
        if (++answers > asked)
            Fail("an answer to a message past the peer's last whole message with the magic", sent, at);
        at += H264_MSG_HEADER_BYTES + length;
    }
    if (started < kFirstLive || started >= kFirstLive + 2 || sent.size() - at < 4)
        return;
    const TFRAME_WORD word = Little32(sent, at);
    const size_t length = GetFrameLength(word);
    if (sent.size() - at - 4 < length)
        return; // the rest was not read before the peer left
    const auto* frame = reinterpret_cast<const BYTE*>(sent.data() + at + 4);
    TSTREAM_HEADER header;
    if (!IsStreamHeaderFrame(word, frame, int(length)) || ParseStreamHeader(frame, int(length), &header) != 1)
        Fail("a stream that does not begin with its header frame", sent, at);
    const BYTE video = started == kFirstLive ? 1 : 4;
    if (header.videoCodec != video || header.width != kLiveWidth || header.height != kLiveHeight)
        Fail("a stream header that does not name the channel's picture", sent, at);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const TStation station = StartStation();
    if (size < 1)
        return 0;
    g_SystemConfig.bH264ServerLogin = data[0] & 0x80 ? 1 : 0;
    const size_t piece = (data[0] & 0x7F) != 0 ? size_t(data[0] & 0x7F) : size;
    data += 1, size -= 1;
    // Refusals of earlier inputs must not slow this one.
    GetLoginThrottle(RemoteServer::Station).Reset();
    auto feed = [] {
        for (CFuzzLiveChannel* live : station.live)
            live->Feed();
    };

    const int threads = ProcessThreadCount();
    const int client = CreateTcpSocket();
    if (client < 0 || !ConnectWithTimeout(client, MakeAddress(INADDR_LOOPBACK, station.port), INFINITE))
        abort();
    SendPromptly(client);
    CStationEnd server(client);
    if (!server.Find())
        abort();
    std::string sent;
    for (size_t at = 0; at < size;) {
        const size_t n = std::min(piece, size - at);
        if (!SendAll(client, data + at, n))
            break;
        at += n;
        if (!server.AwaitRead())
            break;
    }
    ReadFor(client, &sent, 1);
    if (AnyStreamClient()) {
        // A stream started: its sender gets the channels' frames, then the peer leaves.
        for (int round = 0; round < 3; ++round) {
            feed();
            ReadFor(client, &sent, 2);
        }
        CloseSocket(client);
        AwaitStreamEnd(feed, [] { return !AnyStreamClient(); });
    } else {
        shutdown(client, SHUT_WR);
        ReadReply(client, &sent, [] { return false; });
        CloseSocket(client);
    }
    CheckSent(sent, std::string_view(reinterpret_cast<const char*>(data), size));
    // The session's end stopped its sender.
    WaitForThreadsToEnd(threads);
    for (CFuzzLiveChannel* live : station.live)
        live->Pump();
    return 0;
}
