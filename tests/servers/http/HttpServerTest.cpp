#include "servers/http/HttpServer.h"

#include "WebServerTestSupport.h"
#include "channel/ChannelEventLog.h"
#include "core/Base64.h"
#include "core/MainApp.h"
#include "core/PeerEventLog.h"
#include "core/Messages.h"
#include "platform/ui/Window.h"
#include "servers/http/WebResources.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <sstream>
#include <thread>
#include <sys/socket.h>

using namespace webtest;

namespace {

// The main window as the PTZ requests see it: records what is posted to it.
class PtzWindow : public CWnd
{
public:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == UM_REMOTE_PTZ)
            posts.push_back({static_cast<int>(wParam), static_cast<int>(lParam)});
        return 0;
    }
    std::vector<std::pair<int, int>> posts;
};

QCoreApplication& Application()
{
    static int argc = 1;
    static char name[] = "test_servers_http";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() != nullptr ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

std::string Credential(const std::string& userAndPassword)
{
    return "Authorization: Basic " + Base64Encode(userAndPassword) + "\r\n";
}

std::string Get(const std::string& path, const std::string& headers = "")
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

std::string HeadOf(const std::string& reply)
{
    return reply.substr(0, reply.find("\r\n\r\n") + 4);
}

std::string BodyOf(const std::string& reply)
{
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

class WebServerReplies : public WebServerSuite
{
};

} // namespace

TEST_F(WebServerReplies, ExactBytesOfEachReplyKind)
{
    const TWEB_FILE* t = GetWebFileTable();
    EXPECT_EQ(Raw(Get("/menu.html")), "HTTP/1.1 200 OK\r\nServer: Halcyonwatch\r\nDate: " + std::string(kFixedDate)
                                          + "\r\nContent-Type: text/html\r\nAccept-Ranges: bytes\r\n"
                                            "Last-Modified: Wed, 30 Dec 2009 16:20:16 GMT\r\n"
                                            "ETag: \"8a2aba6a56b5c36:b2d\"\r\nContent-Length: "
                                          + std::to_string(t[17].length) + "\r\n\r\n" + Body(t[17]));
    EXPECT_EQ(Raw(Get("/menu.html", "If-Modified-Since: Wed, 30 Dec 2009 16:20:16 GMT\r\n"
                                    "If-None-Match: \"8a2aba6a56b5c36:b2d\"\r\n")),
              "HTTP/1.1 304 Not Modified\r\nServer: Halcyonwatch\r\nDate: " + std::string(kFixedDate)
                  + "\r\nETag: \"8a2aba6a56b5c36:b2d\"\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(Raw(Get("/nothing")), "HTTP/1.1 404 Not Found\r\nServer: Halcyonwatch\r\nConnection: close\r\n"
                                    "Content-Type: text/html\r\nContent-Length: 144\r\n\r\n"
                                        + Body(t[WEBFILE_NOT_FOUND]));
    g_SystemConfig.bWebServerLogin = 1;
    EXPECT_EQ(Raw(Get("/menu.html")), "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Halcyonwatch\"\r\n"
                                      "Content-Type: text/html\r\nServer: Halcyonwatch\r\nConnection: close\r\n"
                                      "Content-Length: 137\r\n\r\n"
                                          + Body(t[WEBFILE_UNAUTHORIZED]));
    g_SystemConfig.bWebServerLogin = 0;

    const Bytes picture = MakeJpeg(320, 240, 1);
    Channels().SetPicture(0, picture);
    EXPECT_EQ(Raw(Get("/video.jpg")),
              "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nServer: Halcyonwatch\r\n"
              "Cache-control: no-cache, must revalidate\r\nDate: "
                  + std::string(kFixedDate) + "\r\nContent-Type: image/jpeg\r\nAccept-Ranges: bytes\r\nExpires: "
                  + kFixedDate + "\r\nContent-Length: " + std::to_string(picture.size()) + "\r\n\r\n"
                  + std::string(picture.begin(), picture.end()));

    const std::string generatedHead = "HTTP/1.1 200 OK\r\nServer: Halcyonwatch\r\nDate: " + std::string(kFixedDate)
        + "\r\nContent-Type: %s\r\nAccept-Ranges: bytes\r\nLast-Modified: " + kFixedDate + "\r\nETag: \"%s\"\r\n";
    const auto head = [&](const char* mime, const char* etag) {
        std::string text = generatedHead;
        text.replace(text.find("%s"), 2, mime);
        text.replace(text.find("%s"), 2, etag);
        return text;
    };
    const std::string config = Raw(Get("/config.xml?ignored=1"));
    EXPECT_EQ(config.rfind(head("text/xml", "8a2aba6a56b5c36:b2c"), 0), 0u) << config;
    EXPECT_NE(BodyOf(config).find("<CHANNELNUM>4</CHANNELNUM>"), std::string::npos);
    const std::string mobile = Raw(Get("/mobile"));
    EXPECT_EQ(HeadOf(mobile), head("text/html", "8a2aba6a56b5c36:b2e") + "Content-Length: "
                                  + std::to_string(t[18].length) + "\r\n\r\n");
    EXPECT_EQ(BodyOf(mobile).substr(static_cast<size_t>(kMobileChannelCountOffset) - 10, 20), "var chnum=4;        ");
    const std::string smil = Raw(Get("/qtviewer.smil?MenuNum=1&PageNum=1&Url=127.0.0.1"));
    EXPECT_EQ(smil.rfind(head("text/html", "8a2aba6a56b5c36:b50"), 0), 0u) << smil;
    EXPECT_NE(BodyOf(smil).find("<video src=\"video/live.sdp?ch=1\" region=\"myreg1\"/>"), std::string::npos);
}

TEST_F(WebServerReplies, RequestEdgeCases)
{
    const TWEB_FILE* t = GetWebFileTable();
    const Bytes one = MakeJpeg(64, 48, 1), two = MakeJpeg(64, 48, 2);
    Channels().SetPicture(0, one);
    Channels().SetPicture(1, two);
    g_ChannelCount = 16;
    const std::string placeholder = Body(t[WEBFILE_LOADING_JPG]);
    struct Case
    {
        std::string request;
        std::string status; // "" = no reply at all
        std::string body;   // checked when not empty
    } cases[] = {
        {"POST / HTTP/1.1\r\n\r\n", "405 Method Not Allowed", ""},
        {"get / HTTP/1.1\r\n\r\n", "405 Method Not Allowed", ""},
        {Get("/index.html?x=1"), "200 OK", Body(t[5])},
        {Get("/"), "200 OK", Body(t[4])},
        {Get("/INDEX.HTML"), "404 Not Found", ""},
        {Get("/video.jpg"), "200 OK", std::string(one.begin(), one.end())},
        {Get("/video.jpg?CH=2"), "200 OK", std::string(two.begin(), two.end())},
        {Get("/video.jpg?ch=3"), "200 OK", placeholder}, // a channel without a picture
        {Get("/video.jpg?ch=0"), "404 Not Found", ""},
        {Get("/video.jpg?ch=17"), "404 Not Found", ""},
        {Get("/video.jpg?foo=1"), "404 Not Found", ""},
        {Get("/ptz.cgi"), "404 Not Found", ""},
        {Get("/ptz.cgi?move=left&ch=1"), "404 Not Found", ""},
        {Get("/ptz.cgi?ch=1&move=left"), "", ""},
        {Get("/video.asf?ch=1"), "404 Not Found", ""},
        {Get("/video.flv"), "404 Not Found", ""},
        {Get("/menu.html", "If-Modified-Since: Wed, 30 Dec 2009 16:20:16 GMT\r\n"), "200 OK", Body(t[17])},
        {Get("/menu.html", "If-None-Match: \"8a2aba6a56b5c36:b2d\"\r\n"), "200 OK", Body(t[17])},
        // "/" presents its own Last-Modified to "/index.html": the full file.
        {Get("/index.html", "If-Modified-Since: Wed, 30 Dec 2009 16:20:26 GMT\r\n"
                            "If-None-Match: \"8a2aba6a56b5c39:b21\"\r\n"),
         "200 OK", Body(t[5])},
        {Get("/index.html", "If-Modified-Since: Wed, 30 Dec 2009 16:20:29 GMT\r\n"
                            "If-None-Match: \"8a2aba6a56b5c39:b21\"\r\n"),
         "304 Not Modified", ""},
        {"GET /menu.html\r\n\r\n", "400 Bad Request", ""}, // no version
        {"GET /menu.html HTTP/1.1\nHost: x\n\n", "200 OK", Body(t[17])},
        {"GET /menu.html", "408 Request Timeout", ""}, // a head that never ends
    };
    for (const Case& c : cases) {
        const std::string reply = Raw(c.request);
        if (c.status.empty()) {
            EXPECT_EQ(reply, "") << c.request;
            continue;
        }
        EXPECT_EQ(reply.rfind("HTTP/1.1 " + c.status + "\r\n", 0), 0u) << c.request << "\n" << reply.substr(0, 200);
        if (!c.body.empty()) {
            EXPECT_EQ(BodyOf(reply), c.body) << c.request;
        }
    }
    // HEAD: the GET reply's head, no body.
    EXPECT_EQ(Raw("HEAD /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), HeadOf(Raw(Get("/index.html"))));
    EXPECT_EQ(Raw("HEAD /video.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), HeadOf(Raw(Get("/video.jpg"))));
    // Beyond the channel count, the placeholder.
    g_ChannelCount = 1;
    EXPECT_EQ(BodyOf(Raw(Get("/video.jpg?ch=2"))), placeholder);
}

// Whatever the status, a HEAD reply is the GET reply's head alone; only HTTP/1.x is spoken, and
// HTTP/1.1 must name its host.
TEST_F(WebServerReplies, HeadNeverCarriesABodyAndVersionsAndHostAreChecked)
{
    const std::string paths[] = {"/index.html", "/nothing.html", "/video.jpg?ch=0", "/video.jpg", "/config.xml"};
    for (bool login : {false, true}) {
        g_SystemConfig.bWebServerLogin = login ? 1 : 0;
        for (const std::string& path : paths) {
            const std::string get = Raw(Get(path));
            const std::string head = Raw("HEAD " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            SCOPED_TRACE(path + (login ? " with logins on" : ""));
            EXPECT_EQ(head, HeadOf(get));
            EXPECT_GT(get.size(), head.size()) << "the GET reply has a body to leave out";
        }
    }
    g_SystemConfig.bWebServerLogin = 0;
    const std::pair<std::string, std::string> cases[] = {
        {"GET /menu.html HTTP/1.1\r\n\r\n", "400 Bad Request"},
        {"HEAD /menu.html HTTP/1.1\r\n\r\n", "400 Bad Request"},
        {"GET /menu.html HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "400 Bad Request"},
        {"GET /menu.html HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", "505 HTTP Version Not Supported"},
        {"GET /menu.html HTTP/0.9\r\n\r\n", "505 HTTP Version Not Supported"},
        {"GET /menu.html HTTP/1.0\r\n\r\n", "200 OK"},
        {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "505 HTTP Version Not Supported"}, // an HTTP/2 client's preface
    };
    for (const auto& [request, status] : cases) {
        const std::string reply = Raw(request);
        EXPECT_EQ(reply.rfind("HTTP/1.1 " + status + "\r\n", 0), 0u) << request << "\n" << reply.substr(0, 80);
    }
}

TEST_F(WebServerReplies, HeadInPiecesAndIdleClients)
{
    const int fd = CreateTcpSocket();
    ASSERT_TRUE(ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, Port()), 5000));
    const std::string pieces[] = {"GET /menu.ht", "ml HTTP/1.1\r\nHost: x\r\nIf-None-", "Match: \"x\"\r\n\r\n"};
    for (const std::string& piece : pieces) {
        ASSERT_TRUE(SendAll(fd, piece.data(), piece.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string reply;
    char buffer[8192];
    ssize_t n;
    while (WaitReadable(fd, 10000) == 1 && (n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, static_cast<size_t>(n));
    CloseSocket(fd);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, 100);
    EXPECT_EQ(BodyOf(reply), Body(GetWebFileTable()[17]));

    // A client that sends nothing is dropped without a reply, and the next one is served.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Raw(""), "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(Raw(Get("/web.css")).rfind("HTTP/1.1 200 OK", 0), 0u);
}

TEST_F(WebServerReplies, PtzRequestsReachTheMainWindowOnly)
{
    Application();
    PtzWindow window;
    theApp.SetMainWnd(&window);
    const std::pair<std::string, bool> requests[] = {
        {"/ptz.cgi?ch=2&move=left", true}, {"/ptz.cgi?ch=1&move=auto", true}, {"/ptz.cgi?ch=1&move=left&x=1", false},
        {"/ptz.cgi?ch=1&move=up", false},  {"/ptz.cgi?ch=1", false},
    };
    for (const auto& [path, posted] : requests) {
        const ToolResult r = Curl(path);
        EXPECT_EQ(r.exitCode, 52) << path; // curl: the server closed without a reply
        EXPECT_EQ(r.out, "") << path;
    }
    QCoreApplication::sendPostedEvents();
    theApp.SetMainWnd(nullptr);
    EXPECT_EQ(window.posts, (std::vector<std::pair<int, int>>{{1, 1}, {7, 0}}));
}

TEST_F(WebServerReplies, FfprobeReadsASnapshotWithCredentialsInTheUrl)
{
    g_SystemConfig.bWebServerLogin = 1;
    Channels().SetPicture(0, MakeJpeg(640, 480, 3));
    const ToolResult r = RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                                  "csv=p=0", "http://viewer:seen@127.0.0.1:" + std::to_string(Port()) + "/video.jpg?ch=1"});
    g_SystemConfig.bWebServerLogin = 0;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "mjpeg,640,480\n");
}

// The current picture of a 5 MP or 4K camera is far longer than a fixed buffer of a few hundred
// kilobytes: every viewer gets it whole, up to the largest picture the station takes.
TEST_F(WebServerReplies, VideoJpegOfTheLargestPicturesComesWhole)
{
    const Bytes picture = MakeJpeg(640, 480, 4);
    for (const size_t size : {size_t(340000), size_t(1) << 20, size_t(kMaxPictureBytes)}) {
        SCOPED_TRACE(size);
        const Bytes large = PaddedJpeg(picture, size);
        ASSERT_GE(large.size() + 3, size);
        Channels().SetPicture(0, large);
        EXPECT_EQ(BodyOf(Raw(Get("/video.jpg?ch=1"))), std::string(large.begin(), large.end()));
        const ToolResult r = RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                                      "-of", "csv=p=0", "http://127.0.0.1:" + std::to_string(Port()) + "/video.jpg?ch=1"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "mjpeg,640,480\n");
    }
}

namespace {

class WebServerRights : public WebServerSuite
{
protected:
    // Every URL of the table, the channel ones with channel 1 and a move.
    static std::vector<std::string> TableUrls()
    {
        std::vector<std::string> urls;
        const TWEB_FILE* t = GetWebFileTable();
        for (int i = 0; i < WEBFILE_COUNT; ++i) {
            std::string url = t[i].url;
            if (i <= WEBFILE_VIDEO_FLV)
                url += "?ch=1";
            else if (i == WEBFILE_PTZ_CGI)
                url += "?ch=1&move=left";
            urls.push_back(url);
        }
        return urls;
    }
    // The status code curl saw for each URL ("000": no reply), one curl run for all of them.
    static std::vector<std::string> Statuses(const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = {"curl", "-s", "--max-time", "20", "-w", "%{http_code}\n"};
        args.insert(args.end(), extra.begin(), extra.end());
        for (const std::string& url : TableUrls()) {
            args.insert(args.end(), {"-o", "/dev/null", Url(url)});
        }
        std::vector<std::string> codes;
        std::istringstream lines(RunTool(args).out);
        std::string line;
        while (std::getline(lines, line))
            codes.push_back(line);
        return codes;
    }
};

} // namespace

TEST_F(WebServerRights, NoUnauthorisedSuccessWithTheLoginOn)
{
    Application();
    PtzWindow window;
    theApp.SetMainWnd(&window);
    g_SystemConfig.bWebServerLogin = 1;
    Channels().SetPicture(0, MakeJpeg(160, 120, 5));
    const std::string picture = [] {
        const Bytes jpeg = MakeJpeg(160, 120, 5);
        return std::string(jpeg.begin(), jpeg.end());
    }();
    const std::string placeholder = Body(GetWebFileTable()[WEBFILE_LOADING_JPG]);

    // Refused logins: every URL, with or without the header that once let a stream through.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"-u", "viewer:wrong"},
        {"-u", "nobody:seen"},
        {"-H", "Authorization: Basic " + Base64Encode(std::string(29, 'v') + ":" + std::string(30, 'p'))},
        {"-H", "X-Accept-Authentication: Negotiate"},
        {"-u", "viewer:wrong", "-H", "X-Accept-Authentication: Negotiate"},
    };
    for (const auto& extra : refused) {
        const std::vector<std::string> codes = Statuses(extra);
        ASSERT_EQ(codes.size(), static_cast<size_t>(WEBFILE_COUNT));
        for (int i = 0; i < WEBFILE_COUNT; ++i)
            EXPECT_EQ(codes[static_cast<size_t>(i)], "401") << TableUrls()[static_cast<size_t>(i)] << " "
                                                            << (extra.empty() ? "" : extra.back());
    }
    EXPECT_EQ(BodyOf(Raw(Get("/video.asf", "X-Accept-Authentication: Negotiate\r\n"))),
              Body(GetWebFileTable()[WEBFILE_UNAUTHORIZED]));

    // Known users: every file is served, asf/flv are not streamed here, a PTZ request gets no reply.
    for (const char* login : {"viewer:seen", "pilot:steer", "other:elsewhere"}) {
        const std::vector<std::string> codes = Statuses({"-u", login});
        ASSERT_EQ(codes.size(), static_cast<size_t>(WEBFILE_COUNT));
        for (int i = 0; i < WEBFILE_COUNT; ++i) {
            const char* expected = i == WEBFILE_VIDEO_ASF || i == WEBFILE_VIDEO_FLV ? "404"
                : i == WEBFILE_PTZ_CGI                                             ? "000"
                                                                                   : "200";
            EXPECT_EQ(codes[static_cast<size_t>(i)], expected) << TableUrls()[static_cast<size_t>(i)] << " " << login;
        }
    }
    // The picture only for a user with the channel's right.
    EXPECT_EQ(BodyOf(Raw(Get("/video.jpg?ch=1", Credential("viewer:seen")))), picture);
    EXPECT_EQ(BodyOf(Raw(Get("/video.jpg?ch=1", Credential("other:elsewhere")))), placeholder);
    // The longest account gets in.
    Account(3, "u", std::string(16, 'p').c_str());
    EXPECT_EQ(Raw(Get("/menu.html", Credential("u:" + std::string(16, 'p')))).rfind("HTTP/1.1 200", 0), 0u);
    // A second slot of a name is no account: its password opens nothing.
    Account(4, "viewer", "second");
    EXPECT_EQ(Raw(Get("/menu.html", Credential("viewer:second"))).rfind("HTTP/1.1 401", 0), 0u);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window.posts, (std::vector<std::pair<int, int>>{{1, 0}})) << "only pilot may steer";
    theApp.SetMainWnd(nullptr);
    g_SystemConfig.bWebServerLogin = 0;
}

TEST_F(WebServerRights, EverythingServedWithTheLoginOff)
{
    Application();
    PtzWindow window;
    theApp.SetMainWnd(&window);
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"-u", "viewer:wrong"}}) {
        const std::vector<std::string> codes = Statuses(extra);
        ASSERT_EQ(codes.size(), static_cast<size_t>(WEBFILE_COUNT));
        for (int i = 0; i < WEBFILE_COUNT; ++i) {
            const char* expected = i == WEBFILE_VIDEO_ASF || i == WEBFILE_VIDEO_FLV ? "404"
                : i == WEBFILE_PTZ_CGI                                             ? "000"
                                                                                   : "200";
            EXPECT_EQ(codes[static_cast<size_t>(i)], expected) << TableUrls()[static_cast<size_t>(i)];
        }
    }
    QCoreApplication::sendPostedEvents();
    theApp.SetMainWnd(nullptr);
    EXPECT_EQ(window.posts, (std::vector<std::pair<int, int>>{{1, 0}, {1, 0}}));
}

namespace {

class WebServerHostile : public WebServerSuite
{
};

} // namespace

TEST_F(WebServerHostile, BadHeadsGetTheirErrorAndTheNextClientIsServed)
{
    const std::pair<std::string, std::string> cases[] = {
        {"GET /" + std::string(65536, 'a') + " HTTP/1.1\r\n\r\n", "414 URI Too Long"},
        {"GET /menu.html HTTP/1.1\r\nX-Pad: " + std::string(65536, 'b') + "\r\n\r\n",
         "431 Request Header Fields Too Large"},
        {std::string("GET /menu\0.html HTTP/1.1\r\n\r\n", 29), "400 Bad Request"},
        {std::string("\0\0\0\0GET / HTTP/1.1\r\n\r\n", 22), "400 Bad Request"},
        {"GET\t/menu.html HTTP/1.1\r\n\r\n", "400 Bad Request"},
        {"GETX /menu.html HTTP/1.1\r\n\r\n", "405 Method Not Allowed"},
        {"GET /menu.html HTTP/1.1\r\nHost: x\r\n folded: line\r\n\r\n", "400 Bad Request"},
        {Get("/../etc/passwd"), "404 Not Found"},
        {Get("/%2e%2e/%2e%2e/etc/passwd"), "404 Not Found"},
        {Get("/..%2fservers%2fwebfiles%2fweb.css"), "404 Not Found"},
        {Get("http://127.0.0.1/index.html"), "404 Not Found"},
        {Get("//etc/passwd"), "404 Not Found"},
        {Get("/index.html/"), "404 Not Found"},
        {Get("/video.jpg?" + std::string(10240, 'q')), "404 Not Found"},
        {Get("/qtviewer.smil?" + std::string(10240, '&')), "200 OK"},
        {Get("/ptz.cgi?ch=1&move=" + std::string(10240, 'l')), ""},
    };
    for (const auto& [request, status] : cases) {
        const std::string reply = Raw(request);
        if (status.empty())
            EXPECT_EQ(reply, "") << request.substr(0, 60);
        else
            EXPECT_EQ(reply.rfind("HTTP/1.1 " + status + "\r\n", 0), 0u) << request.substr(0, 60) << "\n"
                                                                        << reply.substr(0, 80);
        EXPECT_EQ(reply.find("root:"), std::string::npos);
        EXPECT_EQ(Raw(Get("/mobile.css")).rfind("HTTP/1.1 200 OK", 0), 0u) << "after " << request.substr(0, 60);
    }
}

TEST_F(WebServerHostile, HeadersAreTakenOnlyByTheirOwnNameAndClientsGetTheirStatus)
{
    g_SystemConfig.bWebServerLogin = 1;
    Account(3, "admin", "adminpw");
    const std::string good = Base64Encode("admin:adminpw");
    const std::pair<std::string, std::string> cases[] = {
        {Get("/menu.html", "authorization: basic " + good + "\r\n"), "200 OK"},
        {Get("/menu.html", "X-Authorization: Basic " + good + "\r\n"), "401 Unauthorized"},
        {Get("/menu.html", "X-Foo: bar Authorization: Basic " + good + "\r\n"), "401 Unauthorized"},
        {Get("/menu.html", Credential(std::string("admin:adminpw\0junk", 18))), "401 Unauthorized"},
        {Get("/menu.html", Credential("admin:adminpw\x01")), "401 Unauthorized"},
    };
    for (const auto& [request, status] : cases) {
        const std::string reply = Raw(request);
        EXPECT_EQ(reply.rfind("HTTP/1.1 " + status + "\r\n", 0), 0u) << request << "\n" << reply.substr(0, 80);
    }

    // curl: HEAD gets the head of the GET reply, other methods 405, an outsized head 431.
    const std::vector<std::string> login = {"-u", "admin:adminpw"};
    const ToolResult head = Curl("/menu.html", {"-I", "-u", "admin:adminpw"});
    EXPECT_EQ(head.exitCode, 0);
    EXPECT_EQ(head.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head.out;
    EXPECT_NE(head.out.find("Content-Length: " + std::to_string(GetWebFileTable()[17].length)), std::string::npos);
    EXPECT_EQ(BodyOf(head.out), "");
    for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
        const ToolResult r = Curl("/menu.html", {"-X", method, "-u", "admin:adminpw"});
        EXPECT_EQ(r.out.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << method << "\n" << r.out;
        EXPECT_NE(r.out.find("Allow: GET, HEAD\r\n"), std::string::npos) << method;
    }
    const ToolResult big = Curl("/menu.html", {"-H", "X-Pad: " + std::string(40000, 'p')});
    EXPECT_EQ(big.out.rfind("HTTP/1.1 431 ", 0), 0u) << big.out.substr(0, 80);
    const ToolResult stream = Curl("/video.flv?ch=1", {"-I", "-u", "admin:adminpw"});
    EXPECT_EQ(stream.out.rfind("HTTP/1.1 405 ", 0), 0u) << "a stream has no head of its own";
    g_SystemConfig.bWebServerLogin = 0;
}

TEST_F(WebServerHostile, AHeadThatStopsShortGetsNoAnswerAsIfItWereWhole)
{
    g_SystemConfig.bWebServerLogin = 1;
    // Unfinished within 2 s: 408, never the 401 of a request without its login line.
    const auto start = std::chrono::steady_clock::now();
    const std::string late = Raw("GET /menu.html HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    EXPECT_EQ(late.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << late;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    // Cut off by the client's end: 400.
    const int fd = CreateTcpSocket();
    ASSERT_TRUE(ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, Port()), 5000));
    const std::string part = "GET /menu.html HTTP/1.1\r\nAuthor";
    SendAll(fd, part.data(), part.size());
    shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while (WaitReadable(fd, 5000) == 1 && (n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, static_cast<size_t>(n));
    CloseSocket(fd);
    EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << reply;
    g_SystemConfig.bWebServerLogin = 0;
}

TEST_F(WebServerHostile, SlowReadersGetEverythingStalledOnesAreDropped)
{
    // A snapshot far larger than the socket buffers between the two ends (noise compresses badly).
    std::vector<BYTE> y(960 * 540), u(480 * 270), v(480 * 270);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = static_cast<BYTE>((i * 2654435761u) >> 13);
    for (size_t i = 0; i < u.size(); ++i)
        u[i] = v[i] = static_cast<BYTE>((i * 40503u) >> 7);
    Bytes big;
    for (int quality = 95; quality >= 20 && (big.size() < 120000 || big.size() >= 190000); quality -= 5) {
        big.assign(JPEG_OUTPUT_LIMIT, 0);
        const int length = JpegCompressYuv420ToMemory(big.data(), y.data(), u.data(), v.data(), 960, 540, 960, 480,
                                                      quality);
        big.resize(length > 0 ? static_cast<size_t>(length) : 0);
    }
    ASSERT_GE(big.size(), 120000u);
    ASSERT_LT(big.size(), 190000u);
    Channels().SetPicture(0, big);

    const auto openReader = [&] {
        const int fd = CreateTcpSocket();
        SetRecvBufferSize(fd, 4096);
        EXPECT_TRUE(ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, Port()), 5000));
        const std::string request = Get("/video.jpg?ch=1");
        SendAll(fd, request.data(), request.size());
        return fd;
    };

    // 1 KB a second for six seconds, then the rest at once: the whole picture arrives.
    const int slow = openReader();
    std::string reply;
    char buffer[65536];
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const ssize_t n = recv(slow, buffer, 1024, MSG_DONTWAIT);
        if (n > 0)
            reply.append(buffer, static_cast<size_t>(n));
    }
    ssize_t n;
    while (WaitReadable(slow, 15000) == 1 && (n = recv(slow, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, static_cast<size_t>(n));
    CloseSocket(slow);
    EXPECT_EQ(BodyOf(reply), std::string(big.begin(), big.end()));

    // A reader that takes nothing holds the server at most about 10 s; the next client is served.
    const int stalled = openReader();
    const auto start = std::chrono::steady_clock::now();
    const std::string next = RawExchange(Port(), Get("/web.css"), 40000);
    EXPECT_EQ(next.rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    CloseSocket(stalled);
}

TEST_F(WebServerHostile, RefusedLoginsSlowTheAddressAndAreLoggedOnceAMinute)
{
    CTestEventLog log;
    CLoginThrottle& throttle = GetLoginThrottle(RemoteServer::Http);
    throttle.Reset();
    throttle.SetDelays(kLoginDelayFirstMs, kLoginDelayCapMs);
    g_SystemConfig.bWebServerLogin = 1;
    const auto status = [&](const std::string& login) {
        return Raw(Get("/menu.html", Credential(login))).substr(0, 12);
    };
    // Four refusals: each one after the last one's delay (0, 250, 500 and 1000 ms).
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(status("viewer:guess" + std::to_string(i)), "HTTP/1.1 401");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1700));
    // The right password waits for the address's turn, 2 s on; a request without a login is no
    // guess and is answered meanwhile.
    std::atomic<bool> rightDone{false};
    std::string rightStatus;
    const auto right = std::chrono::steady_clock::now();
    std::thread owner([&] {
        rightStatus = status("viewer:seen");
        rightDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Raw(Get("/menu.html")).substr(0, 12), "HTTP/1.1 401");
    EXPECT_FALSE(rightDone.load()) << "the request without a login waited behind the address's turn";
    owner.join();
    EXPECT_EQ(rightStatus, "HTTP/1.1 200");
    EXPECT_GE(std::chrono::steady_clock::now() - right, std::chrono::milliseconds(1000));

    std::vector<std::string> texts;
    for (const TEVENTLOG_RECORD& record : log.Records())
        if (record.text.find("refused") != std::string::npos)
            texts.push_back(record.text);
    EXPECT_EQ(texts, std::vector<std::string>{"Web server: 1 refused logins from 127.0.0.1"});
    g_SystemConfig.bWebServerLogin = 0;
    throttle.SetDelays(0, 0);
    throttle.Reset();
}

// A hundred connections of one address guessing side by side: one check per delay period, the
// rest told to come back (429) or closed to make room for the address's newer ones; the owner of
// a good password at that address is never refused, and another address is served throughout.
TEST_F(WebServerHostile, ParallelGuessesFromOneAddressGetOneCheckPerDelayPeriod)
{
    CTestEventLog log;
    CLoginThrottle& throttle = GetLoginThrottle(RemoteServer::Http);
    throttle.Reset();
    throttle.SetDelays(100, 400);
    g_SystemConfig.bWebServerLogin = 1;
    const uint32_t guesser = LoopbackClientAddress(1);
    std::atomic<bool> guessing{true};
    std::atomic<int> refused{0}, busy{0}, closed{0};
    std::vector<std::thread> connections;
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < 100; ++c)
        connections.emplace_back([&, c] {
            for (int i = 0; guessing.load(); ++i) {
                const std::string reply = RawExchange(
                    Port(), Get("/menu.html", Credential("viewer:guess" + std::to_string(c) + "-" + std::to_string(i))),
                    15000, guesser);
                ++(reply.rfind("HTTP/1.1 401", 0) == 0 ? refused : reply.rfind("HTTP/1.1 429", 0) == 0 ? busy : closed);
                if (reply.empty()) // past the address's share of connections: closed unanswered
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The owner, at the guesser's address: served in a turn, or told to come back; never refused.
    int ownerServed = 0, ownerBusy = 0, ownerRefused = 0;
    for (int i = 0; i < 10; ++i) {
        const std::string reply = RawExchange(Port(), Get("/menu.html", Credential("viewer:seen")), 15000, guesser);
        ownerServed += reply.rfind("HTTP/1.1 200", 0) == 0 ? 1 : 0;
        ownerBusy += reply.rfind("HTTP/1.1 429", 0) == 0 ? 1 : 0;
        ownerRefused += reply.rfind("HTTP/1.1 401", 0) == 0 ? 1 : 0;
        EXPECT_EQ(RawExchange(Port(), Get("/menu.html", Credential("pilot:steer")), 15000, LoopbackClientAddress(2))
                      .substr(0, 12),
                  "HTTP/1.1 200")
            << "another address waited for the guesser";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const bool ownerDoneWhileGuessing = guessing.load();
    std::this_thread::sleep_until(start + std::chrono::seconds(2)); // a few periods of guessing at least
    guessing.store(false);
    for (std::thread& t : connections)
        t.join();
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(ownerRefused, 0) << ownerServed << " served, " << ownerBusy << " busy";
    EXPECT_TRUE(ownerDoneWhileGuessing);
    // Checks 0, 100, 300 and 700 ms in, then one each 400 ms: the first turns and a period each.
    EXPECT_LE(refused.load(), 4 + elapsedMs / 400 + 1) << elapsedMs << " ms";
    EXPECT_GE(refused.load(), 4);
    EXPECT_GT(busy.load(), 100);
    g_SystemConfig.bWebServerLogin = 0;
    throttle.SetDelays(0, 0);
    throttle.Reset();
}

// Connections are counted, never logged one by one: thousands of idle ones from one address and
// from hundreds leave a few lines, and the log's first record stays.
TEST_F(WebServerHostile, IdleConnectionsAreCountedNotLoggedOneByOne)
{
    CTestEventLog log;
    WriteEventLog(EVENTLOG_SYSTEM, 0, "start");
    g_SystemConfig.bWebServerLogin = 1;
    int opened = 0;
    for (int address = 0; address < 300; ++address)
        for (int i = 0; i < (address == 0 ? 600 : 10); ++i, ++opened) {
            const int fd = CreateTcpSocket();
            ASSERT_TRUE(BindLoopbackSource(fd, LoopbackClientAddress(address)));
            ASSERT_TRUE(ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, Port()), 5000));
            CloseSocket(fd);
        }
    // Refused logins from many addresses too.
    for (int address = 0; address < 300; ++address)
        RawExchange(Port(), Get("/menu.html", Credential("viewer:guess")), 15000, LoopbackClientAddress(400 + address));
    EXPECT_EQ(Raw(Get("/menu.html")).rfind("HTTP/1.1 401", 0), 0u); // served throughout
    const std::vector<TEVENTLOG_RECORD> records = log.Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().text, "start");
    // At most the named addresses of one minute, for connections and for refusals.
    EXPECT_LE(records.size(), size_t(1 + 2 * (kPeerLinesPerPeriod + 1))) << opened << " connections";
    g_SystemConfig.bWebServerLogin = 0;
    GetLoginThrottle(RemoteServer::Http).Reset();
}

TEST(WebServerSending, ProgressKeepsAReplyGoingAStallEndsIt)
{
    const auto pair = [] {
        std::array<int, 2> fds{};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0);
        for (int fd : fds) {
            int size = 4096;
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        SetSendTimeout(fds[0], 3000);
        return fds;
    };
    const std::string data(200000, 'x');

    // 1 KB a second for five seconds, longer than one send's time-out, then everything at once.
    auto fds = pair();
    std::string got;
    std::thread reader([&] {
        char buffer[65536];
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const ssize_t n = recv(fds[1], buffer, 1024, 0);
            if (n > 0)
                got.append(buffer, static_cast<size_t>(n));
        }
        ssize_t n;
        while ((n = recv(fds[1], buffer, sizeof buffer, 0)) > 0)
            got.append(buffer, static_cast<size_t>(n));
    });
    EXPECT_EQ(SendInPieces(fds[0], data.data(), data.size()), 1);
    close(fds[0]);
    reader.join();
    close(fds[1]);
    EXPECT_EQ(got.size(), data.size());

    // A reader that takes nothing: the reply is dropped after about 10 s.
    fds = pair();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendInPieces(fds[0], data.data(), data.size()), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(9));
    EXPECT_LT(took, std::chrono::seconds(30));
    close(fds[0]);
    close(fds[1]);
}
