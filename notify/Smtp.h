// The station's SMTP client: one object sends one mail.
//
// Steps return 0 for success, -1 for a local refusal or a socket failure, else the server's reply
// code. A plain connection whose server offers STARTTLS upgrades before AUTH LOGIN; when a login
// is to follow, the server's certificate must verify or nothing more is sent. With the secure
// flag the connection is TLS from the first byte and always verified.
#pragma once

#include "notify/SmtpMessage.h"
#include "notify/TlsSocket.h"
#include "platform/SocketDeadline.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How long each command first waits for a late reply to an earlier one (20 ms unless set);
// process-wide, for a harness that plays the server and answers only when asked.
void SetSmtpLateReplyWaitMs(uint32_t ms);

// What a server may make one mail wait, whatever it does: each exchange 60 s (a command sent and
// its reply read; the first one: the name lookup, the connect, a TLS handshake and the greeting),
// after which the connection is shut down wherever it waits; each reply 30 s from its command
// on, however slowly its bytes come. A slow server that answers every command within them gets
// its mail through. Waits go by the clock of platform/Clock.h. Process-wide; tests shorten them.
struct TSmtpDeadlines
{
    uint32_t exchangeMs = 60000;
    uint32_t replyMs = 30000;
};
void SetSmtpDeadlines(const TSmtpDeadlines& deadlines);
TSmtpDeadlines GetSmtpDeadlines();

class CSmtp
{
public:
    CSmtp() = default;
    virtual ~CSmtp();
    CSmtp(const CSmtp&) = delete;
    CSmtp& operator=(const CSmtp&) = delete;

    // Notifications; the base versions do nothing (tests listen through a subclass).
    virtual int32_t OnWarning(int32_t code, const std::string& lastReply);
    virtual int32_t OnError(int32_t code, const std::string& lastReply);
    virtual int32_t OnSendProgress(std::string_view text, size_t sent, size_t total);

    // 1 when connected and the server accepted HELO or EHLO (and STARTTLS when it had to); else
    // 0 with the socket closed.
    int Connect(const std::string& host, uint16_t port);
    // Any thread, while the object lives: the mail ends at once wherever it waits (the station
    // is closing), logged once; nothing more is sent.
    void Abort();
    int32_t SendMessage(CSmtpMessage& message);
    void Close();

    int32_t SendHello();
    int32_t ParseCapabilities();
    int32_t AuthLogin();
    // The answer to a 334 of an AUTH LOGIN or AUTH PLAIN exchange after `answered` answers; false
    // when the exchange should have ended.
    bool AnswerAuthPrompt(bool login, int answered, std::string& answer) const;
    int32_t SendMailFrom(const std::string& address);
    int32_t SendRcptTo(const std::string& address);
    int32_t SendData(CSmtpMessage& message);
    int32_t SendQuit();
    // Sends the text (none: only reads) and collects one reply: its code, 0 for none in time or
    // a non-numeric one, -1 or 0 for a socket failure.
    int32_t Command(std::optional<std::string_view> text = std::nullopt);
    int32_t SecureCommand(std::optional<std::string_view> text = std::nullopt);
    int32_t RaiseError(int32_t code);
    int32_t RaiseWarning(int32_t code);

    // Set before Connect.
    std::string m_user; // empty: no login
    std::string m_password;
    int32_t m_secure = 0; // TLS from the first byte

    uint32_t Capabilities() const { return m_capabilities; }
    uint32_t AuthMethods() const { return m_authMethods; }
    bool IsConnected() const { return m_connected != 0; }
    bool IsEsmtp() const { return m_esmtp != 0; }
    bool IsTls() const { return m_tlsActive; }
    // The server ran past a deadline, or the mail was aborted, and the connection was cut
    // (logged with what it had sent).
    bool WasCut() const { return m_cut; }

private:
    int32_t StartTls(std::string_view helloLine);
    int32_t CollectReply(bool secure);
    // A command goes out: its exchange's deadline starts.
    void BeginExchange();
    // Past a deadline or aborted: the server is cut, logged once with what it had sent, and not
    // sent QUIT.
    int32_t CutStalledServer(const char* what);

    std::string m_host;
    CTlsContext m_context;
    CTlsSocket m_tls;
    bool m_tlsActive = false;
    int m_socket = -1;
    CSocketDeadline m_exchangeDeadline;
    DWORD m_exchangeStart = 0;
    bool m_cut = false;
    std::atomic<bool> m_aborted{false};
    // What the reply awaited answers, for the log of a server cut while it is awaited.
    const char* m_awaiting = "a reply";
    std::string m_lastReply;
    int32_t m_connected = 0;
    int32_t m_esmtp = 0;
    std::string m_reply; // raw bytes of the last reply, at most 8191
    uint32_t m_capabilities = 0;
    uint32_t m_authMethods = 0;
};
