// Logins of the three remote servers, per peer address. Each refused login makes the address's
// delay grow (doubling, capped), and the address gets one login check per delay period, whichever
// server and however many connections it uses: a check takes the address's turn, one more login
// may reserve the turn after it and wait for it, and any other is answered "busy, try again"
// without a check. So parallel connections guess no faster than one, while a good login from the
// same address waits at most one period or is told to come back. The checks run one at a time for
// the whole station (each takes microseconds), so a burst of connections cannot all be checked
// before the first refusal counts.
//
// A credential this address has logged in with (a browser sends its login with every request, a
// station logs in once per channel) is checked at once, without a turn, until a login with any
// other credential is refused or held back from that address: from then on every login of the
// address takes its turn until one succeeds again. An answer that comes at once only for the
// right password would otherwise tell a guesser behind the same address (one NAT) which of its
// guesses is right, as fast as it asks. So whoever shares an address with a guesser shares its
// turns; a connection that has logged in stays served.
//
// The table never forgets in the guesser's favour: an address is forgotten only after
// kLoginForgetMs without a refusal, never to make room. When kLoginThrottleAddresses addresses
// are remembered, a refused address that is not among them is counted on its prefix (/24 for
// IPv4, /64 for IPv6; kLoginThrottlePrefixes of them), and past those on one entry shared by
// every other address; an address's turns are those of the entry that counts its refusals, so
// an address cycled in from a full table waits with its prefix, or with everyone past both. Such
// an address still keeps turns of its own (a lane, kLoginLanes of them), one per the delay of the
// entry that counts its refusals and the first of them one delay after it asks: so a guesser that
// shares the entry slows everyone on it but cannot hold every turn of it, and the owner's good
// login from a new address gets a turn within one delay, on every server.
//
// The event log gets refusals counted (core/PeerEventLog.h), each server's under its own text.
// Each server closes a connection after its third refused login. Callable from any thread.
#pragma once

#include "core/PeerEventLog.h"
#include "core/UserAccounts.h"
#include "platform/WinTypes.h"

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

constexpr int kRefusedLoginsPerConnection = 3;
constexpr DWORD kLoginDelayFirstMs = 250;
constexpr DWORD kLoginDelayCapMs = 16000;
// An address without a refusal this long starts again from no delay.
constexpr DWORD kLoginForgetMs = 600000;
// Addresses remembered one by one, and prefixes for the addresses beyond them: about 160 to 180
// bytes each with the map's node, so the table stays under 4 MB however many guess
// (bench/LoginThrottleMemoryBench).
constexpr size_t kLoginThrottleAddresses = 16384;
constexpr size_t kLoginThrottlePrefixes = 4096;
// How often the quiet entries are swept out (they are also dropped whenever they are looked at).
constexpr DWORD kLoginSweepMs = 1000;
// How long after its time a reserved turn still holds the next one back: a server checks it at its
// next pass; one whose connection went away is given up then.
constexpr DWORD kLoginReservationGraceMs = 2000;
// Credentials remembered as good, per address, for kLoginForgetMs after their last use.
constexpr size_t kTrustedLogins = 1024;
// Addresses counted on a prefix or on the shared entry that keep their own turns at once. Each is
// checked at most once per its entry's delay, so past the tables at most this many guesses a delay.
constexpr size_t kLoginLanes = 256;

enum class ELoginTurn
{
    Now,   // the check ran
    Later, // the caller's turn is reserved `waitMs` from now: it waits, then calls CheckReserved
    Busy,  // the address has a turn waiting already: no check; the caller answers "try again in waitMs"
};

struct TLoginTurn
{
    ELoginTurn when = ELoginTurn::Now;
    DWORD waitMs = 0;
};

// Where an unproven connection's login stands, for its rung on the ladder of worth. Held back, a
// login ranks below any stranger: ranked as logins in progress, a crowd of guessers' logins left
// the owner's new connection the lowest place, the first their newcomers took.
enum class ELoginStage
{
    Challenged, // asked for its credentials: a login in progress, unless its address's own
                // refusals hold its logins back
    Waiting,    // waiting for its address's reserved turn: its address has guessed wrong
    TurnedAway, // refused or answered busy, and no login checked since
};

// The per-address refusals and turns, shared by the servers.
class CLoginSchedule
{
public:
    TLoginTurn TakeTurn(const std::string& address);
    // The reserved turn has come: its check runs now, and the next may be reserved.
    void EndReservation(const std::string& address);
    // A refused check of the address: its delay grows and its next turn moves out to it; the
    // address's known credentials are known no more.
    void NoteRefusal(const std::string& address);
    // The address's own refusals hold its logins back now: its next turn has not come, or is
    // reserved. An address counted on a shared entry (past the address table) is never: the
    // refusals there may be its neighbours'.
    bool HoldsBack(const std::string& address);
    // Forgets the entries whose last refusal, and the credentials whose last use, is older than
    // kLoginForgetMs (at most once per kLoginSweepMs).
    void ForgetQuiet();
    void Reset();
    void SetDelays(DWORD firstMs, DWORD capMs);
    // Held across a check and its refusal, so checks run one at a time.
    std::mutex& CheckLock() { return m_checkLock; }
    // Entries held: addresses, prefixes and the shared one (tests, memory figures).
    size_t Entries();

    // A credential's fingerprint with its address (a salted hash: no password is kept).
    using TCredentialKey = std::array<unsigned char, 32>;
    static TCredentialKey KeyOf(const std::string& address, std::string_view credential);
    bool IsTrusted(const TCredentialKey& key);
    void Trust(const TCredentialKey& key, const std::string& address);
    void Distrust(const TCredentialKey& key);
    // Forgets every known credential of the address; true when it had any.
    bool RevokeTrust(const std::string& address);

private:
    struct TPeer
    {
        int refusals = 0; // since the entry was last forgotten; sets the delay
        DWORD lastRefusal = 0;
        DWORD nextTurn = 0; // the first turn not taken or reserved yet
        // A turn reserved and not yet checked: no other is reserved meanwhile, so a server that
        // comes to it a little late does not let a second one in with the old delay.
        bool reserved = false;
        DWORD reservedDue = 0;
    };
    struct TTrusted
    {
        DWORD lastUse = 0;
        std::string address;
    };
    DWORD Delay(const TPeer& peer) const;
    // The entry that counts the address's refusals, or none; quiet entries met on the way are dropped.
    TPeer* Governing(const std::string& address, DWORD now);
    bool IsOwn(const std::string& address, const TPeer& peer) const;
    // Where the turns of an address counted on a shared entry with `delay` are kept: its lane, made
    // when there is room (its first turn one delay away); none when every lane is in use.
    TPeer* Lane(const std::string& address, DWORD delay, DWORD now);
    // A lane with no turn reserved and its next turn come holds nothing its address has not had.
    static bool LaneDone(const TPeer& lane, DWORD now);
    void DropDoneLanes(DWORD now);
    // The same, made for a refusal when there is none.
    TPeer& GoverningOrNew(const std::string& address, DWORD now);
    void Sweep(DWORD now);
    bool RevokeTrustLocked(const std::string& address);
    void EraseTrusted(std::map<TCredentialKey, TTrusted>::iterator it);

    std::mutex m_checkLock;
    std::mutex m_lock;
    DWORD m_firstMs = kLoginDelayFirstMs;
    DWORD m_capMs = kLoginDelayCapMs;
    std::map<std::string, TPeer> m_peers;
    std::map<std::string, TPeer> m_prefixes;
    // Every address past both tables.
    TPeer m_others;
    std::map<std::string, TPeer> m_lanes;
    bool m_othersUsed = false;
    bool m_swept = false;
    DWORD m_lastSweep = 0;
    std::map<TCredentialKey, TTrusted> m_trusted;
    std::map<std::string, int> m_trustedPerAddress;
};

// The prefix an address is counted on when the table is full: "a.b.c.0/24" for IPv4 (also
// mapped into IPv6), the /64 for IPv6, the text itself for anything else.
std::string LoginAddressPrefix(const std::string& address);

// One server's face of the shared schedule, with its own refusal lines.
class CLoginThrottle
{
public:
    // `refusalTextId` formats an address's line (count, address), `summaryTextId` the minute's
    // line of the others (refusals, addresses).
    CLoginThrottle(CLoginSchedule& schedule, UINT refusalTextId, UINT summaryTextId)
        : m_schedule(schedule), m_refusalTextId(refusalTextId), m_log(refusalTextId, summaryTextId)
    {
    }
    CLoginThrottle(const CLoginThrottle&) = delete;
    CLoginThrottle& operator=(const CLoginThrottle&) = delete;

    // A login from the address with `credential` (what the client sent; empty when it cannot be
    // told again, as a Digest answer), checked in its turn or at once when the address has logged
    // in with it before. Now: `check` (true: the login is good) ran, its answer is in *granted
    // and a refusal is counted. Later and Busy: nothing ran.
    TLoginTurn Check(const std::string& address, std::string_view credential, const std::function<bool()>& check,
                     bool* granted);
    // The check of a login whose reserved turn has come; its answer, a refusal counted.
    bool CheckReserved(const std::string& address, std::string_view credential, const std::function<bool()>& check);
    // A refused login checked without a turn (a connection that had logged in before): counted.
    void NoteRefusal(const std::string& address);
    // The address has guessed wrong and its delay is not over (CLoginSchedule::HoldsBack).
    bool HoldsBack(const std::string& address) { return m_schedule.HoldsBack(address); }
    // The rung on the ladder of worth (core/AddressPlaces.h) of an unproven connection's login at
    // `stage`, from the address: the one rule of every server.
    int LoginWorth(ELoginStage stage, const std::string& address);
    // Whether a newcomer of the address may make room of other addresses' places (`fromOthers` of
    // CAddressPlaces::Admit): not while its own refusals hold its logins back. Its newcomers would
    // rank no higher than the places they took, and a crowd of guessing addresses reconnecting at
    // once closed everyone's new connections, the owner's too, before they were answered.
    bool MayMakeRoom(const std::string& address) { return !HoldsBack(address); }
    // Logs the counts whose minute has passed; the servers call it from their loops.
    void LogDueCounts();
    // Forgets every address, of every server (tests).
    void Reset();
    // The first delay and the cap, of every server (tests: every client of a test run is the
    // same address).
    void SetDelays(DWORD firstMs, DWORD capMs);

private:
    bool RunCheck(const std::string& address, std::string_view credential, const std::function<bool()>& check);

    CLoginSchedule& m_schedule;
    const UINT m_refusalTextId;
    CPeerEventLog m_log;
};

// The throttle of each server; all three share one schedule.
CLoginThrottle& GetLoginThrottle(RemoteServer server);
// LogDueCounts of all three.
void LogDueLoginRefusals();
// Whole seconds to wait, rounded up, for a "Retry-After" of a busy answer.
DWORD RetryAfterSeconds(DWORD waitMs);
