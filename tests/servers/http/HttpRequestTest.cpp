#include "servers/http/HttpRequest.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// The parsed views point into the text, so every text parsed here stays alive.
THTTP_REQUEST Parse(const std::string& text, int expected = 0)
{
    static std::deque<std::string> texts;
    const std::string& kept = texts.emplace_back(text);
    THTTP_REQUEST request;
    EXPECT_EQ(ParseHttpRequest(kept.data(), kept.size(), &request), expected) << text;
    return request;
}

} // namespace

TEST(WebServerRequest, RequestLinesAreReadStrictly)
{
    const std::pair<std::string, int> cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0},
        {"GET / HTTP/1.0\n\n", 0},                  // bare line feeds; 1.0 names no host
        {"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", 0},
        {"POST / HTTP/1.1\r\n\r\n", 405},
        {"get / HTTP/1.1\r\n\r\n", 405},            // methods are case-sensitive
        {"GETX / HTTP/1.1\r\n\r\n", 405},
        {"GET\t/ HTTP/1.1\r\n\r\n", 400},
        {"GET  / HTTP/1.1\r\n\r\n", 400},           // one blank between the parts
        {"GET / HTTP/1.1 \r\n\r\n", 400},
        {"GET /\r\n\r\n", 400},                     // no version
        {"GET / HTTP/11\r\n\r\n", 400},
        {"GET / FTP/1.1\r\n\r\n", 400},
        {"GET", 400},
        {"", 400},
        {"\r\n", 400},
        {"GET /a b HTTP/1.1\r\n\r\n", 400},
        {std::string("GET /menu\0.html HTTP/1.1\r\n\r\n", 29), 400},
        {std::string("\0\0\0\0GET / HTTP/1.1\r\n\r\n", 22), 400},
        {"GET /\x7f HTTP/1.1\r\n\r\n", 400},
        {"G(T / HTTP/1.1\r\n\r\n", 400},
    };
    for (const auto& [head, status] : cases)
        Parse(head, status);
    const THTTP_REQUEST head = Parse("HEAD /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(head.headOnly);
    EXPECT_EQ(head.url, "/index.html");
    EXPECT_FALSE(Parse("GET /index.html HTTP/1.0\r\n\r\n").headOnly);
}

TEST(WebServerRequest, OnlyHttp1IsSpokenAndHttp11NamesItsHostOnce)
{
    const std::pair<std::string, int> cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", 400},
        {"HEAD / HTTP/1.1\r\nX-Host: a\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"GET / HTTP/1.0\r\nHost: a\r\nhost: b\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nhost:\r\n\r\n", 0}, // empty, as for a target without a host
        {"GET / HTTP/1.0\r\n\r\n", 0},
        {"GET / HTTP/1.9\r\nHost: a\r\n\r\n", 0}, // a later 1.x is answered as 1.1
        {"GET / HTTP/1.9\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
        {"GET / HTTP/0.9\r\n\r\n", 505},
        {"GET / HTTP/3.0\r\nHost: a\r\n\r\n", 505},
        {"POST / HTTP/1.1\r\n\r\n", 405},
    };
    for (const auto& [head, status] : cases)
        Parse(head, status);
}

TEST(WebServerRequest, UrlQueryAndHeaders)
{
    const THTTP_REQUEST r = Parse("GET /video.jpg?ch=2&x=1 HTTP/1.0\r\n"
                                  "If-Modified-Since: Wed, 30 Dec 2009 16:20:10 GMT\r\n"
                                  "If-None-Match: \"8a2aba6a56b5c36:b11\"\r\n"
                                  "Authorization: Basic dXNlcjpwdw==\r\n"
                                  "Pragma: no-cache,rate=1.000000\r\n"
                                  "Pragma: client-id=12345\r\n"
                                  "X-Accept-Authentication: Negotiate\r\n\r\n");
    EXPECT_EQ(r.url, "/video.jpg");
    EXPECT_TRUE(r.hasQuery);
    EXPECT_EQ(r.query, "ch=2&x=1");
    EXPECT_EQ(r.ifModifiedSince, "Wed, 30 Dec 2009 16:20:10 GMT");
    EXPECT_EQ(r.ifNoneMatch, "8a2aba6a56b5c36:b11");
    EXPECT_TRUE(r.hasCredential);
    EXPECT_EQ(r.credential, "dXNlcjpwdw==");
    EXPECT_TRUE(r.hasClientId);
    EXPECT_EQ(r.clientId, "12345");
    EXPECT_TRUE(r.xAcceptAuthentication);

    const THTTP_REQUEST bare = Parse("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_FALSE(bare.hasQuery);
    EXPECT_FALSE(bare.hasCredential);
    EXPECT_FALSE(bare.hasClientId);
    EXPECT_FALSE(bare.xAcceptAuthentication);
    EXPECT_TRUE(bare.ifModifiedSince.empty());
    EXPECT_FALSE(bare.mediaPlayer);
}

// Who speaks the Windows Media handshake, and which of its requests asks for the stream: players
// name themselves or send their GUID; "xPlayStrm=1" is a play request, other values are not.
TEST(WebServerRequest, WindowsMediaPlayersAndTheirPlayRequests)
{
    const struct
    {
        const char* lines;
        bool mediaPlayer, playStream;
    } cases[] = {
        {"User-Agent: NSPlayer/4.1.0.3856\r\n", true, false},
        {"User-Agent: nsplayer/12.00.19041.1\r\n", true, false},
        {"User-Agent: NSServer/9.0\r\n", true, false},
        {"User-Agent: Windows-Media-Player/12.0\r\n", true, false},
        {"Pragma: no-cache,rate=1.000000,stream-time=0\r\nPragma: xClientGUID={c77e7400-738a-11d2}\r\n", true, false},
        {"Pragma: no-cache,rate=1.000000,request-context=2\r\nPragma: xPlayStrm=1\r\n", true, true},
        {"Pragma: xPlayStrm=0\r\n", false, false},
        {"Pragma: client-id=123\r\n", true, false},
        {"User-Agent: Lavf/59.27.100\r\nRange: bytes=0-\r\n", false, false},
        {"User-Agent: Mozilla/5.0 (X11; Linux x86_64) NSPlayer/1\r\nPragma: no-cache\r\n", false, false},
    };
    for (const auto& c : cases) {
        const THTTP_REQUEST r = Parse(std::string("GET /video.asf HTTP/1.0\r\n") + c.lines + "\r\n");
        EXPECT_EQ(r.mediaPlayer, c.mediaPlayer) << c.lines;
        EXPECT_EQ(r.playStream, c.playStream) << c.lines;
    }
}

TEST(WebServerRequest, HeadersAreMatchedByWholeNameAtTheStartOfALine)
{
    struct Case
    {
        std::string headers;
        bool hasCredential;
        std::string credential;
    } cases[] = {
        {"authorization: basic eA==\r\n", true, "eA=="},        // names and scheme without regard to case
        {"Authorization:  Basic   eA==  \r\n", true, "eA=="},  // blanks around the value
        {"Authorization:Basic eA==\r\n", true, "eA=="},
        {"X-Authorization: Basic eA==\r\n", false, ""},
        {"X-Foo: bar Authorization: Basic eA==\r\n", false, ""},
        {"Authorization: Digest username=\"x\"\r\n", false, ""},
        {"Authorization: Basic eA==\r\nAuthorization: Basic eQ==\r\n", true, "eA=="}, // the first one
    };
    for (const Case& c : cases) {
        const THTTP_REQUEST r = Parse("GET / HTTP/1.0\r\n" + c.headers + "\r\n");
        EXPECT_EQ(r.hasCredential, c.hasCredential) << c.headers;
        EXPECT_EQ(r.credential, c.credential) << c.headers;
    }
    // A tag without its closing quote never matches anything.
    EXPECT_TRUE(Parse("GET / HTTP/1.0\r\nIf-None-Match: \"abc\r\n\r\n").ifNoneMatch.empty());

    // Lines a reader could take two ways are refused.
    for (const std::string& headers : {std::string("X-Pad: a\r\n Authorization: Basic eA==\r\n"),
                                       std::string("Authorization : Basic eA==\r\n"),
                                       std::string("Authorization: Basic eA==\0junk\r\n", 32),
                                       std::string("Authorization: Basic eA==\rX: y\r\n"), std::string("NoColon\r\n"),
                                       std::string(": empty name\r\n")})
        Parse("GET / HTTP/1.1\r\n" + headers + "\r\n", 400);

    // The parser reads only the length it is given, whatever lies after it.
    const std::string longer = "GET /menu.html HTTP/1.0\r\n\r\nAuthorization: Basic eA==\r\n\r\n";
    THTTP_REQUEST cut;
    ASSERT_EQ(ParseHttpRequest(longer.data(), 27, &cut), 0);
    EXPECT_EQ(cut.url, "/menu.html");
    EXPECT_FALSE(cut.hasCredential);
}

TEST(WebServerRequest, TheHeadEndsAtItsFirstBlankLine)
{
    const std::pair<std::string, size_t> cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\nbody", 27},
        {"GET / HTTP/1.1\nHost: x\n\n", 24},
        {"GET / HTTP/1.1\r\nHost: x\r\n", std::string::npos},
        {"GET / HTTP/1.1", std::string::npos},
        {"\r\nGET / HTTP/1.1\r\n\r\n", 2},
        {"", std::string::npos},
    };
    for (const auto& [text, end] : cases)
        EXPECT_EQ(FindHttpHeadEnd(text), end) << text;
}

TEST(WebServerRequest, ChannelQueries)
{
    const std::pair<const char*, int> cases[] = {
        {"ch=1", 0},   {"CH=2", 1},     {"Ch=16", 15},   {"ch=2&move=left", 1}, {"ch=3x", 2},
        {"ch= 4", 3},  {"ch=+5", 4},    {"ch=0", -1},    {"ch=17", -1},         {"ch=-1", -1},
        {"foo=1", -1}, {"ch=", -1},     {"c", -1},       {"", -1},              {"move=left&ch=1", -1},
        {"ch=99999999999999999999", -1},
    };
    for (const auto& [query, channel] : cases)
        EXPECT_EQ(ParseChannelQuery(query), channel) << query;
    // Only 31 characters after "ch=" are read.
    EXPECT_EQ(ParseChannelQuery("ch=" + std::string(30, '0') + "1"), 0);
    EXPECT_EQ(ParseChannelQuery("ch=" + std::string(31, '0') + "1"), -1);
}

TEST(WebServerRequest, HttpDateText)
{
    EXPECT_EQ(FormatHttpDate(1772701443), "Thu, 5 Mar 2026 09:04:03 GMT");
    EXPECT_EQ(FormatHttpDate(0), "Thu, 1 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(FormatHttpDate(1262190010), "Wed, 30 Dec 2009 16:20:10 GMT");
}
