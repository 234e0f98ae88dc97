// A TLS client layer over a TCP socket the caller creates, connects and closes itself.
//
// The peer is always checked against the trust store (the system's, or the file SSL_CERT_FILE
// names) and the host name or IP address the caller connects to, with TLS 1.2 at least. Only a
// caller that sends nothing secret may accept an unverified peer for one session
// (`TLS_VERIFY_OPTIONAL`); it learns the outcome from `VerifyError`.
#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

class CTlsContext
{
public:
    CTlsContext() = default;
    ~CTlsContext() { Free(); }
    CTlsContext(const CTlsContext&) = delete;
    CTlsContext& operator=(const CTlsContext&) = delete;

    // A client context that verifies peers; false (and empty) when the library refuses.
    bool CreateClient();
    void Reset(SSL_CTX* context);
    SSL_CTX* Get() const { return m_context; }
    void Free();

private:
    SSL_CTX* m_context = nullptr;
};

class CTlsSession
{
public:
    CTlsSession() = default;
    ~CTlsSession() { Free(); }
    CTlsSession(const CTlsSession&) = delete;
    CTlsSession& operator=(const CTlsSession&) = delete;

    void Reset(SSL* session);
    SSL* Get() const { return m_session; }
    // Sends the close alert and waits briefly for the peer's (at most 3 shutdown calls), then
    // frees the session. Returns how many shutdown calls were made.
    int Free();

private:
    SSL* m_session = nullptr;
};

enum class TlsVerify
{
    Required, // a peer that fails the checks ends the handshake
    Optional, // the handshake completes; VerifyError tells what failed
};

class CTlsSocket
{
public:
    CTlsSocket() = default;
    virtual ~CTlsSocket() { Close(); }
    CTlsSocket(const CTlsSocket&) = delete;
    CTlsSocket& operator=(const CTlsSocket&) = delete;

    // A new session on the context, bound to the socket, checking the peer against peerName (a
    // host name, also sent as SNI, or a dotted address). 1 when bound, else 0 and nothing bound.
    int Attach(const CTlsContext& context, int socket, const std::string& peerName,
               TlsVerify verify = TlsVerify::Required);
    // One blocking handshake (the socket's own time-outs bound it): 1 when it completed.
    int Handshake();
    // What the peer check found after a handshake: empty when the peer was verified, else the
    // reason (also after a failed handshake, when the check caused it).
    std::string VerifyError() const;
    // SSL_write's result.
    int Write(const void* data, int count);
    // -1 when unbound; else SSL_read's result, except that a record with no data for the caller
    // (a session ticket) gives kReadAgain.
    static constexpr int kReadAgain = -2;
    int Read(void* buffer, int capacity);
    // 1 when data waits (in the library or on the socket) within 20 ms, 0 when not or unbound;
    // a failed wait closes the layer and returns 1, so the next Read fails.
    int WaitReadable();
    // Frees the session (close alert first); the socket is only borrowed and stays open.
    void Close();

    bool IsBound() const { return m_socket >= 0; }
    // Shutdown calls made by the last Close that freed a session.
    int LastShutdownCalls() const { return m_lastShutdownCalls; }

private:
    CTlsSession m_session;
    int m_socket = -1;
    int m_lastShutdownCalls = 0;
    std::string m_handshakeError;
};
