/*
 * Checks the client side of camera commands on two levels: functions that build or parse header
 * text, and whole exchanges with a FakeCamera. The parsing tests fix how a challenge line becomes
 * a TCameraDigestState and how that state becomes an Authorization line. DigestClient joins both
 * steps in the order a command needs: send, take in the challenge, sign, send again. The fake
 * camera's request log then shows what arrived and whether its credentials were accepted.
 */
#include "sources/CameraHttp.h"

#include "core/Md5.h"
#include "platform/Sockets.h"
#include "support/FakeCamera.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Returns what arrives until 200 ms pass without data, or until the peer closes or an error
// occurs. The idle limit is what ends the read on a socketpair whose other end stays open, since
// no end of stream comes there.
std::string ReadAll(int fd)
{
    std::string bytes;
    char buffer[4096];
    while (WaitReadable(fd, 200) == 1)
    {
        const ssize_t n = RecvSocket(fd, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

TEST(CameraHttp, CommandHeadBytes)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const std::string auth = BuildBasicAuthorization("admin", "pw");
    EXPECT_EQ(auth, "Authorization: Basic YWRtaW46cHc=");
    ASSERT_TRUE(SendHttpCommandRequest(pair[0], "GET /decoder_control.cgi?command=4 HTTP/1.1",
                                       BuildHostLine("cam.local", 80), auth, std::nullopt));
    EXPECT_EQ(ReadAll(pair[1]), "GET /decoder_control.cgi?command=4 HTTP/1.1\r\nAccept: */*\r\n"
                                "Authorization: Basic YWRtaW46cHc=\r\nUser-Agent: HTTP agent\r\n"
                                "Host: cam.local:80\r\nContent-Length: 0\r\nCache-Control: no-cache\r\n\r\n");
    // Without a user name there is no authorization header; a body follows the head.
    EXPECT_EQ(BuildBasicAuthorization("", "pw"), "");
    // An empty authorization string has to drop the whole header line, because a blank line in its
    // place would end the head early. Content-Length counts the body alone: act=up is 6 bytes.
    ASSERT_TRUE(SendHttpCommandRequest(pair[0], "POST /ptz.cgi HTTP/1.1", "Host: c:81", "", std::string_view("act=up")));
    EXPECT_EQ(ReadAll(pair[1]), "POST /ptz.cgi HTTP/1.1\r\nAccept: */*\r\nUser-Agent: HTTP agent\r\nHost: c:81\r\n"
                                "Content-Length: 6\r\nCache-Control: no-cache\r\n\r\nact=up");
    // A head over 4096 bytes is refused, not cut.
    EXPECT_FALSE(SendHttpCommandRequest(pair[0], "GET /" + std::string(5000, 'a') + " HTTP/1.1", "Host: c:80", "",
                                        std::nullopt));
    close(pair[0]);
    close(pair[1]);
}

TEST(CameraHttp, RequestLinePieces)
{
    EXPECT_EQ(GetRequestMethod("GET /decoder_control.cgi?command=4 HTTP/1.1"), "GET");
    EXPECT_EQ(GetRequestUri("GET /decoder_control.cgi?command=4 HTTP/1.1"), "/decoder_control.cgi?command=4");
    EXPECT_EQ(GetRequestUri("POST /web/cgi-bin/hi3510/ptzctrl.cgi?-act=up HTTP/1.1"),
              "/web/cgi-bin/hi3510/ptzctrl.cgi?-act=up");
    std::string value;
    // The second argument limits the search. The quotes stand at indexes 6 and 10, so a limit of
    // 14 covers both, while 9 reaches only indexes 0 to 8 and the value has no end.
    EXPECT_EQ(ExtractQuotedValue("realm=\"cam\", x", 14, &value), 1);
    EXPECT_EQ(value, "cam");
    EXPECT_EQ(ExtractQuotedValue("realm=\"cam\", x", 9, &value), 0); // second quote out of reach
    EXPECT_EQ(ExtractQuotedValue("realm=cam", 9, &value), 0);
    EXPECT_EQ(ResolveHostAddress("127.0.0.1"), 0x7F000001u);
    EXPECT_EQ(ResolveHostAddress("localhost"), 0x7F000001u);
    EXPECT_EQ(ResolveHostAddress(""), 0u);
    EXPECT_EQ(ResolveHostAddress("no-such-host.invalid"), 0u);
}

TEST(CameraHttp, ChallengeParserTable)
{
    // The rows fix these rules: parameter names match in any letter case while values keep theirs,
    // a missing algorithm is accepted like MD5 and others are refused, realm and nonce are
    // required, and opaque is optional but must be quoted. Escaped quotes are unescaped, and a
    // comma inside quotes does not end the value.
    const struct { const char* line; int accepted; const char* realm; const char* opaque; } cases[] = {
        {"WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\", algorithm=MD5, qop=\"auth\"", 1, "cam", ""},
        {"WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\", qop=\"auth\", algorithm=MD5", 1, "cam", ""},
        {"WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\", algorithm=\"md5\"", 1, "cam", ""},
        {"WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"", 1, "cam", ""},
        {"WWW-Authenticate: Digest REALM=\"Cam\", NONCE=\"abc\", opaque=\"op\"", 1, "Cam", "op"},
        {"WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\", algorithm=SHA-256", 0, nullptr, nullptr},
        {"WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\", algorithm=MD5-sess,", 0, nullptr, nullptr},
        {"WWW-Authenticate: Digest nonce=\"abc\", algorithm=MD5,", 0, nullptr, nullptr},
        {"WWW-Authenticate: Digest realm=\"cam\", algorithm=MD5,", 0, nullptr, nullptr},
        {"WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\", opaque=op", 0, nullptr, nullptr},
        // Parameters are read whole: a name inside another's quoted value is no parameter.
        {"WWW-Authenticate: Digest realm=\"a, nonce=\\\"x\\\"\", nonce=\"abc\"", 1, "a, nonce=\"x\"", ""},
        {"WWW-Authenticate: Digest xrealm=\"no\", realm=\"cam\",nonce=\"abc\",opaque=\"o,p\"", 1, "cam", "o,p"},
        {"WWW-Authenticate: Digest realm=\"cam\", x=\"nonce=\\\"abc\\\"\"", 0, nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        TCameraDigestState state;
        EXPECT_EQ(ParseDigestChallenge(&state, c.line), c.accepted);
        // The refused rows hold null for realm and opaque, and comparing a std::string with a null
        // pointer is undefined, so these checks run for accepted rows only.
        if (c.accepted)
        {
            EXPECT_EQ(state.nonceCount, 0);
            EXPECT_EQ(state.realm, c.realm);
            EXPECT_EQ(state.nonce, "abc");
            EXPECT_EQ(state.opaque, c.opaque);
            EXPECT_TRUE(std::regex_match(state.clientNonce, std::regex("[0-9a-f]{24}")));
        }
        else
        {
            EXPECT_EQ(state.nonceCount, DIGEST_BASIC_MODE);
        }
    }
    // Values past their fields come only from a misbehaving camera: refused.
    TCameraDigestState state;
    // The long values are a realm of 128, a nonce of 512 and an x of 1024 characters. The last
    // shows that length counts even for a parameter the digest has no use for.
    EXPECT_EQ(ParseDigestChallenge(&state, "Digest realm=\"" + std::string(128, 'r') + "\", nonce=\"n\""), 0);
    EXPECT_EQ(ParseDigestChallenge(&state, "Digest realm=\"r\", nonce=\"" + std::string(512, 'n') + "\""), 0);
    EXPECT_EQ(ParseDigestChallenge(&state, "Digest realm=\"r\", nonce=\"n\", x=\"" + std::string(1024, 'x') + "\""), 0);
    // Each accepted challenge makes a new client nonce.
    TCameraDigestState a, b;
    ASSERT_EQ(ParseDigestChallenge(&a, "Digest realm=\"r\", nonce=\"n\""), 1);
    ASSERT_EQ(ParseDigestChallenge(&b, "Digest realm=\"r\", nonce=\"n\""), 1);
    EXPECT_NE(a.clientNonce, b.clientNonce);
}

// A stale flag says that the nonce has run out, not that the password is wrong, so signing again
// with the new nonce is worthwhile. A missing flag counts as false.
TEST(CameraHttp, OnlyAStaleChallengeIsFollowedAgain)
{
    EXPECT_TRUE(IsStaleChallenge("WWW-Authenticate: Digest realm=\"c\", nonce=\"n2\", stale=true"));
    EXPECT_TRUE(IsStaleChallenge("WWW-Authenticate: Digest realm=\"c\", STALE = \"TRUE\", nonce=\"n2\""));
    EXPECT_FALSE(IsStaleChallenge("WWW-Authenticate: Digest realm=\"c\", nonce=\"n2\", stale=false"));
    EXPECT_FALSE(IsStaleChallenge("WWW-Authenticate: Digest realm=\"c\", nonce=\"n2\""));
    EXPECT_FALSE(IsStaleChallenge("WWW-Authenticate: Digest realm=\"stale=true\", nonce=\"n2\""));
    EXPECT_TRUE(IsStaleChallenge("WWW-Authenticate: Digest realm=\"c\",nonce=\"n2\",stale=TRUE"));
}

TEST(CameraHttp, DigestLineMatchesAnIndependentComputation)
{
    TCameraDigestState state;
    state.realm = "ipcam";
    state.nonce = "n0nce";
    state.clientNonce = "0123456789abcdef01234567";
    state.opaque = "op";
    const std::string line =
        BuildDigestAuthorizationLine(state, 1, "admin", "secret", "GET", "/decoder_control.cgi?command=4");
    const std::string ha1 = Md5Hex("admin:ipcam:secret");
    const std::string ha2 = Md5Hex("GET:/decoder_control.cgi?command=4");
    // The count enters the hash as the same eight digits that the header shows after nc. If the
    // two texts differed, the camera would compute another response.
    const std::string response = Md5Hex(ha1 + ":n0nce:00000001:0123456789abcdef01234567:auth:" + ha2);
    EXPECT_EQ(line, "Authorization: Digest username=\"admin\",realm=\"ipcam\",nonce=\"n0nce\","
                    "uri=\"/decoder_control.cgi?command=4\",cnonce=\"0123456789abcdef01234567\",nc=00000001,"
                    "algorithm=MD5,response=\"" + response + "\",qop=\"auth\",opaque=\"op\"");
    // The known MD5 of empty input anchors Md5Hex itself, as the comparison above could still hold
    // if both sides shared one wrong hash.
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

// The channel's part of a command, as the command layer does it: Basic until a challenge, then
// Digest with a rising nonce count.
struct DigestClient
{
    // nonceCount selects the scheme: below zero means Basic, and from 0 on it counts the requests
    // signed with the current nonce. It outlives a Send, so the next command signs at once.
    TCameraDigestState state;
    std::atomic<bool> stop{false};

    // Makes at most two attempts. The auth string works both ways: it carries the header out, and
    // after CGI_DIGEST_CHALLENGE it holds the camera's challenge line for the parser. A challenge
    // that cannot be parsed, or a second one, is returned to the caller unanswered.
    int Send(uint16_t port, const std::string& requestLine)
    {
        std::string auth = Authorization(requestLine);
        int result = SendCgiCommandUntil(INADDR_LOOPBACK, port, requestLine, BuildHostLine("127.0.0.1", port),
                                         &auth, std::nullopt, 1, stop);
        if (result == CGI_DIGEST_CHALLENGE && ParseDigestChallenge(&state, auth))
        {
            // Has to follow the parse, which sets nonceCount to 0: this call then signs with count
            // 1 instead of repeating the refused header.
            auth = Authorization(requestLine);
            result = SendCgiCommandUntil(INADDR_LOOPBACK, port, requestLine, BuildHostLine("127.0.0.1", port),
                                         &auth, std::nullopt, 1, stop);
        }
        return result;
    }

    std::string Authorization(const std::string& requestLine)
    {
        if (state.nonceCount < 0)
            return BuildBasicAuthorization("admin", "secret");
        return BuildDigestAuthorizationLine(state, ++state.nonceCount, "admin", "secret",
                                            GetRequestMethod(requestLine), GetRequestUri(requestLine));
    }
};

bool Contains(const std::string& line, const std::string& text)
{
    return line.find(text) != std::string::npos;
}

TEST(CameraHttp, DigestFlowAgainstTheCamera)
{
    for (const char* algorithm : {"plain", "last", "quoted"})
    {
        SCOPED_TRACE(algorithm);
        FakeCamera camera({"--auth", "digest", "--password", "secret", "--algorithm", algorithm});
        DigestClient client;
        EXPECT_EQ(client.Send(camera.port, "GET /decoder_control.cgi?command=4 HTTP/1.1"), CGI_DONE);
        EXPECT_EQ(client.Send(camera.port, "GET /web/cgi-bin/hi3510/ptzctrl.cgi?-step=1&-act=left HTTP/1.1"),
                  CGI_DONE);
        const std::vector<std::string> requests = camera.Requests();
        // Two commands make three requests: the Basic one that draws the challenge, its signed
        // retry with count 1, and the second command signed directly with count 2. The size is
        // asserted because the indexing below relies on it.
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_TRUE(Contains(requests[0], "Basic "));
        EXPECT_TRUE(Contains(requests[0], "\"auth_ok\": false"));
        EXPECT_TRUE(Contains(requests[1], "nc=00000001"));
        EXPECT_TRUE(Contains(requests[1], "\"auth_ok\": true"));
        EXPECT_TRUE(Contains(requests[2], "nc=00000002"));
        EXPECT_TRUE(Contains(requests[2], "\"auth_ok\": true")); // whole URI, checked by the camera
    }
}

TEST(CameraHttp, BasicCameraAndRefusals)
{
    FakeCamera camera({"--auth", "basic", "--password", "secret"});
    DigestClient client;
    EXPECT_EQ(client.Send(camera.port, "GET /decoder_control.cgi?command=25 HTTP/1.1"), CGI_DONE);
    EXPECT_TRUE(Contains(camera.Requests().at(0), "\"auth_ok\": true"));

    // Wrong password: 401 with a Basic challenge only.
    std::string auth = BuildBasicAuthorization("admin", "wrong");
    std::atomic<bool> stop{false};
    EXPECT_EQ(SendCgiCommandUntil(INADDR_LOOPBACK, camera.port, "GET /decoder_control.cgi?command=25 HTTP/1.1",
                                  "Host: x:1", &auth, std::nullopt, 1, stop),
              CGI_UNAUTHORIZED);
    // A 404 is still a reply.
    auth = BuildBasicAuthorization("admin", "secret");
    EXPECT_EQ(SendCgiCommandUntil(INADDR_LOOPBACK, camera.port, "GET /nothing.cgi HTTP/1.1", "Host: x:1", &auth,
                                  std::nullopt, 1, stop),
              CGI_DONE);
}

TEST(CameraHttp, AChallengeSplitAcrossReadsIsStillSeen)
{
    FakeCamera camera({"--auth", "digest", "--password", "secret", "--split-head", "150"});
    DigestClient client;
    EXPECT_EQ(client.Send(camera.port, "GET /decoder_control.cgi?command=0 HTTP/1.1"), CGI_DONE);
    // The second request is the proof: had the split challenge been missed, Send would have
    // stopped after the first refusal.
    ASSERT_EQ(camera.Requests().size(), 2u);
    EXPECT_TRUE(Contains(camera.Requests()[1], "\"auth_ok\": true"));
}

TEST(CameraHttp, SilentRefusedAndStoppedCameras)
{
    std::atomic<bool> stop{false};
    std::string auth;
    {
        // Accepts and reads, never answers: about 6 s, then no reply. Without waiting: done at once.
        FakeCamera camera({"--silent", "10"});
        EXPECT_EQ(SendCgiCommandUntil(INADDR_LOOPBACK, camera.port, "GET /a.cgi HTTP/1.1", "Host: x:1", &auth,
                                      std::nullopt, 1, stop),
                  CGI_NO_REPLY);
        // With 0 as the wait argument no reply is awaited, so CGI_DONE here does not mean that the
        // camera answered.
        EXPECT_EQ(SendCgiCommandUntil(INADDR_LOOPBACK, camera.port, "GET /a.cgi HTTP/1.1", "Host: x:1", &auth,
                                      std::nullopt, 0, stop),
                  CGI_DONE);
    }
    // Nothing listens: the refused connect fails.
    const int probe = CreateListener(INADDR_LOOPBACK, 0, 1);
    // Port 0 lets the system pick a free port. Its number must be read while the listener is open;
    // after the close, connects to it are refused.
    const uint16_t closedPort = GetBoundPort(probe);
    CloseSocket(probe);
    EXPECT_EQ(SendCgiCommandUntil(INADDR_LOOPBACK, closedPort, "GET /a.cgi HTTP/1.1", "Host: x:1", &auth,
                                  std::nullopt, 1, stop),
              CGI_FAILED);
    EXPECT_EQ(ConnectCameraSocketUntil(INADDR_LOOPBACK, closedPort, stop), -1);
}

} // namespace
