/*
 * Termination signals cross from the handler into Qt's event loop as single bytes in a pipe.
 * OnSignal writes the byte, the notifier wakes Drain, and Drain passes each number to the stored
 * callback. Blocking and releasing both build their set from kSignals, so whatever
 * HoldTerminationSignals holds is released by WatchTerminationSignals, even when the pipe cannot
 * be made.
 */
#include "platform/ui/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
std::function<void(int)> g_onSignal;
std::unique_ptr<QSocketNotifier> g_notifier;

void OnSignal(int signal)
{
    // Only async-signal-safe calls here. A full pipe means a wake-up is already waiting.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &number, 1);
    // The interrupted code may be about to check errno, which write can overwrite.
    errno = saved;
}

void Drain()
{
    unsigned char numbers[16];
    ssize_t n;
    // The read end is non-blocking, so an empty pipe ends the loop instead of stalling the event
    // loop.
    while ((n = read(g_pipe[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            if (g_onSignal)
                g_onSignal(numbers[i]);
    }
}

sigset_t SignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kSignals)
        sigaddset(&set, signal);
    return set;
}

void ReleaseHeldSignals()
{
    const sigset_t set = SignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace

void HoldTerminationSignals()
{
    const sigset_t set = SignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool WatchTerminationSignals(std::function<void(int)> onSignal)
{
    g_onSignal = std::move(onSignal);
    if (g_pipe[0] >= 0)
        return true;
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        // With -1 back in place, a later call tries the setup again.
        g_pipe[0] = g_pipe[1] = -1;
        ReleaseHeldSignals();
        return false;
    }
    g_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(g_notifier.get(), &QSocketNotifier::activated, [] { Drain(); });
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (int signal : kSignals) {
        // A signal the starter chose to ignore (nohup, a background job) stays ignored.
        struct sigaction old{};
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        // sigaction stands before ok, so one failure does not skip the remaining signals.
        ok = sigaction(signal, &action, nullptr) == 0 && ok;
    }
    // Released last, so a pending signal finds its handler and the pipe ready.
    ReleaseHeldSignals();
    return ok;
}
