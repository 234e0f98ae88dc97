// A server's listen thread (the web and station servers): one level-triggered epoll set over its
// listeners and the connections it reads, so only those with input wake it and a wake costs the
// same beside thousands of idle ones; one heap of their time limits; the accept, each newcomer
// given its place under the station's one rule (core/AddressPlaces.h: room made, or the newcomer
// closed unanswered); the listeners' rests. What a connection is and how it is read stays with
// its server, which the loop calls back, all on the loop's thread.
#pragma once

#include "core/AcceptErrorLog.h"
#include "core/AddressPlaces.h"
#include "platform/WinTypes.h"

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <queue>
#include <unordered_map>
#include <vector>

class CLoginThrottle;

class IListenServer
{
public:
    // Every accept, before its admission.
    virtual void Arrived(const char* /*peer*/) {}
    // A newcomer given `place`: the server keeps its socket (and watches it) or closes it.
    virtual void Accepted(int socket, const sockaddr_in& address, const char* peer,
                          std::unique_ptr<CAddressPlace> place) = 0;
    // A watched connection has input, or its peer has gone.
    virtual void Readable(uint64_t key) = 0;
    // The time limit last set for `key` has come.
    virtual void Due(uint64_t key) = 0;
    // The bounds gave `place` up to make room for a newcomer: its connection ends now, unanswered.
    virtual void Evicted(CAddressPlaces::TPlaceId place) = 0;
    // Once each duty period: sweeps and counted log lines.
    virtual void Duties() = 0;

protected:
    ~IListenServer() = default;
};

struct TListenSettings
{
    std::shared_ptr<CAddressPlaces> places;
    // An address whose wrong guesses its throttle holds back makes room only of its own places.
    CLoginThrottle* throttle = nullptr;
    // A failed accept (out of descriptors or memory) is logged counted (core/AcceptErrorLog.h):
    // these texts, the first of a minute and the minute's count.
    UINT acceptFailedText = 0;
    UINT acceptFailuresText = 0;
    DWORD dutyMs = 1000; // the longest sleep: the stop flag and Duties
    // After a wake that refused a newcomer the listeners rest this long (0: never), so a flood
    // reconnecting as fast as it is refused is accepted in batches instead of each connect
    // costing a wake.
    DWORD refusedRestMs = 0;
    bool nonBlocking = false; // the accepted sockets
};

class CListenLoop
{
public:
    // `listeners` (at most 64): listening and non-blocking, the caller's to close after the loop.
    CListenLoop(const std::vector<int>& listeners, TListenSettings settings, IListenServer& server);
    ~CListenLoop();
    CListenLoop(const CListenLoop&) = delete;
    CListenLoop& operator=(const CListenLoop&) = delete;

    // False when the set could not be made.
    bool Ready() const { return m_epoll >= 0; }
    // Passes until `running` clears.
    void Run(const std::atomic<int>& running);

    // The connection's input wakes the loop under `key` (below 2^63) until Unwatch; false when it
    // could not be watched.
    bool Watch(int socket, uint64_t key);
    void Unwatch(int socket);
    // `key`'s time limit, in place of any earlier one.
    void Schedule(uint64_t key, DWORD due);

private:
    struct TDeadline
    {
        DWORD due;
        uint64_t key;
    };
    struct LaterFirst
    {
        bool operator()(const TDeadline& a, const TDeadline& b) const;
    };

    void Pass();
    int NextWaitMs(DWORD now) const;
    void ExpireDeadlines(DWORD now);
    bool AcceptClients(int listener);
    void Rest(DWORD until);
    void WatchListeners(bool watch);

    std::vector<int> m_listeners;
    const TListenSettings m_settings;
    IListenServer& m_server;
    CAcceptErrorLog m_acceptErrors;
    int m_epoll = -1;
    // Each key's time limit; an entry of the heap that no longer matches is passed over.
    std::priority_queue<TDeadline, std::vector<TDeadline>, LaterFirst> m_deadlines;
    std::unordered_map<uint64_t, DWORD> m_due;
    std::vector<TDeadline> m_expired;
    bool m_resting = false;
    bool m_listenersWatched = true;
    DWORD m_restEnd = 0;
    DWORD m_lastDuties = 0;
};
