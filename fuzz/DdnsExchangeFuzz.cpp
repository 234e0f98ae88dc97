// A dynamic-DNS server's reply through the station's own HTTPS exchange on a loopback
// connection: the public-address check (first byte's low bit clear) or the host-name update
// (set), each read by the exchange's receive loop. The server is verified as the station always
// verifies it: its throw-away certificate is made at start and trusted through SSL_CERT_FILE,
// the station's own trust setting. The second byte chooses the size of the TLS records the reply
// is cut into (at most 16 of them); each record is a read of its own.
#include "core/AppState.h"
#include "notify/DynDns.h"

#include "FuzzLoopback.h"
#include "FuzzTlsServer.h"
#include "platform/Sockets.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// The exchange reads at most 15 times; a reply in more records than this has its records made
// larger, as writing thousands the client never reads would cost most of a run.
constexpr size_t kMaxRecords = 16;
constexpr uint32_t kPublicAddress = 0xCB007107; // 203.0.113.7

// Takes one connection, reads the request head and sends the reply in records of `record` bytes.
void Serve(SSL_CTX* context, int listener, const uint8_t* reply, size_t size, size_t record,
           const std::atomic<bool>& asked)
{
    const int fd = AcceptUnlessDone(listener, asked);
    if (fd < 0)
        return;
    SetRecvTimeout(fd, 5000);
    SetSendTimeout(fd, 5000);
    SSL* session = SSL_new(context);
    SSL_set_fd(session, fd);
    if (SSL_accept(session) == 1) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(session, buffer, sizeof buffer);
            if (n <= 0)
                break;
            head.append(buffer, size_t(n));
        }
        for (size_t at = 0; at < size;) {
            const size_t n = std::min(record, size - at);
            if (SSL_write(session, reply + at, int(n)) <= 0)
                break;
            at += n;
        }
        SSL_shutdown(session);
    }
    SSL_free(session);
    ERR_clear_error();
    CloseSocket(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SSL_CTX* const context = fuzztls::ServerContext();
    static const int listener = [] {
        SocketsStartup(); // as the station starts: a peer that goes away raises no SIGPIPE
        const int fd = CreateListener(INADDR_LOOPBACK, 0, 4);
        if (fd < 0)
            abort();
        const std::string server = "127.0.0.1:" + std::to_string(GetBoundPort(fd));
        if (!SetDdnsCheckServer(server) || !SetDdnsUpdateServer(server))
            abort();
        g_Running.store(1);
        return fd;
    }();
    if (size < 2)
        return 0;
    const bool update = data[0] & 1;
    const size_t record = std::max(size_t(data[1]) * 16 + 1, (size - 2) / kMaxRecords + 1);
    ResetPublicIpAddressCache();

    std::atomic<bool> asked{false};
    std::thread server(Serve, context, listener, data + 2, size - 2, record, std::cref(asked));
    if (update)
        DynDnsUpdate(kPublicAddress, "station", "fuzz-password", "cam.example.org");
    else
        GetPublicIpAddress();
    asked.store(true);
    server.join();
    return 0;
}
