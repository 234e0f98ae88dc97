// Places a stranger can fill (a server's connections, sessions, stream slots), bounded per peer
// address and in total. When a newcomer finds no room, room is made from whoever holds the most,
// never by refusing an address that holds few:
//   - an address at its own bound gives up its own place that has proven least (lowest worth,
//     then the oldest; one holding a login turn, below, not at all), when that one is worth no
//     more than the newcomer (or than the worth the caller lets a newcomer displace); else the
//     newcomer is refused;
//   - a full table gives up a place of an address that holds more than the newcomer's: the least
//     worth first, then the address holding the most, then the oldest place; when no address
//     holds more, the newcomer's own address gives up its least place as above.
// So a newcomer is refused only when its own address holds as many places as any other and
// nothing of its own is worth less than it; with more addresses than places, each keeps one.
//
// Taking a place from someone is rationed per newcomer's address (`TTakingBudget`): up to `burst`
// at once, then one per `refillMs`. Past it the newcomer is refused, so an address reconnecting
// as fast as its places are taken from it is turned away at the door instead of each newcomer
// being served in turn. At a connection table's door a newcomer whose address holds at least two
// places fewer than the one it takes from spends nothing: such takings even the table out and
// end by themselves, and a viewer asking many times a second from an address holding few is not
// turned away while a crowd of near-equals keeps the table full. A place that took and whose password is then checked and accepted gives
// its taking back (`GiveTakingBack`, its caller's call): a user polling a full server spends
// nothing, a guess or a server without logins gets nothing back. The budgets are a bounded
// per-address pace (core/AddressPace.h), for at most `remembered` addresses.
//
// Worth is what a place's holder has proven, on the one ladder of every place the servers and a
// channel's stream slots share (`PlaceWorth`): a login its address's wrong guesses hold back (or
// an answer its address's pace holds back), then a stranger, then a login in progress, then a
// logged-in account ranked by its rights, the owner's (every right) at the top. It can change at
// any time. "The oldest" below is the place longest at its worth: one whose worth changed counts
// from then, so a login that has just been challenged goes after guesses that have waited longer.
//
// A place may hold its address's reserved login turn (`SetHoldsTurn`). Its own address's newcomers
// pass over it: taking it would end the login the turn was kept for, and the turn, still reserved,
// would hold the address's next logins back until it lapsed. A newcomer of another address takes it
// by the ladder as any place of its worth: a guess waiting its turn goes before any stranger (the
// owner's new connection) and any login in progress (the owner between his challenge and his answer).
//
// At a connection table an account's logged-in places (`SetWorth` with its checked name) count
// toward its share: the total over one more than the accounts holding logged-in places there, at
// least one; an account of every right (the owner's rung) is never over it. When a full table
// makes room for a newcomer that may take from others and an account holds more than its share,
// the place given up is one of the account most over it (its least worth, then its oldest), before
// any stranger's, login in progress's or held-back place: a crowd of one account's logins from
// many addresses never leaves the owner's new connection, a stranger's until he logs in, as the
// lowest place. The taking is rationed as any other (whether it evens the table out is judged by
// the addresses' counts), so a crowd churning its own account's places is turned away at the door
// past its budget. With no account over its share the rule is the one above.
//
// A connection table remembers which accounts each address logged in as (four; past them the
// oldest not at its share is forgotten), for at most `remembered` addresses (the least recently
// logged in forgotten first). A newcomer from such an
// address is charged to one of them until it logs in (the latest at or over its share, else the
// latest): it counts toward the account's share, and when the account is at or over its share at a
// full door, the newcomer takes no place of a stranger, a login in progress or another account; it
// may take its own address's places only (its least as above, or one of the account it is charged
// to), else it is refused (not even its own account's elsewhere: that would churn). So a crowd of
// one account, or of many each at its share, stops churning the door once its addresses have logged
// in, and leaves the places of those not yet logged in (the owner's fresh address) alone; a login
// as an account holding nothing does not move an address's charge off one at its share. An address
// that logged in at the owner's rung is charged to nobody while it is remembered (a NAT shared by
// the owner and a guest); the owner at an address only a guest has logged in from is that guest's
// newcomer to the door until he has logged in there once (nothing tells him from the guest's crowd).
//
// A ranked table (`ERoomRule::Ranked`: live feeds and streams, where a place is a viewer's picture)
// makes room by the ladder first: a newcomer takes a place only from a lower worth (the lowest
// first, then the address holding most, then the oldest), and from its own worth only from an
// address (there: an account, or a stranger's address) holding more than its own; else as above
// from its own. So a guest's crowd of places never takes the owner's, and the owner's newcomer
// takes a guest's. Connection tables keep the rule above: whoever comes to the door is a stranger
// until it has logged in, so a door full of waiting logins or of guests still lets a stranger (the
// owner before his credentials) in from an address holding fewer.
//
// A place may wait before it is used (a viewer whose stream waits for its channel's first
// picture): admitted at its worth, it stands among other addresses' places at a lower worth the
// caller names until `EndWait`, so room is made from those waiting before anyone of their rights
// who is watching. Its own address's newcomers see it at its worth: they replace their own places
// by worth and age alone. Its age is its admission's; the end of its wait changes nothing of it.
//
// An evicted place leaves the counts at once; the caller ends what holds it (closes the
// connection) and releases it as usual. Until then it is "leaving": at most `total` places may be
// leaving, after which newcomers are refused, so what the caller holds stays within twice the
// total even when ending a place takes time. Callable from any thread.
#pragma once

#include "core/AddressPace.h"
#include "core/UserAccounts.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

// The ladder. A place in use (a stream, a session) is a rung above its holder's idle one.
enum class EPlaceProof
{
    HeldBack,  // a login refused or answered busy, or waiting for its address's turn (its address
               // has guessed wrong), or a stranger whose answer waits for its address's pace (it
               // asked past its share): it goes before any stranger (the owner's new connection,
               // the lowest place otherwise, would be the first a guesser's newcomer takes)
    Nothing,   // a stranger that has sent nothing whole yet
    Asked,     // a stranger answered
    LoggingIn, // asked for its credentials and not answered yet: above a stranger that is only
               // asked, never above a login
    Served,    // a stranger served what it asked: where no login is asked for, nobody is more
    LoggedIn,  // an account, ranked by its rights
};
// A server asks for logins or it does not, so a login in progress and a stranger served stand side
// by side only where a stranger may have what needs no login; there the use outranks the guess.
constexpr int kWorthHeldBack = 0;
constexpr int kWorthNothing = 1;
constexpr int kWorthAsked = 2;
constexpr int kWorthLoggingIn = 3;
constexpr int kWorthServed = 4;
constexpr int kWorthStrangerInUse = 5;
constexpr int kWorthLoggedIn = 6; // an account without rights; two rungs more per right
constexpr int kPlaceWorthLevels = kWorthLoggedIn + 2 * kAccountRightsAll + 2;
constexpr int kWorthOwner = kPlaceWorthLevels - 2; // every right, idle
// The worth of a place held as `proof`, by `account` (its checked name) when logged in.
int PlaceWorth(EPlaceProof proof, const char* account = nullptr, bool inUse = false);
// A viewer's stream: its account's (the checked name; none or empty: a stranger's) place in use.
int StreamWorth(const char* account);

enum class ERoomRule
{
    MostHeld, // connection tables
    Ranked,   // viewers' places
};

class CAddressPlaces
{
public:
    using TPlaceId = uint64_t; // 0: none

    struct TAdmission
    {
        TPlaceId place = 0;   // 0: refused
        TPlaceId evicted = 0; // a place the caller must end now; 0: none
    };

    struct TTakingBudget
    {
        int burst = 0; // 0: taking is not rationed
        int refillMs = 1000;
        size_t remembered = 16384; // addresses whose spent budget is kept at most
        std::function<int64_t()> nowMs; // empty: the monotonic clock
    };

    CAddressPlaces(int perAddress, int total);
    CAddressPlaces(int perAddress, int total, TTakingBudget taking, ERoomRule rule = ERoomRule::MostHeld);
    CAddressPlaces(const CAddressPlaces&) = delete;
    CAddressPlaces& operator=(const CAddressPlaces&) = delete;

    // A place for a newcomer of `address` worth `worth`, making room as above; of its own
    // address's places it may take one worth up to `displaces` (below 0: up to `worth`), never one
    // holding a login turn. `waiting` (below 0: none): the worth it stands at among other
    // addresses' places until `EndWait` (never above its worth). Without `fromOthers` room is made
    // only of its own address's places.
    TAdmission Admit(const std::string& address, int worth = 0, int displaces = -1, int waiting = -1,
                     bool fromOthers = true);
    // `account`: the checked name of a place logged in (worth from `kWorthLoggedIn` up); below that,
    // or empty, the place is no account's.
    void SetWorth(TPlaceId place, int worth, const std::string& account = {});
    // The place's wait is over: it stands at its worth from now on.
    void EndWait(TPlaceId place);
    void SetHoldsTurn(TPlaceId place, bool holds);
    // The place's holder logged in with a checked password: a taking it spent is given back, once.
    void GiveTakingBack(TPlaceId place);
    // The place is given back (its holder has ended), whether it was held or leaving.
    void Release(TPlaceId place);

    int PerAddress() const { return m_perAddress; }
    int Total() const { return m_total; }
    int Held();
    int HeldBy(const std::string& address);
    int Leaving();
    uint64_t Refused();
    uint64_t Evicted();
    // Newcomers refused because their address had spent its budget for taking places.
    uint64_t RefusedForTaking();

private:
    struct TPlace
    {
        std::string address;
        int worth = 0;
        bool leaving = false;
        bool took = false; // spent a taking that a checked login gives back
        bool holdsTurn = false;
        int waiting = -1;   // the worth it stands at while it waits; below 0: its worth
        uint64_t since = 0; // when it came to its worth: among equals, the longest there goes first
        std::string account; // logged in: its account's checked name
        std::string charged; // not logged in: the account its address last logged in as
    };
    using TAtWorth = std::pair<uint64_t, TPlaceId>; // (since, place)
    struct TAddress
    {
        int count = 0;
        // Its held places by the worth they stand at, the longest at that worth first.
        std::map<int, std::set<TAtWorth>> byWorth;
    };
    // Per worth stood at: the addresses holding a place standing there, most places first, then
    // the one longest at that worth.
    using TRank = std::tuple<int, TAtWorth, std::string>; // (-count, its longest at the worth, address)
    // An account's logged-in places, its least worth and its longest at it first.
    using TAccountPlaces = std::set<std::tuple<int, uint64_t, TPlaceId>>; // (worth, since, place)

    void Unrank(const std::string& address, const TAddress& holder);
    void Rank(const std::string& address, const TAddress& holder);
    static int Standing(const TPlace& place);
    void Hold(TPlaceId id, TPlace& place, bool anew = true);
    void Unhold(TPlaceId id, const TPlace& place);
    TPlaceId LeastOf(const TAddress& holder) const;
    TPlaceId OldestOf(const TAddress& holder, int worth) const;
    TPlaceId OverShare(const std::string& address) const;
    TPlaceId Evict(TPlaceId id);
    bool EvensOut(int own, int victimHolds) const;
    bool MayTake(const std::string& address);
    void Remember(const std::string& address, const std::string& account, bool owner);
    std::string ChargedTo(const std::string& address) const;
    int ShareAmong(int accounts) const;
    bool AtShare(const std::string& account) const;
    TPlaceId OwnOfAccount(const TAddress& holder, const std::string& account) const;

    const int m_perAddress;
    const int m_total;
    const bool m_takingRationed;
    CAddressPace m_taking;
    const ERoomRule m_rule;
    std::mutex m_lock;
    TPlaceId m_next = 1;
    uint64_t m_nextSince = 1;
    int m_held = 0;
    int m_leaving = 0;
    uint64_t m_refused = 0;
    uint64_t m_evicted = 0;
    uint64_t m_refusedForTaking = 0;
    std::unordered_map<TPlaceId, TPlace> m_places;
    std::unordered_map<std::string, TAddress> m_addresses;
    std::map<int, std::set<TRank>> m_ranks; // the worths held
    std::unordered_map<std::string, TAccountPlaces> m_accounts; // held logged-in places by account
    std::unordered_map<std::string, int> m_charged; // held places charged to an account, by account
    // Addresses' logins, the address that logged in latest last.
    struct TLogins
    {
        bool owner = false;                // logged in at the owner's rung
        std::vector<std::string> accounts; // other accounts, the latest last
    };
    const size_t m_remembered;
    std::list<std::pair<std::string, TLogins>> m_lastLogins;
    std::unordered_map<std::string, std::list<std::pair<std::string, TLogins>>::iterator> m_lastLoginOf;
};

// A table whose places a newcomer may take: an address (or account) may take as many places at
// once as it may hold, then one a second.
std::shared_ptr<CAddressPlaces> MakeRationedPlaces(int perAddress, int total, ERoomRule rule = ERoomRule::MostHeld);

// One place held for as long as this lives (the connection, session or slot that holds it).
class CAddressPlace
{
public:
    CAddressPlace(std::shared_ptr<CAddressPlaces> places, CAddressPlaces::TPlaceId id)
        : m_places(std::move(places)), m_id(id)
    {
    }
    ~CAddressPlace() { m_places->Release(m_id); }
    CAddressPlace(const CAddressPlace&) = delete;
    CAddressPlace& operator=(const CAddressPlace&) = delete;
    CAddressPlaces::TPlaceId Id() const { return m_id; }
    void SetWorth(int worth, const std::string& account = {}) { m_places->SetWorth(m_id, worth, account); }
    void EndWait() { m_places->EndWait(m_id); }
    void SetHoldsTurn(bool holds) { m_places->SetHoldsTurn(m_id, holds); }
    void GiveTakingBack() { m_places->GiveTakingBack(m_id); }

private:
    std::shared_ptr<CAddressPlaces> m_places;
    CAddressPlaces::TPlaceId m_id;
};
