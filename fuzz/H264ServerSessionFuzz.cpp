// A peer's bytes to the serving side of a station session on a loopback connection, as the
// server hands its reads on: reassembly, login, the start of a stream from a live channel and the
// camera moves a streaming connection sends. Channel 0 is a camera with moves (its camera refuses
// the connection, so a move is built and sent but nobody answers), channel 1 another station
// without a link, channels 2 and 3 are not set up. Accounts: "pilot" may view channel 0 and move
// cameras, "viewer" may view channel 1. The first byte chooses the login switch (top bit) and the
// size of each read (0: reads of the server's whole buffer).
#include "FuzzLoopback.h"
#include "FuzzThreads.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/ChannelTestAccess.h"
#include "core/LoginThrottle.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "servers/h264/H264Server.h"
#include "servers/h264/H264Session.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr WORD kCameraModelWithMoves = 3;

void SetUpStation()
{
    std::strcpy(g_SystemConfig.username[0], "pilot");
    std::strcpy(g_SystemConfig.password[0], "pw");
    std::strcpy(g_SystemConfig.username[1], "viewer");
    std::strcpy(g_SystemConfig.password[1], "pw2");
    g_SystemConfig.viewchannel[0][0] = 1;
    g_SystemConfig.viewptz[0] = 1;
    g_SystemConfig.viewchannel[1][1] = 1;
    g_ChannelCount = 4;

    // A bound port nobody listens on: the camera's moves are refused at once.
    static const int refusing = [] {
        const int fd = CreateTcpSocket();
        const sockaddr_in any = MakeAddress(INADDR_LOOPBACK, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
            abort();
        return fd;
    }();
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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool once = (SetUpStation(), true);
    (void)once;
    if (size < 1)
        return 0;
    g_SystemConfig.bH264ServerLogin = data[0] & 0x80 ? 1 : 0;
    const size_t read = (data[0] & 0x7F) != 0 ? size_t(data[0] & 0x7F) : size_t(H264_SERVER_RECEIVE_BYTES);
    data += 1, size -= 1;
    // Refusals of earlier inputs must not slow this one.
    GetLoginThrottle(RemoteServer::Station).Reset();

    const int threads = ProcessThreadCount();
    TLoopbackPair pair;
    {
        CH264Session session(0x7F000001, pair.station, EH264Side::Server);
        for (size_t at = 0; at < size;) {
            const size_t n = std::min(read, size - at);
            if (session.OnReceive(data + at, int32_t(n)) < 0)
                break;
            at += n;
            // The server reads nothing more until held input is taken, once the address's delay
            // is over.
            bool closed = false;
            while (!closed && session.HasHeldInput())
                closed = session.ResumeHeldInput() < 0;
            if (closed)
                break;
            pair.DrainPeer();
        }
    }
    // A start made a stream sender; the session's end stopped it.
    WaitForThreadsToEnd(threads);
    pair.DrainPeer();
    return 0;
}
