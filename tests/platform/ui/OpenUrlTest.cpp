#include "platform/ui/OpenUrl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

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

} // namespace
