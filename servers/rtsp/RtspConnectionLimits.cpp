#include "servers/rtsp/RtspConnectionLimits.h"

CRtspConnectionLedger::Admission CRtspConnectionLedger::Admit(const std::string& address)
{
    std::lock_guard guard(m_lock);
    const auto found = m_open.find(address);
    if (found != m_open.end() && found->second >= m_perAddress)
        return Admission::AddressFull;
    if (m_count >= m_total)
        return Admission::ServerFull;
    ++m_open[address];
    ++m_count;
    return Admission::Admitted;
}

void CRtspConnectionLedger::Release(const std::string& address)
{
    std::lock_guard guard(m_lock);
    const auto found = m_open.find(address);
    if (found == m_open.end())
        return;
    --m_count;
    if (--found->second == 0)
        m_open.erase(found);
}

int CRtspConnectionLedger::Open()
{
    std::lock_guard guard(m_lock);
    return m_count;
}

namespace {

std::atomic<int> g_FirstRequestMs{kRtspFirstRequestMs};
std::atomic<int> g_IdleMs{kRtspIdleMs};
std::mutex g_LedgerLock;
std::shared_ptr<CRtspConnectionLedger> g_Ledger;

std::shared_ptr<CRtspConnectionLedger> CurrentLedger()
{
    std::lock_guard guard(g_LedgerLock);
    return g_Ledger;
}

} // namespace

void SetRtspServerLedger(std::shared_ptr<CRtspConnectionLedger> ledger)
{
    std::lock_guard guard(g_LedgerLock);
    g_Ledger = std::move(ledger);
}

uint64_t GetRtspRefusedConnections()
{
    const auto ledger = CurrentLedger();
    return ledger != nullptr ? ledger->Refused() : 0;
}

int GetRtspOpenConnections()
{
    const auto ledger = CurrentLedger();
    return ledger != nullptr ? ledger->Open() : 0;
}

int RtspFirstRequestLimitMs()
{
    return g_FirstRequestMs.load();
}

int RtspIdleLimitMs()
{
    return g_IdleMs.load();
}

void SetRtspTimeLimitsMs(int firstRequestMs, int idleMs)
{
    g_FirstRequestMs = firstRequestMs;
    g_IdleMs = idleMs;
}
