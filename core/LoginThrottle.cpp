#include "core/LoginThrottle.h"

#include "core/EventLog.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace {

constexpr UINT kWebRefusalsText = 671;
constexpr UINT kStationRefusalsText = 672;
constexpr UINT kRtspRefusalsText = 673;
constexpr UINT kWebRefusalsSummaryText = 702;
constexpr UINT kStationRefusalsSummaryText = 703;
constexpr UINT kRtspRefusalsSummaryText = 704;

bool Reached(DWORD now, DWORD due)
{
    return static_cast<int32_t>(now - due) >= 0;
}

} // namespace

DWORD CLoginSchedule::Delay(const TPeer& peer) const
{
    if (peer.refusals <= 0)
        return 0;
    const int doublings = std::min(peer.refusals - 1, 16);
    return static_cast<DWORD>(std::min<uint64_t>(uint64_t(m_firstMs) << doublings, m_capMs));
}

TLoginTurn CLoginSchedule::TakeTurn(const std::string& address)
{
    const DWORD now = GetTickCount();
    std::lock_guard lock(m_lock);
    const auto found = m_peers.find(address);
    if (found == m_peers.end())
        return {};
    TPeer& peer = found->second;
    if (now - peer.lastRefusal >= kLoginForgetMs) {
        m_peers.erase(found);
        return {};
    }
    const DWORD delay = Delay(peer);
    if (delay == 0)
        return {};
    if (peer.reserved && Reached(now, peer.reservedDue + kLoginReservationGraceMs))
        peer.reserved = false; // its connection went away
    const DWORD wait = Reached(now, peer.nextTurn) ? 0 : peer.nextTurn - now;
    if (peer.reserved || wait > delay)
        return {ELoginTurn::Busy, std::max<DWORD>(wait, 1)};
    if (wait == 0) {
        peer.nextTurn = now + delay;
        return {};
    }
    peer.nextTurn += delay;
    peer.reserved = true;
    peer.reservedDue = now + wait;
    return {ELoginTurn::Later, wait};
}

void CLoginSchedule::EndReservation(const std::string& address)
{
    std::lock_guard lock(m_lock);
    const auto found = m_peers.find(address);
    if (found != m_peers.end())
        found->second.reserved = false;
}

void CLoginSchedule::NoteRefusal(const std::string& address)
{
    const DWORD now = GetTickCount();
    std::lock_guard lock(m_lock);
    auto found = m_peers.find(address);
    if (found != m_peers.end() && now - found->second.lastRefusal >= kLoginForgetMs) {
        m_peers.erase(found);
        found = m_peers.end();
    }
    if (found == m_peers.end()) {
        MakeRoom(now);
        found = m_peers.emplace(address, TPeer{0, now, now}).first;
    }
    TPeer& peer = found->second;
    ++peer.refusals;
    peer.lastRefusal = now;
    // The turn after this check comes one new delay after it, and never earlier than a turn
    // already reserved.
    const DWORD after = now + Delay(peer);
    if (Reached(after, peer.nextTurn))
        peer.nextTurn = after;
}

void CLoginSchedule::ForgetQuiet()
{
    const DWORD now = GetTickCount();
    std::lock_guard lock(m_lock);
    for (auto it = m_peers.begin(); it != m_peers.end();)
        it = now - it->second.lastRefusal >= kLoginForgetMs ? m_peers.erase(it) : std::next(it);
    for (auto it = m_trusted.begin(); it != m_trusted.end();)
        it = now - it->second >= kLoginForgetMs ? m_trusted.erase(it) : std::next(it);
}

void CLoginSchedule::Reset()
{
    std::lock_guard lock(m_lock);
    m_peers.clear();
    m_trusted.clear();
}

void CLoginSchedule::SetDelays(DWORD firstMs, DWORD capMs)
{
    std::lock_guard lock(m_lock);
    m_firstMs = firstMs;
    m_capMs = capMs;
}

// A full table gives up the address whose last refusal is oldest, so the table stays bounded
// however many addresses guess.
void CLoginSchedule::MakeRoom(DWORD now)
{
    if (m_peers.size() < kLoginThrottleAddresses)
        return;
    auto oldest = m_peers.begin();
    for (auto it = m_peers.begin(); it != m_peers.end(); ++it)
        if (now - it->second.lastRefusal > now - oldest->second.lastRefusal)
            oldest = it;
    m_peers.erase(oldest);
}

CLoginSchedule::TCredentialKey CLoginSchedule::KeyOf(const std::string& address, std::string_view credential)
{
    static const std::array<unsigned char, 32> salt = [] {
        std::array<unsigned char, 32> bytes{};
        if (RAND_bytes(bytes.data(), int(bytes.size())) != 1)
            std::fill(bytes.begin(), bytes.end(), 0x5A);
        return bytes;
    }();
    TCredentialKey key{};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned int length = 0;
    const char separator = '\n';
    if (context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1) {
        EVP_DigestUpdate(context, salt.data(), salt.size());
        EVP_DigestUpdate(context, address.data(), address.size());
        EVP_DigestUpdate(context, &separator, 1);
        EVP_DigestUpdate(context, credential.data(), credential.size());
        EVP_DigestFinal_ex(context, key.data(), &length);
    }
    EVP_MD_CTX_free(context);
    return key;
}

bool CLoginSchedule::IsTrusted(const TCredentialKey& key)
{
    const DWORD now = GetTickCount();
    std::lock_guard lock(m_lock);
    const auto found = m_trusted.find(key);
    if (found == m_trusted.end())
        return false;
    if (now - found->second >= kLoginForgetMs) {
        m_trusted.erase(found);
        return false;
    }
    return true;
}

void CLoginSchedule::Trust(const TCredentialKey& key)
{
    const DWORD now = GetTickCount();
    std::lock_guard lock(m_lock);
    if (m_trusted.size() >= kTrustedLogins && m_trusted.count(key) == 0) {
        auto oldest = m_trusted.begin();
        for (auto it = m_trusted.begin(); it != m_trusted.end(); ++it)
            if (now - it->second > now - oldest->second)
                oldest = it;
        m_trusted.erase(oldest);
    }
    m_trusted[key] = now;
}

void CLoginSchedule::Distrust(const TCredentialKey& key)
{
    std::lock_guard lock(m_lock);
    m_trusted.erase(key);
}

TLoginTurn CLoginThrottle::Check(const std::string& address, std::string_view credential,
                                 const std::function<bool()>& check, bool* granted)
{
    std::lock_guard checking(m_schedule.CheckLock());
    const bool known = !credential.empty() && m_schedule.IsTrusted(CLoginSchedule::KeyOf(address, credential));
    const TLoginTurn turn = known ? TLoginTurn{} : m_schedule.TakeTurn(address);
    if (turn.when == ELoginTurn::Now)
        *granted = RunCheck(address, credential, check);
    return turn;
}

bool CLoginThrottle::CheckReserved(const std::string& address, std::string_view credential,
                                   const std::function<bool()>& check)
{
    std::lock_guard checking(m_schedule.CheckLock());
    m_schedule.EndReservation(address);
    return RunCheck(address, credential, check);
}

// Under the check lock.
bool CLoginThrottle::RunCheck(const std::string& address, std::string_view credential,
                              const std::function<bool()>& check)
{
    const bool granted = check();
    if (!credential.empty()) {
        const CLoginSchedule::TCredentialKey key = CLoginSchedule::KeyOf(address, credential);
        if (granted)
            m_schedule.Trust(key);
        else
            m_schedule.Distrust(key);
    }
    if (!granted)
        NoteRefusal(address);
    return granted;
}

void CLoginThrottle::NoteRefusal(const std::string& address)
{
    m_schedule.NoteRefusal(address);
    if (m_log.Note(address))
        WriteEventLog(EVENTLOG_NETWORK, 0, FormatLangString(m_refusalTextId, 1, address.c_str()));
}

void CLoginThrottle::LogDueCounts()
{
    m_log.LogDue();
    m_schedule.ForgetQuiet();
}

void CLoginThrottle::Reset()
{
    m_schedule.Reset();
    m_log.Reset();
}

void CLoginThrottle::SetDelays(DWORD firstMs, DWORD capMs)
{
    m_schedule.SetDelays(firstMs, capMs);
}

CLoginThrottle& GetLoginThrottle(RemoteServer server)
{
    static CLoginSchedule schedule;
    static CLoginThrottle web(schedule, kWebRefusalsText, kWebRefusalsSummaryText);
    static CLoginThrottle station(schedule, kStationRefusalsText, kStationRefusalsSummaryText);
    static CLoginThrottle rtsp(schedule, kRtspRefusalsText, kRtspRefusalsSummaryText);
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

DWORD RetryAfterSeconds(DWORD waitMs)
{
    return std::max<DWORD>(1, (waitMs + 999) / 1000);
}
