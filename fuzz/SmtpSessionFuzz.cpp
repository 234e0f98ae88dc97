// A mail server's side of a whole mail dialogue, through the station's own SendMail on a loopback
// connection: greeting, EHLO/HELO and capabilities, STARTTLS, AUTH LOGIN or PLAIN prompts, MAIL
// FROM, RCPT TO, DATA and QUIT, each reply read by the client's receive loop, plain or over TLS.
// The first byte's low bit gives the station a login, the next one asks for TLS from the first
// byte; the rest are the server's replies, cut at each NUL byte. The server sends one reply as the
// dialogue opens and one for each command it then receives; a reply the client could not call
// whole ends the connection instead of a wait for more. After a STARTTLS the client takes for
// accepted, the server goes on over TLS with a certificate the station trusts (FuzzTlsServer.h).
#include "FuzzLoopback.h"
#include "FuzzTlsServer.h"

#include "notify/SendMail.h"
#include "notify/Smtp.h"
#include "notify/SmtpReply.h"
#include "platform/Clock.h"
#include "platform/Sockets.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The pause before QUIT after an accepted mail would cost 640 ms an input.
class CNoPauseClock : public IClock
{
public:
    DWORD TickCount() override
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return DWORD(now.tv_sec * 1000 + now.tv_nsec / 1000000);
    }
    time_t Now() override { return time(nullptr); }
    void LocalTime(SYSTEMTIME* out) override { *out = SYSTEMTIME{2026, 12, 0, 13, 12, 0, 0, 0}; }
    void Sleep(DWORD) override {}
};

std::vector<std::string_view> Replies(std::string_view script)
{
    std::vector<std::string_view> replies;
    for (size_t at = 0;;) {
        const size_t nul = script.find('\0', at);
        replies.push_back(script.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at));
        if (nul == std::string_view::npos)
            return replies;
        at = nul + 1;
    }
}

// The server's end of the connection, plain until StartTls.
class CServerEnd
{
public:
    explicit CServerEnd(int fd) : m_fd(fd)
    {
        // Bounds a wait for a handshake the client does not start, had it read a reply otherwise.
        SetRecvTimeout(fd, 1000);
        SetSendTimeout(fd, 1000);
        SendPromptly(fd);
    }
    ~CServerEnd()
    {
        if (m_tls != nullptr) {
            SSL_shutdown(m_tls);
            SSL_free(m_tls);
            ERR_clear_error();
        }
        CloseSocket(m_fd);
    }
    CServerEnd(const CServerEnd&) = delete;
    CServerEnd& operator=(const CServerEnd&) = delete;

    bool StartTls()
    {
        m_tls = SSL_new(fuzztls::ServerContext());
        return m_tls != nullptr && SSL_set_fd(m_tls, m_fd) == 1 && SSL_accept(m_tls) == 1;
    }
    bool IsTls() const { return m_tls != nullptr; }
    bool Send(std::string_view bytes)
    {
        if (m_tls == nullptr)
            return SendAll(m_fd, bytes.data(), bytes.size());
        return bytes.empty() || SSL_write(m_tls, bytes.data(), int(bytes.size())) == int(bytes.size());
    }
    // One command (each goes out in one send or record, the mail text too: it is short here).
    bool Receive(std::string& command)
    {
        char buffer[8192];
        const int n = m_tls != nullptr ? SSL_read(m_tls, buffer, sizeof buffer)
                                       : int(RecvSocket(m_fd, buffer, sizeof buffer));
        if (n <= 0)
            return false;
        command.assign(buffer, size_t(n));
        return true;
    }

private:
    int m_fd;
    SSL* m_tls = nullptr;
};

void Serve(int listener, bool secure, const std::vector<std::string_view>& replies, const std::atomic<bool>& sent)
{
    const int fd = AcceptUnlessDone(listener, sent);
    if (fd < 0)
        return;
    CServerEnd end(fd);
    if (secure && !end.StartTls())
        return;
    std::string command;
    for (size_t i = 0; i < replies.size(); ++i) {
        if (i > 0 && !end.Receive(command))
            return;
        if (!end.Send(replies[i]) || !SmtpReplyComplete(replies[i]))
            return;
        // The client reads the reply as one receive and upgrades on a 220 to its STARTTLS.
        std::string text;
        if (!end.IsTls() && command == "STARTTLS\r\n" && ParseSmtpReply(replies[i], text) == 220 && !end.StartTls())
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CNoPauseClock clock;
    static const int listener = [] {
        SocketsStartup(); // as the station starts: a peer that goes away raises no SIGPIPE
        SetClock(&clock);
        SetSmtpLateReplyWaitMs(0);
        fuzztls::ServerContext();
        const int fd = CreateListener(INADDR_LOOPBACK, 0, 4);
        if (fd < 0)
            abort();
        return fd;
    }();
    if (size < 1)
        return 0;
    const bool login = data[0] & 1;
    const bool secure = data[0] & 2;
    const std::vector<std::string_view> replies =
        Replies(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

    std::atomic<bool> sent{false};
    std::thread server(Serve, listener, secure, std::cref(replies), std::cref(sent));
    TMAIL_REQUEST request;
    request.server = "127.0.0.1";
    request.port = GetBoundPort(listener);
    if (login) {
        request.user = "station";
        request.password = "fuzz-password";
    }
    request.secure = secure ? 1 : 0;
    request.sender = "station@example.org";
    request.recipient = "operator@example.org";
    request.subject = "Motion on channel 1";
    request.body = "Motion was detected.\nSee the attached picture.";
    SendMail(request);
    sent.store(true);
    server.join();
    return 0;
}
