// The web server's listen thread: one epoll loop over the listener and every connection whose
// request head the server holds (arriving, its login waiting for its turn, its error reply
// draining). Only connections with something to read wake it and each time limit is a timer of its
// own, so what a request costs does not grow with the idle connections held beside it.
#pragma once

#include "servers/http/HttpServer.h"

#include <atomic>
#include <functional>
#include <string>

// A request whose head has arrived whole and whose login was checked, for a worker to answer.
struct TWEB_JOB
{
    int socket = -1;
    std::string head;
    THTTP_LOGIN login;
};

// Runs the loop on `listener` (listening, non-blocking) until `running` clears, then closes every
// connection it holds. Each good request goes to `handOn`, which owns its socket from then on.
void RunWebListenLoop(int listener, const std::atomic<int>& running, const std::function<void(TWEB_JOB)>& handOn);
