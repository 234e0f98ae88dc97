/*
 * Checks that one instance at a time holds the lock, and that a later one can ask it over a Unix
 * socket to restore its window. The first tests run a peer program as child processes, steered
 * through pipes; later ones use CSingleInstance objects inside the test process. An instance has
 * to acquire the lock before it can open the window channel, and until that channel is open a
 * restore request fails. The lock and socket live in a private folder taken from XDG_RUNTIME_DIR,
 * or under HOME when that one is unsuitable, so the fixture points the variable at a fresh folder
 * for each test.
 */
#include "platform/SingleInstance.h"

#include "core/Messages.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

static constexpr UINT kRestoreMessage = UM_TRAY_NOTIFY;

namespace fs = std::filesystem;

namespace {

// One run of the peer program with its standard input and output on pipes.
struct Peer
{
    // -1 when there is no child left to reap. The destructor tests for this, since kill with -1
    // would signal every process it is allowed to.
    pid_t pid = -1;
    int in = -1;  // its standard input
    int out = -1; // its standard output
    // Output read but not yet returned. One read may bring "request 1870 128 515" and "count 1"
    // together; the second line then waits here for the next ReadLine.
    std::string pending;

    // The next line of its output; "" after 10 s without one.
    std::string ReadLine()
    {
        for (;;) {
            const size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            pollfd p{out, POLLIN, 0};
            char buffer[256];
            // The 10 s start again with each poll, so they limit the silence and not the whole
            // call. End of output or a read error also gives "", and an unfinished line stays in
            // pending.
            if (poll(&p, 1, 10000) <= 0)
                return {};
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0)
                return {};
            pending.append(buffer, static_cast<size_t>(n));
        }
    }
    // The child sees the end of its input, which the tests use to make the first instance report
    // and exit. Setting in to -1 keeps the destructor from closing the descriptor again.
    void CloseInput()
    {
        close(in);
        in = -1;
    }
    // Its exit status, -1 when it did not exit normally within 10 s.
    int Wait()
    {
        // 1000 polls with 10 ms between them make up the 10 s. WNOHANG keeps waitpid from blocking
        // on a child that hangs.
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return -1;
    }
    // Also covers a test left early by a failed ASSERT: a child still running is killed and
    // reaped, so it cannot outlive the test.
    ~Peer()
    {
        if (in >= 0)
            close(in);
        if (out >= 0)
            close(out);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

class SingleInstance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/hw-run-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr); // mkdtemp makes it 0700, as a runtime folder is
        runtime = templ;
        // The value is copied because the setenv below may invalidate the pointer. hadOld tells an
        // unset variable from an empty one, so TearDown can restore either.
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadOld = old != nullptr;
        if (old)
            oldRuntime = old;
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override
    {
        if (hadOld)
            setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(runtime);
    }

    // Starts the peer program with the given mode and connects its standard input and output to
    // peer. The child inherits the XDG_RUNTIME_DIR that SetUp has set, so all peers of a test meet
    // in the same folder.
    void Start(Peer* peer, const char* mode)
    {
        int toChild[2], fromChild[2];
        // With O_CLOEXEC a later child does not inherit these ends. Otherwise the second peer
        // would hold the write end of the first one's input, and CloseInput would not bring an end
        // of input while it ran. The copies made by dup2 do not carry the flag and survive execl.
        ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
        peer->pid = fork();
        ASSERT_GE(peer->pid, 0);
        if (peer->pid == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            execl(HW_SINGLE_INSTANCE_PEER, HW_SINGLE_INSTANCE_PEER, mode, static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and buffered output
            // copied from the test process.
            _exit(127);
        }
        // The parent must drop the child's ends, or reading out would never reach end of file
        // after the child has ended.
        close(toChild[0]);
        close(fromChild[1]);
        peer->in = toChild[1];
        peer->out = fromChild[0];
    }

    std::string runtime, oldRuntime;
    bool hadOld = false;
};

TEST_F(SingleInstance, SecondProcessRestoresTheFirstOnceAndEnds)
{
    Peer first, second;
    Start(&first, "first");
    // Waiting for "ready" makes sure that the first instance is set up before the second one
    // starts.
    ASSERT_EQ(first.ReadLine(), "ready");
    Start(&second, "second");
    // The peer's exit status tells the outcome: 3 when the first instance took the restore
    // request, 4 when it had no window, 5 when the second process became the first instance
    // itself.
    EXPECT_EQ(second.Wait(), 3);

    first.CloseInput();
    EXPECT_EQ(first.ReadLine(), "request 1870 128 515");
    EXPECT_EQ(first.ReadLine(), "count 1");
    EXPECT_EQ(first.Wait(), 0);
}

TEST_F(SingleInstance, SecondProcessJustEndsWhileTheFirstHasNoWindow)
{
    Peer first, second;
    Start(&first, "first-nowindow");
    ASSERT_EQ(first.ReadLine(), "ready");
    Start(&second, "second");
    EXPECT_EQ(second.Wait(), 4);
    first.CloseInput();
    EXPECT_EQ(first.ReadLine(), "count 0");
    EXPECT_EQ(first.Wait(), 0);
}

TEST_F(SingleInstance, AKilledFirstInstanceLeavesNoLockBehind)
{
    Peer first, second;
    Start(&first, "first");
    ASSERT_EQ(first.ReadLine(), "ready");
    kill(first.pid, SIGKILL);
    // Reaps the killed process, so that it is certainly gone before the second one tries the lock.
    // The result is -1 here, as it ended by a signal.
    first.Wait();
    ASSERT_TRUE(fs::exists(runtime + "/" + kSingleInstanceName)); // its socket stays behind
    Start(&second, "second");
    EXPECT_EQ(second.Wait(), 5); // the new process is the first instance now
}

TEST_F(SingleInstance, OnlyTheLockHolderServesAndOnlyTheRestoreRequestIsTaken)
{
    EXPECT_EQ(SingleInstanceFolder(), runtime);
    CSingleInstance a, b;
    ASSERT_TRUE(a.Acquire());
    EXPECT_FALSE(b.Acquire());
    // Without the lock b may not open the channel, so it cannot take over the socket that belongs
    // to a.
    EXPECT_FALSE(b.OpenWindowChannel(kRestoreMessage, [](UINT, WPARAM, LPARAM) {}));
    EXPECT_FALSE(CSingleInstance::SendRestoreRequest(kRestoreMessage)); // no window yet

    // Filled by the callback on the channel thread without a lock, so it may be read only after
    // CloseWindowChannel.
    std::vector<std::array<intptr_t, 3>> seen;
    ASSERT_TRUE(a.OpenWindowChannel(kRestoreMessage, [&](UINT msg, WPARAM wParam, LPARAM lParam) {
        seen.push_back({static_cast<intptr_t>(msg), static_cast<intptr_t>(wParam), lParam});
    }));
    struct stat st;
    ASSERT_EQ(stat((runtime + "/" + kSingleInstanceName).c_str(), &st), 0);
    // Only the owner may connect to the socket.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Anything but the restore request is dropped without an answer.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", runtime.c_str(), kSingleInstanceName);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Well formed, but 1850 is not the number of the restore message. The recv below returns 0
    // because the channel closes the connection without sending anything.
    ASSERT_EQ(send(fd, "1850 0 0\n", 9, 0), 9);
    char reply[8];
    EXPECT_EQ(recv(fd, reply, sizeof reply, 0), 0);
    close(fd);

    EXPECT_TRUE(CSingleInstance::SendRestoreRequest(kRestoreMessage));
    a.CloseWindowChannel(); // joins the channel thread: seen is complete
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0][0], static_cast<intptr_t>(UM_TRAY_NOTIFY));
    EXPECT_EQ(seen[0][1], 128);
    EXPECT_EQ(seen[0][2], 515);
    // Closing the channel removes the socket file as well, so the next request finds nobody to
    // connect to.
    EXPECT_FALSE(fs::exists(runtime + "/" + kSingleInstanceName));
    EXPECT_FALSE(CSingleInstance::SendRestoreRequest(kRestoreMessage));

    a.Release();
    EXPECT_TRUE(b.Acquire());
}

// Sets HOME for the test's lifetime.
class ScopedHome
{
public:
    explicit ScopedHome(const std::string& home)
    {
        // The comma keeps both assignments under the if, so m_had is set only when there was a
        // value to restore.
        if (const char* old = std::getenv("HOME"))
            m_old = old, m_had = true;
        setenv("HOME", home.c_str(), 1);
    }
    ~ScopedHome()
    {
        if (m_had)
            setenv("HOME", m_old.c_str(), 1);
        else
            unsetenv("HOME");
    }

private:
    std::string m_old;
    bool m_had = false;
};

TEST_F(SingleInstance, AFolderAnotherUserMadeNeitherStopsTheStationNorHearsIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a folder of another user needs root";
    // The runtime folder was made by someone else, who listens under the socket's name.
    ASSERT_EQ(chown(runtime.c_str(), 65534, 65534), 0);
    // Non-blocking, so that the accept at the end returns at once with an error when nobody has
    // connected.
    const int spy = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", runtime.c_str(), kSingleInstanceName);
    ASSERT_EQ(bind(spy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(spy, 4), 0);
    // Home lies inside the runtime folder, so TearDown removes it too. It is the fallback when
    // XDG_RUNTIME_DIR belongs to another user.
    ScopedHome home(runtime + "/home");
    ASSERT_EQ(mkdir((runtime + "/home").c_str(), 0700), 0);

    CSingleInstance first;
    std::string why;
    EXPECT_EQ(first.TryAcquire(&why), EInstanceLock::Ours) << why;
    EXPECT_EQ(SingleInstanceFolder(), runtime + "/home/.halcyonwatch-run");
    EXPECT_FALSE(CSingleInstance::SendRestoreRequest(kRestoreMessage)); // no window yet
    EXPECT_LT(accept(spy, nullptr, nullptr), 0) << "the request went to the other user's folder";
    close(spy);
}

TEST_F(SingleInstance, WithoutAUsableFolderTheOutcomeIsAnErrorWithItsReason)
{
    chmod(runtime.c_str(), 0755); // open to others: passed over
    ScopedHome home(runtime + "/home");
    ASSERT_EQ(mkdir((runtime + "/home").c_str(), 0700), 0);
    // The temporary stream closes at the end of the statement and leaves a plain file where the
    // fallback folder would go, so neither place can be used.
    std::ofstream(runtime + "/home/.halcyonwatch-run") << "a file in the folder's place";

    CSingleInstance instance;
    std::string why;
    EXPECT_EQ(instance.TryAcquire(&why), EInstanceLock::Error);
    // The reason has to name both rejected places, not just the last one tried.
    EXPECT_NE(why.find(runtime + ": open to other users"), std::string::npos) << why;
    EXPECT_NE(why.find(".halcyonwatch-run: not a folder"), std::string::npos) << why;
    EXPECT_FALSE(instance.IsHeld());

    // Held by another instance is its own outcome.
    chmod(runtime.c_str(), 0700);
    // With the mode back at 0700 the runtime folder is usable again, so the second attempt fails
    // only because first holds the lock.
    CSingleInstance first, second;
    ASSERT_EQ(first.TryAcquire(), EInstanceLock::Ours);
    EXPECT_EQ(second.TryAcquire(&why), EInstanceLock::HeldByOther);
}

TEST_F(SingleInstance, ClosingTheChannelDoesNotWaitForASilentClient)
{
    CSingleInstance instance;
    ASSERT_TRUE(instance.Acquire());
    ASSERT_TRUE(instance.OpenWindowChannel(kRestoreMessage, [](UINT, WPARAM, LPARAM) {}));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", runtime.c_str(), kSingleInstanceName);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Gives the channel thread time to accept the connection; closing earlier would not test the
    // case of a blocked read.
    usleep(100000); // the channel is now reading from the client, which says nothing
    const auto start = std::chrono::steady_clock::now();
    instance.CloseWindowChannel();
    // Must stay below the 2 s read timeout, which shows that closing interrupts the read instead
    // of waiting for it to expire.
    const auto took = std::chrono::steady_clock::now() - start;
    // The read would give up after 2 s on its own.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    close(fd);
}

TEST_F(SingleInstance, AnOpenRuntimeFolderIsNotUsed)
{
    ScopedHome home(runtime + "/home");
    ASSERT_EQ(mkdir((runtime + "/home").c_str(), 0700), 0);
    chmod(runtime.c_str(), 0777);
    const std::string folder = SingleInstanceFolder();
    EXPECT_NE(folder, runtime);
    // An empty result is allowed and means that no folder was found. Any other folder must belong
    // to this user and give no rights to group or others.
    if (!folder.empty()) {
        struct stat st;
        // lstat looks at the entry itself, so a symbolic link would not pass on the strength of
        // its target.
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
    chmod(runtime.c_str(), 0700);
}

} // namespace
