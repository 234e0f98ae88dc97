// Exported viewer pages in a real browser: opened from disk and from another web server, they
// reach the station's web server by the address written into them.
#include "BrowserTestSupport.h"
#include "WebServerTestSupport.h"

#include "servers/http/ViewerPageExport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>

using namespace webtest;

namespace {

namespace fs = std::filesystem;

class RemoteAccessBrowser : public WebServerSuite
{
protected:
    static void SetUpTestSuite()
    {
        WebServerSuite::SetUpTestSuite();
        // In the test's own scratch folder: another checkout running this suite at the same time
        // must not replace or remove a shot between the browser writing it and the test reading it.
        s_shots = fs::current_path() / "export-shots";
        fs::create_directories(s_shots);
    }

    void SetUp() override
    {
        WebServerSuite::SetUp();
        TVIEWER_PAGE_SETTINGS settings;
        settings.address = "127.0.0.1";
        settings.channelCount = 4;
        settings.webPort = Port();
        settings.rtspPort = 8554;
        settings.h264Port = 17518;
        for (const TVIEWER_EXPORT& entry : g_ViewerExports)
            ASSERT_EQ(ExportViewerPages(entry, m_export.path.string(), settings).result, EViewerExportResult::Written);
    }

    static QImage Screenshot(const std::string& url, const std::string& name, int budgetMs, int width = 400,
                             int height = 340)
    {
        const TempFolder profile("hw-export-browser");
        const fs::path file = s_shots / name;
        fs::remove(file);
        std::vector<std::string> args = ChromiumCommand(profile.path);
        args.insert(args.end(), {"--hide-scrollbars", "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                 "--virtual-time-budget=" + std::to_string(budgetMs), "--screenshot=" + file.string(), url});
        RunTool(args);
        return QImage(QString::fromStdString(file.string()));
    }
    std::string FileUrl(const char* page) const { return "file://" + (m_export.path / page).string(); }

    TempFolder m_export{"hw-export-browser"};
    static inline fs::path s_shots;
};

// A web server for the exported folder on a free loopback port: python's own, as any server would do.
class FolderServer
{
public:
    explicit FolderServer(const fs::path& folder)
    {
        const int probe = CreateTcpSocket();
        sockaddr_in address = MakeAddress(INADDR_LOOPBACK, 0);
        ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        CloseSocket(probe);
        const std::string port = std::to_string(m_port);
        const std::string dir = folder.string();
        const char* argv[] = {"python3", "-m", "http.server", port.c_str(), "--bind", "127.0.0.1",
                              "--directory", dir.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnp(&m_pid, "python3", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 100; ++i) {
            const int fd = CreateTcpSocket();
            const bool up = ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, m_port), 200);
            CloseSocket(fd);
            if (up)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~FolderServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    std::string Url(const char* page) const { return "http://127.0.0.1:" + std::to_string(m_port) + "/" + page; }

private:
    pid_t m_pid = 0;
    WORD m_port = 0;
};

} // namespace

// The exported JPEG page, from disk and from another server, shows channel 1 live from the
// station: it asks for the channel again and again, and two shots differ.
TEST_F(RemoteAccessBrowser, ExportedJpegPageShowsTheChannelLive)
{
    std::atomic<bool> running{true};
    std::atomic<int> base{0};
    std::thread camera([&] {
        for (int phase = 0; running.load(); ++phase) {
            Channels().SetPicture(0, MakeJpeg(320, 240, base.load() + phase % 16));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const FolderServer folderServer(m_export.path);
    const QRect picture(8 + 10, 16 + 10, 300, 220); // the image inside the body's margins
    for (const std::string& url : {FileUrl("jpgviewer.html"), folderServer.Url("jpgviewer.html")}) {
        SCOPED_TRACE(url);
        const int askedBefore = Channels().Asked();
        base.store(0);
        const QImage first = Screenshot(url, "jpgviewer-1.png", 1500);
        base.store(32);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const QImage second = Screenshot(url, "jpgviewer-2.png", 2500);
        ASSERT_FALSE(first.isNull());
        ASSERT_FALSE(second.isNull());
        // The placeholder is dark all over; the channel's picture has light bars.
        EXPECT_GT(BrightShare(first, picture), 0.15);
        EXPECT_GT(BrightShare(second, picture), 0.15);
        EXPECT_NE(first.copy(picture), second.copy(picture));
        EXPECT_GE(Channels().Asked() - askedBefore, 4) << "the page asks again and again";
    }
    running.store(false);
    camera.join();

    // The two addresses the page names, asked of the station by curl.
    for (const char* path : {"/loading.jpg", "/video.jpg?ch=1&uniq=0.5"}) {
        const ToolResult reply = Curl(path);
        EXPECT_EQ(reply.exitCode, 0) << path;
        EXPECT_NE(reply.out.find("200 OK"), std::string::npos) << path;
        EXPECT_NE(reply.out.find("image/jpeg"), std::string::npos) << path;
    }
}

// The player pages render from disk (their players are outside programs, so only the page shows).
TEST_F(RemoteAccessBrowser, PlayerPagesRenderFromDisk)
{
    for (const char* page : {"activex.html", "wmpviewer.html", "qtviewer.html", "rpviewer.html", "flashviewer.html"}) {
        const QImage shot = Screenshot(FileUrl(page), std::string(page) + ".png", 500, 1000, 620);
        EXPECT_FALSE(shot.isNull()) << page;
    }
    // The channel lists hold the station's channels, written into the pages.
    for (const char* page : {"wmpviewer.html", "flashviewer.html", "jpgviewer.html"}) {
        const TempFolder profile("hw-export-browser");
        std::vector<std::string> args = ChromiumCommand(profile.path);
        args.insert(args.end(), {"--virtual-time-budget=500", "--dump-dom", FileUrl(page)});
        const std::string dom = RunTool(args).out;
        EXPECT_NE(dom.find(">Channel 4</option>"), std::string::npos) << page << "\n" << dom.substr(0, 400);
        EXPECT_EQ(dom.find(">Channel 5</option>"), std::string::npos) << page;
    }
}
