#include "core/ListenLoop.h"

#include "core/LoginThrottle.h"
#include "platform/Clock.h"
#include "platform/Sockets.h"
#include "support/LoopbackPorts.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A server that keeps every newcomer (proven a rung above a stranger) and writes down what the
// loop asked of it, on the loop's thread.
class CKeepingServer final : public IListenServer
{
public:
    void Arrived(const char*) override { Note([&] { ++arrived; }); }
    void Accepted(int socket, const sockaddr_in&, const char*, std::unique_ptr<CAddressPlace> place) override
    {
        place->SetWorth(kWorthServed);
        const CAddressPlaces::TPlaceId id = place->Id();
        Note([&] {
            accepted.push_back(id);
            held[id] = {socket, std::move(place)};
        });
    }
    void Readable(uint64_t) override {}
    void Due(uint64_t key) override
    {
        Note([&] { due.push_back(key); });
        if (key == lastKey)
            running = 0;
    }
    void Evicted(CAddressPlaces::TPlaceId place) override
    {
        Note([&] {
            evicted.push_back(place);
            CloseSocket(held[place].first);
            held.erase(place);
        });
    }
    void Duties() override {}

    template <typename Until>
    bool WaitFor(Until until)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), until);
    }
    ~CKeepingServer()
    {
        for (auto& [id, kept] : held)
            CloseSocket(kept.first);
    }

    std::atomic<int> running{1};
    uint64_t lastKey = 0;
    std::mutex lock;
    std::condition_variable changed;
    int arrived = 0;
    std::vector<CAddressPlaces::TPlaceId> accepted, evicted;
    std::vector<uint64_t> due;
    std::map<CAddressPlaces::TPlaceId, std::pair<int, std::unique_ptr<CAddressPlace>>> held;

private:
    template <typename Change>
    void Note(Change change)
    {
        {
            std::lock_guard guard(lock);
            change();
        }
        changed.notify_all();
    }
};

TListenSettings Settings(std::shared_ptr<CAddressPlaces> places)
{
    return {std::move(places), &GetLoginThrottle(RemoteServer::Http), 712, 713, 20, 10, false};
}

int ConnectFrom(uint32_t address, uint16_t port)
{
    const int fd = CreateTcpSocket();
    const sockaddr_in to = MakeAddress(INADDR_LOOPBACK, port);
    if (fd < 0 || !BindLoopbackSource(fd, address) || connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        CloseSocket(fd);
        return -1;
    }
    return fd;
}

// True when the server closed the connection without a byte.
bool ClosedUnanswered(int fd)
{
    pollfd wait{fd, POLLIN, 0};
    char byte = 0;
    return poll(&wait, 1, 10000) == 1 && recv(fd, &byte, 1, 0) <= 0;
}

} // namespace

// One place for one address and one in all: the newcomer of the address holding it, worth no more
// than what it holds, is closed unanswered and the listener rests; after the rest another
// address's newcomer is accepted, the place it takes given up by the one holding it.
TEST(ListenLoop, ANewcomerIsAdmittedRefusedOrMadeRoomForAndTheListenerComesBackFromItsRest)
{
    EListenFailure failure = EListenFailure::Socket;
    const std::vector<int> listeners = OpenListeners(0, 2, &failure);
    ASSERT_EQ(failure, EListenFailure::None);
    ASSERT_EQ(listeners.size(), 2u);
    const uint16_t port = GetBoundPort(listeners[0]);
    CKeepingServer server;
    CListenLoop loop(listeners, Settings(std::make_shared<CAddressPlaces>(1, 1)), server);
    ASSERT_TRUE(loop.Ready());
    std::thread thread([&] { loop.Run(server.running); });

    const int first = ConnectFrom(0x7F090001u, port);
    EXPECT_TRUE(server.WaitFor([&] { return server.accepted.size() == 1; }));
    const int sameAddress = ConnectFrom(0x7F090001u, port);
    EXPECT_TRUE(ClosedUnanswered(sameAddress));
    const int otherAddress = ConnectFrom(0x7F090002u, port);
    EXPECT_TRUE(server.WaitFor([&] { return server.accepted.size() == 2; }));
    EXPECT_TRUE(ClosedUnanswered(first));

    server.running = 0;
    thread.join();
    EXPECT_EQ(server.arrived, 3);
    EXPECT_EQ(server.evicted, std::vector<CAddressPlaces::TPlaceId>{server.accepted.at(0)});
    for (const int fd : {first, sameAddress, otherAddress, listeners[0], listeners[1]})
        CloseSocket(fd);
}

// A key's time limit set again replaces the earlier one: each key is due once, at its last limit,
// in the order of the limits.
TEST(ListenLoop, ATimeLimitSetAgainReplacesTheEarlierOne)
{
    EListenFailure failure = EListenFailure::Socket;
    const std::vector<int> listeners = OpenListeners(0, 1, &failure);
    ASSERT_FALSE(listeners.empty());
    CKeepingServer server;
    CListenLoop loop(listeners, Settings(std::make_shared<CAddressPlaces>(1, 1)), server);
    const DWORD now = GetTickCount();
    loop.Schedule(1, now + 30);
    loop.Schedule(2, now + 60);
    loop.Schedule(1, now + 120);
    loop.Schedule(3, now + 90);
    loop.Schedule(2, now + 10);
    server.lastKey = 1;
    loop.Run(server.running);
    EXPECT_EQ(server.due, (std::vector<uint64_t>{2, 3, 1}));
    CloseSocket(listeners[0]);
}
