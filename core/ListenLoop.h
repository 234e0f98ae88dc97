// A server's listen thread (the web and station servers): one level-triggered epoll set over its
// listeners and the connections it reads, so only those with input wake it and a wake costs the
// same beside thousands of idle ones; one heap of their time limits; the accept, each newcomer
// given its place under the station's one rule (core/AddressPlaces.h: room made, or the newcomer
// closed unanswered); the listeners' rests. What a connection is and how it is read stays with
// its server, which the loop calls back, all on the loop's thread.
#pragma once

#include "core/AcceptErrorLog.h"
#include "core/AddressPlaces.h"
#include "platform/Sockets.h"
#include "platform/WinTypes.h"

#include <netinet/in.h>
#include <sys/epoll.h>

#include <atomic>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class CLoginThrottle;

class IListenServer
{
public:
    virtual void Arrived(const char* /*peer*/) {} // every accept, before its admission
    // A newcomer given `place`: the server keeps its socket (and watches it) or closes it.
    virtual void Accepted(int socket, const sockaddr_in& address, const char* peer,
                          std::unique_ptr<CAddressPlace> place) = 0;
    virtual void Readable(uint64_t key) = 0; // a watched connection has input, or its peer has gone
    virtual void Due(uint64_t key) = 0;      // the time limit last set for `key` has come
    // The bounds gave `place` up to make room for a newcomer: its connection ends now, unanswered.
    virtual void Evicted(CAddressPlaces::TPlaceId place) = 0;
    virtual void Duties() = 0; // once each duty period: sweeps and counted log lines

protected:
    ~IListenServer() = default;
};

struct TListenSettings
{
    std::shared_ptr<CAddressPlaces> places;
    // An address whose wrong guesses its throttle holds back makes room only of its own places.
    CLoginThrottle* throttle = nullptr;
    // A failed accept (out of descriptors or memory) is logged counted (core/AcceptErrorLog.h)
    // with these texts: the first of a minute, the minute's count.
    UINT acceptFailedText = 0;
    UINT acceptFailuresText = 0;
    DWORD dutyMs = 1000; // the longest sleep: the stop flag and Duties
    // After a wake that refused a newcomer the listeners rest this long (0: never), so a flood
    // reconnecting as fast as it is refused is accepted in batches, not a wake per connect.
    DWORD refusedRestMs = 0;
    bool nonBlocking = false; // the accepted sockets
};

enum class EListenFailure { None, Socket, Bind, Listen }; // what kept a first listener from being made

// `queues` listeners on `port` of every address (SO_REUSEPORT between them), non-blocking, each
// with a queue of SOMAXCONN (thousands of strangers may connect at once: a short queue would drop
// the owner's connect with theirs, tried again only a second later): none when the first cannot be
// made (`*failure` says why); past the first, one that cannot be made is only less room for a crowd.
std::vector<int> OpenListeners(WORD port, int queues, EListenFailure* failure);

class CListenLoop
{
public:
    // `listeners` (at most 64): listening and non-blocking, the caller's to close after the loop.
    CListenLoop(const std::vector<int>& listeners, TListenSettings settings, IListenServer& server);
    ~CListenLoop();
    CListenLoop(const CListenLoop&) = delete;
    CListenLoop& operator=(const CListenLoop&) = delete;

    bool Ready() const { return m_epoll >= 0; } // false when the set could not be made
    void Run(const std::atomic<int>& running)   // passes until `running` clears
    {
        while (running.load() != 0)
            Pass();
    }

    // The connection's input wakes the loop under `key` (below 2^63) until Unwatch.
    bool Watch(int socket, uint64_t key) { return WatchInput(m_epoll, socket, key); }
    void Unwatch(int socket) { epoll_ctl(m_epoll, EPOLL_CTL_DEL, socket, nullptr); }
    // `key`'s time limit, in place of any earlier one.
    void Schedule(uint64_t key, DWORD due);

private:
    using TDeadline = std::pair<DWORD, uint64_t>; // (due, key)

    void Pass();
    int NextWaitMs(DWORD now) const;
    void ExpireDeadlines(DWORD now);
    bool AcceptClients(int listener);
    void WatchListeners(bool watch);

    std::vector<int> m_listeners;
    const TListenSettings m_settings;
    IListenServer& m_server;
    CAcceptErrorLog m_acceptErrors;
    int m_epoll = -1;
    // A heap, the soonest first, and each key's time limit: an entry no longer its key's is passed over.
    std::vector<TDeadline> m_deadlines;
    std::unordered_map<uint64_t, DWORD> m_due;
    std::vector<TDeadline> m_expired;
    bool m_resting = false;
    bool m_listenersWatched = true;
    DWORD m_restEnd = 0;
    DWORD m_lastDuties = 0;
};
