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

TEST(WebServerRequest, OnlyGetIsParsed)
{
    for (const char* head : {"HEAD / HTTP/1.1\r\n\r\n", "POST / HTTP/1.1\r\n\r\n", "get / HTTP/1.1\r\n\r\n", "GE", ""})
        Parse(head, -1);
    // The byte after "GET" is not looked at.
    EXPECT_EQ(Parse("GETx/index.html HTTP/1.1\r\n\r\n").url, "/index.html");
}

TEST(WebServerRequest, UrlQueryAndHeaders)
{
    const THTTP_REQUEST r = Parse("GET /video.jpg?ch=2&x=1 HTTP/1.1\r\n"
                                  "If-Modified-Since: Wed, 30 Dec 2009 16:20:10 GMT\r\n"
                                  "If-None-Match: \"8a2aba6a56b5c36:b11\"\r\n"
                                  "Authorization: Basic dXNlcjpwdw==\r\n"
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
}

TEST(WebServerRequest, HeaderNamesAreExactAndValuesStayInsideTheBytes)
{
    // Names compare with case and their one blank.
    EXPECT_FALSE(Parse("GET / HTTP/1.1\r\nauthorization: Basic eA==\r\n\r\n").hasCredential);
    EXPECT_FALSE(Parse("GET / HTTP/1.1\r\nAuthorization:  Basic eA==\r\n\r\n").hasCredential);
    // A tag without its closing quote never matches anything.
    EXPECT_TRUE(Parse("GET / HTTP/1.1\r\nIf-None-Match: \"abc\r\n\r\n").ifNoneMatch.empty());
    // Values without a CR end with the received bytes; a bare "GET" has an empty URL.
    EXPECT_EQ(Parse("GET / HTTP/1.1\r\nAuthorization: Basic eA==").credential, "eA==");
    EXPECT_EQ(Parse("GET").url, "");
    EXPECT_EQ(Parse("GET /menu.html").url, "/menu.html");
    EXPECT_EQ(Parse("GET /menu.html\r\n\r\n").url, "/menu.html");
    // The text ends at its first NUL, as any text does; what follows is never read.
    const std::string withNul("GET /index.html HTTP/1.1\r\n\0Authorization: Basic eA==\r\n\r\n", 54);
    const THTTP_REQUEST r = Parse(withNul);
    EXPECT_EQ(r.url, "/index.html");
    EXPECT_FALSE(r.hasCredential);
    // The parser reads only the length it is given, whatever lies after it.
    const std::string longer = "GET /menu.html HTTP/1.1\r\nAuthorization: Basic eA==\r\n\r\n";
    THTTP_REQUEST cut;
    ASSERT_EQ(ParseHttpRequest(longer.data(), 14, &cut), 0);
    EXPECT_EQ(cut.url, "/menu.html");
    EXPECT_FALSE(cut.hasCredential);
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
