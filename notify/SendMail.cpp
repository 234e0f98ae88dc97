/*
 * Turns one mail request into a MIME message, sends it through an SMTP client on the caller's
 * stack and keeps the outcome as a process-wide status text. While the client exists, a scope
 * object publishes it to the optional CMailStop, so that another thread can abort the dialogue.
 * Both sides use that object's lock. The status has a lock of its own, and with several mails
 * under way the last to finish sets the text.
 */
#include "notify/SendMail.h"

#include "notify/Smtp.h"
#include "platform/Clock.h"

#include <mutex>

namespace {

// The server is given time to settle the accepted mail before QUIT.
constexpr DWORD kQuitDelayMs = 640;

std::mutex g_statusLock;
std::string g_status;

void SetStatus(const char* text)
{
    std::lock_guard lock(g_statusLock);
    g_status = text;
}

std::string LocalPart(const std::string& address)
{
    // "ops@site" gives "ops"; without an '@' find returns npos and the whole address is used.
    return address.substr(0, address.find('@'));
}

// Mail lines end with CR LF; a bare LF would go into DATA as it is.
std::string WithCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i)
    {
        // "a\nb" becomes "a\r\nb", while an LF already after a CR is left alone. Testing i == 0
        // first keeps the look back inside the string.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

} // namespace

// The mail's client is the one a stop reaches while the mail runs.
class CMailStopScope
{
public:
    CMailStopScope(CMailStop* stop, CSmtp& smtp) : m_stop(stop)
    {
        if (m_stop == nullptr)
            return;
        std::lock_guard lock(m_stop->m_lock);
        m_stop->m_smtp = &smtp;
        // Stop() came before this mail: the client is aborted now, and the Connect that follows
        // returns 0.
        if (m_stop->m_stopped)
            smtp.Abort();
    }
    ~CMailStopScope()
    {
        if (m_stop == nullptr)
            return;
        // Waits for a Stop() in progress, so Abort() cannot reach a client that is being
        // destroyed.
        std::lock_guard lock(m_stop->m_lock);
        m_stop->m_smtp = nullptr;
    }
    CMailStopScope(const CMailStopScope&) = delete;
    CMailStopScope& operator=(const CMailStopScope&) = delete;

private:
    CMailStop* m_stop;
};

void CMailStop::Stop()
{
    std::lock_guard lock(m_lock);
    m_stopped = true;
    if (m_smtp != nullptr)
        m_smtp->Abort();
}

int SendMail(TMAIL_REQUEST request, CMailStop* stop)
{
    CSmtp smtp;
    // Declared after smtp and so destroyed before it: the pointer is withdrawn while the client
    // still exists.
    const CMailStopScope scope(stop, smtp);
    CSmtpMessage message;
    CSmtpMessageBody body(nullptr, "text/plain", "utf-8", ENCODING_CHOOSE);
    CSmtpAttachment attachment(nullptr, nullptr, 0, nullptr, "utf-8", ENCODING_CHOOSE);

    message.m_subject = request.subject;
    message.m_sender = CSmtpAddress(request.sender.c_str(), LocalPart(request.sender).c_str());
    message.m_recipient = CSmtpAddress(request.recipient.c_str(), LocalPart(request.recipient).c_str());
    body.SetText(WithCrLf(request.body));
    message.m_bodies.push_back(body);
    const int count = std::min<int>(request.attachmentCount, MAIL_MAX_ATTACHMENTS);
    for (int i = 0; i < count; ++i)
    {
        attachment.SetPath(request.attachments[i]);
        message.m_attachments.push_back(attachment);
    }

    smtp.m_user = request.user;
    smtp.m_password = request.password;
    smtp.m_secure = static_cast<int32_t>(request.secure);

    if (!smtp.Connect(request.server, static_cast<uint16_t>(request.port & 0xFFFF)))
    {
        SetStatus(SENDMAIL_LOGIN_FAILED);
        smtp.Close();
        return 0;
    }
    if (smtp.SendMessage(message) != 0)
    {
        SetStatus(SENDMAIL_FAILED);
        smtp.Close();
        return 0;
    }
    Sleep(kQuitDelayMs);
    // The mail has been accepted by now, so a failing QUIT does not change the result.
    smtp.Close();
    SetStatus(SENDMAIL_SUCCESS);
    return 1;
}

std::string GetSendMailStatus()
{
    std::lock_guard lock(g_statusLock);
    return g_status;
}
