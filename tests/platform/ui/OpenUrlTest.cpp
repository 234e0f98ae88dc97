#include "platform/ui/OpenUrl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int> g_forks{0};

// A launch that holds until released, as one does whose child a frozen mount holds.
struct THeldLaunch
{
    void operator()(const QUrl& url)
    {
        std::unique_lock<std::mutex> hold(lock);
        launched.push_back(url.toString().toStdString());
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
        // Bounded only so that a launch made on the caller's thread fails the test instead of hanging it.
        changed.wait_for(hold, std::chrono::seconds(20), [this] { return released; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
    }
    bool WaitForLaunches(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(20), [&] { return launched.size() >= count; });
    }

    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::string> launched;
    std::vector<std::thread::id> threads;
};

TEST(UrlLaunchLine, AHeldLaunchNeverHoldsTheCallerAndAFewRequestsWaitBehindIt)
{
    THeldLaunch held;
    std::vector<std::string> refused;
    {
        CUrlLaunchLine line([&held](const QUrl& url) { held(url); }, 2);
        ASSERT_TRUE(line.Post(QUrl("http://a.example/")));
        ASSERT_TRUE(held.WaitForLaunches(1));
        {
            std::lock_guard<std::mutex> hold(held.lock);
            EXPECT_FALSE(held.released) << "the caller waited for the launch";
            EXPECT_NE(held.threads[0], std::this_thread::get_id());
        }
        for (const char* url : {"file:///b", "mailto:c@example.com", "http://d.example/"})
            if (!line.Post(QUrl(url)))
                refused.push_back(url);
        held.Release();
        ASSERT_TRUE(held.WaitForLaunches(3));
    }
    EXPECT_EQ(held.launched, (std::vector<std::string>{"http://a.example/", "file:///b", "mailto:c@example.com"}));
    EXPECT_EQ(refused, std::vector<std::string>{"http://d.example/"});
}

// The desktop's opener (a script of the test's own found first along PATH) gets the URL as its one
// argument, and the station is never forked for it: a fork of a large process stalls its other
// threads, the window's among them.
TEST(OpenUrl, TheOpenerGetsTheUrlAloneAndTheStationIsNotForked)
{
    char folderName[] = "/tmp/hw-opener-XXXXXX";
    ASSERT_NE(mkdtemp(folderName), nullptr);
    const std::filesystem::path folder = folderName;
    const std::filesystem::path args = folder / "args";
    std::ofstream(folder / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << (folder / "args.part").string()
                                      << "'\nmv '" << (folder / "args.part").string() << "' '" << args.string() << "'\n";
    chmod((folder / "xdg-open").c_str(), 0700);
    const char* path = std::getenv("PATH");
    const std::string oldPath = path != nullptr ? path : "/usr/bin:/bin";
    setenv("PATH", (folder.string() + ":" + oldPath).c_str(), 1);
    pthread_atfork([] { g_forks.fetch_add(1); }, nullptr, nullptr);

    const QUrl url("http://a.example/x y?q=1&r=$(touch " + QString::fromStdString((folder / "pwned").string()) + ")");
    ASSERT_TRUE(OpenUrl(url));
    for (int i = 0; i < 2000 && !std::filesystem::exists(args); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(args);
    const std::string got((std::istreambuf_iterator<char>(in)), {});
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(got, "1\n" + url.toString(QUrl::FullyEncoded).toStdString() + "\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "pwned"));
    EXPECT_EQ(g_forks.load(), 0) << "the station was forked to start the opener";
    std::filesystem::remove_all(folder);
}

} // namespace
