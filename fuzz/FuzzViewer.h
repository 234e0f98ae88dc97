// One of the station's servers started for a target, and its client on loopback as far as a
// target needs one: what the server sent until it closed the connection, or until it went quiet
// holding the connection for a stream; then, for a stream, the channels' frames and the viewer's
// leaving, after which the server's stream client must end.
#pragma once

#include "core/AppState.h"
#include "platform/WinTypes.h"

#include <openssl/crypto.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

// Starts one of the station's servers on a port of its choice, as the station does (the running
// flag set): the port it listens on. Aborts when it does not start. The station stops its servers
// before it ends; here the stop runs at the process's end, and it must run before anything the
// server's loop uses is torn down there. Handlers registered later run earlier, so what registers
// its own end lazily is made first: the crypto library (its end would drop the server threads'
// own state before they end) and, through `warm`, the statics the server's loop makes.
inline WORD StartServer(int (*start)(WORD), WORD (*port)(), int (*stop)(), void (*warm)())
{
    static int (*s_stop)() = stop;
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    warm();
    g_Running.store(1);
    if (start(0) != 1)
        abort();
    while (port() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::atexit([] {
        g_Running.store(0);
        s_stop();
    });
    return port();
}

// Reads what the server sends into *reply: true once it closed; false once it is quiet while
// `streaming()` holds (it kept the connection for a stream). A server that does neither hangs the
// input, and libFuzzer's -timeout reports it: the target sets no time limit a loaded machine
// could pass.
inline bool ReadReply(int fd, std::string* reply, const std::function<bool()>& streaming)
{
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 10);
        if (ready < 0 && errno == EINTR)
            continue; // libFuzzer's own timer
        if (ready > 0) {
            char block[65536];
            const ssize_t n = recv(fd, block, sizeof block, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return true;
            reply->append(block, size_t(n));
            continue;
        }
        if (streaming())
            return false;
    }
}

// Reads what arrives within `ms` into *stream.
inline void ReadFor(int fd, std::string* stream, int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1) <= 0)
            continue;
        char block[65536];
        const ssize_t n = recv(fd, block, sizeof block, MSG_DONTWAIT);
        if (n <= 0)
            return;
        stream->append(block, size_t(n));
    }
}

// After the viewer closed its end: `feed` until `ended()`, as a server learns of a viewer's leaving
// only when it writes to the connection. A server's client that outlives its viewer hangs the
// input (libFuzzer's -timeout).
inline void AwaitStreamEnd(const std::function<void()>& feed, const std::function<bool()>& ended)
{
    while (!ended()) {
        feed();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
