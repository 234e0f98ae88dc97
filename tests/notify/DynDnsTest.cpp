/*
 * Checks dynamic DNS on three levels: reply readers and request builders on plain strings, the
 * address check and the update call over HTTPS against a peer process, and the updater with its
 * thread on top of both. The Ddns fixture points both servers at the peer, installs a clock that
 * tests move by hand and clears the address cache. Tests set the peer's replies with Set and read
 * back what it was asked with Requests. Both go through one backlog of lines, which fills while an
 * answer is awaited and is emptied by Requests.
 */
#include "notify/DynDns.h"

#include "AlarmTestSupport.h"
#include "core/TextField.h"
#include "notify/DdnsProviders.h"
#include "notify/DdnsReplies.h"

#include <gtest/gtest.h>

using namespace alarmtest;
using namespace mailtest;

namespace {

// The first octet sits in the top byte: 0xCB is 203, 0x00 is 0, 0x71 is 113 and 0x07 is 7.
constexpr uint32_t kPublic = 0xCB007107; // 203.0.113.7

TEST(DdnsReplies, CheckPageAndUpdateReplies)
{
    struct Page
    {
        const char* text;
        DdnsReply reply;
        uint32_t address;
    } pages[] = {
        {"HTTP/1.1 200 OK\r\n\r\n<body>CuRRent IP AddresS: 203.0.113.7</body>", DdnsReply::Done, kPublic},
        {"HTTP/1.1 200 OK\r\n\r\ncurrent ip address: x.y", DdnsReply::Done, 0},
        {"HTTP/1.1 200 OK\r\n\r\ncurrent ip address: 255.255.255.255", DdnsReply::Done, 0},
        {"HTTP/1.1 200 OK\r\n\r\ncurrent ip address: 1.2.3", DdnsReply::Done, 0},
        {"HTTP/1.1 200 OK\r\n\r\n<html>", DdnsReply::Incomplete, 0},
        {"HTTP/1.1 404 Not Found\r\n\r\ncurrent ip address: 203.0.113.7", DdnsReply::Failed, 0},
        // A status line cut by the first read: the rest may still say 200 OK.
        {"HTTP/1.1 2", DdnsReply::Incomplete, 0},
        {"HTTP/1.1 200 O", DdnsReply::Incomplete, 0},
        {"HTTP/1.1 404 Not Found\r", DdnsReply::Incomplete, 0},
        {"HTTP/1.1 404 Not Found\n", DdnsReply::Failed, 0},
        // The status is its code, whatever the reason phrase, with any line end.
        {"HTTP/1.1 200 Success\r\n\r\ncurrent ip address: 203.0.113.7", DdnsReply::Done, kPublic},
        {"HTTP/1.0 200\n\ncurrent ip address: 203.0.113.7", DdnsReply::Done, kPublic},
        {"HTTP/1.1 500 Not 200 OK\r\n\r\ncurrent ip address: 203.0.113.7", DdnsReply::Failed, 0},
        // Interim replies first: the final one says.
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\ncurrent ip address: 203.0.113.7", DdnsReply::Done, kPublic},
        {"HTTP/1.1 100 Continue\r\n\r\n", DdnsReply::Incomplete, 0},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\n\r\n", DdnsReply::Failed, 0},
    };
    for (const Page& page : pages) {
        // The table keeps the mixed case a server may send. The reader is given the text in lower
        // case, the form in which the second table is already written.
        std::string lowered = page.text;
        // The cast matters because tolower is undefined for negative values other than EOF, which
        // a plain char above 127 can be.
        for (char& c : lowered)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // This start value is none of the expected addresses, so a Done that leaves the output
        // unwritten fails even where 0 is expected.
        uint32_t address = 0xDEAD;
        EXPECT_EQ(ReadCheckIpPage(lowered, &address), page.reply) << page.text;
        // The other outcomes promise nothing about the address, so it is compared for Done alone.
        if (page.reply == DdnsReply::Done) {
            EXPECT_EQ(address, page.address) << page.text;
        }
    }

    struct Reply
    {
        const char* text;
        DdnsReply reply;
    } replies[] = {
        {"http/1.1 200 ok\r\n\r\ngood 203.0.113.7", DdnsReply::Done},
        {"http/1.1 200 ok\r\n\r\nnochg 203.0.113.7\n", DdnsReply::Done},
        {"http/1.1 200 ok\r\n\r\nbadauth", DdnsReply::Incomplete},
        {"http/1.1 200 ok\r\n\r\ngood 198.51.100.1", DdnsReply::Incomplete},
        {"http/1.1 200 ok\r\n\r\ngood 203.0.113.70", DdnsReply::Incomplete},
        {"http/1.1 401 unauthorized\r\n\r\ngood 203.0.113.7", DdnsReply::Failed},
        {"http/1.1 2", DdnsReply::Incomplete},
        {"http/1.1 200 o", DdnsReply::Incomplete},
        {"http/1.1 401 unauthorized\r\n", DdnsReply::Failed},
        {"http/1.1 200 \r\n\r\ngood 203.0.113.7", DdnsReply::Done},
        {"http/1.1 503 busy, 200 ok later\r\n\r\ngood 203.0.113.7", DdnsReply::Failed},
    };
    for (const Reply& reply : replies)
        EXPECT_EQ(ReadDynDnsReply(reply.text, "203.0.113.7"), reply.reply) << reply.text;
}

TEST(DdnsReplies, RequestBytes)
{
    EXPECT_EQ(BuildFormPostHeader("GET / HTTP/1.1", "Host: checkip.test", nullptr, 0),
              "GET / HTTP/1.1\r\nAccept: */*\r\nContent-Type: application/x-www-form-urlencoded\r\n"
              "Host: checkip.test\r\nAccept-Language: zh-cn\r\nContent-Length: 0\r\nCache-Control: no-cache\r\n\r\n");
    // The length is passed apart from the pointer, and the body must follow directly after the
    // blank line that ends the headers.
    const std::string withBody = BuildFormPostHeader("POST /", "Host: h", reinterpret_cast<const BYTE*>("a=1"), 3);
    EXPECT_NE(withBody.find("Content-Length: 3\r\nCache-Control: no-cache\r\n\r\na=1"), std::string::npos) << withBody;
    // A body of 4000 bytes is refused with an empty string rather than sent cut short. The
    // temporary string lives until the full expression ends, so its data is valid during the call.
    EXPECT_EQ(BuildFormPostHeader("GET /", "Host: h", reinterpret_cast<const BYTE*>(std::string(4000, 'x').data()), 4000),
              "");
    EXPECT_EQ(BuildDynDnsRequest(kPublic, "user", "pass", "cam.example.org", "members.test"),
              "GET /nic/update?hostname=cam.example.org&myip=203.0.113.7&wildcard=NOCHG&mx=NOCHG&backmx=NOCHG "
              "HTTP/1.0\r\nHost: members.test\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"
              "User-Agent: Brackmoore-Corvalinex-3.75\r\n\r\n");
    // A host name cannot add query fields or lines.
    EXPECT_EQ(BuildDynDnsRequest(kPublic, "u", "p", "a&mx=x\r\nX: y", "m").substr(0, 48),
              "GET /nic/update?hostname=a%26mx%3Dx%0D%0AX%3A%20");
    // Index 2 has a pattern, while 0 and 5 have none and give an empty string.
    EXPECT_EQ(DdnsWildcardPattern(2), "*.no-ip.org");
    EXPECT_EQ(DdnsWildcardPattern(0), "");
    EXPECT_EQ(DdnsWildcardPattern(5), "");
}

// The HTTPS peer and the station's two servers pointed at it.
class Ddns : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CertFolder();
        SetClock(&clock);
        clock.tick = 1000;
        // The cache outlives a fixture. An address left there by an earlier test would be returned
        // without the peer being asked.
        ResetPublicIpAddressCache();
    }
    void TearDown() override
    {
        // The installed clock is a member of this fixture, so it has to be taken out before the
        // fixture is destroyed.
        SetClock(nullptr);
        ResetPublicIpAddressCache();
        // The server names and the settings are shared by the process. Left as they are, they
        // would lead later tests to a peer that belongs to this one.
        SetDdnsCheckServer(kDdnsCheckServerDefault);
        SetDdnsUpdateServer(kDdnsUpdateServerDefault);
        g_SystemConfig.dyndnsDomain[0] = g_SystemConfig.dyndnsUser[0] = g_SystemConfig.dyndnsPass[0] = '\0';
    }

    // Starts a peer with the named certificate and points both the check and the update at its
    // port. The caller owns the peer and keeps it for as long as requests are to be answered.
    std::unique_ptr<PeerProcess> Start(const std::string& cert)
    {
        auto peer = std::make_unique<PeerProcess>(std::vector<std::string>{"https", Cert(cert), Key(cert)}, PeersPath());
        port = peer->Port();
        const std::string server = "localhost:" + std::to_string(port);
        // EXPECT is used because the ASSERT macros return without a value, which a function that
        // returns the peer does not allow.
        EXPECT_TRUE(SetDdnsCheckServer(server));
        EXPECT_TRUE(SetDdnsUpdateServer(server));
        return peer;
    }
    // Changes a reply; request lines that come first are kept for Requests.
    void Set(PeerProcess& peer, const std::string& line)
    {
        peer.WriteLine(line);
        ReadUntil(peer, "ok");
    }
    // The requests the peer saw since the last call: each as its lines ("request ...", "header ...").
    std::vector<std::vector<std::string>> Requests(PeerProcess& peer)
    {
        // The pong marks the end of what the peer had written before it, so an empty result is
        // known at once and needs no timeout.
        peer.WriteLine("ping");
        ReadUntil(peer, "pong");
        std::vector<std::vector<std::string>> requests;
        // A request line opens a new group, and lines before the first one are dropped along with
        // the end lines. For example, request, header, header, end, request, header gives two
        // groups, of three lines and two.
        for (const std::string& line : m_backlog) {
            if (line.rfind("request ", 0) == 0)
                requests.emplace_back();
            if (line != "end" && !requests.empty())
                requests.back().push_back(line);
        }
        m_backlog.clear();
        return requests;
    }
    // Moves lines into the backlog until the marker comes, and drops the marker itself. An empty
    // line is taken as no answer: it records a failure and ends the loop, which would otherwise
    // never see its marker.
    void ReadUntil(PeerProcess& peer, const std::string& marker)
    {
        for (std::string line = peer.ReadLine(); line != marker; line = peer.ReadLine()) {
            if (line.empty()) {
                ADD_FAILURE() << "no " << marker;
                return;
            }
            m_backlog.push_back(line);
        }
    }

    // Lines that arrived while an answer was awaited, in order. They stay across several Set calls
    // until Requests groups them.
    std::vector<std::string> m_backlog;
    uint16_t port = 0; // the peer's, which is not HTTPS's own
    FixedClock clock;
    CTestEventLog log;
};

TEST_F(Ddns, ThePublicAddressIsKeptForTenMinutes)
{
    auto peer = Start("good");
    EXPECT_EQ(GetPublicIpAddress(), kPublic);
    auto requests = Requests(*peer);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0][0], "request GET / HTTP/1.1");
    // The server listens on a port of its own: the Host header names it.
    const std::string host = "header Host: localhost:" + std::to_string(port);
    EXPECT_NE(std::find(requests[0].begin(), requests[0].end(), host), requests[0].end());

    // The peer now gives another address, so a cached result can be told from a fresh one.
    Set(*peer, "check 200 Current IP Address: 198.51.100.9");
    // Time is in milliseconds. The address was fetched at tick 1000, so 599999 later it is still
    // kept, and one more makes 600000, when the peer is asked again.
    clock.tick += 599999;
    EXPECT_EQ(GetPublicIpAddress(), kPublic);
    EXPECT_TRUE(Requests(*peer).empty()) << "no connection while cached";
    clock.tick += 1;
    EXPECT_EQ(GetPublicIpAddress(), 0xC6336409u);
    EXPECT_EQ(Requests(*peer).size(), 1u);

    // A failed check caches nothing; an unreadable address is cached as 0.
    ResetPublicIpAddressCache();
    Set(*peer, "check 404 Current IP Address: 203.0.113.7");
    // Both kinds of trouble return 0, so only the number of requests tells them apart: two for two
    // calls after the 404, one for two calls after x.y.
    EXPECT_EQ(GetPublicIpAddress(), 0u);
    EXPECT_EQ(GetPublicIpAddress(), 0u);
    EXPECT_EQ(Requests(*peer).size(), 2u);
    Set(*peer, "check 200 current ip address: x.y");
    EXPECT_EQ(GetPublicIpAddress(), 0u);
    EXPECT_EQ(GetPublicIpAddress(), 0u);
    EXPECT_EQ(Requests(*peer).size(), 1u);
}

TEST_F(Ddns, TheUpdateCountsOnlyItsOwnAnswerForThisAddress)
{
    auto peer = Start("good");
    struct Case
    {
        const char* reply;
        int result;
    } cases[] = {
        {"update 200 good 203.0.113.7", 1},
        {"update 200 nochg 203.0.113.7", 1},
        {"update 200 badauth", 0},
        {"update 200 good 198.51.100.1", 0},
        {"update 401 good 203.0.113.7", 0},
    };
    for (const Case& c : cases) {
        Set(*peer, c.reply);
        EXPECT_EQ(DynDnsUpdate(kPublic, "user", "pass", "cam.example.org"), c.result) << c.reply;
    }
    const auto requests = Requests(*peer);
    // Five cases make five requests: a refused update is not tried again within the same call.
    ASSERT_EQ(requests.size(), 5u);
    const std::vector<std::string>& first = requests[0];
    EXPECT_EQ(first[0], "request GET /nic/update?hostname=cam.example.org&myip=203.0.113.7&wildcard=NOCHG&mx=NOCHG&"
                        "backmx=NOCHG HTTP/1.0");
    EXPECT_NE(std::find(first.begin(), first.end(), "header Authorization: Basic dXNlcjpwYXNz"), first.end());
    EXPECT_NE(std::find(first.begin(), first.end(), "header Host: localhost:" + std::to_string(port)), first.end());
    EXPECT_NE(std::find(first.begin(), first.end(), "header User-Agent: Brackmoore-Corvalinex-3.75"), first.end());
    EXPECT_EQ(DynDnsUpdate(kPublic, "", "pass", "cam.example.org"), 0) << "no user: nothing sent";
    EXPECT_TRUE(Requests(*peer).empty());
}

// A server may send interim replies before its answer: the answer counts.
TEST_F(Ddns, InterimRepliesComeBeforeTheAnswer)
{
    auto peer = Start("good");
    Set(*peer, "interim 1");
    Set(*peer, "update 200 good 203.0.113.7");
    EXPECT_EQ(DynDnsUpdate(kPublic, "user", "pass", "cam.example.org"), 1);
    // The final status decides here too: 401 gives 0 although the body names the right address.
    Set(*peer, "update 401 good 203.0.113.7");
    EXPECT_EQ(DynDnsUpdate(kPublic, "user", "pass", "cam.example.org"), 0);
    Set(*peer, "check 200 Current IP Address: 198.51.100.9");
    EXPECT_EQ(GetPublicIpAddress(), 0xC6336409u);
    EXPECT_EQ(Requests(*peer).size(), 3u);
}

TEST_F(Ddns, StepsUpdateOnlyWhenThePublicAddressMoves)
{
    auto peer = Start("good");
    // An address in place of a name needs no name server, and it differs from kPublic, so the
    // first step has something to update.
    CopyTextField(g_SystemConfig.dyndnsDomain, "192.0.2.55"); // the name resolves to 192.0.2.55
    CopyTextField(g_SystemConfig.dyndnsUser, "user");
    CopyTextField(g_SystemConfig.dyndnsPass, "pass");
    CDdnsUpdater updater;

    // Counting also consumes: Requests empties the backlog, so each call covers only what came
    // since the one before. Address checks reach the same peer and are left out by their path.
    auto countUpdates = [&] {
        int updates = 0;
        for (const auto& request : Requests(*peer))
            updates += request[0].find("/nic/update") != std::string::npos ? 1 : 0;
        return updates;
    };
    for (int step = 0; step < 10; ++step) {
        updater.Step();
        // Each advance is 297990 ms. Two of them, 595980, stay within the cache's 600000, and the
        // third, 893970, goes past it, so the loop covers both cached and freshly checked
        // addresses.
        clock.tick += 301 * 990;
    }
    EXPECT_EQ(countUpdates(), 1);
    EXPECT_EQ(updater.GetHostAddress(), kPublic);
    auto texts = LogTexts(log);
    ASSERT_EQ(texts.size(), 10u);
    EXPECT_EQ(texts[0], "0 Dynamic DNS: 192.0.2.55 now points to 203.0.113.7");
    EXPECT_EQ(texts[9], "0 Dynamic DNS: 192.0.2.55 not updated (public address 203.0.113.7)");

    // A new address, seen once the cache has run out: one more update, after a refused one.
    Set(*peer, "check 200 Current IP Address: 198.51.100.9");
    Set(*peer, "update 200 badauth");
    clock.tick += 600000;
    updater.Step();
    EXPECT_EQ(LogTexts(log).back(), "0 Dynamic DNS: 192.0.2.55 could not be updated to 198.51.100.9");
    // The refused update is tried again on the next step although the clock has not moved. The
    // step after the accepted one sends nothing, so the refused and the accepted one make two.
    Set(*peer, "update 200 good 198.51.100.9");
    updater.Step();
    updater.Step();
    EXPECT_EQ(countUpdates(), 2);
    EXPECT_EQ(updater.GetHostAddress(), 0xC6336409u);

    // A host name under 6 characters: nothing checked, nothing logged.
    CopyTextField(g_SystemConfig.dyndnsDomain, "a.org");
    const size_t logged = LogTexts(log).size();
    // The cached address must have run out here, or a step that wrongly checked it would send no
    // request and go unnoticed.
    clock.tick += 600000;
    updater.Step();
    EXPECT_EQ(LogTexts(log).size(), logged);
    EXPECT_TRUE(Requests(*peer).empty());
}

TEST_F(Ddns, TheThreadRunsAStepOnEachTickAndEndsOnItsQuitMessage)
{
    auto peer = Start("good");
    CopyTextField(g_SystemConfig.dyndnsDomain, "192.0.2.55");
    CopyTextField(g_SystemConfig.dyndnsUser, "user");
    CopyTextField(g_SystemConfig.dyndnsPass, "pass");
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, DdnsUpdateThreadProc, nullptr, 0, &id);
    PostThreadMessage(id, UM_DDNS_TICK, 0, 0);
    // The step runs on the other thread, so the test waits for its log line before it reads the
    // text or sends the quit message.
    EXPECT_TRUE(WaitFor([&] { return LogTexts(log).size() == 1; }));
    EXPECT_EQ(LogTexts(log)[0], "0 Dynamic DNS: 192.0.2.55 now points to 203.0.113.7");
    PostThreadMessage(id, UM_QUIT_THREAD, 0, 0); // the running flag stays set
    // The thread works with the settings and the clock that TearDown takes away, so its end is
    // awaited first. The limit makes a thread that ignores the message fail the test instead of
    // hanging it.
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

TEST_F(Ddns, AServerThatFailsTheCheckIsSentNothing)
{
    for (const char* cert : {"unknownca", "wronghost"}) {
        auto peer = Start(cert);
        // A failed check is not cached, so the second certificate is really tried without a reset
        // between the rounds.
        EXPECT_EQ(GetPublicIpAddress(), 0u) << cert;
        EXPECT_EQ(DynDnsUpdate(kPublic, "user", "pass", "cam.example.org"), 0) << cert;
        // This says more than the two zeros above: no request arrived at all, so the user name and
        // password were not sent either.
        EXPECT_TRUE(Requests(*peer).empty()) << cert;
    }
}

} // namespace
