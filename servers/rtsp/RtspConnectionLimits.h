// How many RTSP connections the server keeps: from one address and in all, whether still waiting
// for their first request or served. A served connection has a thread of its own and a playing
// one a pipeline with a few descriptors more; the bounds keep the station's threads and
// descriptors for its cameras, recordings and other servers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// A viewer showing every one of the 16 live names from one computer, and a few more.
constexpr int kRtspConnectionsPerAddress = 20;
// Twice the 32 live slots: every slot played, and as many connections asking or playing files.
constexpr int kRtspConnections = 64;
// A connection's first request must have arrived whole this long after its accept.
constexpr int kRtspFirstRequestMs = 10000;
// A served connection without a session is closed when it has been answered nothing this long;
// with the login on, one that has not logged in this long after its first request is closed too.
constexpr int kRtspIdleMs = 30000;

// The two time limits in force (tests shorten them).
int RtspFirstRequestLimitMs();
int RtspIdleLimitMs();
void SetRtspTimeLimitsMs(int firstRequestMs, int idleMs);

class CRtspConnectionLedger
{
public:
    enum class Admission
    {
        Admitted,
        AddressFull,
        ServerFull,
    };

    CRtspConnectionLedger(int perAddress, int total) : m_perAddress(perAddress), m_total(total) {}
    CRtspConnectionLedger(const CRtspConnectionLedger&) = delete;
    CRtspConnectionLedger& operator=(const CRtspConnectionLedger&) = delete;

    // Counts a new connection of the address when both bounds allow it.
    Admission Admit(const std::string& address);
    void Release(const std::string& address);
    // A connection closed unserved because of the bounds.
    void NoteRefused() { m_refused.fetch_add(1); }
    uint64_t Refused() const { return m_refused.load(); }
    int Open();

private:
    const int m_perAddress;
    const int m_total;
    std::mutex m_lock;
    std::map<std::string, int> m_open;
    int m_count = 0;
    std::atomic<uint64_t> m_refused{0};
};

// One admitted connection's place in the ledger, given back when this ends: it follows the
// connection from the accept to the end of the client that serves it.
class CRtspConnectionPlace
{
public:
    CRtspConnectionPlace(std::shared_ptr<CRtspConnectionLedger> ledger, std::string address)
        : m_ledger(std::move(ledger)), m_address(std::move(address))
    {
    }
    ~CRtspConnectionPlace() { m_ledger->Release(m_address); }
    CRtspConnectionPlace(const CRtspConnectionPlace&) = delete;
    CRtspConnectionPlace& operator=(const CRtspConnectionPlace&) = delete;
    const std::string& Address() const { return m_address; }

private:
    std::shared_ptr<CRtspConnectionLedger> m_ledger;
    std::string m_address;
};

// Connections the running server refused or closed unserved because of the bounds, and those it
// holds now (tests, benchmarks); 0 while no server runs.
uint64_t GetRtspRefusedConnections();
int GetRtspOpenConnections();
void SetRtspServerLedger(std::shared_ptr<CRtspConnectionLedger> ledger);
