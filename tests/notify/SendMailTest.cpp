/*
 * Sends mails through SendMail and checks the return value and status, what the receiving server
 * reports, and the texts added to the event log. The fixture installs an event log in a temporary
 * folder, so tests read its records back from disk. PeerProcess plays the ordinary servers,
 * ScriptedServer the odd dialogues, and SlowRelay sits before a PeerProcess to hold replies by a
 * manual clock. Scripts and relays run on their own threads: what a script stores may be read only
 * after Finish() has joined it. Log texts pile up within one test, so loops over cases compare
 * against the count from before.
 */
#include "notify/SendMail.h"
#include "notify/Smtp.h"

#include "HungLookup.h"
#include "MailTestSupport.h"
#include "ScriptedServer.h"
#include "core/Base64.h"
#include "core/EventLog.h"
#include "core/Md5.h"
#include "platform/Sockets.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace mailtest;
using namespace std::chrono_literals;

namespace {

const std::string kUser = "station";
// Holds a two-byte UTF-8 letter and a blank, so a login that changed the bytes or cut at the blank
// would not match the server's copy.
const std::string kPassword = "p\xC3\xA4ss word";

// Gives each test its own folder and event log. The log is installed as a raw pointer, so the
// fixture keeps the object alive for as long as it is installed.
class SendMailTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CertFolder();
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/hw-maillog-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        log = std::make_unique<CEventLog>(dir);
        log->OpenEventLog();
        SetEventLog(log.get());
    }
    void TearDown() override
    {
        // Uninstalled before the object is destroyed, or the installed pointer would dangle; the
        // folder goes last, when the log object is gone.
        SetEventLog(nullptr);
        log.reset();
        std::filesystem::remove_all(dir);
    }

    // The texts written to the event log so far.
    std::vector<std::string> LogTexts() const
    {
        std::vector<std::string> texts;
        for (const char* name : {"Halcyonwatch.001", "Halcyonwatch.002"})
        {
            // A log file that does not exist yet reads as no bytes and adds no texts.
            std::ifstream in(dir + "/" + name, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            // A record is a 7-byte head whose last byte is the length of what follows. That length
            // counts one closing byte, which is dropped: length 5 gives 4 characters and moves pos
            // by 12. Length 0 gives an empty text and moves it by 7. A tail shorter than a head
            // ends the loop.
            for (size_t pos = 0; pos + 7 <= bytes.size();)
            {
                // The cast keeps lengths above 127 positive; as a signed char they would turn into
                // huge sizes.
                const size_t length = static_cast<unsigned char>(bytes[pos + 6]);
                texts.push_back(bytes.substr(pos + 7, length ? length - 1 : 0));
                pos += 7 + length;
            }
        }
        return texts;
    }

    // The mail most tests start from. `login` fills user and password, `secure` asks for TLS from
    // the first byte; with `secure` 0 the mail may still move to TLS by STARTTLS.
    static TMAIL_REQUEST Request(uint16_t port, bool login, bool secure, const std::string& server = "127.0.0.1")
    {
        TMAIL_REQUEST request;
        request.server = server;
        request.port = 0x10000u | port; // only the low 16 bits count
        if (login)
        {
            request.user = kUser;
            request.password = kPassword;
        }
        request.sender = "cam@example.org";
        request.recipient = "guard@example.org";
        request.subject = "Alarm";
        // Bare LF line ends on purpose: the arrival test expects them as CR LF on the server's
        // side.
        request.body = "Motion\non channel 1\n";
        request.secure = secure ? 1 : 0;
        return request;
    }

    std::string dir;
    std::unique_ptr<CEventLog> log;
};

// Between the station and a mail server: every reply the server sends is held for as long as
// `delayMs` says of it (by the test's clock, which it moves on), or for good once that is 30 s or
// more; `realMs` of real time pass before the greeting as well. The server's replies are counted
// from its greeting (0).
class SlowRelay
{
public:
    SlowRelay(uint16_t serverPort, CManualClock& clock, std::function<DWORD(int)> delayMs, DWORD realMs = 0)
        : m_listener(CreateListener(INADDR_LOOPBACK, 0, 1))
    {
        // The listener is already open here, so the station may connect as soon as the constructor
        // returns, even before the thread reaches accept.
        port = GetBoundPort(m_listener);
        // The clock is captured by reference and must outlive the relay; the delay function and
        // realMs are copied.
        m_thread = std::thread([this, serverPort, &clock, delayMs, realMs] {
            // Bounded, so that the destructor's join also ends when no station ever connects.
            if (WaitReadable(m_listener, 20000) != 1)
                return;
            const int client = accept(m_listener, nullptr, nullptr);
            const int server = CreateTcpSocket();
            if (client < 0 || !ConnectWithTimeout(server, MakeAddress(INADDR_LOOPBACK, serverPort), 5000))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(realMs));
            Relay(client, server, clock, delayMs);
            CloseSocket(server);
            CloseSocket(client);
        });
    }
    ~SlowRelay()
    {
        // Joined before the listener is closed, because the thread still waits and accepts on it.
        m_thread.join();
        CloseSocket(m_listener);
    }

    uint16_t port = 0;
    std::atomic<bool> held{false}; // a reply was held for good

private:
    // One thread serves both directions. Bytes from the station are passed on at once and mark the
    // next server bytes as the start of a reply. Only that first piece is counted and delayed;
    // later pieces of the same reply go straight through. A mail text sent in many pieces
    // therefore still counts as one request with one reply.
    void Relay(int client, int server, CManualClock& clock, const std::function<DWORD(int)>& delayMs)
    {
        // True from the start because the greeting comes without any request.
        bool awaited = true; // the server's next bytes start a reply
        int reply = 0;
        char buffer[65536];
        for (;;) {
            // Polled without waiting, while the server is waited for up to 10 ms below; so station
            // bytes lie unseen for about 10 ms at most and the loop does not spin.
            if (WaitReadable(client, 0) == 1) {
                const ssize_t n = RecvSocket(client, buffer, sizeof buffer);
                if (n <= 0 || !SendAll(server, buffer, size_t(n)))
                    return;
                awaited = true;
                continue;
            }
            if (WaitReadable(server, 10) != 1)
                continue;
            const ssize_t n = RecvSocket(server, buffer, sizeof buffer);
            if (n <= 0)
                return;
            if (awaited) {
                awaited = false;
                const DWORD delay = delayMs(reply++);
                // The clock moves before the reply is passed on, so the station sees the time go
                // by while it is still waiting.
                clock.Advance(delay);
                if (delay >= 30000) {
                    held = true;
                    // What the station still sends is read and dropped. The held reply is not
                    // forwarded, so the station has to leave by its own deadline.
                    while (RecvSocket(client, buffer, sizeof buffer) > 0) {
                    } // until the station leaves
                    return;
                }
            }
            if (!SendAll(client, buffer, size_t(n)))
                return;
        }
    }

    int m_listener;
    std::thread m_thread;
};

} // namespace

// A slow server is given each reply's 30 s by the clock: one that answers every command after 0,
// 5, 20 or 29 s gets the mail with its pictures; one that keeps a reply 31 s is cut, logged once.
// A server that takes the mail's text and then says nothing is logged as such: it may hold the mail.
TEST_F(SendMailTest, EachReplyWaitsByTheClockUpToItsDeadline)
{
    // Pictures' bytes: every value, as a JPEG's entropy-coded data has.
    std::string pictures[2];
    // The i / 251 term shifts the pattern so that it does not repeat every 256 bytes. For the
    // first picture i = 251 gives 1757 + 1 = 1758, low byte 222, where the product alone would
    // give 221. A lost or swapped block thus changes the MD5.
    for (int p = 0; p < 2; ++p)
        for (size_t i = 0; i < (p ? 4000u : 30000u); ++i)
            pictures[p] += char((i * (p ? 13 : 7) + i / 251) & 0xFF);
    // The server's replies: greeting, EHLO, three of the login, MAIL, RCPT, DATA, then the text's.
    constexpr int kTextAnswer = 8;
    const std::string folder = dir + "/pictures";
    std::filesystem::create_directory(folder);
    struct Case
    {
        const char* what;
        std::function<DWORD(int)> delayMs;
        // Kept apart from `received` because they differ in the last case: the server has the
        // whole text, but its answer did not reach the station in time.
        bool delivered; // the station was told so
        bool received;  // the server has it
        // Part of the one new log text, or null when the case must log nothing.
        const char* logged;
        DWORD realMs = 0;
    } cases[] = {
        {"every reply at once", [](int) { return 0u; }, true, true, nullptr},
        {"every reply after 5 s", [](int) { return 5000u; }, true, true, nullptr},
        {"every reply after 20 s", [](int) { return 20000u; }, true, true, nullptr},
        {"every reply after 29 s", [](int) { return 29000u; }, true, true, nullptr},
        // As a slow server really is: 7 s of silence on the wire before the greeting.
        {"the greeting after 7 s of real time", [](int reply) { return reply == 0 ? 7000u : 0u; }, true, true,
         nullptr, 7000},
        {"the greeting after 30 s", [](int) { return 30000u; }, false, false, "stalled in a reply: cut after 30 s"},
        {"the greeting after 31 s", [](int) { return 31000u; }, false, false, "stalled in a reply: cut after 31 s"},
        {"the answer to the text after 31 s", [](int reply) { return reply == kTextAnswer ? 31000u : 0u; }, false, true,
         "stalled in the answer to the mail's text it took after DATA: cut after 31 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is shared by all cases of this test, so only texts past this count belong to the
        // case.
        const size_t logged = LogTexts().size();
        PeerProcess peer({"serve", "plain", Cert("good"), Key("good"), kUser, kPassword});
        const uint16_t serverPort = peer.Port();
        ASSERT_NE(serverPort, 0);
        // Declared before the relay, so it is destroyed after the relay's thread has been joined.
        CManualClock clock;
        SlowRelay relay(serverPort, clock, c.delayMs, c.realMs);
        // The station is given the relay's port; only the relay knows the server's.
        TMAIL_REQUEST request = Request(relay.port, true, false);
        for (int i = 0; i < 2; ++i)
            request.attachments[i] = WriteFile(folder, "p" + std::to_string(i) + ".jpg", pictures[i]);
        request.attachmentCount = 2;
        EXPECT_EQ(SendMail(request), c.delivered ? 1 : 0);
        const auto mail = peer.ReadMail(c.received ? 20000 : 1000);
        if (c.received && !mail.empty()) {
            EXPECT_EQ(mail[0], "mail from=cam@example.org rcpt=guard@example.org auth=station tls=0");
            // Exactly one line for each picture's MD5 shows that it came whole, unchanged and not
            // twice.
            for (const std::string& picture : pictures)
                EXPECT_EQ(std::count_if(mail.begin(), mail.end(),
                                        [&](const std::string& line) {
                                            return line.find("md5=" + Md5Hex(picture)) != std::string::npos;
                                        }),
                          1) << ::testing::PrintToString(mail);
        } else {
            // Reached also when a mail was due but none came: empty() is then true against false,
            // so the case fails instead of skipping its checks.
            EXPECT_EQ(mail.empty(), !c.received);
        }
        const std::vector<std::string> texts = LogTexts();
        const std::vector<std::string> fresh(texts.begin() + long(logged), texts.end());
        if (c.logged == nullptr) {
            EXPECT_TRUE(fresh.empty());
        } else {
            ASSERT_EQ(fresh.size(), 1u) << "logged once";
            EXPECT_NE(fresh[0].find(c.logged), std::string::npos) << fresh[0];
        }
    }
}

// The server's name is looked up within the first exchange's deadline: a lookup whose name
// servers never answer is given up and logged, and a stop from another thread ends it at once.
// Runs in a child process where that lookup never ends.
TEST_F(SendMailTest, DISABLED_ANameLookupThatNeverEndsIsGivenUp)
{
    // The DISABLED_ prefix keeps this test out of ordinary runs; the check stops it when disabled
    // tests are run outside the prepared child.
    ASSERT_TRUE(InHungLookupChild());
    // One second for the lookup, which is the "within 1 s" in the expected text.
    SetSmtpDeadlines({1000, 1000});
    EXPECT_EQ(SendMail(Request(25, false, false, kHungHost)), 0);
    EXPECT_EQ(GetSendMailStatus(), SENDMAIL_LOGIN_FAILED);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{
                              "Send Mail, the name hung.mail.test was not looked up within 1 s: mail not sent"});
    // Replaces the one-second deadlines, so that what ends the second lookup is the stop after 300
    // ms.
    SetSmtpDeadlines({});
    // Used by both threads, so it must live until the stopper is joined.
    CMailStop stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop.Stop();
    });
    EXPECT_EQ(SendMail(Request(25, false, false, kHungHost), &stop), 0);
    stopper.join();
    const std::vector<std::string> texts = LogTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "Send Mail, hung.mail.test: the station is closing, mail cut short in the name lookup; it had "
                        "sent ''");
}

TEST_F(SendMailTest, ANameLookupThatNeverEndsIsGivenUp)
{
    // The name is a plain string the compiler does not check against the test above; rename both
    // together.
    EXPECT_EQ(RunWithHungLookup("SendMailTest.DISABLED_ANameLookupThatNeverEndsIsGivenUp", 120), 0);
}

TEST_F(SendMailTest, ArrivesPlainWithLoginOverStartTlsAndImplicitTls)
{
    struct Case
    {
        const char* mode;
        const char* server;
        bool login;
        bool secure;
        const char* envelope;
    };
    // `secure` is set only for the server that speaks TLS from the start. The starttls rows ask
    // for no TLS and still expect tls=1, with and without a login.
    const Case cases[] = {
        {"plain", "127.0.0.1", false, false, "auth=- tls=0"},
        {"plain", "127.0.0.1", true, false, "auth=station tls=0"}, // no STARTTLS offered
        {"starttls", "localhost", true, false, "auth=station tls=1"},
        {"starttls", "127.0.0.1", false, false, "auth=- tls=1"},
        {"tls", "127.0.0.1", true, true, "auth=station tls=1"},
    };
    for (const auto& c : cases)
    {
        PeerProcess peer({"serve", c.mode, Cert("good"), Key("good"), kUser, kPassword});
        const uint16_t port = peer.Port();
        ASSERT_NE(port, 0);
        EXPECT_EQ(SendMail(Request(port, c.login, c.secure, c.server)), 1) << c.mode;
        EXPECT_EQ(GetSendMailStatus(), SENDMAIL_SUCCESS);
        const auto mail = peer.ReadMail();
        // Index 6 is read below. The lines are: envelope, from, to, subject, date, defects, then
        // the parts.
        ASSERT_GE(mail.size(), 7u) << c.mode;
        EXPECT_EQ(mail[0], std::string("mail from=cam@example.org rcpt=guard@example.org ") + c.envelope);
        // The request carries no display name; the part before the at sign, "cam", is used as one.
        EXPECT_EQ(mail[1], "from: cam|cam@example.org");
        EXPECT_EQ(mail[2], "to: guard|guard@example.org");
        // The two LFs of the body arrive as CR LF, and one more CR LF stands at the end.
        EXPECT_EQ(mail[6], "text/plain 7bit charset=utf-8 text='Motion\\r\\non channel 1\\r\\n\\r\\n'");
    }
    EXPECT_TRUE(LogTexts().empty());
}

// A login answers the server's two LOGIN prompts whatever they say (aiosmtpd's own are "User
// Name" and "Password"), and uses PLAIN where LOGIN is not offered.
TEST_F(SendMailTest, LoginWithTheServersOwnPromptsOrPlainAlone)
{
    for (const char* mode : {"plain+aio", "plain+plainonly"})
    {
        SCOPED_TRACE(mode);
        PeerProcess peer({"serve", mode, Cert("good"), Key("good"), kUser, kPassword});
        const uint16_t port = peer.Port();
        ASSERT_NE(port, 0);
        EXPECT_EQ(SendMail(Request(port, true, false)), 1);
        const auto mail = peer.ReadMail();
        ASSERT_GE(mail.size(), 1u);
        // The same for both modes: auth=station shows that the server accepted the login,
        // whichever mechanism carried it.
        EXPECT_EQ(mail[0], "mail from=cam@example.org rcpt=guard@example.org auth=station tls=0");
    }
    EXPECT_TRUE(LogTexts().empty());
}

// A LOGIN exchange that asks for more than its two answers is cancelled with "*", so the server
// never takes MAIL FROM for an answer, and the server's prompt is logged.
TEST_F(SendMailTest, ALoginExchangeThatCannotEndIsCancelled)
{
    // Prompts up to three times and stops at "*". Were the third prompt answered with anything
    // else, the script would go on to AcceptRest and the check of lines[4] would fail.
    ScriptedServer server([](ScriptedConnection& c) {
        c.Hello({"AUTH LOGIN"});
        c.ReadLine(); // AUTH LOGIN
        for (const char* prompt : {"334 VXNlcg==\r\n", "334 UGFzcw==\r\n", "334 T1RQOg==\r\n"})
        {
            c.Send(prompt);
            if (c.ReadLine() == "*")
            {
                c.Send("501 cancelled\r\n");
                break;
            }
        }
        c.AcceptRest();
    });
    // A cancelled login does not end the mail by itself: the dialogue goes on, and the server's
    // replies to MAIL, RCPT and the text decide.
    EXPECT_EQ(SendMail(Request(server.port, true, false)), 1) << "this server wants no login for the mail";
    // The script's thread copies the lines when it ends, so they may be read only after this join.
    server.Finish();
    ASSERT_GE(server.lines.size(), 6u);
    EXPECT_EQ(server.lines[1], "AUTH LOGIN");
    EXPECT_EQ(server.lines[2], Base64Encode(kUser));
    EXPECT_EQ(server.lines[3], Base64Encode(kPassword));
    EXPECT_EQ(server.lines[4], "*");
    EXPECT_EQ(server.lines[5].rfind("MAIL FROM:", 0), 0u) << server.lines[5];
    const std::vector<std::string> texts = LogTexts();
    ASSERT_EQ(texts.size(), 1u);
    // It is the third prompt, the one that could not be answered, that must stand in the log.
    EXPECT_NE(texts[0].find("334 T1RQOg=="), std::string::npos) << texts[0];
}

// Python's email package reads the Date header back to the second the mail was sent, in the
// zone the machine is in, UTC included.
TEST_F(SendMailTest, DateHeaderReadsBackToTheSendingSecond)
{
    // Gives the form the peer reports, in the zone now set. Sign and size are worked out apart:
    // -12600 s is -210 minutes, printed as '-', 210 / 60 = 03 and 210 % 60 = 30, so "-03:30".
    auto iso = [](time_t when) {
        tm local{};
        localtime_r(&when, &local);
        char text[64];
        strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
        const long minutes = local.tm_gmtoff / 60;
        char zone[16];
        snprintf(zone, sizeof zone, "%c%02ld:%02ld", minutes < 0 ? '-' : '+', labs(minutes) / 60, labs(minutes) % 60);
        return std::string("date: ") + text + zone;
    };
    const char* saved = getenv("TZ");
    // Copied, because setenv may invalidate the pointer getenv gave. `saved` itself is later only
    // tested for null.
    const std::string savedZone = saved ? saved : "";
    PeerProcess peer({"serve", "plain", Cert("good"), Key("good")});
    const uint16_t port = peer.Port();
    ASSERT_NE(port, 0);
    // POSIX zone strings count hours west of Greenwich, so "IST-5:30" is +05:30 and "NST3:30" is
    // -03:30.
    for (const char* zone : {"UTC0", "IST-5:30", "NST3:30"})
    {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        // localtime_r need not look at TZ again by itself, so the change is applied here.
        tzset();
        const time_t before = time(nullptr);
        EXPECT_EQ(SendMail(Request(port, false, false)), 1);
        const time_t after = time(nullptr);
        const auto mail = peer.ReadMail();
        ASSERT_GE(mail.size(), 5u);
        // The second may turn while the mail is sent, as the wait before QUIT alone takes 640 ms;
        // so the time before or the time after may match.
        EXPECT_TRUE(mail[4] == iso(before) || mail[4] == iso(after)) << mail[4] << " sent at " << iso(before);
    }
    // A TZ that was not set is removed again and not set to an empty value, which would be another
    // state.
    if (saved)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(SendMailTest, OpenSslServerWithImplicitTlsAndLogin)
{
    PeerProcess peer({"s_server", Cert("good"), Key("good")});
    const uint16_t port = peer.Port();
    ASSERT_NE(port, 0);
    TMAIL_REQUEST request = Request(port, true, true);
    request.subject = "Bewegung \xE2\x80\x94 Kanal 1";
    EXPECT_EQ(SendMail(request), 1);
    const auto mail = peer.ReadMail();
    ASSERT_GE(mail.size(), 4u);
    // This peer reports no sender or recipient; login, TLS and the headers are what can be
    // checked.
    EXPECT_EQ(mail[0], "mail from=- rcpt=- auth=station tls=1");
    EXPECT_EQ(mail[3], "subject: " + request.subject);
}

TEST_F(SendMailTest, UntrustedCertificateStopsTheMailBeforeLogin)
{
    struct Case
    {
        const char* cert;
        const char* mode;
    };
    const Case cases[] = {
        {"unknownca", "starttls"}, {"wronghost", "starttls"}, {"expired", "starttls"},
        {"unknownca", "tls"},      {"wronghost", "tls"},      {"expired", "tls"},
    };
    // Grows by one with each refused certificate, as all cases write to the same log.
    size_t logged = 0;
    for (const auto& c : cases)
    {
        PeerProcess peer({"serve", c.mode, Cert(c.cert), Key(c.cert), kUser, kPassword});
        const uint16_t port = peer.Port();
        ASSERT_NE(port, 0);
        // With a login to protect, a certificate that fails on any of the three counts ends the
        // mail, whether TLS starts at once or by STARTTLS.
        EXPECT_EQ(SendMail(Request(port, true, std::string(c.mode) == "tls")), 0) << c.cert << c.mode;
        EXPECT_EQ(GetSendMailStatus(), SENDMAIL_LOGIN_FAILED) << c.cert << c.mode;
        EXPECT_TRUE(peer.ReadMail(300).empty()) << c.cert << c.mode;
        const auto texts = LogTexts();
        EXPECT_EQ(texts.size(), logged + 1) << c.cert << c.mode;
        // Taken from the log and not counted up, so one wrong case does not make the following
        // ones fail too.
        logged = texts.size();
        // The failure is logged without the password.
        EXPECT_EQ(texts.back().find(kPassword), std::string::npos);
    }

    // Without a login an unverified server still gets the mail, over TLS, logged once.
    PeerProcess peer({"serve", "starttls", Cert("expired"), Key("expired")});
    const uint16_t port = peer.Port();
    EXPECT_EQ(SendMail(Request(port, false, false, "localhost")), 1);
    const auto mail = peer.ReadMail();
    ASSERT_FALSE(mail.empty());
    EXPECT_EQ(mail[0], "mail from=cam@example.org rcpt=guard@example.org auth=- tls=1");
    const auto texts = LogTexts();
    ASSERT_EQ(texts.size(), logged + 1);
    EXPECT_NE(texts.back().find("not verified"), std::string::npos) << texts.back();
}

TEST_F(SendMailTest, PicturesAndPlainAddresses)
{
    PeerProcess peer({"serve", "plain", Cert("good"), Key("good")});
    const uint16_t port = peer.Port();
    ASSERT_NE(port, 0);
    TMAIL_REQUEST request = Request(port, false, false);
    request.sender = "station"; // no at sign: the whole address is the name
    // 4 + 3000 + 2 = 3006 bytes, the size expected for each picture below.
    const std::string picture = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, '\x07') + "\xFF\xD9";
    for (int i = 0; i < 3; ++i)
        request.attachments[i] = WriteFile(dir, "ch0" + std::to_string(i + 1) + ".jpg", picture);
    request.attachments[3] = dir + "/not-there.jpg";
    // Counts the missing file as well; it must be left out without failing the mail.
    request.attachmentCount = 4;
    EXPECT_EQ(SendMail(request), 1);
    const auto mail = peer.ReadMail();
    // Eight lines up to the text part (envelope, from, to, subject, date, defects, multipart,
    // text) and one for each of the three pictures. A fourth part for the missing file would make
    // twelve.
    ASSERT_EQ(mail.size(), 11u);
    EXPECT_EQ(mail[1], "from: station|station");
    EXPECT_EQ(mail[5], "defects: 0");
    EXPECT_EQ(mail[6], "multipart/mixed");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(mail[8 + i].rfind("  image/jpeg base64 file=ch0" + std::to_string(i + 1) +
                                     ".jpg attachment bytes=3006 md5=", 0), 0u) << mail[8 + i];
}

TEST_F(SendMailTest, FailuresAndTheQuitDelay)
{
    // Nothing listens.
    const int probe = CreateListener(INADDR_LOOPBACK, 0, 1);
    const uint16_t closedPort = GetBoundPort(probe);
    close(probe);
    EXPECT_EQ(SendMail(Request(closedPort, false, false)), 0);
    EXPECT_EQ(GetSendMailStatus(), SENDMAIL_LOGIN_FAILED);

    // The only recipient refused.
    {
        // Only RCPT is refused. AcceptRest would say yes to everything after it, so the failure
        // can only come from the 550.
        ScriptedServer server([](ScriptedConnection& c) {
            c.Hello();
            c.ReadLine();
            c.Send("250 ok\r\n");
            c.ReadLine();
            c.Send("550 unknown\r\n");
            c.AcceptRest();
        });
        EXPECT_EQ(SendMail(Request(server.port, false, false)), 0);
        // Differs from the status for a refused connection above: here the dialogue had got past
        // the login stage.
        EXPECT_EQ(GetSendMailStatus(), SENDMAIL_FAILED);
    }

    // QUIT waits 640 ms after the server took the mail.
    std::chrono::steady_clock::time_point accepted, quit;
    ScriptedServer server([&](ScriptedConnection& c) {
        c.Hello();
        for (std::string line = c.ReadLine(); line != "<closed>"; line = c.ReadLine())
        {
            if (line == "DATA")
            {
                c.Send("354 go on\r\n");
                c.ReadData();
                // Taken before the 250 goes out, so the measured span holds the station's whole
                // wait.
                accepted = std::chrono::steady_clock::now();
                c.Send("250 queued\r\n");
            }
            else if (line == "QUIT")
            {
                quit = std::chrono::steady_clock::now();
                c.Send("221 bye\r\n");
                return;
            }
            else
                c.Send("250 ok\r\n");
        }
    });
    EXPECT_EQ(SendMail(Request(server.port, false, false)), 1);
    server.Finish();
    // 40 ms below the real wait, as room for timing. Without a QUIT, `quit` keeps its zero value
    // and the difference is negative, so that fails too.
    EXPECT_GE(quit - accepted, 600ms);
}

// Runs without the fixture, so it installs no event log. Both mails go to one server at the same
// time.
TEST(SendMailConcurrency, TwoMailsAtOnce)
{
    PeerProcess peer({"serve", "plain", Cert("good"), Key("good")});
    const uint16_t port = peer.Port();
    ASSERT_NE(port, 0);
    int results[2] = {0, 0};
    std::vector<std::thread> threads;
    // `i` is captured by value because the loop changes it; each thread writes only its own slot
    // of `results`, so no lock is needed.
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            TMAIL_REQUEST request;
            request.server = "127.0.0.1";
            request.port = port;
            request.sender = "cam" + std::to_string(i) + "@example.org";
            request.recipient = "guard@example.org";
            request.subject = "Alarm";
            request.body = "x";
            results[i] = SendMail(request);
            (void)GetSendMailStatus();
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(GetSendMailStatus(), SENDMAIL_SUCCESS);
    // One read for each mail. Either may arrive first, so the contents are not compared.
    EXPECT_FALSE(peer.ReadMail().empty());
    EXPECT_FALSE(peer.ReadMail().empty());
}
