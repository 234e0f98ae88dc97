#include "core/LoginThrottle.h"

#include "core/EventLog.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"

#include <algorithm>
#include <vector>

namespace {

constexpr UINT kWebRefusalsText = 671;
constexpr UINT kStationRefusalsText = 672;
constexpr UINT kRtspRefusalsText = 673;

DWORD DelayFor(int refusals, DWORD firstMs, DWORD capMs)
{
    if (refusals <= 0)
        return 0;
    const int doublings = std::min(refusals - 1, 16);
    return static_cast<DWORD>(std::min<uint64_t>(uint64_t(firstMs) << doublings, capMs));
}

} // namespace

DWORD CLoginThrottle::DelayMs(const std::string& address)
{
    const DWORD now = GetTickCount();
    std::lock_guard lock(m_lock);
    const auto found = m_peers.find(address);
    if (found == m_peers.end())
        return 0;
    const DWORD delay = DelayFor(found->second.refusals, m_firstMs, m_capMs);
    const DWORD passed = now - found->second.lastRefusal;
    return passed < delay ? delay - passed : 0;
}

void CLoginThrottle::NoteRefusal(const std::string& address)
{
    const DWORD now = GetTickCount();
    int count = 0;
    {
        std::lock_guard lock(m_lock);
        auto found = m_peers.find(address);
        if (found == m_peers.end()) {
            MakeRoom(now);
            found = m_peers.emplace(address, TPeer{}).first;
        }
        TPeer& peer = found->second;
        if (peer.refusals > 0 && now - peer.lastRefusal >= kLoginForgetMs)
            peer.refusals = 0;
        ++peer.refusals;
        peer.lastRefusal = now;
        ++peer.unlogged;
        if (!peer.logged || now - peer.lastLog >= kLoginLogPeriodMs) {
            count = peer.unlogged;
            peer.unlogged = 0;
            peer.lastLog = now;
            peer.logged = true;
        }
    }
    if (count > 0)
        Log(address, count);
}

void CLoginThrottle::LogDueCounts()
{
    const DWORD now = GetTickCount();
    std::vector<std::pair<std::string, int>> due;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_peers.begin(); it != m_peers.end();) {
            TPeer& peer = it->second;
            if (peer.unlogged > 0 && now - peer.lastLog >= kLoginLogPeriodMs) {
                due.emplace_back(it->first, peer.unlogged);
                peer.unlogged = 0;
                peer.lastLog = now;
            }
            const bool quiet = now - peer.lastRefusal >= kLoginForgetMs && now - peer.lastLog >= kLoginLogPeriodMs;
            it = peer.unlogged == 0 && quiet ? m_peers.erase(it) : std::next(it);
        }
    }
    for (const auto& [address, count] : due)
        Log(address, count);
}

void CLoginThrottle::Reset()
{
    std::lock_guard lock(m_lock);
    m_peers.clear();
}

void CLoginThrottle::SetDelays(DWORD firstMs, DWORD capMs)
{
    std::lock_guard lock(m_lock);
    m_firstMs = firstMs;
    m_capMs = capMs;
}

void CLoginThrottle::Log(const std::string& address, int count)
{
    WriteEventLog(EVENTLOG_NETWORK, 0, FormatLangString(m_logTextId, count, address.c_str()));
}

// A full table gives up the address whose last refusal is oldest, so the table stays bounded
// however many addresses guess.
void CLoginThrottle::MakeRoom(DWORD now)
{
    if (m_peers.size() < kLoginThrottleAddresses)
        return;
    auto oldest = m_peers.begin();
    for (auto it = m_peers.begin(); it != m_peers.end(); ++it)
        if (now - it->second.lastRefusal > now - oldest->second.lastRefusal)
            oldest = it;
    m_peers.erase(oldest);
}

CLoginThrottle& GetLoginThrottle(RemoteServer server)
{
    static CLoginThrottle web(kWebRefusalsText);
    static CLoginThrottle station(kStationRefusalsText);
    static CLoginThrottle rtsp(kRtspRefusalsText);
    switch (server) {
    case RemoteServer::Http:
        return web;
    case RemoteServer::Station:
        return station;
    default:
        return rtsp;
    }
}

void LogDueLoginRefusals()
{
    for (RemoteServer server : {RemoteServer::Http, RemoteServer::Station, RemoteServer::Rtsp})
        GetLoginThrottle(server).LogDueCounts();
}
