/*
 * Slows repeated login guesses by making an address wait its turn, longer with more refusals up to
 * a cap. A login enters through CLoginThrottle::Check, which asks the shared CLoginSchedule for a
 * turn and runs the caller's check if the answer is Now; after Later the caller waits and comes
 * back through CheckReserved. A refusal goes to NoteRefusal, which raises the delay that the next
 * TakeTurn reads. Check and CheckReserved hold the check lock from start to end; the schedule's
 * own lock is taken inside it for single steps and is not held while a check runs.
 */
#include "core/LoginThrottle.h"

#include "core/AddressPlaces.h"
#include "core/EventLog.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr UINT kWebRefusalsText = 671;
constexpr UINT kStationRefusalsText = 672;
constexpr UINT kRtspRefusalsText = 673;
constexpr UINT kWebRefusalsSummaryText = 702;
constexpr UINT kStationRefusalsSummaryText = 703;
constexpr UINT kRtspRefusalsSummaryText = 704;

// Unsigned subtraction keeps the age right when the tick counter wraps past zero; a plain
// comparison of the two times would not.
bool Quiet(DWORD now, DWORD lastRefusal)
{
    return now - lastRefusal >= kLoginForgetMs;
}

} // namespace

std::string LoginAddressPrefix(const std::string& address)
{
    in_addr v4{};
    in6_addr v6{};
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        v4.s_addr &= htonl(0xFFFFFF00u);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            // A mapped address has its IPv4 part in the last four of the 16 bytes, so a client
            // counts on the same /24 whether its address arrives in IPv4 or in mapped form.
            std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
            v4.s_addr &= htonl(0xFFFFFF00u);
        } else {
            std::memset(v6.s6_addr + 8, 0, 8);
            inet_ntop(AF_INET6, &v6, text, sizeof text);
            return std::string(text) + "/64";
        }
    } else {
        return address;
    }
    inet_ntop(AF_INET, &v4, text, sizeof text);
    return std::string(text) + "/24";
}

DWORD CLoginSchedule::Delay(const TPeer& peer) const
{
    if (peer.refusals <= 0)
        return 0;
    // With 250 ms and a 16000 ms cap, refusals 1, 2 and 3 give 250, 500 and 1000, and the seventh
    // reaches 16000 (250 << 6). The limit of 16 doublings and the 64-bit shift keep a long run of
    // refusals from overflowing before the cap is applied.
    const int doublings = std::min(peer.refusals - 1, 16);
    return static_cast<DWORD>(std::min<uint64_t>(uint64_t(m_firstMs) << doublings, m_capMs));
}

// Looks from the narrowest entry to the widest, and the first that is not quiet wins. The caller
// holds m_lock, and the pointer is good only while it does, as another thread could then erase the
// entry.
CLoginSchedule::TPeer* CLoginSchedule::Governing(const std::string& address, DWORD now)
{
    if (const auto found = m_peers.find(address); found != m_peers.end()) {
        if (!Quiet(now, found->second.lastRefusal))
            return &found->second;
        m_peers.erase(found);
    }
    if (!m_prefixes.empty()) {
        if (const auto found = m_prefixes.find(LoginAddressPrefix(address)); found != m_prefixes.end()) {
            if (!Quiet(now, found->second.lastRefusal))
                return &found->second;
            m_prefixes.erase(found);
        }
    }
    // Reached by any address without an entry of its own or its prefix: while the shared entry is
    // in use its delay holds for them too, even with no refusal of their own.
    if (m_othersUsed) {
        if (!Quiet(now, m_others.lastRefusal))
            return &m_others;
        m_othersUsed = false;
    }
    return nullptr;
}

bool CLoginSchedule::IsOwn(const std::string& address, const TPeer& peer) const
{
    const auto found = m_peers.find(address);
    return found != m_peers.end() && &found->second == &peer;
}

bool CLoginSchedule::LaneDone(const TPeer& lane, DWORD now)
{
    const bool reserved = lane.reserved && !TickReached(now, lane.reservedDue + kLoginReservationGraceMs);
    return !reserved && TickReached(now, lane.nextTurn);
}

void CLoginSchedule::DropDoneLanes(DWORD now)
{
    for (auto it = m_lanes.begin(); it != m_lanes.end();)
        it = LaneDone(it->second, now) ? m_lanes.erase(it) : std::next(it);
}

CLoginSchedule::TPeer* CLoginSchedule::Lane(const std::string& address, DWORD delay, DWORD now)
{
    if (const auto found = m_lanes.find(address); found != m_lanes.end()) {
        if (!LaneDone(found->second, now))
            return &found->second;
        m_lanes.erase(found);
    }
    if (m_lanes.size() >= kLoginLanes)
        DropDoneLanes(now);
    if (m_lanes.size() >= kLoginLanes)
        return nullptr;
    TPeer lane;
    // A new lane starts one delay ahead, so TakeTurn reserves its first turn instead of granting
    // it; otherwise a fresh address past the tables would get a check at once.
    lane.nextTurn = now + delay;
    return &m_lanes.emplace(address, lane).first->second;
}

// A new entry goes where there is room: the address's own, its prefix's, or the one of everyone
// past both. Nothing remembered is dropped for it.
CLoginSchedule::TPeer& CLoginSchedule::GoverningOrNew(const std::string& address, DWORD now)
{
    if (TPeer* peer = Governing(address, now))
        return *peer;
    // No refusals yet, but lastRefusal is now: a zero there could make the entry look quiet at
    // once. NoteRefusal adds the first refusal.
    const TPeer fresh{0, now, now};
    if (m_peers.size() >= kLoginThrottleAddresses)
        Sweep(now);
    if (m_peers.size() < kLoginThrottleAddresses)
        return m_peers.emplace(address, fresh).first->second;
    if (m_prefixes.size() < kLoginThrottlePrefixes)
        return m_prefixes.emplace(LoginAddressPrefix(address), fresh).first->second;
    m_others = fresh;
    m_othersUsed = true;
    return m_others;
}

// Example at 250 ms after one refusal at time 0: a login at 100 gets Later with 150, due at 250,
// and moves nextTurn to 500. Another at 120 finds that reservation and gets Busy with 380. Had
// neither come, a login at 300 would run at once and set nextTurn to 550.
TLoginTurn CLoginSchedule::TakeTurn(const std::string& address)
{
    const DWORD now = GetTickCount();
    std::lock_guard lock(m_lock);
    TPeer* found = Governing(address, now);
    if (found == nullptr)
        return {};
    const DWORD delay = Delay(*found);
    if (delay == 0)
        return {};
    // An address with its own entry keeps its turns there; one counted on a shared entry keeps
    // them in a lane. With all lanes in use there is nowhere to store a turn, so the answer is
    // Busy.
    TPeer* keeper = IsOwn(address, *found) ? found : Lane(address, delay, now);
    if (keeper == nullptr)
        return {ELoginTurn::Busy, delay};
    TPeer& peer = *keeper;
    if (peer.reserved && TickReached(now, peer.reservedDue + kLoginReservationGraceMs))
        peer.reserved = false; // its connection went away
    const DWORD wait = TickReached(now, peer.nextTurn) ? 0 : peer.nextTurn - now;
    // The wait told is at least 1 ms, because a reservation can still stand, within its grace,
    // after nextTurn has come.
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
    // The turn may sit in the address's own entry or in a lane, so both are cleared; a shared
    // entry is left alone, as other addresses use it.
    if (TPeer* peer = Governing(address, GetTickCount()); peer != nullptr && IsOwn(address, *peer))
        peer->reserved = false;
    if (const auto lane = m_lanes.find(address); lane != m_lanes.end())
        lane->second.reserved = false;
}

void CLoginSchedule::NoteRefusal(const std::string& address)
{
    const DWORD now = GetTickCount();
    std::lock_guard lock(m_lock);
    RevokeTrustLocked(address);
    TPeer& peer = GoverningOrNew(address, now);
    ++peer.refusals;
    peer.lastRefusal = now;
    // The turn after this check comes one new delay after it, and never earlier than a turn
    // already reserved.
    const DWORD after = now + Delay(peer);
    TPeer* keeper = &peer;
    if (!IsOwn(address, peer))
        if (const auto lane = m_lanes.find(address); lane != m_lanes.end())
            keeper = &lane->second;
    // Moves only forward. A turn reserved for 250 and refused then has nextTurn at 500; the second
    // refusal makes the delay 500, so it becomes 750.
    if (TickReached(after, keeper->nextTurn))
        keeper->nextTurn = after;
}

bool CLoginSchedule::HoldsBack(const std::string& address)
{
    const DWORD now = GetTickCount();
    std::lock_guard lock(m_lock);
    const TPeer* peer = Governing(address, now);
    if (peer == nullptr || !IsOwn(address, *peer) || Delay(*peer) == 0)
        return false;
    const bool reserved = peer->reserved && !TickReached(now, peer->reservedDue + kLoginReservationGraceMs);
    return reserved || !TickReached(now, peer->nextTurn);
}

void CLoginSchedule::ForgetQuiet()
{
    const DWORD now = GetTickCount();
    std::lock_guard lock(m_lock);
    // m_swept tells that m_lastSweep holds a real time; without it the first call would be
    // measured against 0.
    if (m_swept && now - m_lastSweep < kLoginSweepMs)
        return;
    Sweep(now);
}

void CLoginSchedule::Sweep(DWORD now)
{
    m_swept = true;
    m_lastSweep = now;
    for (auto* table : {&m_peers, &m_prefixes})
        for (auto it = table->begin(); it != table->end();)
            it = Quiet(now, it->second.lastRefusal) ? table->erase(it) : std::next(it);
    if (m_othersUsed && Quiet(now, m_others.lastRefusal))
        m_othersUsed = false;
    DropDoneLanes(now);
    for (auto it = m_trusted.begin(); it != m_trusted.end();) {
        const auto next = std::next(it);
        if (now - it->second.lastUse >= kLoginForgetMs)
            EraseTrusted(it);
        it = next;
    }
}

size_t CLoginSchedule::Entries()
{
    std::lock_guard lock(m_lock);
    return m_peers.size() + m_prefixes.size() + (m_othersUsed ? 1 : 0);
}

void CLoginSchedule::Reset()
{
    std::lock_guard lock(m_lock);
    m_peers.clear();
    m_prefixes.clear();
    m_othersUsed = false;
    m_lanes.clear();
    m_swept = false;
    m_trusted.clear();
    m_trustedPerAddress.clear();
}

void CLoginSchedule::SetDelays(DWORD firstMs, DWORD capMs)
{
    std::lock_guard lock(m_lock);
    m_firstMs = firstMs;
    m_capMs = capMs;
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
        // Marks where the address ends, so that "ab" with "c" and "a" with "bc" do not hash the
        // same bytes.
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
    if (now - found->second.lastUse >= kLoginForgetMs) {
        EraseTrusted(found);
        return false;
    }
    return true;
}

void CLoginSchedule::Trust(const TCredentialKey& key, const std::string& address)
{
    const DWORD now = GetTickCount();
    std::lock_guard lock(m_lock);
    if (const auto found = m_trusted.find(key); found != m_trusted.end()) {
        found->second.lastUse = now;
        return;
    }
    if (m_trusted.size() >= kTrustedLogins) {
        auto oldest = m_trusted.begin();
        for (auto it = m_trusted.begin(); it != m_trusted.end(); ++it)
            if (now - it->second.lastUse > now - oldest->second.lastUse)
                oldest = it;
        EraseTrusted(oldest);
    }
    m_trusted.emplace(key, TTrusted{now, address});
    ++m_trustedPerAddress[address];
}

void CLoginSchedule::Distrust(const TCredentialKey& key)
{
    std::lock_guard lock(m_lock);
    if (const auto found = m_trusted.find(key); found != m_trusted.end())
        EraseTrusted(found);
}

bool CLoginSchedule::RevokeTrust(const std::string& address)
{
    std::lock_guard lock(m_lock);
    return RevokeTrustLocked(address);
}

bool CLoginSchedule::RevokeTrustLocked(const std::string& address)
{
    // The counts exist for this: an address with no known credential is answered without walking
    // the whole table.
    if (m_trustedPerAddress.count(address) == 0)
        return false;
    for (auto it = m_trusted.begin(); it != m_trusted.end();) {
        const auto next = std::next(it);
        if (it->second.address == address)
            EraseTrusted(it);
        it = next;
    }
    return true;
}

void CLoginSchedule::EraseTrusted(std::map<TCredentialKey, TTrusted>::iterator it)
{
    // The count goes first, as it is found through the address stored in the entry being erased.
    // It is removed at zero because RevokeTrustLocked takes a present key to mean there is
    // something to forget.
    const auto count = m_trustedPerAddress.find(it->second.address);
    if (count != m_trustedPerAddress.end() && --count->second <= 0)
        m_trustedPerAddress.erase(count);
    m_trusted.erase(it);
}

TLoginTurn CLoginThrottle::Check(const std::string& address, std::string_view credential,
                                 const std::function<bool()>& check, bool* granted)
{
    std::lock_guard checking(m_schedule.CheckLock());
    // An empty credential is never known, so it takes a turn each time. A known one skips
    // TakeTurn, but its check still runs, so a password changed since then can be refused.
    const bool known = !credential.empty() && m_schedule.IsTrusted(CLoginSchedule::KeyOf(address, credential));
    const TLoginTurn turn = known ? TLoginTurn{} : m_schedule.TakeTurn(address);
    // When no check runs, *granted is left untouched. RevokeTrust stands first in the second
    // condition so that it also runs for Later; only a Busy answer that revoked something adds a
    // refusal.
    if (turn.when == ELoginTurn::Now) {
        *granted = RunCheck(address, credential, check);
    } else if (m_schedule.RevokeTrust(address) && turn.when == ELoginTurn::Busy) {
        // The busy answer told this login from a known one with no check: it counts as one.
        NoteRefusal(address);
    }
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
    // A good login does not lower the refusals: the address's delay stays until kLoginForgetMs
    // pass without another, but a credential remembered here no longer waits for it.
    const bool granted = check();
    if (!credential.empty()) {
        const CLoginSchedule::TCredentialKey key = CLoginSchedule::KeyOf(address, credential);
        if (granted)
            m_schedule.Trust(key, address);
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

int CLoginThrottle::LoginWorth(ELoginStage stage, const std::string& address)
{
    if (stage == ELoginStage::Challenged && !HoldsBack(address))
        return kWorthLoggingIn;
    return kWorthHeldBack;
}

void CLoginThrottle::LogDueCounts()
{
    m_log.LogDue();
    // The servers share the schedule, so however many of them call this, the sweep interval lets
    // one call through per second.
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
    // Declared before the throttles, which hold a reference to it, so it is built first and
    // destroyed last.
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
    // 0 gives 1, 1000 gives 1 and 1001 gives 2; the floor of 1 keeps a client from being told to
    // retry at once.
    return std::max<DWORD>(1, (waitMs + 999) / 1000);
}
