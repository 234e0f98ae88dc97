// The web server's listen thread, on the station's listen loop (core/ListenLoop.h): every
// connection whose request head the server holds (arriving, its login waiting for its turn, its
// error reply draining), each with a time limit of its own.
#pragma once

#include "core/AddressPlaces.h"
#include "servers/http/HttpServer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A request whose head has arrived whole and whose login was checked, for a worker to answer. Its
// connection's place is given back when the job ends.
struct TWEB_JOB
{
    int socket = -1;
    std::string head;
    THTTP_LOGIN login;
    std::unique_ptr<CAddressPlace> place;
    // A reply begun on the listen thread: what its socket did not take at once, for a worker to
    // send. The request is answered then.
    std::string rest;
};

// Runs the loop on `listeners` (listening on one port, non-blocking) until `running` clears, then
// closes every connection it holds. Every connection takes a place in `places` at its accept (refused, or room
// made by closing a held one, as core/AddressPlaces.h says); each good request goes to `handOn`,
// which owns its socket and its place from then on, but for one whose login is missing or refused:
// its 401 is sent here. What it answers such connections keeps a pace per address: `answersAtOnce`,
// then one per `answerPaceMs` (HttpServer.h).
void RunWebListenLoop(const std::vector<int>& listeners, const std::atomic<int>& running,
                      const std::shared_ptr<CAddressPlaces>& places, int answersAtOnce, int answerPaceMs,
                      const std::function<void(TWEB_JOB)>& handOn);
