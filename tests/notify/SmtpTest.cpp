/*
 * Drives the SMTP client over real loopback connections against scripted servers and stalling peer
 * processes. Each test scripts the server's side, connects a client that records its callbacks,
 * sends a message or command, and then compares return values, notices and the lines the server
 * received. The script runs alongside the client, so Finish comes before the test reads what the
 * server recorded. Reply deadlines are shared state outside the client object, so the tests that
 * shorten them set them back at the end.
 */
#include "notify/Smtp.h"

#include "MailTestSupport.h"
#include "ScriptedServer.h"
#include "channel/ChannelEventLog.h"
#include "core/Base64.h"
#include "notify/SmtpReply.h"
#include "core/Md5.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace mailtest;
using namespace std::chrono_literals;

namespace {

// The defaulted comparison lets a whole list of notices be checked in one EXPECT_EQ, order
// included.
struct TNotice
{
    char kind; // 'W'arning or 'E'rror
    int32_t code;
    bool operator==(const TNotice&) const = default;
};

// GoogleTest finds this operator through the type's namespace and prints a failed notice as, for
// example, E554 instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const TNotice& n)
{
    return os << n.kind << n.code;
}

// Stands in for the station's own client and records what the base class reports through its
// virtual callbacks. Warnings and errors share one list, so a test can check their order relative
// to each other.
class TestSmtp : public CSmtp
{
public:
    int32_t OnWarning(int32_t code, const std::string&) override
    {
        notices.push_back({'W', code});
        return warningResult;
    }
    int32_t OnError(int32_t code, const std::string& reply) override
    {
        notices.push_back({'E', code});
        lastErrorReply = reply;
        return 0;
    }
    int32_t OnSendProgress(std::string_view, size_t sent, size_t total) override
    {
        progress.emplace_back(sent, total);
        return 1;
    }

    std::vector<TNotice> notices;
    // Pairs of bytes sent so far and the total, in the order reported.
    std::vector<std::pair<size_t, size_t>> progress;
    // Holds the reply of the latest error only; an earlier one is overwritten.
    std::string lastErrorReply;
    int32_t warningResult = 0;
};

// A message with one recipient and a short body that the client accepts. Tests change single
// fields of it, so a different outcome comes from that change.
CSmtpMessage SimpleMessage()
{
    CSmtpMessage message;
    message.m_sender = CSmtpAddress("cam@example.org", "cam");
    message.m_recipient = CSmtpAddress("guard@example.org", "guard");
    message.m_subject = "Alarm";
    message.m_bodies.emplace_back("hello\r\n", "text/plain", "utf-8");
    return message;
}

// Reduces each line to its first word. A line without a space is kept whole, because find then
// returns npos and substr takes everything, so QUIT and Base64 answers come through unchanged.
std::vector<std::string> Commands(const std::vector<std::string>& lines)
{
    std::vector<std::string> verbs;
    for (const auto& line : lines)
        verbs.push_back(line.substr(0, line.find(' ')));
    return verbs;
}

} // namespace

TEST(Smtp, GreetingAndHelloOutcomes)
{
    {
        // The last ReadLine holds the connection open until the client acts, so the empty list of
        // lines below shows that the client left without sending a command.
        ScriptedServer server([](ScriptedConnection& c) { c.Send("554 go away\r\n"); c.ReadLine(); });
        TestSmtp smtp;
        EXPECT_EQ(smtp.Connect("127.0.0.1", server.port), 0);
        EXPECT_EQ(smtp.notices, (std::vector<TNotice>{{'E', 554}}));
        EXPECT_EQ(smtp.lastErrorReply, "554 go away\r");
        server.Finish();
        EXPECT_TRUE(server.lines.empty()); // no QUIT: never connected
    }
    {
        // EHLO refused: HELO, connected, no login even with a user name.
        ScriptedServer server([](ScriptedConnection& c) {
            c.Send("220 old\r\n");
            c.ReadLine();
            c.Send("500 what\r\n");
            c.ReadLine();
            c.Send("250 hi\r\n");
            c.AcceptRest();
        });
        TestSmtp smtp;
        smtp.m_user = "u";
        EXPECT_EQ(smtp.Connect("127.0.0.1", server.port), 1);
        EXPECT_FALSE(smtp.IsEsmtp());
        smtp.Close();
        server.Finish();
        // Exactly three lines also means that no AUTH was sent, although a user name is set.
        ASSERT_EQ(server.lines.size(), 3u);
        EXPECT_EQ(server.lines[0].rfind("EHLO ", 0), 0u);
        // "EHLO " is five characters long, so substr(5) is the host name, which HELO has to
        // repeat.
        EXPECT_EQ(server.lines[1], "HELO " + server.lines[0].substr(5));
        EXPECT_EQ(server.lines[2], "QUIT");
    }
    // Nothing listening: 0 without a notice.
    const int probe = CreateListener(INADDR_LOOPBACK, 0, 1);
    // The listener was bound to port 0, so the system chose a free port. It has to be read before
    // the close; after that a connection to it is refused.
    const uint16_t closedPort = GetBoundPort(probe);
    close(probe);
    TestSmtp smtp;
    EXPECT_EQ(smtp.Connect("127.0.0.1", closedPort), 0);
    EXPECT_TRUE(smtp.notices.empty());
}

TEST(Smtp, LoginDialogues)
{
    const std::string user = "station", password = "pa ss";
    struct Case
    {
        const char* what;
        std::vector<std::string> extensions;
        std::string user;
        std::vector<std::string> challenges; // each answered line is checked against answers
        std::vector<std::string> answers;
        std::string finalReply;
        std::vector<TNotice> notices;
    };
    // Each case lists what the server offers, its prompts, the answers expected in the same order,
    // and the notices that follow. A refused password gives a warning and then an error, both with
    // 535. With PLAIN there is one empty prompt and one answer, the user name and the password
    // each preceded by a NUL. Empty challenges mean that the client must not try to log in at all.
    const Case cases[] = {
        {"Base64 prompts", {"AUTH LOGIN"}, user, {"334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6"},
         {Base64Encode(user), Base64Encode(password)}, "235 ok", {}},
        {"MD5-hex prompts", {"AUTH LOGIN"}, user,
         {"334 " + Md5Hex("Username:"), "334 " + Md5Hex("Password:")},
         {Md5Hex(user), Md5Hex(password)}, "235 ok", {}},
        {"wrong password", {"AUTH LOGIN PLAIN"}, user, {"334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6"},
         {Base64Encode(user), Base64Encode(password)}, "535 no", {{'W', 535}, {'E', 535}}},
        // Prompts in the server's own words are answered in order.
        {"own prompts", {"AUTH LOGIN PLAIN"}, user, {"334 VXNlciBOYW1l", "334 UGFzc3dvcmQ="},
         {Base64Encode(user), Base64Encode(password)}, "235 ok", {}},
        {"LOGIN not offered", {"AUTH PLAIN CRAM-MD5"}, user, {"334 "},
         {Base64Encode(std::string(1, '\0') + user + std::string(1, '\0') + password)}, "235 ok", {}},
        {"nothing the station speaks", {"AUTH CRAM-MD5"}, user, {}, {}, "", {}},
        {"no user name", {"AUTH LOGIN"}, "", {}, {}, "", {}},
    };
    for (const auto& c : cases)
    {
        // Declared before the server because the script writes to it by reference, so it has to
        // outlive the server.
        std::vector<std::string> received;
        ScriptedServer server([&](ScriptedConnection& conn) {
            conn.Hello(c.extensions);
            if (!c.challenges.empty())
            {
                // Whichever AUTH command the client chose is read here; the PLAIN case passes
                // through this line too.
                conn.ReadLine(); // AUTH LOGIN
                for (size_t i = 0; i < c.challenges.size(); ++i)
                {
                    conn.Send(c.challenges[i] + "\r\n");
                    if (i < c.answers.size())
                        received.push_back(conn.ReadLine());
                }
                if (!c.finalReply.empty())
                    conn.Send(c.finalReply + "\r\n");
            }
            conn.AcceptRest();
        });
        TestSmtp smtp;
        smtp.m_user = c.user;
        smtp.m_password = password;
        ASSERT_EQ(smtp.Connect("127.0.0.1", server.port), 1) << c.what;
        CSmtpMessage message = SimpleMessage();
        EXPECT_EQ(smtp.SendMessage(message), 0) << c.what; // the mail goes on in every case
        smtp.Close();
        server.Finish();
        EXPECT_EQ(received, c.answers) << c.what;
        EXPECT_EQ(smtp.notices, c.notices) << c.what;
        // Searches all received lines for an AUTH command. This catches a login attempt in the
        // cases without challenges, where the script would simply accept it.
        const bool authSent = std::any_of(server.lines.begin(), server.lines.end(),
                                          [](const std::string& line) { return line.rfind("AUTH ", 0) == 0; });
        EXPECT_EQ(authSent, !c.challenges.empty()) << c.what;
    }
}

TEST(Smtp, SlowMultiLineReplyKeepsItsLastLine)
{
    ScriptedServer server([](ScriptedConnection& c) {
        c.Send("220 ready\r\n");
        c.ReadLine();
        c.Send("250-scripted\r\n250-SIZE 100\r\n");
        std::this_thread::sleep_for(100ms);
        c.Send("250 AUTH LOGIN\r\n");
        c.ReadLine(); // AUTH LOGIN
        c.Send("334 VXNlcm5hbWU6\r\n");
        c.ReadLine();
        c.Send("334 UGFzc3dvcmQ6\r\n");
        c.ReadLine();
        c.Send("235 ok\r\n");
        c.AcceptRest();
    });
    TestSmtp smtp;
    smtp.m_user = "u";
    smtp.m_password = "p";
    ASSERT_EQ(smtp.Connect("127.0.0.1", server.port), 1);
    EXPECT_EQ(smtp.Capabilities(), SMTP_CAP_SIZE);
    EXPECT_EQ(smtp.AuthMethods(), SMTP_AUTH_LOGIN);
    smtp.Close();
    server.Finish();
    // The two middle entries are the Base64 forms of "u" and "p", in the order the prompts asked
    // for them.
    EXPECT_EQ(Commands(server.lines), (std::vector<std::string>{"EHLO", "AUTH", "dQ==", "cA==", "QUIT"}));
}

// The server rejects every login with 535 and every MAIL with 530. The first login belongs to
// Connect; each of the first two 530 replies brings a new login and another MAIL, and the third
// 530 is returned. That makes three AUTH LOGIN and three MAIL FROM lines. Without the limit, this
// pair would go round forever.
TEST(Smtp, EndlessAuthenticationRequiredStopsAfterTwoNewLogins)
{
    ScriptedServer server([](ScriptedConnection& c) {
        c.Hello({"AUTH LOGIN"});
        // ReadLine yields "<closed>" once the client has gone, which ends the loop even if no QUIT
        // arrives.
        for (std::string line = c.ReadLine(); line != "<closed>"; line = c.ReadLine())
        {
            if (line == "AUTH LOGIN")
                c.Send("334 VXNlcm5hbWU6\r\n");
            else if (line.rfind("MAIL", 0) == 0)
                c.Send("530 authenticate first\r\n");
            else if (line == "QUIT")
            {
                c.Send("221 bye\r\n");
                return;
            }
            else
                c.Send(line == Base64Encode("u") ? "334 UGFzc3dvcmQ6\r\n" : "535 no\r\n");
        }
    });
    TestSmtp smtp;
    smtp.m_user = "u";
    smtp.m_password = "p";
    ASSERT_EQ(smtp.Connect("127.0.0.1", server.port), 1);
    CSmtpMessage message = SimpleMessage();
    EXPECT_EQ(smtp.SendMessage(message), 530);
    smtp.Close();
    server.Finish();
    EXPECT_EQ(std::count(server.lines.begin(), server.lines.end(), "AUTH LOGIN"), 3);
    EXPECT_EQ(std::count_if(server.lines.begin(), server.lines.end(),
                            [](const std::string& l) { return l.rfind("MAIL FROM", 0) == 0; }),
              3);
}

// One refused recipient out of four doesn't stop the mail: SendMessage still returns 0, and the
// refusal shows up only as a warning followed by an error.
TEST(Smtp, RecipientsRefusalsAndProgress)
{
    ScriptedServer server([](ScriptedConnection& c) {
        c.Hello();
        for (std::string line = c.ReadLine(); line != "<closed>"; line = c.ReadLine())
        {
            if (line == "RCPT TO: <two@example.org>")
                c.Send("550 no such user\r\n");
            else if (line.rfind("DATA", 0) == 0)
            {
                c.Send("354 go on\r\n");
                c.ReadData();
                c.Send("250 queued\r\n");
            }
            else if (line.rfind("BULK", 0) == 0)
            {
                // ReadLine has already taken "BULK" and its CR LF, 4 + 2 bytes, so 4994 of the
                // 5000 are left to read before the reply may go out.
                c.ReadBytes(5000 - line.size() - 2);
                c.Send("250 got it\r\n");
            }
            else if (line == "QUIT")
            {
                c.Send("221 bye\r\n");
                return;
            }
            else
                c.Send("250 ok\r\n");
        }
    });
    TestSmtp smtp;
    ASSERT_EQ(smtp.Connect("127.0.0.1", server.port), 1);
    CSmtpMessage message = SimpleMessage();
    message.m_recipients = {CSmtpAddress("one@example.org"), CSmtpAddress("two@example.org"),
                            CSmtpAddress("three@example.org")};
    EXPECT_EQ(smtp.SendMessage(message), 0);
    EXPECT_EQ(smtp.notices, (std::vector<TNotice>{{'W', 550}, {'E', 550}}));

    // Six bytes of command line plus 4994 of filler make 5000 in a single Command call.
    std::string bulk = "BULK\r\n" + std::string(4994, 'x');
    EXPECT_EQ(smtp.Command(bulk), 250);
    // Progress comes after each block of 1024 bytes, and the last block is the remaining 904. The
    // list holds nothing else, so the short mail sent before reported no progress.
    EXPECT_EQ(smtp.progress, (std::vector<std::pair<size_t, size_t>>{
                                 {1024, 5000}, {2048, 5000}, {3072, 5000}, {4096, 5000}, {5000, 5000}}));
    smtp.Close();
    server.Finish();
    // The three entries of m_recipients come on top of m_recipient, which makes four RCPT lines.
    // The refused one is sent only once.
    EXPECT_EQ(std::count_if(server.lines.begin(), server.lines.end(),
                            [](const std::string& l) { return l.rfind("RCPT", 0) == 0; }),
              4);
}

TEST(Smtp, LocalRefusalsSendNothing)
{
    struct Case
    {
        const char* what;
        std::function<void(CSmtpMessage&)> change;
    };
    // A line break in a header or address would begin a line of its own in the mail or the command
    // stream. The two long addresses are each one past their limit: 241 + 8 = 249 against 248, and
    // 243 + 8 = 251 against 250. The name with a NUL is built with an explicit length, or the
    // string would end at the NUL.
    const Case cases[] = {
        {"CR LF in the subject", [](CSmtpMessage& m) { m.m_subject = "x\r\nBcc: evil@example.org"; }},
        {"LF in an address", [](CSmtpMessage& m) { m.m_recipient.m_address = "a@b\nRCPT TO:<c@d>"; }},
        {"NUL in a name", [](CSmtpMessage& m) { m.m_sender.m_name = std::string("a\0b", 3); }},
        {"sender past 248", [](CSmtpMessage& m) { m.m_sender.m_address = std::string(241, 's') + "@example"; }},
        {"recipient past 250",
         [](CSmtpMessage& m) { m.m_recipient.m_address = std::string(243, 'r') + "@example"; }},
        {"no sender", [](CSmtpMessage& m) { m.m_sender.m_address.clear(); }},
        {"only Bcc", [](CSmtpMessage& m) {
             // With the main recipient cleared, a hidden recipient alone isn't enough to send the
             // mail.
             m.m_recipient.m_address.clear();
             m.m_bcc = {CSmtpAddress("hidden@example.org")};
         }},
    };
    for (const auto& c : cases)
    {
        ScriptedServer server([](ScriptedConnection& conn) {
            conn.Hello();
            conn.AcceptRest();
        });
        TestSmtp smtp;
        ASSERT_EQ(smtp.Connect("127.0.0.1", server.port), 1);
        CSmtpMessage message = SimpleMessage();
        c.change(message);
        // The refusal is the client's own, hence -1 and not a reply code; the server here would
        // have accepted everything.
        EXPECT_EQ(smtp.SendMessage(message), -1) << c.what;
        smtp.Close();
        server.Finish();
        const auto verbs = Commands(server.lines);
        EXPECT_EQ(std::count(verbs.begin(), verbs.end(), "DATA"), 0) << c.what;
        EXPECT_EQ(std::count(verbs.begin(), verbs.end(), "RCPT"), 0) << c.what;
    }
}

TEST(Smtp, MissingReplyAfterTheTextIsAFailure)
{
    ScriptedServer server([](ScriptedConnection& c) {
        c.Hello();
        c.ReadLine();
        c.Send("250 ok\r\n");
        c.ReadLine();
        c.Send("250 ok\r\n");
        c.ReadLine();
        c.Send("354 go on\r\n");
        c.ReadData(); // and no answer
        // Keeps the connection open until the client gives up, so the failure comes from its
        // deadline and not from the server hanging up.
        c.ReadLine();
    });
    SetSmtpDeadlines({3000, 300});
    TestSmtp smtp;
    ASSERT_EQ(smtp.Connect("127.0.0.1", server.port), 1);
    CSmtpMessage message = SimpleMessage();
    EXPECT_EQ(smtp.SendMessage(message), -1);
    // With no reply there is no code to report, so the error carries -1, the same value
    // SendMessage returns.
    EXPECT_EQ(smtp.notices, (std::vector<TNotice>{{'E', -1}}));
    EXPECT_TRUE(smtp.WasCut());
    // The deadlines would otherwise stay shortened for the tests that run after this one.
    SetSmtpDeadlines({});
}

// A server that sends a byte now and then is still held to the clock: each reply has its own
// deadline and each exchange (the TLS handshake within the first) one more, so whatever the
// server does the mail ends, the connection is cut and the log says what the server had sent
// (here both deadlines scaled down).
TEST(Smtp, AStallingServerIsCutAtItsDeadlines)
{
    SocketsStartup(); // as the station starts: the cut socket raises no SIGPIPE in the TLS layer
    SetSmtpDeadlines({3000, 1500});
    // One log serves the whole test, so each check looks at the newest record.
    CTestEventLog log;
    struct Case
    {
        const char* what;
        std::vector<std::string> tarpit; // the peer's arguments after its port
        bool secure;
        const char* logged;
        // The quote is left open at the end because how much of the greeting arrives before the
        // cut depends on timing. In the TLS case no reply text was received, so the quote is
        // empty.
        const char* sent; // the start of what the log quotes
    } cases[] = {
        {"greeting a byte at a time", {"1", "150"}, false, "stalled in a reply: cut after ", "it had sent '220 tarp"},
        {"TLS handshake a byte at a time", {"1", "150", "tls"}, true, "stalled in the TLS handshake: cut after ",
         "it had sent ''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"tarpit", "1"};
        args.insert(args.end(), c.tarpit.begin(), c.tarpit.end());
        PeerProcess tarpit(args);
        const uint16_t port = tarpit.Port();
        TestSmtp smtp;
        smtp.m_secure = c.secure ? 1 : 0;
        EXPECT_EQ(smtp.Connect("127.0.0.1", port), 0);
        EXPECT_TRUE(smtp.WasCut());
        EXPECT_EQ(tarpit.ReadLine(), "stalled");
        // Read after "stalled", as the peer reports the two in that order; it shows that the
        // client really closed the connection.
        EXPECT_EQ(tarpit.ReadLine(), "gone") << "the station left the stalled server";
        const auto records = log.Records();
        ASSERT_FALSE(records.empty());
        const std::string text = records.back().text;
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        EXPECT_NE(text.find(c.sent), std::string::npos) << text;
    }

    // The answer to the mail's text dribbles in: that reply's own deadline ends it, without QUIT,
    // and the log says the server took the text.
    ScriptedServer server([](ScriptedConnection& c) {
        c.Hello();
        // Answers MAIL, RCPT and DATA; only DATA gets the 354 that lets the text follow.
        for (int i = 0; i < 3; ++i) {
            const std::string line = c.ReadLine();
            c.Send(line.rfind("DATA", 0) == 0 ? "354 go on\r\n" : "250 ok\r\n");
        }
        c.ReadData();
        // The reply has 21 bytes at 100 ms each, so it needs about 2.1 seconds and is still
        // unfinished when the deadline falls. The ten bytes of "250 queued" that the log must
        // quote take about one second.
        for (const char byte : std::string("250 queued as 12345\r\n")) {
            std::this_thread::sleep_for(100ms);
            c.Send(std::string(1, byte));
        }
        c.ReadLine();
    });
    TestSmtp smtp;
    ASSERT_EQ(smtp.Connect("127.0.0.1", server.port), 1);
    CSmtpMessage message = SimpleMessage();
    EXPECT_EQ(smtp.SendMessage(message), -1);
    EXPECT_TRUE(smtp.WasCut());
    smtp.Close();
    server.Finish();
    ASSERT_FALSE(server.lines.empty());
    // ReadData records the dot that closes the text, so a command sent afterwards would be last in
    // its place.
    EXPECT_EQ(server.lines.back(), ".") << "no QUIT after the text";
    const std::string text = log.Records().back().text;
    EXPECT_NE(text.find("stalled in the answer to the mail's text it took after DATA: cut after "), std::string::npos)
        << text;
    EXPECT_NE(text.find("it had sent '250 queued"), std::string::npos) << text;
    SetSmtpDeadlines({});
}
