// A web client's request through the station's web server on a loopback connection: the listen
// thread's head reader and its error replies, then a worker's login check, the URL table and the
// page, picture, PTZ and SMIL handlers. The input is what the client sends before it ends its
// side; the reply is read to the server's close. Logins are on, with "admin"/"secret" allowed
// every channel and camera moves; no channel has a source.
#include "FuzzLoopback.h"

#include "core/AppState.h"
#include "core/LoginThrottle.h"
#include "core/StationGlobals.h"
#include "servers/http/HttpServer.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

WORD StartServer()
{
    g_SystemConfig.bWebServerLogin = 1;
    std::strcpy(g_SystemConfig.username[0], "admin");
    std::strcpy(g_SystemConfig.password[0], "secret");
    for (int channel = 0; channel < 4; ++channel)
        g_SystemConfig.viewchannel[0][channel] = 1;
    g_SystemConfig.viewptz[0] = 1;
    g_ChannelCount = 4;
    g_Running.store(1);
    if (StartWebServer(0) != 1)
        abort();
    for (int i = 0; i < 500 && GetWebServerPort() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (GetWebServerPort() == 0)
        abort();
    // Before the server's own statics go at exit, as the station stops it before it ends.
    std::atexit([] {
        g_Running.store(0);
        StopWebServer();
    });
    return GetWebServerPort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const WORD port = StartServer();
    // Refusals of earlier inputs must not slow this one.
    GetLoginThrottle(RemoteServer::Http).Reset();
    const int client = CreateTcpSocket();
    if (client < 0 || !ConnectWithTimeout(client, MakeAddress(INADDR_LOOPBACK, port), 1000))
        abort();
    // Past the server's own limit for a whole head: it did not answer in time.
    SetRecvTimeout(client, 5000);
    SendAll(client, data, size); // the server may answer and close before it read everything
    shutdown(client, SHUT_WR);
    char reply[65536];
    for (;;) {
        const ssize_t n = recv(client, reply, sizeof reply, 0);
        if (n < 0 && errno == EINTR)
            continue; // libFuzzer's own timer
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            abort();
        if (n <= 0)
            break;
    }
    CloseSocket(client);
    return 0;
}
