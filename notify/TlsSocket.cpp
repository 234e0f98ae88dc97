#include "notify/TlsSocket.h"

#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sched.h>

namespace {

// How long a closing session waits for the peer's close alert before each further shutdown call.
constexpr DWORD kCloseAlertWaitMs = 200;

bool IsAddressLiteral(const std::string& name)
{
    in_addr v4;
    in6_addr v6;
    return inet_pton(AF_INET, name.c_str(), &v4) == 1 || inet_pton(AF_INET6, name.c_str(), &v6) == 1;
}

} // namespace

bool CTlsContext::CreateClient()
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context)
    {
        Reset(nullptr);
        return false;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // Honours SSL_CERT_FILE / SSL_CERT_DIR, else the system's store.
    SSL_CTX_set_default_verify_paths(context);
    // A record without data for the caller (a ticket) returns to the caller's poll loop instead
    // of blocking for data the server will only send after our next command.
    SSL_CTX_clear_mode(context, SSL_MODE_AUTO_RETRY);
    Reset(context);
    return true;
}

void CTlsContext::Reset(SSL_CTX* context)
{
    Free();
    m_context = context;
}

void CTlsContext::Free()
{
    if (m_context)
    {
        SSL_CTX_free(m_context);
        m_context = nullptr;
    }
}

void CTlsSession::Reset(SSL* session)
{
    Free();
    m_session = session;
}

int CTlsSession::Free()
{
    if (!m_session)
        return 0;
    int calls = 0;
    const int fd = SSL_get_fd(m_session);
    for (;;)
    {
        ++calls;
        const int result = SSL_shutdown(m_session);
        if (result != 0 || calls == 3)
            break;
        // The peer's close alert is awaited a short while only: a silent peer must not hold us.
        sched_yield();
        if (fd < 0 || ::WaitReadable(fd, kCloseAlertWaitMs) != 1)
            break;
    }
    ERR_clear_error();
    SSL_free(m_session);
    m_session = nullptr;
    return calls;
}

int CTlsSocket::Attach(const CTlsContext& context, int socket, const std::string& peerName,
                       TlsVerify verify)
{
    Close();
    if (!context.Get())
        return 0;
    SSL* session = SSL_new(context.Get());
    if (!session)
        return 0;
    m_session.Reset(session);
    bool ok = SSL_set_fd(session, socket) == 1;
    if (ok && IsAddressLiteral(peerName))
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), peerName.c_str()) == 1;
    else if (ok)
        ok = SSL_set_tlsext_host_name(session, peerName.c_str()) == 1 &&
             SSL_set1_host(session, peerName.c_str()) == 1;
    if (ok && verify == TlsVerify::Optional)
        SSL_set_verify(session, SSL_VERIFY_NONE, nullptr);
    if (!ok)
    {
        m_session.Free();
        ERR_clear_error();
        return 0;
    }
    m_socket = socket;
    m_handshakeError.clear();
    return 1;
}

int CTlsSocket::Handshake()
{
    if (m_socket < 0)
        return 0;
    const int result = SSL_connect(m_session.Get());
    if (result == 1)
        return 1;
    const unsigned long error = ERR_peek_error();
    const long verifyResult = SSL_get_verify_result(m_session.Get());
    if (verifyResult != X509_V_OK)
        m_handshakeError = X509_verify_cert_error_string(verifyResult);
    else if (error != 0)
        m_handshakeError = ERR_reason_error_string(error) ? ERR_reason_error_string(error) : "TLS handshake failed";
    else
        m_handshakeError = "TLS handshake failed";
    ERR_clear_error();
    return 0;
}

std::string CTlsSocket::VerifyError() const
{
    if (!m_handshakeError.empty())
        return m_handshakeError;
    if (m_socket < 0)
        return "no TLS session";
    const long result = SSL_get_verify_result(m_session.Get());
    if (result != X509_V_OK)
        return X509_verify_cert_error_string(result);
    if (!SSL_get0_peer_certificate(m_session.Get()))
        return "no certificate";
    return {};
}

int CTlsSocket::Write(const void* data, int count)
{
    if (m_socket < 0)
        return -1;
    const int result = SSL_write(m_session.Get(), data, count);
    if (result <= 0)
        ERR_clear_error();
    return result;
}

int CTlsSocket::Read(void* buffer, int capacity)
{
    if (m_socket < 0)
        return -1;
    errno = 0;
    const int result = SSL_read(m_session.Get(), buffer, capacity);
    if (result > 0)
        return result;
    const int error = SSL_get_error(m_session.Get(), result);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
    {
        // Nothing for us in that record. A blocking socket that timed out also lands here:
        // that is a failure, not a record to skip.
        return errno == EAGAIN || errno == EWOULDBLOCK ? result : kReadAgain;
    }
    return result;
}

int CTlsSocket::WaitReadable()
{
    if (m_socket < 0)
        return 0;
    // Bytes the library already took off the socket would not wake the socket itself.
    if (SSL_pending(m_session.Get()) > 0)
        return 1;
    const int ready = ::WaitReadable(m_socket, 20);
    if (ready < 0)
    {
        Close();
        return 1;
    }
    return ready;
}

void CTlsSocket::Close()
{
    if (m_session.Get())
        m_lastShutdownCalls = m_session.Free();
    m_socket = -1;
}
