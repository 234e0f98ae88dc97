/*
 * Runs the watchdog heartbeat on real loopback sockets and checks its status reply, its port
 * handling, its log entry and the quit message at exit. The fixture owns the run flags and the
 * watchdog title and hands them to the heartbeat through Env(). StartListening must have returned
 * a nonzero port before Exchange or a TestWatchdog can ask for the status. TestWatchdog is a
 * Python child process driven line by line through pipes. The last test needs no socket and checks
 * how a port setting is parsed.
 */
#include "core/WatchdogHeartbeat.h"

#include "core/EventLog.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"
#include "platform/Sockets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Handed to posix_spawnp so that the child inherits the environment of the test.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kTitle = "Halcyonwatch test ver1.3";
// Must stay below kTitle: strings in one file are initialised in the order of their definitions,
// and this one reads the title.
const std::string kReply = "HTTP/1.1 200 OK\r\nAccept: */*\r\nUser-Agent: HTTP agent\r\nHost: " + kTitle +
                           "\r\nCache-Control: no-cache\r\n\r\n";

// A watchdog name of this process alone, so that parallel test runs never meet.
std::string UniqueWatchdogTitle()
{
    // The process id separates parallel runs, the serial number the fixtures within one process.
    static int serial = 0;
    return std::string(kWatchdogWindowTitle) + " test " + std::to_string(getpid()) + "-" + std::to_string(++serial);
}

// Connects to the heartbeat port, sends `request` (if any) and reads until the station closes.
std::string Exchange(WORD port, const std::string& request, std::chrono::milliseconds* took = nullptr)
{
    int fd = CreateTcpSocket();
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, port), 5000));
    // Far longer than the two seconds after which the station drops an idle client. If the station
    // never closes, the read ends with -1 instead of hanging, and the check for 0 below fails.
    SetRecvTimeout(fd, 15000);
    auto start = std::chrono::steady_clock::now();
    if (!request.empty()) {
        EXPECT_TRUE(SendAll(fd, request.data(), request.size()));
    }
    std::string reply;
    char buffer[4096];
    ssize_t n;
    // 0 means an orderly close by the station, which marks the end of the reply.
    while ((n = RecvSocket(fd, buffer, sizeof buffer)) > 0)
        reply.append(buffer, size_t(n));
    EXPECT_EQ(n, 0) << "the station did not close the connection";
    if (took != nullptr)
        *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    CloseSocket(fd);
    return reply;
}

class WatchdogHeartbeatConcurrency : public ::testing::Test
{
protected:
    // The environment points into the fixture, so a heartbeat must not outlive it. Heartbeats are
    // therefore locals of the test body, destroyed before the fixture.
    CWatchdogHeartbeat::Environment Env()
    {
        CWatchdogHeartbeat::Environment env;
        env.running = &m_running;
        env.restartRequested = &m_restart;
        env.titleText = [] { return kTitle; };
        // Asked at the time of the call, so a test can let the main window appear while the
        // listener runs.
        env.mainWindowExists = [this] { return m_mainWindow.load(); };
        env.watchdogTitle = m_watchdogTitle;
        return env;
    }

    // Starts the listener and waits until it is bound (or its thread has ended); the port.
    WORD StartListening(CWatchdogHeartbeat& heartbeat, WORD port = 0)
    {
        // Set again for a second heartbeat in the same test, because Stop leaves the flag at 0.
        m_running = 1;
        EXPECT_TRUE(heartbeat.Start(port));
        // Waits up to 10 seconds (1000 times 10 ms) and stops early when the listener thread has
        // ended. A failed bind thus returns 0, which callers must check.
        for (int i = 0; i < 1000 && heartbeat.ListeningPort() == 0 && heartbeat.IsRunning(); ++i)
            std::this_thread::sleep_for(10ms);
        return heartbeat.ListeningPort();
    }

    // Atomic, because the test body changes these while the heartbeat's thread may read them.
    std::atomic<int32_t> m_running{1};
    std::atomic<int32_t> m_restart{0};
    std::atomic<bool> m_mainWindow{false};
    std::string m_watchdogTitle = UniqueWatchdogTitle();
};

// The test watchdog of tests/fixtures, driven through its stdin and stdout.
class TestWatchdog
{
public:
    explicit TestWatchdog(const std::string& name)
    {
        int in[2], out[2];
        // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 as
        // 0 and 1 lose the flag. Otherwise the child would hold the write end of its own stdin and
        // never see it close.
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string script = std::string(HW_SOURCE_DIR) + "/tests/fixtures/test_watchdog.py";
        const char* argv[] = {"python3", script.c_str(), "--name", name.c_str(), nullptr};
        EXPECT_EQ(posix_spawnp(&m_pid, "python3", &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The child's ends are closed here so that ReadLine sees end of file if the child dies.
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
        // Waits until the child reports ready, because tests depend on whether the watchdog or the
        // heartbeat was there first.
        EXPECT_EQ(ReadLine(), "ready");
    }

    ~TestWatchdog()
    {
        // Finish may have closed it already and left -1. Closing stdin is what ends the child, so
        // it has to come before waitpid, which would otherwise block.
        if (m_stdin >= 0)
            close(m_stdin);
        close(m_stdout);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }

    // Asks the station's status port as the watchdog does; the reply bytes.
    std::string AskStatus(WORD port)
    {
        std::string command = "status " + std::to_string(port) + "\n";
        EXPECT_EQ(write(m_stdin, command.data(), command.size()), ssize_t(command.size()));
        std::string line = ReadLine();
        EXPECT_EQ(line.rfind("status ", 0), 0u) << line;
        // The reply comes as hex digits because its line breaks would split the answer line: "48"
        // becomes 'H'. The 7 skips "status ".
        std::string hex = line.substr(7), bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return bytes;
    }

    // Ends the watchdog; the messages it received.
    std::vector<std::string> Finish()
    {
        close(m_stdin);
        m_stdin = -1;
        std::vector<std::string> messages;
        // An empty line also ends the loop, since ReadLine returns one when the child is silent or
        // gone.
        for (std::string line = ReadLine(); line != "end" && !line.empty(); line = ReadLine())
            messages.push_back(line);
        return messages;
    }

private:
    std::string ReadLine()
    {
        // Reads one byte at a time so that nothing after the newline is taken from the next line.
        std::string line;
        char c;
        for (;;) {
            pollfd p{m_stdout, POLLIN, 0};
            // Waits up to 20 seconds per byte. End of file makes read return 0 and counts as a
            // failure too; the caller then gets the part read so far.
            if (poll(&p, 1, 20000) != 1 || read(m_stdout, &c, 1) != 1) {
                ADD_FAILURE() << "the test watchdog did not answer";
                return line;
            }
            if (c == '\n')
                return line;
            line.push_back(c);
        }
    }

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
};

} // namespace

TEST_F(WatchdogHeartbeatConcurrency, AnswersOnlyTheStatusRequest)
{
    CWatchdogHeartbeat heartbeat(Env());
    WORD port = StartListening(heartbeat);
    ASSERT_NE(port, 0);

    struct Case
    {
        std::string request;
        std::string reply;
    };
    // An empty reply means that the connection was closed without a byte. The request needs no
    // line end, but upper and lower case count: "status" gets no answer.
    const Case cases[] = {
        {"GET /Corvalinex/Status HTTP/1.1\r\n\r\n", kReply},
        {"GET /Corvalinex/Status", kReply},
        // The text may stand anywhere in what one read returns.
        {"HEAD /x HTTP/1.0\r\nX: GET /Corvalinex/Status\r\n\r\n", kReply},
        {"GET / HTTP/1.1\r\n\r\n", ""},
        {"GET /Corvalinex/status HTTP/1.1\r\n\r\n", ""},
        // Bytes after a zero byte do not count.
        {std::string("GET /x\0GET /Corvalinex/Status", 29), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Exchange(port, c.request), c.reply) << c.request;
    EXPECT_TRUE(heartbeat.Stop());
    // Stop itself clears the run flag; the test has not touched it since the start.
    EXPECT_EQ(m_running.load(), 0);
}

TEST_F(WatchdogHeartbeatConcurrency, OutOfDescriptorsTheListenerWaitsInsteadOfSpinning)
{
    CWatchdogHeartbeat heartbeat(Env());
    const WORD port = StartListening(heartbeat);
    ASSERT_NE(port, 0);
    // Created while descriptors are still free, since the connection below has to be made when
    // none is left.
    const int client = CreateTcpSocket();
    ASSERT_GE(client, 0);

    // The clock's first call checked by the sanitizers' runtime needs a descriptor of its own.
    Sleep(1);
    // Use up every descriptor the process may have.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // A low limit, so that a few hundred dup calls are enough to use it up.
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> spare;
    for (int fd; (fd = dup(client)) >= 0;)
        spare.push_back(fd);
    // Makes sure that dup failed for lack of descriptors and not for another reason.
    ASSERT_EQ(errno, EMFILE);
    // The kernel completes the connection from the listen queue, so this succeeds although the
    // station cannot accept it.
    ASSERT_TRUE(ConnectWithTimeout(client, MakeAddress(INADDR_LOOPBACK, port), 5000));

    // The pending connection keeps the listener readable while accept fails.
    timespec before{}, after{};
    // Process time counts the threads together, and this one sleeps. A spinning listener would use
    // close to 1500 ms, a waiting one stays well below 300.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    std::this_thread::sleep_for(1500ms);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const auto cpuMs = (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
    EXPECT_LT(cpuMs, 300) << "the listener spun on accept";

    // Frees the descriptors so that accept can succeed again; client is not among them and stays
    // connected.
    for (int fd : spare)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    // With descriptors back the waiting watchdog is answered.
    SetRecvTimeout(client, 15000);
    ASSERT_TRUE(SendAll(client, kWatchdogStatusRequest, std::strlen(kWatchdogStatusRequest)));
    std::string reply;
    char buffer[1024];
    for (ssize_t n; (n = RecvSocket(client, buffer, sizeof buffer)) > 0;)
        reply.append(buffer, size_t(n));
    EXPECT_EQ(reply, kReply);
    CloseSocket(client);
    m_running = 0;
    heartbeat.Stop();
}

TEST_F(WatchdogHeartbeatConcurrency, AnIdleClientIsDroppedAfterTwoSeconds)
{
    CWatchdogHeartbeat heartbeat(Env());
    WORD port = StartListening(heartbeat);
    ASSERT_NE(port, 0);
    std::chrono::milliseconds took{};
    EXPECT_EQ(Exchange(port, "", &took), "");
    // Below the full two seconds, because Exchange starts its timer after connecting, when the
    // station's wait may already have begun.
    EXPECT_GE(took.count(), 1500);
    // The listener goes on serving.
    EXPECT_EQ(Exchange(port, "GET /Corvalinex/Status\r\n\r\n"), kReply);
    heartbeat.Stop();
}

TEST_F(WatchdogHeartbeatConcurrency, ListensOnLoopbackOnlyAndRebindsAtOnceAfterARestart)
{
    // Declared outside the block so that the second heartbeat can ask for the same port.
    WORD port;
    {
        CWatchdogHeartbeat heartbeat(Env());
        port = StartListening(heartbeat);
        ASSERT_NE(port, 0);
        // The station closes first, so its side of this connection stays in TIME_WAIT.
        EXPECT_EQ(Exchange(port, "GET /Corvalinex/Status\r\n"), kReply);
        EXPECT_FALSE(heartbeat.Start(port)) << "a second start must be refused";
        heartbeat.Stop();
        EXPECT_EQ(heartbeat.ListeningPort(), 0);
    }
    CWatchdogHeartbeat again(Env());
    // With an old connection in TIME_WAIT, a plain bind would fail as "address in use" and the
    // port returned would be 0; it takes SO_REUSEADDR to succeed.
    EXPECT_EQ(StartListening(again, port), port);
    EXPECT_EQ(Exchange(port, "GET /Corvalinex/Status\r\n"), kReply);

    // Bound to 127.0.0.1: another local address of the host reaches nothing.
    std::vector<in_addr> others = GetLocalIPv4Addresses(LoopbackAddresses::Skipped);
    // A host with loopback alone has no other address to try.
    if (!others.empty()) {
        int fd = CreateTcpSocket();
        // s_addr is in network order, while MakeAddress is given host order, as with
        // INADDR_LOOPBACK.
        EXPECT_FALSE(ConnectWithTimeout(fd, MakeAddress(ntohl(others[0].s_addr), port), 2000));
        CloseSocket(fd);
    }
    again.Stop();
}

// The listener starts before the main window and its log: a port in use is logged once both exist,
// whichever comes first, and not at all when the station ends before.
TEST_F(WatchdogHeartbeatConcurrency, APortInUseIsLoggedOnceWhenTheMainWindowAndItsLogExist)
{
    // Holds the port for the whole test, so that each heartbeat below fails to bind it.
    int holder = CreateListener(INADDR_LOOPBACK, 0, 1);
    ASSERT_GE(holder, 0);
    const WORD port = GetBoundPort(holder);

    std::string pattern = (fs::temp_directory_path() / "heartbeat-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const std::string text = FormatLangString(517, int(port));
    EXPECT_NE(text.find(std::to_string(port)), std::string::npos) << text;
    // Opens the file anew on each call; a missing file reads as empty.
    auto logged = [&] {
        std::ifstream in(dir / "Halcyonwatch.001", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    enum class Comes { Never, WindowFirst, LogFirst, BothAtStart };
    for (Comes comes : {Comes::Never, Comes::WindowFirst, Comes::LogFirst, Comes::BothAtStart}) {
        SCOPED_TRACE(int(comes));
        // Each round starts without a log file, so the size check below counts the entries of this
        // round alone.
        fs::remove(dir / "Halcyonwatch.001");
        CEventLog log(dir.string());
        log.OpenEventLog();
        m_mainWindow = comes == Comes::BothAtStart;
        if (comes == Comes::BothAtStart)
            SetEventLog(&log);
        m_running = 1;
        CWatchdogHeartbeat heartbeat(Env());
        ASSERT_TRUE(heartbeat.Start(port));
        std::this_thread::sleep_for(300ms); // the bind has failed by now
        EXPECT_EQ(heartbeat.ListeningPort(), 0);
        if (comes == Comes::WindowFirst || comes == Comes::LogFirst) {
            EXPECT_EQ(logged(), "") << "nothing before both exist";
            if (comes == Comes::WindowFirst)
                m_mainWindow = true;
            else
                SetEventLog(&log);
            // That nothing was logged can only be seen by waiting; an entry written too early
            // would be in the file by now.
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(logged(), "") << "nor with one of them";
            if (comes == Comes::WindowFirst)
                SetEventLog(&log);
            else
                m_mainWindow = true;
        }
        // Polls for up to 5 seconds (500 times 10 ms) and goes on as soon as the entry is there.
        if (comes != Comes::Never)
            for (int i = 0; i < 500 && logged().empty(); ++i)
                std::this_thread::sleep_for(10ms);
        // The listener is stopped first and the log detached next, because log is a local of this
        // round and nothing may write to it once it is gone.
        heartbeat.Stop();
        SetEventLog(nullptr);

        const std::string data = logged();
        if (comes == Comes::Never) {
            EXPECT_EQ(data, "");
            continue;
        }
        // One header, the text and one more byte; a second entry would make the file longer.
        ASSERT_EQ(data.size(), kEventLogHeaderBytes + text.size() + 1) << "one entry";
        EXPECT_EQ(data[0], 0);
        EXPECT_EQ(data[1], 0);
        EXPECT_EQ(data.substr(kEventLogHeaderBytes, text.size()), text);
    }
    CloseSocket(holder);
    fs::remove_all(dir);
}

TEST_F(WatchdogHeartbeatConcurrency, TheWatchdogSeesTheStationAndGetsOneQuitAtANormalExit)
{
    // Started before the heartbeat, since a watchdog that comes later gets no message, as the next
    // test shows.
    TestWatchdog watchdog(m_watchdogTitle);
    CWatchdogHeartbeat heartbeat(Env());
    WORD port = StartListening(heartbeat);
    ASSERT_NE(port, 0);
    EXPECT_EQ(watchdog.AskStatus(port), kReply);
    heartbeat.Stop();
    heartbeat.Stop(); // the exit path may run twice; the watchdog hears of it once
    EXPECT_EQ(watchdog.Finish(), std::vector<std::string>{"message 1850 0 0"});
}

TEST_F(WatchdogHeartbeatConcurrency, NoQuitAfterADailyRestartOrForAWatchdogStartedLater)
{
    {
        TestWatchdog watchdog(m_watchdogTitle);
        CWatchdogHeartbeat heartbeat(Env());
        ASSERT_NE(StartListening(heartbeat), 0);
        // Set after the start, so it is the state at Stop that decides whether the message is
        // sent.
        m_restart = 1;
        heartbeat.Stop();
        EXPECT_TRUE(watchdog.Finish().empty());
    }
    // Both blocks share the fixture; a flag left at 1 would suppress the message by itself and
    // hide what the second block checks.
    m_restart = 0;
    {
        CWatchdogHeartbeat heartbeat(Env());
        ASSERT_NE(StartListening(heartbeat), 0);
        // Uses the same title as the heartbeat, so its late start is the one reason why it hears
        // nothing.
        TestWatchdog watchdog(m_watchdogTitle);
        heartbeat.Stop();
        EXPECT_TRUE(watchdog.Finish().empty());
    }
}

// The port moved by the environment: only a whole decimal port number moves it; anything else
// keeps the fixed port and says why, naming the value.
TEST(WatchdogHeartbeatPort, OnlyAPortNumberMovesTheListener)
{
    struct Case
    {
        const char* value;
        WORD port;
        bool complaint;
    };
    // An unset or empty value keeps the fixed port without a complaint. 65535 is the largest port;
    // 65536 would wrap to 0 in a WORD, and the last value does not even fit 64 bits, so both must
    // be refused and not cut down.
    const Case cases[] = {
        {nullptr, kWatchdogHeartbeatPort, false}, {"", kWatchdogHeartbeatPort, false},
        {"1", 1, false},                           {"50858", 50858, false},
        {"65535", 65535, false},                   {"0", kWatchdogHeartbeatPort, true},
        {"65536", kWatchdogHeartbeatPort, true},   {"-1", kWatchdogHeartbeatPort, true},
        {"+80", kWatchdogHeartbeatPort, true},     {" 80", kWatchdogHeartbeatPort, true},
        {"80 ", kWatchdogHeartbeatPort, true},     {"8o", kWatchdogHeartbeatPort, true},
        {"0x50", kWatchdogHeartbeatPort, true},    {"99999999999999999999", kWatchdogHeartbeatPort, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(not set)" : c.value);
        std::string complaint;
        EXPECT_EQ(HeartbeatPortFromSetting(c.value, &complaint), c.port);
        EXPECT_EQ(!complaint.empty(), c.complaint) << complaint;
        if (c.complaint) {
            // c.value is not null here, because the unset case expects no complaint. The text has
            // to hold the variable with the quoted value, and the port that is used instead.
            EXPECT_NE(complaint.find(kHeartbeatPortVariable + std::string("=\"") + c.value + "\""), std::string::npos)
                << complaint;
            EXPECT_NE(complaint.find(std::to_string(kWatchdogHeartbeatPort)), std::string::npos) << complaint;
        }
    }
}
