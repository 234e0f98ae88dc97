/*
 * Carries one mail through an SMTP dialogue: connect, hello, optional STARTTLS and login, then
 * sender, recipients, text and QUIT. Each step sends its line through Command, which picks the
 * plain or the TLS path, and CollectReply reads until the reply is complete and returns its code.
 * Codes below 1 mean that no usable reply came. The start of the exchange, its armed deadline and
 * the abort flag are shared by all steps, and running past a limit ends in CutStalledServer, which
 * shuts the connection down once. Connect must have returned 1 before SendMessage is called.
 */
#include "notify/Smtp.h"

#include "core/Base64.h"
#include "core/EventLog.h"
#include "notify/SmtpReply.h"
#include "platform/Clock.h"
#include "platform/ComputerName.h"
#include "platform/Sockets.h"

#include <atomic>
#include <mutex>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Caps the whole reply, not one read: CollectReply asks only for the room that is left.
constexpr size_t kReplyBufferMax = 8191;
constexpr size_t kSendPiece = 1024;
// Longest single wait on a plain socket, so that the clocks and the abort flag are looked at again
// at least this often.
constexpr DWORD kPollMs = 20;
constexpr DWORD kConnectTimeoutMs = 10000;
// Bounds every blocking call on the connection, the TLS handshake included.
constexpr DWORD kSocketTimeoutMs = 30000;
// Compared with the bare address, without the command words and brackets around it.
constexpr size_t kSenderMax = 248;
constexpr size_t kRecipientMax = 250;

std::atomic<uint32_t> g_lateReplyWaitMs{kPollMs};
std::mutex g_deadlinesLock;
TSmtpDeadlines g_deadlines;
// What a cut server had sent goes into the log, shortened and in printable characters.
constexpr size_t kLoggedReplyMax = 120;

// Each input byte gives exactly one character, so "250 ok\r\n" ends in two spaces and a byte
// outside printable ASCII shows as '?'. The dots are added only when input was left out.
std::string PrintableExcerpt(const std::string& bytes)
{
    std::string text;
    for (size_t i = 0; i < bytes.size() && text.size() < kLoggedReplyMax; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r' || c == '\n')
            text += ' ';
        else
            text += c >= 0x20 && c < 0x7F ? char(c) : '?';
    }
    if (bytes.size() > kLoggedReplyMax)
        text += "...";
    return text;
}
// New logins after MAIL FROM was answered 530.
constexpr int kLoginRetries = 2;

bool HasLineBreakOrNul(std::string_view text)
{
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
    // would end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Refuses a message whose addresses, names, header fields or part descriptions hold CR, LF or NUL.
// Addresses are pasted into command lines as they are, where a line break would end the command
// early and start another. Body text is not looked at, since line breaks belong there.
bool MessageIsSafe(const CSmtpMessage& message)
{
    auto addressOk = [](const CSmtpAddress& a) {
        return !HasLineBreakOrNul(a.m_address) && !HasLineBreakOrNul(a.m_name);
    };
    auto partOk = [](const CSmtpPart& p) {
        return !HasLineBreakOrNul(p.m_contentType) && !HasLineBreakOrNul(p.m_charset) &&
               !HasLineBreakOrNul(p.m_contentId);
    };
    if (!addressOk(message.m_sender) || !addressOk(message.m_recipient) ||
        HasLineBreakOrNul(message.m_subject) || HasLineBreakOrNul(message.m_messageId))
        return false;
    for (const auto& list : {&message.m_recipients, &message.m_bcc})
        for (const auto& address : *list)
            if (!addressOk(address))
                return false;
    for (const auto& [name, value] : message.m_headers)
        if (HasLineBreakOrNul(name) || HasLineBreakOrNul(value))
            return false;
    for (const auto& body : message.m_bodies)
        if (!partOk(body))
            return false;
    for (const auto& attachment : message.m_attachments)
        if (!partOk(attachment) || HasLineBreakOrNul(attachment.m_displayName) ||
            HasLineBreakOrNul(attachment.m_path))
            return false;
    return true;
}

} // namespace

void SetSmtpLateReplyWaitMs(uint32_t ms)
{
    g_lateReplyWaitMs.store(ms);
}

void SetSmtpDeadlines(const TSmtpDeadlines& deadlines)
{
    std::lock_guard<std::mutex> lock(g_deadlinesLock);
    g_deadlines = deadlines;
}

TSmtpDeadlines GetSmtpDeadlines()
{
    // The lock keeps the two limits together: a reader gets both from the same SetSmtpDeadlines
    // call.
    std::lock_guard<std::mutex> lock(g_deadlinesLock);
    return g_deadlines;
}

CSmtp::~CSmtp()
{
    // May still send QUIT. Notifications raised from here reach the base versions, because the
    // subclass part is already destroyed.
    Close();
}

int32_t CSmtp::OnWarning(int32_t, const std::string&)
{
    // 0 accepts the refusal. For a 535 during login, 1 asks for a fresh attempt and another value
    // replaces the code; see AuthLogin.
    return 0;
}

int32_t CSmtp::OnError(int32_t, const std::string&)
{
    return 0;
}

int32_t CSmtp::OnSendProgress(std::string_view, size_t, size_t)
{
    // Command ignores this value, so a listener cannot stop the sending with it.
    return 1;
}

int CSmtp::Connect(const std::string& host, uint16_t port)
{
    // Ends a connection left from an earlier call. The abort flag is not cleared here, so an
    // aborted object stays unable to connect.
    Close();
    m_host = host;
    m_cut = false;
    // The first exchange, name lookup included, has one end whatever the server or the name
    // servers do.
    m_exchangeStart = GetTickCount();
    const DWORD exchangeMs = GetSmtpDeadlines().exchangeMs;
    in_addr address{};
    const int found = ResolveHostIPv4Within(host, &address, exchangeMs, m_aborted);
    if (found < 0 && !m_aborted)
        WriteEventLog(EVENTLOG_NETWORK, 0,
                      "Send Mail, the name " + host + " was not looked up within " +
                          std::to_string(exchangeMs / 1000) + " s: mail not sent");
    if (m_aborted)
        CutStalledServer("the name lookup");
    // Covers a name without an address as well as a lookup that ran out of time; no socket exists
    // yet, so there is nothing to close.
    if (found <= 0 || m_aborted)
        return 0;
    m_socket = CreateTcpSocket();
    if (m_socket < 0)
        return 0;
    // The lookup has used part of the first exchange: after 12 s of 60, 48 s remain for connect,
    // handshake and greeting. The comparison prevents the unsigned subtraction from wrapping when
    // nothing is left.
    const DWORD spent = TickElapsed(GetTickCount(), m_exchangeStart);
    m_exchangeDeadline.Arm(m_socket, spent < exchangeMs ? exchangeMs - spent : 0);
    // The session is bound before the connect, as the library's calls always ran.
    const bool bound = m_secure && m_context.CreateClient() && m_tls.Attach(m_context, m_socket, host);
    // Turns off Nagle's algorithm, so short command lines are not held back waiting for earlier
    // data to be acknowledged.
    const int on = 1;
    if (setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
        !ConnectWithTimeout(m_socket, MakeAddress(ntohl(address.s_addr), port), kConnectTimeoutMs))
    {
        Close();
        return 0;
    }
    SetRecvTimeout(m_socket, kSocketTimeoutMs);
    SetSendTimeout(m_socket, kSocketTimeoutMs);

    if (m_secure)
    {
        // A failed TLS setup from before the connect is reported here too, together with a failed
        // handshake.
        if (!bound || !m_tls.Handshake())
        {
            // Abort() fires the deadline as well, so both a timeout and a closing station take
            // this branch and are logged as a cut, not as a TLS fault.
            if (m_exchangeDeadline.HasFired())
                CutStalledServer("the TLS handshake");
            else
                WriteEventLog(EVENTLOG_NETWORK, 0,
                              "Send Mail, TLS with " + host + " failed (" + m_tls.VerifyError() + "): mail not sent");
            Close();
            return 0;
        }
        m_tlsActive = true;
    }

    // Without text Command only reads: the server speaks first, and 220 is its greeting.
    const int32_t code = Command();
    if (code != 220)
    {
        RaiseError(code);
        Close();
        return 0;
    }
    if (SendHello() != 0)
    {
        Close();
        return 0;
    }
    return 1;
}

// Introduces the client with EHLO and falls back to HELO when the server answers with anything but
// 250. Only an EHLO server is offered STARTTLS and a login. A failed login does not fail this
// step.
int32_t CSmtp::SendHello()
{
    char name[64] = "localhost";
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size))
        snprintf(name, sizeof name, "localhost");
    std::string line = std::string("EHLO ") + name + "\r\n";

    int32_t code = Command(line);
    // No reply at all: HELO is not tried on a connection that has gone silent.
    if (code < 1)
        return -1;
    if (code == 250)
        m_esmtp = 1;
    else
    {
        m_esmtp = 0;
        // Overwrites the first two letters only, so "EHLO pc" becomes "HELO pc" with the same name
        // and line end.
        line[0] = 'H';
        line[1] = 'E';
        code = Command(line);
        if (code < 1)
            return -1;
    }
    if (code != 250)
    {
        RaiseError(code);
        return code;
    }
    // From here on Close() says QUIT; a server that refused the hello is left without it.
    m_connected = 1;
    ParseCapabilities();
    if (m_esmtp && !m_tlsActive && (m_capabilities & SMTP_CAP_STARTTLS))
    {
        // m_esmtp is set, so the line still reads EHLO and can be sent again unchanged inside TLS.
        const int32_t result = StartTls(line);
        if (result != 0)
            return result;
    }
    if (m_esmtp)
        AuthLogin(); // a refused login surfaces as 530 at MAIL FROM
    return 0;
}

// Returns 0 when the dialogue may go on, either over TLS or, if no login is configured and the
// server refuses, in the clear. With a user name set, a refusal or a failed handshake ends the
// mail before any credentials are sent.
int32_t CSmtp::StartTls(std::string_view helloLine)
{
    // A login must not go out where an eavesdropper or an impostor could read it.
    const bool login = !m_user.empty();
    int32_t code = Command("STARTTLS\r\n");
    if (code != 220)
    {
        if (!login)
        {
            WriteEventLog(EVENTLOG_NETWORK, 0,
                          "Send Mail, " + m_host + " refused STARTTLS: mail sent without TLS");
            return code < 1 ? -1 : 0;
        }
        WriteEventLog(EVENTLOG_NETWORK, 0,
                      "Send Mail, " + m_host + " refused STARTTLS: no login without TLS, mail not sent");
        RaiseError(code < 1 ? -1 : code);
        // 0 means no usable reply here but success to the caller, so it is turned into -1.
        return code < 1 ? -1 : code;
    }
    // Verification is required only if a login will follow; without one, an unverified certificate
    // is logged further down and the mail goes on.
    if (!m_context.CreateClient() ||
        !m_tls.Attach(m_context, m_socket, m_host, login ? TlsVerify::Required : TlsVerify::Optional) ||
        !m_tls.Handshake())
    {
        if (m_exchangeDeadline.HasFired())
            CutStalledServer("the TLS handshake");
        else
            WriteEventLog(EVENTLOG_NETWORK, 0,
                          "Send Mail, TLS with " + m_host + " failed (" + m_tls.VerifyError() + "): mail not sent");
        // The stream may be left in the middle of a handshake. RaiseError(-1) clears m_connected,
        // so that Close() does not write a plain QUIT into it.
        m_tls.Close();
        RaiseError(-1);
        return -1;
    }
    // Switches Command over to the TLS path, beginning with the repeated hello below.
    m_tlsActive = true;
    if (!login)
    {
        const std::string unverified = m_tls.VerifyError();
        if (!unverified.empty())
            WriteEventLog(EVENTLOG_NETWORK, 0,
                          "Send Mail, certificate of " + m_host + " not verified (" + unverified +
                              "): mail sent over TLS without login");
    }

    // What the server offered in the clear no longer counts.
    m_capabilities = 0;
    m_authMethods = 0;
    code = Command(helloLine);
    if (code != 250)
    {
        RaiseError(code);
        return code < 1 ? -1 : code;
    }
    ParseCapabilities();
    return 0;
}

// Reads the raw hello reply still held in m_reply, so it has to run before another Command clears
// it.
int32_t CSmtp::ParseCapabilities()
{
    ParseSmtpCapabilities(m_reply, m_capabilities, m_authMethods);
    return 0;
}

// The outer loop starts the exchange, the inner one answers each 334 until another code arrives.
// It returns 0 without sending anything if no user is set or neither method is offered. Both
// callers ignore the result: a server that insists on a login says so with 530 at MAIL FROM.
int32_t CSmtp::AuthLogin()
{
    // LOGIN where offered, else PLAIN: both carry the same user name and password.
    const bool login = (m_authMethods & SMTP_AUTH_LOGIN) != 0;
    if (!login && !(m_authMethods & SMTP_AUTH_PLAIN))
        return 0;
    for (int restarts = 0;; ++restarts)
    {
        if (m_user.empty())
            return 0;
        // Checked before AUTH is sent, so that an overlong name or password does not leave an
        // exchange half done.
        if (m_user.size() > SMTP_LOGIN_TEXT_MAX || m_password.size() > SMTP_LOGIN_TEXT_MAX)
            return -1;
        int32_t code = Command(login ? "AUTH LOGIN\r\n" : "AUTH PLAIN\r\n");
        if (code != 334)
        {
            RaiseWarning(code);
            return code;
        }
        bool restart = false;
        std::string answer;
        // A usual LOGIN runs twice: the user name at 0, the password at 1, then 235 ends the loop.
        // PLAIN needs one answer.
        for (int answered = 0; code == 334; ++answered)
        {
            if (!AnswerAuthPrompt(login, answered, answer))
            {
                // Left half done, the exchange would take the next command for an answer.
                const std::string prompt = m_lastReply;
                // The prompt was copied first because this command's reply takes its place in
                // m_lastReply.
                code = Command("*\r\n");
                WriteEventLog(EVENTLOG_NETWORK, 0,
                              "Send Mail, login to " + m_host + " could not be completed (server: " + prompt +
                                  "): login cancelled");
                if (code < 1)
                    return -1;
                RaiseError(code);
                // A 235 after the cancel must not pass for a login, so it becomes -1.
                return code == 235 ? -1 : code;
            }
            code = Command(answer + "\r\n");
            if (code < 1)
                return -1;
            if (code == 535)
            {
                // The listener decides about refused credentials: 0 leaves 535 to be logged as a
                // refusal below, and 1 starts over with a new AUTH command.
                const int32_t decision = RaiseWarning(535);
                if (decision == 0)
                    break;
                // With kLoginRetries at 2 there are at most three exchanges per call; a further
                // request to retry leaves the code at 535.
                if (decision == 1 && restarts < kLoginRetries)
                {
                    restart = true;
                    break;
                }
                code = decision == 1 ? 535 : decision;
            }
        }
        if (restart)
            continue;
        if (code == 235)
            return 0;
        WriteEventLog(EVENTLOG_NETWORK, 0, "Send Mail, login to " + m_host + " refused (server: " + m_lastReply + ")");
        RaiseError(code);
        return code;
    }
}

// Builds the Base64 answer without sending it. Returning false makes AuthLogin cancel the
// exchange, which stops a server that keeps prompting from drawing the credentials out again and
// again.
bool CSmtp::AnswerAuthPrompt(bool login, int answered, std::string& answer) const
{
    if (!login)
    {
        if (answered > 0)
            return false;
        // PLAIN puts everything in one answer: user "ann" with password "pw" is encoded as NUL,
        // ann, NUL, pw. The part before the first NUL, an authorization identity, stays empty.
        answer = Base64Encode(std::string(1, '\0') + m_user + std::string(1, '\0') + m_password);
        return true;
    }
    if (answered > 1)
        return false;
    // The prompts servers commonly send are answered as they ask; any other text, in order.
    if (AnswerLoginChallenge(m_lastReply, m_user, m_password, answer))
        return true;
    // For a prompt that is not recognised, the position decides: user name first, password second.
    answer = Base64Encode(answered == 0 ? m_user : m_password);
    return true;
}

// Repeats MAIL FROM after a new login whenever the server answers 530. With two retries allowed, a
// server that keeps refusing sees three MAIL FROM commands with two login attempts between them,
// and 530 is returned.
int32_t CSmtp::SendMailFrom(const std::string& address)
{
    if (address.size() > kSenderMax || HasLineBreakOrNul(address))
        return -1;
    const std::string line = "MAIL FROM: <" + address + ">\r\n";
    int32_t code = 0;
    for (int logins = 0;; ++logins)
    {
        code = Command(line);
        if (code < 1)
            return -1;
        if (code != 530 || logins == kLoginRetries)
            break;
        // The result is not needed: the next MAIL FROM shows whether the login helped.
        AuthLogin();
    }
    if (code != 250)
    {
        RaiseError(code);
        return code;
    }
    return 0;
}

int32_t CSmtp::SendRcptTo(const std::string& address)
{
    if (address.size() > kRecipientMax || HasLineBreakOrNul(address))
        return -1;
    const int32_t code = Command("RCPT TO: <" + address + ">\r\n");
    if (code < 1)
        return -1;
    // 251 also accepts the recipient: the user is not local, but the server will forward the mail.
    if (code == 250 || code == 251)
        return 0;
    // Only a warning at this level; SendMessage raises the error and decides whether the mail goes
    // on.
    RaiseWarning(code);
    return code;
}

// Checks the whole message before the first command, so a local refusal leaves the server
// untouched. The sender and the main recipient must be accepted. Refusals in the further lists are
// only reported, and DATA follows regardless.
int32_t CSmtp::SendMessage(CSmtpMessage& message)
{
    if (message.m_sender.m_address.empty())
        return -1;
    if (message.m_recipient.m_address.empty() && message.m_recipients.empty())
        return -1;
    // Covers every list in advance, so a bad entry near the end cannot stop a mail that is already
    // half announced.
    if (!MessageIsSafe(message))
        return -1;

    int32_t result = SendMailFrom(message.m_sender.m_address);
    if (result != 0)
        return result;
    if (!message.m_recipient.m_address.empty())
    {
        result = SendRcptTo(message.m_recipient.m_address);
        if (result != 0)
        {
            RaiseError(result);
            return result;
        }
    }
    for (const auto& list : {&message.m_recipients, &message.m_bcc})
        for (const auto& recipient : *list)
            if (const int32_t r = SendRcptTo(recipient.m_address); r != 0)
                RaiseError(r);
    return SendData(message);
}

int32_t CSmtp::SendData(CSmtpMessage& message)
{
    int32_t code = Command("DATA\r\n");
    if (code != 354)
    {
        RaiseError(code);
        return code < 1 ? -1 : code; // no reply is a failure, never a success
    }
    std::string text;
    message.BuildMimeText(text);
    // The line with a single dot ends the text for the server. The CR LF in front puts the dot on
    // a line of its own even if the text has no final line end.
    text += "\r\n.\r\n";
    // A server that takes the text and then says nothing may have the mail or not: the log says so.
    m_awaiting = "the answer to the mail's text it took after DATA";
    // The text and its answer form one exchange: the time spent sending is taken from the same
    // limit as the wait for the 250.
    code = Command(text);
    // Restored at once, so that a later cut, during QUIT for example, is not logged as a doubt
    // about this mail.
    m_awaiting = "a reply";
    if (code != 250)
    {
        RaiseError(code);
        return code < 1 ? -1 : code;
    }
    return 0;
}

int32_t CSmtp::SendQuit()
{
    if (!m_connected)
        return 0;
    const int32_t code = Command("QUIT\r\n");
    if (code != 221)
        RaiseError(code);
    // Cleared whatever the answer was, so a repeated Close() does not send a second QUIT.
    m_connected = 0;
    return code == 221 ? 0 : code;
}

// Clears the last reply, sends the text if there is one, and returns the code of the reply that
// follows. Callers treat results below 1 as a failed connection or a missing answer.
int32_t CSmtp::Command(std::optional<std::string_view> text)
{
    if (m_tlsActive)
        return SecureCommand(text);
    if (m_socket < 0)
        return -1;
    m_reply.clear();
    if (m_aborted)
        return CutStalledServer(m_awaiting);
    if (text)
    {
        // Armed before the drain below, so a server that keeps sending cannot hold the loop past
        // the exchange's limit.
        BeginExchange();
        // A late reply to an earlier command must not be taken for this one's.
        char drain[8192];
        for (;;)
        {
            // The wait starts again after each read, so draining ends only once the line has been
            // quiet for the full interval. Every plain command therefore costs at least this wait.
            const int ready = WaitReadable(m_socket, g_lateReplyWaitMs.load());
            if (ready < 0)
                return -1;
            if (ready == 0)
                break;
            const ssize_t n = RecvSocket(m_socket, drain, sizeof drain);
            // 0 means the server closed the connection, -1 a read error; the command is not sent
            // in either case.
            if (n <= 0)
                return static_cast<int32_t>(n < 0 ? -1 : 0);
        }
        const size_t total = text->size();
        for (size_t sent = 0; sent < total;)
        {
            // A text of 2500 bytes goes out as 1024, 1024 and 452.
            const size_t piece = std::min(kSendPiece, total - sent);
            if (!SendAll(m_socket, text->data() + sent, piece))
                return -1;
            sent += piece;
            // Short command lines give no notice; only texts longer than one piece do, with the
            // running total after each.
            if (total > kSendPiece)
                OnSendProgress(*text, sent, total);
        }
    }
    return CollectReply(false);
}

// The same exchange with the pieces written through the TLS session. A write result of 0 or less
// ends it with -1, and the rest of the text is not tried.
int32_t CSmtp::SecureCommand(std::optional<std::string_view> text)
{
    m_reply.clear();
    if (m_aborted)
        return CutStalledServer(m_awaiting);
    if (text)
    {
        BeginExchange();
        for (size_t sent = 0; sent < text->size();)
        {
            const size_t piece = std::min(kSendPiece, text->size() - sent);
            if (m_tls.Write(text->data() + sent, static_cast<int>(piece)) <= 0)
                return -1;
            sent += piece;
        }
    }
    return CollectReply(true);
}

// Reads until the final reply line has arrived, the server closes, the buffer is full or a limit
// is reached. Bytes gather in m_reply, so a reply split over several reads is judged as a whole,
// and a cut can log what had come.
int32_t CSmtp::CollectReply(bool secure)
{
    char buffer[kReplyBufferMax];
    const TSmtpDeadlines deadlines = GetSmtpDeadlines();
    // Taken after the text has gone out, so the reply's own limit does not include the sending.
    const DWORD start = GetTickCount();
    while (m_reply.size() < kReplyBufferMax)
    {
        // Only the clock ends a wait: a server that is slow to answer, or sends a byte now and
        // then, is given the reply's and the exchange's time, and no more.
        const DWORD now = GetTickCount();
        // Whichever limit comes first ends the wait: if sending took 45 s of a 60 s exchange, 15 s
        // remain for the reply even though replyMs allows 30.
        if (m_cut || m_aborted || TickElapsed(now, start) >= deadlines.replyMs ||
            TickElapsed(now, m_exchangeStart) >= deadlines.exchangeMs || m_exchangeDeadline.HasFired())
            return CutStalledServer(m_awaiting);
        const int ready = secure ? m_tls.WaitReadable() : WaitReadable(m_socket, kPollMs);
        // A deadline or an abort shuts the socket down under the wait and shows up as a failure;
        // asking for the reason here gets it logged as a cut.
        if (ready < 0)
            return m_aborted || m_exchangeDeadline.HasFired() ? CutStalledServer(m_awaiting) : -1;
        if (ready == 0)
            continue;
        // With 8000 bytes already held, at most 191 more are read, so the total cannot pass the
        // cap.
        const int room = static_cast<int>(kReplyBufferMax - m_reply.size());
        const int n = secure ? m_tls.Read(buffer, room)
                             : static_cast<int>(RecvSocket(m_socket, buffer, static_cast<size_t>(room)));
        // No data is ready yet but the session is intact, so this must be caught before the test
        // that ends the reading.
        if (n == CTlsSocket::kReadAgain)
            continue;
        // When the server closes after answering, the bytes already received are still parsed for
        // a code.
        if (n <= 0)
            return m_aborted || m_exchangeDeadline.HasFired() ? CutStalledServer(m_awaiting)
                                                               : ParseSmtpReply(m_reply, m_lastReply);
        m_reply.append(buffer, static_cast<size_t>(n));
        // A reply ends on its final line; a slow multi-line reply is not cut by a pause.
        if (SmtpReplyComplete(m_reply))
            break;
    }
    return ParseSmtpReply(m_reply, m_lastReply);
}

// Records the start for the checks in CollectReply and arms the deadline on the socket, which also
// reaches a call that is blocked while sending.
void CSmtp::BeginExchange()
{
    m_exchangeStart = GetTickCount();
    m_exchangeDeadline.Arm(m_socket, GetSmtpDeadlines().exchangeMs);
}

void CSmtp::Abort()
{
    // Set before the deadline fires, so the mail's thread, once woken, finds the flag and logs a
    // closing station instead of a stall.
    m_aborted = true;
    m_exchangeDeadline.FireNow();
}

// Returns -1 every time, so callers can pass it straight on. m_cut limits the log entry and the
// shutdown to the first call, although several waits may notice the same cut.
int32_t CSmtp::CutStalledServer(const char* what)
{
    if (!m_cut)
    {
        m_cut = true;
        // Counted from the start of the exchange, not of the reply, so time spent sending is
        // included.
        const uint32_t seconds = TickElapsed(GetTickCount(), m_exchangeStart) / 1000;
        if (m_aborted)
            WriteEventLog(EVENTLOG_NETWORK, 0,
                          "Send Mail, " + m_host + ": the station is closing, mail cut short in " + what +
                              "; it had sent '" + PrintableExcerpt(m_reply) + "'");
        else
            WriteEventLog(EVENTLOG_NETWORK, 0,
                          "Send Mail, " + m_host + " stalled in " + what + ": cut after " + std::to_string(seconds) +
                              " s; it had sent '" + PrintableExcerpt(m_reply) + "'");
        // Nothing more is said to a server that does not keep up, QUIT included.
        m_connected = 0;
        // Only shut down here; the descriptor stays with the object until Close() gives it back.
        ShutdownSocket(m_socket);
    }
    return -1;
}

int32_t CSmtp::RaiseError(int32_t code)
{
    // -1 stands for a broken connection or a local refusal; clearing the flag keeps Close() from
    // sending QUIT.
    if (code == -1)
        m_connected = 0;
    return OnError(code, m_lastReply);
}

int32_t CSmtp::RaiseWarning(int32_t code)
{
    return OnWarning(code, m_lastReply);
}

// Can be called repeatedly: SendMail calls it and the destructor calls it again, when m_socket is
// already -1. m_cut is left as it is, so WasCut() still answers afterwards; Connect resets it.
void CSmtp::Close()
{
    if (m_socket >= 0)
    {
        // A mail cut short for the station's end says nothing more, QUIT included.
        if (m_connected && !m_cut && !m_aborted)
            SendQuit();
        // The close alert goes out before the descriptor is given back, never to a reused one.
        m_tls.Close();
        // Disarmed while the descriptor is still ours: a deadline firing after the close could
        // shut down an unrelated connection that had been given the same number.
        m_exchangeDeadline.Disarm();
        CloseSocket(m_socket);
    }
    m_tls.Close();
    m_socket = -1;
    m_tlsActive = false;
    m_connected = 0;
}
