// The served pages in a real browser: headless Chromium loads them from the server, runs their
// scripts and shows the live pictures.
#include "BrowserTestSupport.h"
#include "WebServerTestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

using namespace webtest;

namespace {

namespace fs = std::filesystem;

class WebServerBrowser : public WebServerSuite
{
protected:
    static void SetUpTestSuite()
    {
        WebServerSuite::SetUpTestSuite();
        s_shots = fs::temp_directory_path() / "hw-web-shots";
        fs::create_directories(s_shots);
    }

    // The page's DOM after its scripts ran.
    static std::string DumpDom(const std::string& path)
    {
        const TempFolder profile("hw-chromium");
        std::vector<std::string> args = ChromiumCommand(profile.path);
        args.insert(args.end(), {"--virtual-time-budget=2000", "--dump-dom", Url(path)});
        return RunTool(args).out;
    }
    // A screenshot of the page after `budgetMs` of its own (virtual) time.
    static QImage Screenshot(const std::string& path, const std::string& name, int width, int height, int budgetMs)
    {
        const fs::path file = s_shots / name;
        // A browser that hangs under load gets one more try, in a fresh profile.
        for (int attempt = 0; attempt < 2; ++attempt) {
            fs::remove(file);
            const TempFolder profile("hw-chromium");
            std::vector<std::string> args = ChromiumCommand(profile.path);
            args.insert(args.end(), {"--hide-scrollbars",
                                     "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                     "--virtual-time-budget=" + std::to_string(budgetMs), "--screenshot=" + file.string(),
                                     Url(path)});
            if (!RunTool(args, std::chrono::seconds(60)).timedOut)
                break;
        }
        return QImage(QString::fromStdString(file.string()));
    }

    static inline fs::path s_shots;
};

} // namespace

TEST_F(WebServerBrowser, ScriptViewerPagesListTheChannels)
{
    for (const char* page : {"/wmpviewer.html", "/rpviewer.html", "/flashviewer.html", "/jpgviewer.html"}) {
        const std::string dom = DumpDom(page);
        EXPECT_NE(dom.find(">Channel 4</option>"), std::string::npos) << page << "\n" << dom.substr(0, 400);
        EXPECT_EQ(dom.find(">Channel 5</option>"), std::string::npos) << page;
        EXPECT_NE(dom.find("ptz_top1.jpg"), std::string::npos) << page;
    }
    // The QuickTime viewer lists pages: one channel per page at first.
    const std::string qt = DumpDom("/qtviewer.html");
    EXPECT_NE(qt.find(">Page : 4</option>"), std::string::npos) << qt.substr(0, 400);
    EXPECT_EQ(qt.find(">Page : 5</option>"), std::string::npos);
    // The mobile page's list comes from the count the server wrote into it.
    const std::string mobile = DumpDom("/mobile.html");
    EXPECT_NE(mobile.find(">Channel 4</option>"), std::string::npos) << mobile.substr(0, 400);
    EXPECT_EQ(mobile.find(">Channel 5</option>"), std::string::npos);
}

TEST_F(WebServerBrowser, JpegViewersShowChannelOneLive)
{
    // Channel 1 changes its picture all the time; the pages keep asking for it. Between the two
    // shots of a page the camera moves on to pictures of other colours, so the shots must differ.
    std::atomic<bool> running{true};
    std::atomic<int> base{0};
    std::thread camera([&] {
        for (int phase = 0; running.load(); ++phase) {
            Channels().SetPicture(0, MakeJpeg(320, 240, base.load() + phase % 16));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const struct
    {
        const char* path;
        const char* name;
        int width, height;
        QRect picture;
    } pages[] = {
        // The video column is centred in a 982-pixel table; the picture sits 20 px below its top.
        {"/jpgviewer.html", "jpgviewer", 1000, 620, QRect(9 + 238 + 20, 20, 704, 528)},
        {"/mobile.html", "mobile", 360, 340, QRect(20, 50, 320, 240)},
    };
    for (const auto& page : pages) {
        const int askedBefore = Channels().Asked();
        base.store(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const QImage first = Screenshot(page.path, std::string(page.name) + "-1.png", page.width, page.height, 1500);
        base.store(32);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const QImage second = Screenshot(page.path, std::string(page.name) + "-2.png", page.width, page.height, 2500);
        ASSERT_FALSE(first.isNull()) << page.path;
        ASSERT_FALSE(second.isNull()) << page.path;
        // The placeholder is dark all over; the channel's picture has light bars.
        EXPECT_GT(BrightShare(first, page.picture), 0.15) << page.path;
        EXPECT_GT(BrightShare(second, page.picture), 0.15) << page.path;
        EXPECT_NE(first.copy(page.picture), second.copy(page.picture)) << page.path;
        EXPECT_GE(Channels().Asked() - askedBefore, 4) << page.path << ": the page asks again and again";
    }
    running.store(false);
    camera.join();

    // The index page, to be looked at.
    EXPECT_FALSE(Screenshot("/", "index.png", 1000, 620, 500).isNull());
}
