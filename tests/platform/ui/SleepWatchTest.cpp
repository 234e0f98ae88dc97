// The suspend query from logind on a bus of the test's own (a private dbus-daemon), with a
// stand-in for logind that hands out the inhibitor and sends PrepareForSleep.
#include "platform/ui/SleepWatch.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace {

class PowerProbe : public CWnd
{
public:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_POWERBROADCAST)
            events.push_back(wParam);
        return CWnd::WindowProc(msg, wParam, lParam);
    }
    std::vector<WPARAM> events;
};

// logind's manager as far as the watch uses it: Inhibit gives the write end of a pipe, whose read
// end tells whether the caller still holds it.
class FakeLogind : public QDBusVirtualObject
{
public:
    ~FakeLogind() override
    {
        for (int fd : readEnds)
            close(fd);
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != "Inhibit")
            return false;
        int ends[2];
        if (pipe(ends) != 0)
            return false;
        {
            std::lock_guard lock(mutex);
            inhibits.push_back(message.arguments());
            readEnds.push_back(ends[0]);
        }
        connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
        close(ends[1]);
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    // The newest inhibitor is still held by someone.
    bool Held() const
    {
        std::lock_guard lock(mutex);
        pollfd p{readEnds.back(), POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }
    size_t Count() const
    {
        std::lock_guard lock(mutex);
        return inhibits.size();
    }
    mutable std::mutex mutex;
    std::vector<QList<QVariant>> inhibits;
    std::vector<int> readEnds;
};

bool WaitFor(const std::function<bool()>& done, int limitMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class PtzAndStatusSleepWatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        ASSERT_TRUE(daemon.waitForStarted(10000)) << "dbus-daemon";
        ASSERT_TRUE(daemon.waitForReadyRead(10000));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
    }
    void TearDown() override
    {
        for (const QString& name : names)
            QDBusConnection::disconnectFromBus(name);
        daemon.terminate();
        daemon.waitForFinished(10000);
    }
    QDBusConnection Connect(const QString& name)
    {
        names.push_back(name);
        return QDBusConnection::connectToBus(address, name);
    }

    QProcess daemon;
    QString address;
    std::vector<QString> names;
};

TEST_F(PtzAndStatusSleepWatch, PrepareForSleepPostsTheQueryWhileTheInhibitorWaits)
{
    // logind answers from a thread of its own, as it would from its own process: the watch's call
    // waits for the answer.
    FakeLogind logind;
    QThread logindThread;
    logindThread.start();
    logind.moveToThread(&logindThread);
    struct Join
    {
        QThread& thread;
        ~Join()
        {
            thread.quit();
            thread.wait();
        }
    } join{logindThread};
    QDBusConnection login = Connect("logind");
    ASSERT_TRUE(login.isConnected());
    ASSERT_TRUE(login.registerService("org.freedesktop.login1"));
    ASSERT_TRUE(login.registerVirtualObject("/org/freedesktop/login1", &logind));

    PowerProbe window;
    CSleepWatch watch(Connect("station"));
    ASSERT_TRUE(watch.Start(window.GetSafeHwnd()));
    ASSERT_EQ(logind.Count(), 1u);
    EXPECT_EQ(logind.inhibits[0], (QList<QVariant>{"sleep", "Halcyonwatch", "Closing the recordings before sleep", "delay"}));
    EXPECT_TRUE(logind.Held());

    auto announce = [&](bool sleeping) {
        QDBusMessage signal =
            QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
        signal << sleeping;
        login.send(signal);
    };
    announce(true);
    ASSERT_TRUE(WaitFor([&] { return !window.events.empty(); }));
    EXPECT_EQ(window.events, (std::vector<WPARAM>{PBT_APMQUERYSUSPEND}));
    EXPECT_TRUE(logind.Held()); // until the shutdown ends the program

    // Awake with the program still running: a new inhibitor, no second query.
    announce(false);
    ASSERT_TRUE(WaitFor([&] { return logind.Count() == 2; }));
    EXPECT_TRUE(logind.Held());
    EXPECT_EQ(window.events.size(), 1u);

    watch.Stop();
    // The bus library lets go of its copy of the descriptor on a thread of its own.
    EXPECT_TRUE(WaitFor([&] { return !logind.Held(); }));
    announce(true);
    WaitFor([] { return false; }, 500); // give a stray query time to arrive
    EXPECT_EQ(window.events.size(), 1u);
}

TEST_F(PtzAndStatusSleepWatch, NoLogindOrNoBusNothingToWatch)
{
    PowerProbe window;
    CSleepWatch withoutLogind(Connect("station"));
    EXPECT_FALSE(withoutLogind.Start(window.GetSafeHwnd()));
    EXPECT_FALSE(withoutLogind.HoldsInhibitor());

    CSleepWatch withoutBus(QDBusConnection::connectToBus(QString("unix:path=/nonexistent/bus"), "nobus"));
    names.push_back("nobus");
    EXPECT_FALSE(withoutBus.Start(window.GetSafeHwnd()));
}

} // namespace
