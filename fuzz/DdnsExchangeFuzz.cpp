// A dynamic-DNS server's reply through the station's own HTTPS exchange on a loopback
// connection: the public-address check (first byte's low bit clear) or the host-name update
// (set), each read by the exchange's receive loop. The server is verified as the station always
// verifies it: its throw-away certificate is made at start and trusted through SSL_CERT_FILE,
// the station's own trust setting. The second byte chooses the size of the TLS records the reply
// is cut into (at most 16 of them); each record is a read of its own.
#include "core/AppState.h"
#include "notify/DynDns.h"

#include "platform/Sockets.h"

#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// The exchange reads at most 15 times; a reply in more records than this has its records made
// larger, as writing thousands the client never reads would cost most of a run.
constexpr size_t kMaxRecords = 16;
constexpr uint32_t kPublicAddress = 0xCB007107; // 203.0.113.7

void AddExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr || X509_add_ext(cert, extension, -1) != 1)
        abort();
    X509_EXTENSION_free(extension);
}

// A self-signed certificate for 127.0.0.1, written where SSL_CERT_FILE then points, and a
// server context that presents it.
SSL_CTX* MakeServerContext()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (key == nullptr || cert == nullptr)
        abort();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, NID_subject_alt_name, "IP:127.0.0.1");
    if (X509_sign(cert, key, EVP_sha256()) == 0)
        abort();

    static char path[] = "/tmp/hw-fuzz-ddns-XXXXXX";
    const int fd = mkstemp(path);
    FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (file == nullptr || PEM_write_X509(file, cert) != 1)
        abort();
    fclose(file);
    setenv("SSL_CERT_FILE", path, 1);
    std::atexit([] { unlink(path); });

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate(context, cert) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1)
        abort();
    X509_free(cert);
    EVP_PKEY_free(key);
    return context;
}

// Takes one connection, reads the request head and sends the reply in records of `record` bytes.
void Serve(SSL_CTX* context, int listener, const uint8_t* reply, size_t size, size_t record)
{
    if (WaitReadable(listener, 5000) != 1)
        return;
    int fd;
    do
        fd = accept(listener, nullptr, nullptr);
    while (fd < 0 && errno == EINTR); // libFuzzer's own timer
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
    static SSL_CTX* const context = MakeServerContext();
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

    std::thread server(Serve, context, listener, data + 2, size - 2, record);
    if (update)
        DynDnsUpdate(kPublicAddress, "station", "fuzz-password", "cam.example.org");
    else
        GetPublicIpAddress();
    server.join();
    return 0;
}
