#include "core/AddressPlaces.h"

#include <algorithm>

CAddressPlaces::CAddressPlaces(int perAddress, int total) : CAddressPlaces(perAddress, total, TTakingBudget{})
{
}

namespace {

CAddressPace::TSettings TakingPace(CAddressPlaces::TTakingBudget taking)
{
    return {taking.burst, taking.refillMs, taking.remembered, std::move(taking.nowMs)};
}

} // namespace

CAddressPlaces::CAddressPlaces(int perAddress, int total, TTakingBudget taking, ERoomRule rule)
    : m_perAddress(std::max(perAddress, 1)), m_total(std::max(total, 1)), m_takingRationed(taking.burst > 0),
      m_taking(TakingPace(taking)), m_rule(rule), m_remembered(std::max<size_t>(taking.remembered, 1))
{
}

int PlaceWorth(EPlaceProof proof, const char* account, bool inUse)
{
    if (proof == EPlaceProof::HeldBack)
        return kWorthHeldBack;
    if (proof == EPlaceProof::LoggingIn)
        return kWorthLoggingIn;
    if (proof != EPlaceProof::LoggedIn) {
        if (inUse)
            return kWorthStrangerInUse;
        return proof == EPlaceProof::Served ? kWorthServed : proof == EPlaceProof::Asked ? kWorthAsked : kWorthNothing;
    }
    const int rights = account != nullptr ? std::clamp(CountAccountRights(account), 0, kAccountRightsAll) : 0;
    return kWorthLoggedIn + 2 * rights + (inUse ? 1 : 0);
}

int StreamWorth(const char* account)
{
    const bool named = account != nullptr && account[0] != '\0';
    return PlaceWorth(named ? EPlaceProof::LoggedIn : EPlaceProof::Asked, account, true);
}

CAddressPlaces::TAdmission CAddressPlaces::Admit(const std::string& address, int worth, int displaces, int waiting,
                                                 bool fromOthers)
{
    worth = std::clamp(worth, 0, kPlaceWorthLevels - 1);
    displaces = displaces < 0 ? worth : std::min(displaces, kPlaceWorthLevels - 1);
    waiting = waiting < 0 ? -1 : std::min(waiting, worth);
    std::lock_guard guard(m_lock);
    if (m_leaving >= m_total) {
        ++m_refused;
        return {};
    }
    const auto found = m_addresses.find(address);
    const int own = found != m_addresses.end() ? found->second.count : 0;
    TPlaceId victim = 0;
    int victimHolds = 0; // what the victim's address holds, when it is another's
    // A newcomer charged to an account at its share of a full door makes room of its own only.
    const std::string charged = m_rule == ERoomRule::MostHeld && worth < kWorthLoggedIn ? ChargedTo(address) : "";
    const bool keepsToOwn = m_held >= m_total && !charged.empty() && AtShare(charged);
    if (keepsToOwn)
        fromOthers = false;
    if (own >= m_perAddress || m_held >= m_total) {
        if (own < m_perAddress && fromOthers && m_rule == ERoomRule::MostHeld) {
            // An account over its share gives up first; the taking is rationed by its address.
            victim = OverShare(address);
            if (victim != 0 && m_places.at(victim).address != address)
                victimHolds = m_addresses.at(m_places.at(victim).address).count;
        }
        if (victim == 0 && own < m_perAddress && fromOthers) {
            // The least worth held by an address holding more than the newcomer's; ranked, any
            // lower worth, and no higher one.
            const bool ranked = m_rule == ERoomRule::Ranked;
            for (const auto& [held, ranks] : m_ranks) {
                if (ranked && held > worth)
                    break;
                const bool lower = ranked && held < worth;
                // The first address of the rung, passing over what of its own holds a turn: its
                // own rank names its place longest on the rung, which may be one.
                std::pair<int, TAtWorth> best{0, {0, 0}}; // (-count, (since, place))
                for (const auto& [negCount, longest, holder] : ranks) {
                    if (holder != address) {
                        if ((lower || -negCount > own) && (best.second.second == 0 || std::pair{negCount, longest} < best))
                            best = {negCount, longest};
                        break;
                    }
                    if (const TPlaceId mine = lower ? OldestOf(found->second, held) : 0; mine != 0)
                        best = {negCount, {m_places.at(mine).since, mine}};
                }
                if (best.second.second != 0) {
                    victim = best.second.second;
                    victimHolds = -best.first;
                    break;
                }
            }
        }
        if (victim == 0 && found != m_addresses.end()) {
            const TPlaceId least = LeastOf(found->second);
            if (least != 0 && m_places.at(least).worth <= displaces)
                victim = least;
            else if (keepsToOwn)
                victim = OwnOfAccount(found->second, charged);
        }
        if (victim == 0) {
            ++m_refused;
            return {};
        }
        if (!EvensOut(own, victimHolds) && !MayTake(address)) {
            ++m_refused;
            return {};
        }
        Evict(victim);
    }
    // A taking that evened the table out spent nothing, so there is nothing to give back.
    const bool took = victim != 0 && m_takingRationed && !EvensOut(own, victimHolds);
    const TPlaceId id = m_next++;
    TPlace& place = m_places.emplace(id, TPlace{address, worth, false, took}).first->second;
    place.waiting = waiting;
    place.charged = charged;
    Hold(id, place);
    return {id, victim};
}

void CAddressPlaces::SetWorth(TPlaceId id, int worth, const std::string& account)
{
    worth = std::clamp(worth, 0, kPlaceWorthLevels - 1);
    const std::string named = worth >= kWorthLoggedIn ? account : std::string();
    std::lock_guard guard(m_lock);
    const auto found = m_places.find(id);
    if (found == m_places.end() || (found->second.worth == worth && found->second.account == named))
        return;
    TPlace& place = found->second;
    if (!named.empty() && m_rule == ERoomRule::MostHeld)
        Remember(place.address, named, worth >= kWorthOwner);
    if (place.leaving) {
        place.worth = worth;
        place.account = named;
        return;
    }
    const bool anew = place.worth != worth;
    Unhold(id, place);
    place.worth = worth;
    place.account = named;
    Hold(id, place, anew);
}

void CAddressPlaces::EndWait(TPlaceId id)
{
    std::lock_guard guard(m_lock);
    const auto found = m_places.find(id);
    if (found == m_places.end() || found->second.waiting < 0)
        return;
    if (found->second.leaving) {
        found->second.waiting = -1;
        return;
    }
    Unhold(id, found->second);
    found->second.waiting = -1;
    // It has held its worth since it came: it keeps its age there.
    Hold(id, found->second, false);
}

void CAddressPlaces::SetHoldsTurn(TPlaceId id, bool holds)
{
    std::lock_guard guard(m_lock);
    const auto found = m_places.find(id);
    if (found != m_places.end())
        found->second.holdsTurn = holds;
}

void CAddressPlaces::GiveTakingBack(TPlaceId id)
{
    std::lock_guard guard(m_lock);
    const auto found = m_places.find(id);
    if (found == m_places.end() || !found->second.took)
        return;
    found->second.took = false;
    m_taking.GiveBack(found->second.address);
}

void CAddressPlaces::Release(TPlaceId id)
{
    std::lock_guard guard(m_lock);
    const auto found = m_places.find(id);
    if (found == m_places.end())
        return;
    if (found->second.leaving)
        --m_leaving;
    else
        Unhold(id, found->second);
    m_places.erase(found);
}

int CAddressPlaces::Held()
{
    std::lock_guard guard(m_lock);
    return m_held;
}

int CAddressPlaces::HeldBy(const std::string& address)
{
    std::lock_guard guard(m_lock);
    const auto found = m_addresses.find(address);
    return found != m_addresses.end() ? found->second.count : 0;
}

int CAddressPlaces::Leaving()
{
    std::lock_guard guard(m_lock);
    return m_leaving;
}

uint64_t CAddressPlaces::Refused()
{
    std::lock_guard guard(m_lock);
    return m_refused;
}

uint64_t CAddressPlaces::Evicted()
{
    std::lock_guard guard(m_lock);
    return m_evicted;
}

uint64_t CAddressPlaces::RefusedForTaking()
{
    std::lock_guard guard(m_lock);
    return m_refusedForTaking;
}

// At the door, taking from an address that holds two or more places beyond the newcomer's evens
// the table out: each such taking brings the counts closer, so they end by themselves however fast
// anyone reconnects. Between near-equals a taking only moves a place round a reconnecting crowd.
bool CAddressPlaces::EvensOut(int own, int victimHolds) const
{
    return m_rule == ERoomRule::MostHeld && victimHolds >= own + 2;
}

// The place a full door gives up first: of the account most over its share (the total over one
// more than the accounts holding logged-in places, at least one; the owner's rung is never over
// it), its least worth and oldest, passing over what of the newcomer's own address holds a turn;
// among accounts as far over, the one whose such place is least and oldest. 0: none over.
CAddressPlaces::TPlaceId CAddressPlaces::OverShare(const std::string& address) const
{
    if (m_accounts.empty())
        return 0;
    const int share = ShareAmong(int(m_accounts.size()));
    TPlaceId best = 0;
    std::tuple<int, int, uint64_t> bestAt{0, 0, 0}; // (-count, worth, since)
    for (const auto& [account, places] : m_accounts) {
        const int count = int(places.size());
        if (count <= share || std::get<0>(*places.rbegin()) >= kWorthOwner)
            continue;
        for (const auto& [worth, since, id] : places) {
            const TPlace& place = m_places.at(id);
            if (place.holdsTurn && place.address == address)
                continue;
            if (best == 0 || std::tuple{-count, worth, since} < bestAt) {
                best = id;
                bestAt = {-count, worth, since};
            }
            break;
        }
    }
    return best;
}

// An account's share of a connection table's door where `accounts` hold logged-in places: the total
// over one more (room kept for those not logged in yet), at least one.
int CAddressPlaces::ShareAmong(int accounts) const
{
    return std::max(1, m_total / (accounts + 1));
}

// The owner's rung is remembered as nobody's: his address's newcomers are never charged.
void CAddressPlaces::Remember(const std::string& address, const std::string& account, bool owner)
{
    auto known = m_lastLoginOf.find(address);
    if (known != m_lastLoginOf.end()) {
        m_lastLogins.splice(m_lastLogins.end(), m_lastLogins, known->second);
    } else {
        if (m_lastLogins.size() >= m_remembered) {
            m_lastLoginOf.erase(m_lastLogins.front().first);
            m_lastLogins.pop_front();
        }
        m_lastLogins.emplace_back(address, TLogins{});
        known = m_lastLoginOf.emplace(address, std::prev(m_lastLogins.end())).first;
    }
    TLogins& logins = known->second->second;
    if (owner) {
        logins.owner = true;
        return;
    }
    std::erase(logins.accounts, account);
    logins.accounts.push_back(account);
    // Past four, the oldest not at its share goes: logins of accounts holding nothing never push
    // out the one a crowd's address is charged to.
    constexpr size_t kAccountsRemembered = 4;
    if (logins.accounts.size() > kAccountsRemembered) {
        auto dropped = std::find_if(logins.accounts.begin(), logins.accounts.end(),
                                    [this](const std::string& name) { return !AtShare(name); });
        logins.accounts.erase(dropped != logins.accounts.end() ? dropped : logins.accounts.begin());
    }
}

// The latest of the address's accounts at or over its share, else its latest; none where the owner
// logged in: a login made only to move the charge (an account holding nothing) does not lift it.
std::string CAddressPlaces::ChargedTo(const std::string& address) const
{
    const auto known = m_lastLoginOf.find(address);
    if (known == m_lastLoginOf.end() || known->second->second.owner || known->second->second.accounts.empty())
        return {};
    const std::vector<std::string>& accounts = known->second->second.accounts;
    for (auto account = accounts.rbegin(); account != accounts.rend(); ++account)
        if (AtShare(*account))
            return *account;
    return accounts.back();
}

// Its logged-in places and the newcomers charged to it against the share it would have with one
// more place: the total over one more than the accounts holding places, itself among them.
bool CAddressPlaces::AtShare(const std::string& account) const
{
    const auto logged = m_accounts.find(account);
    const auto charged = m_charged.find(account);
    const int holds = (logged != m_accounts.end() ? int(logged->second.size()) : 0) +
                      (charged != m_charged.end() ? charged->second : 0);
    const int accounts = int(m_accounts.size()) + (logged != m_accounts.end() ? 0 : 1);
    return holds >= ShareAmong(accounts);
}

// Of the address's own places, the account's least worth and longest at it, but one holding a turn.
CAddressPlaces::TPlaceId CAddressPlaces::OwnOfAccount(const TAddress& holder, const std::string& account) const
{
    TPlaceId least = 0;
    std::pair<int, uint64_t> leastAt{0, 0}; // (worth, since)
    for (const auto& [standing, places] : holder.byWorth)
        for (const auto& [since, id] : places) {
            const TPlace& place = m_places.at(id);
            if (!place.holdsTurn && place.account == account && (least == 0 || std::pair{place.worth, since} < leastAt)) {
                least = id;
                leastAt = {place.worth, since};
            }
        }
    return least;
}

// Spends one of the address's takings if it has one left.
bool CAddressPlaces::MayTake(const std::string& address)
{
    if (!m_takingRationed || m_taking.TrySpend(address))
        return true;
    ++m_refusedForTaking;
    return false;
}

void CAddressPlaces::Unrank(const std::string& address, const TAddress& holder)
{
    for (const auto& [worth, places] : holder.byWorth) {
        const auto ranks = m_ranks.find(worth);
        ranks->second.erase(TRank{-holder.count, *places.begin(), address});
        if (ranks->second.empty())
            m_ranks.erase(ranks);
    }
}

void CAddressPlaces::Rank(const std::string& address, const TAddress& holder)
{
    for (const auto& [worth, places] : holder.byWorth)
        m_ranks[worth].insert(TRank{-holder.count, *places.begin(), address});
}

int CAddressPlaces::Standing(const TPlace& place)
{
    return place.waiting < 0 ? place.worth : std::min(place.waiting, place.worth);
}

// A place held anew, or at a new worth, is the latest to come to it.
void CAddressPlaces::Hold(TPlaceId id, TPlace& place, bool anew)
{
    if (anew)
        place.since = m_nextSince++;
    TAddress& holder = m_addresses[place.address];
    Unrank(place.address, holder);
    ++holder.count;
    holder.byWorth[Standing(place)].insert({place.since, id});
    Rank(place.address, holder);
    if (!place.account.empty())
        m_accounts[place.account].insert({place.worth, place.since, id});
    else if (!place.charged.empty())
        ++m_charged[place.charged];
    ++m_held;
}

void CAddressPlaces::Unhold(TPlaceId id, const TPlace& place)
{
    const auto found = m_addresses.find(place.address);
    if (found == m_addresses.end())
        return;
    if (const auto account = m_accounts.find(place.account); account != m_accounts.end()) {
        account->second.erase({place.worth, place.since, id});
        if (account->second.empty())
            m_accounts.erase(account);
    }
    if (place.account.empty() && !place.charged.empty()) {
        const auto charged = m_charged.find(place.charged);
        if (charged != m_charged.end() && --charged->second <= 0)
            m_charged.erase(charged);
    }
    TAddress& holder = found->second;
    Unrank(place.address, holder);
    --holder.count;
    if (const auto level = holder.byWorth.find(Standing(place));
        level != holder.byWorth.end() && level->second.erase({place.since, id}) != 0 && level->second.empty())
        holder.byWorth.erase(level);
    if (holder.count > 0)
        Rank(place.address, holder);
    else
        m_addresses.erase(found);
    --m_held;
}

// The address's own places a newcomer of it may take, least worth and longest at it first (a
// waiting place at its worth, not where it stands): none that holds a login turn.
CAddressPlaces::TPlaceId CAddressPlaces::LeastOf(const TAddress& holder) const
{
    TPlaceId least = 0;
    std::pair<int, uint64_t> leastAt{0, 0}; // (worth, since)
    for (const auto& [standing, places] : holder.byWorth)
        for (const auto& [since, id] : places) {
            const TPlace& place = m_places.at(id);
            if (!place.holdsTurn && (least == 0 || std::pair{place.worth, since} < leastAt)) {
                least = id;
                leastAt = {place.worth, since};
            }
        }
    return least;
}

CAddressPlaces::TPlaceId CAddressPlaces::OldestOf(const TAddress& holder, int worth) const
{
    const auto level = holder.byWorth.find(worth);
    if (level == holder.byWorth.end())
        return 0;
    for (const auto& [since, id] : level->second)
        if (!m_places.at(id).holdsTurn)
            return id;
    return 0;
}

CAddressPlaces::TPlaceId CAddressPlaces::Evict(TPlaceId id)
{
    TPlace& place = m_places.at(id);
    Unhold(id, place);
    place.leaving = true;
    ++m_leaving;
    ++m_evicted;
    return id;
}

std::shared_ptr<CAddressPlaces> MakeRationedPlaces(int perAddress, int total, ERoomRule rule)
{
    CAddressPlaces::TTakingBudget taking;
    taking.burst = std::max(perAddress, 1);
    return std::make_shared<CAddressPlaces>(perAddress, total, std::move(taking), rule);
}
