// The one way the station sends e-mail: a text and up to 10 pictures through the operator's
// SMTP server, on the caller's thread, leaving a status text behind.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

constexpr int MAIL_MAX_ATTACHMENTS = 10;

struct TMAIL_REQUEST
{
    std::string server; // host name or dotted IPv4 address
    std::string user;   // empty: no login
    std::string password;
    uint32_t port = 25; // low 16 bits are the TCP port
    std::string sender;
    std::string recipient;
    std::string subject; // UTF-8
    std::string body;    // UTF-8; LF or CR LF line ends
    std::string attachments[MAIL_MAX_ATTACHMENTS]; // file paths
    uint8_t attachmentCount = 0;
    uint32_t secure = 0; // TLS from the first byte
};

// Status texts.
inline constexpr const char* SENDMAIL_LOGIN_FAILED = "Send Mail, Login Server Failed !!";
inline constexpr const char* SENDMAIL_FAILED = "Send Mail Failed !!";
inline constexpr const char* SENDMAIL_SUCCESS = "Send Mail Success!!";

class CSmtp;

// Lets another thread end a mail under way at once: the station is closing. Once stopped, every
// later mail given it ends before it begins.
class CMailStop
{
public:
    void Stop();

private:
    friend class CMailStopScope;
    std::mutex m_lock;
    CSmtp* m_smtp = nullptr;
    bool m_stopped = false;
};

// 1 when the server accepted the mail, else 0; sets the status text either way. Blocks for the
// whole dialogue (see TSmtpDeadlines), or until `stop` is stopped; safe to call from several
// threads at once.
int SendMail(TMAIL_REQUEST request, CMailStop* stop = nullptr);
// The status text of the last SendMail to finish (empty before the first).
std::string GetSendMailStatus();
