// A mail server's side of a whole mail dialogue, through the station's own SendMail on a loopback
// connection: greeting, EHLO/HELO and capabilities, STARTTLS, AUTH LOGIN or PLAIN prompts, MAIL
// FROM, RCPT TO, DATA and QUIT, each reply read by the client's receive loop. The first byte's
// low bit gives the station a login; the rest are the server's replies, cut at each NUL byte.
// The server sends one reply as the dialogue opens and one for each command it then receives; a
// reply the client could not call whole ends the connection instead of a wait for more.
#include "notify/SendMail.h"
#include "notify/Smtp.h"
#include "notify/SmtpReply.h"
#include "platform/Clock.h"
#include "platform/Sockets.h"

#include <netinet/in.h>
#include <sys/socket.h>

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

void Serve(int listener, const std::vector<std::string_view>& replies)
{
    if (WaitReadable(listener, 5000) != 1)
        return;
    int fd;
    do
        fd = accept(listener, nullptr, nullptr);
    while (fd < 0 && errno == EINTR); // libFuzzer's own timer
    if (fd < 0)
        return;
    for (size_t i = 0; i < replies.size(); ++i) {
        if (i > 0) {
            // One command (each goes out in one send, the mail text too: it is short here).
            char command[8192];
            if (WaitReadable(fd, 5000) != 1 || RecvSocket(fd, command, sizeof command) <= 0)
                break;
        }
        if (!SendAll(fd, replies[i].data(), replies[i].size()) || !SmtpReplyComplete(replies[i]))
            break;
    }
    CloseSocket(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CNoPauseClock clock;
    static const int listener = [] {
        SocketsStartup(); // as the station starts: a peer that goes away raises no SIGPIPE
        SetClock(&clock);
        SetSmtpLateReplyWaitMs(0);
        const int fd = CreateListener(INADDR_LOOPBACK, 0, 4);
        if (fd < 0)
            abort();
        return fd;
    }();
    if (size < 1)
        return 0;
    const bool login = data[0] & 1;
    const std::vector<std::string_view> replies =
        Replies(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

    std::thread server(Serve, listener, std::cref(replies));
    TMAIL_REQUEST request;
    request.server = "127.0.0.1";
    request.port = GetBoundPort(listener);
    if (login) {
        request.user = "station";
        request.password = "fuzz-password";
    }
    request.sender = "station@example.org";
    request.recipient = "operator@example.org";
    request.subject = "Motion on channel 1";
    request.body = "Motion was detected.\nSee the attached picture.";
    SendMail(request);
    server.join();
    return 0;
}
