// The rule for shared places (connections, live feeds, stream slots) under any sequence of
// arrivals by (address, worth, worth while waiting), changes of worth, ends of waits, login turns
// held and let go, departures, checked logins and passing time, against a plain model kept beside it that looks at every place on every
// step:
//   - the bounds hold: per address, in total, and of places still leaving;
//   - a newcomer finding room is admitted and takes nobody's place;
//   - without room, the place it takes is one the rule allows (from an address holding more than
//     its own, or its own least up to what it may displace; ranked: never from a higher worth,
//     from its own worth only from one holding more; never its own address's place that holds a
//     login turn; a newcomer its caller keeps from others' places: only its own), and of those
//     the least worth, then the address holding most, then the one longest at its worth (held, or
//     changed to it, first); a waiting place at the worth it stands at, but at its own worth and
//     age among its own address's places;
//     at a connection table an account holding more logged-in places than its share (the total
//     over one more than the accounts logged in, at least one; never the owner's rung) gives up
//     first: the account most over, its least worth, then its oldest (not the newcomer's own
//     address's place holding a turn); a newcomer from an address that logged in as accounts
//     (never at the owner's rung) is charged to the latest of them at its share (else the
//     latest) until it logs in, and when that account's logged-in and charged places reach its
//     share of a full door (the accounts counted with it), it may take only its own address's
//     places: its least up to what it may displace, else its least of that account; it is
//     refused only when there is none such, or when its address has spent its budget for taking;
//   - the budget: an address never takes more than its burst plus one per refill period since
//     (plus the takings given back), and is refused for taking only when it took that many; at a
//     connection table's door a taking from an address holding two or more beyond the newcomer's
//     spends nothing.
// Input: byte 0 the bound per address, byte 1 the total, byte 2 the rule (bit 0: ranked), the
// burst (bits 1-3, 0: not rationed) and the refill period (bits 4-7); then steps of 3 bytes.
// A change of worth whose first byte has its top bit set holds a login turn (bit 6 set) or lets it
// go instead; with bit 6 alone it ends the place's wait; else bits 3-4 name its account (0: none). An arrival whose first byte has bit 6 set
// waits, standing at the worth of its second byte's top five bits; with bit 5 set it may take only
// its own address's places.
#include "core/AddressPlaces.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using TPlaceId = CAddressPlaces::TPlaceId;

struct TModelPlace
{
    std::string address;
    int worth = 0;
    bool leaving = false;
    bool took = false;
    bool holdsTurn = false;
    int waiting = -1;   // the worth it stands at while waiting; below 0: its own
    uint64_t since = 0; // when it came to its worth
    std::string account; // logged in (worth from kWorthLoggedIn up): its account
    std::string charged; // the account its address last logged in as when it came

    int Standing() const { return waiting < 0 ? worth : std::min(waiting, worth); }
};

struct TTakings
{
    std::vector<int64_t> at;     // when the address took a place, the latest last
    std::vector<int64_t> backAt; // when a checked login gave one back
};

[[noreturn]] void Fail(const char* what, int step)
{
    std::fprintf(stderr, "address places: %s (step %d)\n", what, step);
    abort();
}

class CModel
{
public:
    CModel(int perAddress, int total, bool ranked, int burst, int refillMs)
        : m_perAddress(perAddress), m_total(total), m_ranked(ranked), m_burst(burst), m_refillMs(refillMs)
    {
    }

    std::map<std::string, int> Counts() const
    {
        std::map<std::string, int> counts;
        for (const auto& [id, p] : m_places)
            if (!p.leaving)
                ++counts[p.address];
        return counts;
    }
    int HeldCount() const
    {
        return int(std::count_if(m_places.begin(), m_places.end(), [](const auto& p) { return !p.second.leaving; }));
    }
    int LeavingCount() const { return int(m_places.size()) - HeldCount(); }

    // The places the rule lets a newcomer take, the rule's own choice first: the candidates of
    // others (or lower worth, ranked) when there are any, else its own least place.
    std::vector<TPlaceId> Candidates(const std::string& address, int worth, int displaces, bool fromOthers) const
    {
        const std::map<std::string, int> counts = Counts();
        const int own = counts.count(address) != 0 ? counts.at(address) : 0;
        std::vector<TPlaceId> found;
        const std::string charged = ChargedTo(address, worth);
        const bool keepsToOwn = HeldCount() >= m_total && !charged.empty() && AtShare(charged);
        fromOthers = fromOthers && !keepsToOwn;
        if (!m_ranked && own < m_perAddress && fromOthers) {
            std::map<std::string, std::pair<int, int>> accounts; // account: (places, top worth)
            for (const auto& [id, p] : m_places)
                if (!p.leaving && !p.account.empty()) {
                    auto& [places, top] = accounts[p.account];
                    ++places;
                    top = std::max(top, p.worth);
                }
            const int share = std::max(1, m_total / (int(accounts.size()) + 1));
            for (const auto& [id, p] : m_places)
                if (!p.leaving && !p.account.empty() && !(p.address == address && p.holdsTurn) &&
                    accounts.at(p.account).first > share && accounts.at(p.account).second < kWorthOwner)
                    found.push_back(id);
            // The account holding most, then the least worth, then the longest at it.
            std::sort(found.begin(), found.end(), [&](TPlaceId a, TPlaceId b) {
                const TModelPlace& x = m_places.at(a);
                const TModelPlace& y = m_places.at(b);
                return std::tuple{-accounts.at(x.account).first, x.worth, x.since} <
                       std::tuple{-accounts.at(y.account).first, y.worth, y.since};
            });
            if (!found.empty())
                return found;
        }
        if (own < m_perAddress && fromOthers) {
            for (const auto& [id, p] : m_places) {
                if (p.leaving || (p.address == address && p.holdsTurn))
                    continue;
                const bool holdsMore = counts.at(p.address) > own;
                const int standing = p.Standing();
                if (m_ranked ? (standing < worth || (standing == worth && holdsMore)) : holdsMore)
                    found.push_back(id);
            }
            // The least worth stood at, then the address holding most, then the longest at its worth.
            std::sort(found.begin(), found.end(), [&](TPlaceId a, TPlaceId b) {
                const TModelPlace& x = m_places.at(a);
                const TModelPlace& y = m_places.at(b);
                if (x.Standing() != y.Standing())
                    return x.Standing() < y.Standing();
                if (counts.at(x.address) != counts.at(y.address))
                    return counts.at(x.address) > counts.at(y.address);
                return x.since < y.since;
            });
        }
        if (found.empty()) {
            TPlaceId least = 0;
            for (const auto& [id, p] : m_places)
                if (!p.leaving && p.address == address && !p.holdsTurn &&
                    (least == 0 || std::pair{p.worth, p.since} < std::pair{m_places.at(least).worth, m_places.at(least).since}))
                    least = id;
            if (least != 0 && m_places.at(least).worth <= displaces) {
                found.push_back(least);
            } else if (keepsToOwn) {
                TPlaceId mine = 0;
                for (const auto& [id, p] : m_places)
                    if (!p.leaving && p.address == address && !p.holdsTurn && p.account == charged &&
                        (mine == 0 || std::pair{p.worth, p.since} < std::pair{m_places.at(mine).worth, m_places.at(mine).since}))
                        mine = id;
                if (mine != 0)
                    found.push_back(mine);
            }
        }
        return found;
    }

    // Whether the account's logged-in and charged places reach the share it would have with one more.
    bool AtShare(const std::string& account) const
    {
        int holds = 0;
        std::set<std::string> accounts;
        for (const auto& [id, p] : m_places)
            if (!p.leaving) {
                if (!p.account.empty())
                    accounts.insert(p.account);
                holds += p.account == account || (p.account.empty() && p.charged == account);
            }
        const int others = int(accounts.size()) + (accounts.count(account) != 0 ? 0 : 1);
        return holds >= std::max(1, m_total / (others + 1));
    }

    // The account a newcomer of the address is charged to: none on a ranked table, for a logged-in
    // worth, or where the owner's rung logged in; else the latest of its last four accounts at or
    // over its share, or the latest.
    std::string ChargedTo(const std::string& address, int worth) const
    {
        const auto last = m_lastLogin.find(address);
        if (m_ranked || worth >= kWorthLoggedIn || last == m_lastLogin.end() || last->second.owner ||
            last->second.accounts.empty())
            return {};
        const std::vector<std::string>& accounts = last->second.accounts;
        for (auto account = accounts.rbegin(); account != accounts.rend(); ++account)
            if (AtShare(*account))
                return *account;
        return accounts.back();
    }

    void NoteLogin(const std::string& address, const std::string& account, bool owner)
    {
        TLogins& logins = m_lastLogin[address];
        if (owner) {
            logins.owner = true;
            return;
        }
        std::erase(logins.accounts, account);
        logins.accounts.push_back(account);
        if (logins.accounts.size() > 4) {
            auto dropped = std::find_if(logins.accounts.begin(), logins.accounts.end(),
                                        [this](const std::string& name) { return !AtShare(name); });
            logins.accounts.erase(dropped != logins.accounts.end() ? dropped : logins.accounts.begin());
        }
    }

    // Whether the address's takings since some earlier taking leave it less than one: the only
    // reason to refuse it for taking.
    bool SpentItsBudget(const std::string& address, int64_t now) const
    {
        const auto found = m_takings.find(address);
        if (found == m_takings.end())
            return false;
        const std::vector<int64_t>& at = found->second.at;
        for (size_t i = 0; i < at.size(); ++i) {
            const double left = m_burst + double(now - at[i]) / m_refillMs - double(at.size() - i);
            if (left < 1 + 1e-6)
                return true;
        }
        return false;
    }

    // No window holds more takings than the budget allows.
    bool WithinBudget(const std::string& address, int64_t now) const
    {
        const TTakings& t = m_takings.at(address);
        for (size_t i = 0; i < t.at.size(); ++i) {
            const auto back = std::count_if(t.backAt.begin(), t.backAt.end(), [&](int64_t b) { return b >= t.at[i]; });
            if (double(t.at.size() - i) > m_burst + double(now - t.at[i]) / m_refillMs + double(back) + 1e-6)
                return false;
        }
        return true;
    }

    void NoteTaking(const std::string& address, int64_t now)
    {
        m_takings[address].at.push_back(now);
    }

    const int m_perAddress;
    const int m_total;
    const bool m_ranked;
    const int m_burst;
    const int m_refillMs;
    std::map<TPlaceId, TModelPlace> m_places;
    std::vector<TPlaceId> m_everIssued;
    std::map<std::string, TTakings> m_takings;
    struct TLogins
    {
        bool owner = false;
        std::vector<std::string> accounts; // the latest last, at most four
    };
    std::map<std::string, TLogins> m_lastLogin; // address: its logins
    uint64_t m_refused = 0;
    uint64_t m_evicted = 0;
    uint64_t m_nextSince = 1;
};

void Admit(CAddressPlaces& places, CModel& model, int64_t now, const std::string& address, int worth, int displaces,
           int waiting, bool fromOthers, int step)
{
    const int held = model.HeldCount();
    const std::map<std::string, int> counts = model.Counts();
    const int own = counts.count(address) != 0 ? counts.at(address) : 0;
    const int mayDisplace = displaces < 0 ? worth : displaces;
    // Charged as the table stands before the newcomer: its choice of account follows the shares.
    const std::string charged = model.ChargedTo(address, std::clamp(worth, 0, kPlaceWorthLevels - 1));
    const std::vector<TPlaceId> candidates = model.Candidates(address, worth, mayDisplace, fromOthers);
    // At a connection table's door, taking from another address holding two or more beyond the
    // newcomer's evens the table out and spends nothing.
    const auto evensOut = [&](TPlaceId id) {
        const TModelPlace& p = model.m_places.at(id);
        return !model.m_ranked && p.address != address && counts.at(p.address) >= own + 2;
    };
    const uint64_t refusedForTaking = places.RefusedForTaking();

    const CAddressPlaces::TAdmission admission = places.Admit(address, worth, displaces, waiting, fromOthers);
    const bool forTaking = places.RefusedForTaking() != refusedForTaking;

    if (model.LeavingCount() >= model.m_total) {
        if (admission.place != 0 || admission.evicted != 0)
            Fail("admitted while as many places are leaving as the total", step);
    } else if (own < model.m_perAddress && held < model.m_total) {
        if (admission.place == 0 || admission.evicted != 0)
            Fail("a newcomer finding room was refused or took a place", step);
    } else if (candidates.empty()) {
        if (admission.place != 0 || admission.evicted != 0)
            Fail("a newcomer took a place the rule does not let it take", step);
    } else if (admission.place == 0) {
        if (admission.evicted != 0)
            Fail("a refused newcomer took a place", step);
        if (!forTaking || model.m_burst == 0 || evensOut(candidates.front()))
            Fail("a newcomer was refused while the rule lets it take a place", step);
        if (!model.SpentItsBudget(address, now))
            Fail("refused for taking with its budget left", step);
    } else if (admission.evicted != candidates.front()) {
        const auto victim = model.m_places.find(admission.evicted);
        if (victim == model.m_places.end() || victim->second.leaving)
            Fail("the place taken was not held", step);
        if (victim->second.address == address && victim->second.holdsTurn)
            Fail("a newcomer took its own address's place holding a login turn", step);
        if (model.m_ranked && victim->second.address != address && victim->second.Standing() > worth)
            Fail("a newcomer took the place of a higher worth", step);
        if (std::find(candidates.begin(), candidates.end(), admission.evicted) == candidates.end())
            Fail("a newcomer took a place the rule does not let it take", step);
        Fail("a newcomer took another place than the least worth of the address holding most", step);
    }

    const bool spent = admission.evicted != 0 && model.m_burst > 0 && !evensOut(admission.evicted);
    if (admission.evicted != 0) {
        model.m_places.at(admission.evicted).leaving = true;
        ++model.m_evicted;
        if (spent) {
            model.NoteTaking(address, now);
            if (!model.WithinBudget(address, now))
                Fail("an address took more places than its budget", step);
        }
    }
    if (admission.place == 0) {
        ++model.m_refused;
        return;
    }
    if (model.m_places.count(admission.place) != 0)
        Fail("a place id given twice", step);
    model.m_places[admission.place] = TModelPlace{
        address, worth, false, spent, false, waiting < 0 ? -1 : std::min(waiting, worth), model.m_nextSince++, "", charged};
    model.m_everIssued.push_back(admission.place);
}

void CheckCounts(CAddressPlaces& places, const CModel& model, int step)
{
    const std::map<std::string, int> counts = model.Counts();
    if (places.Held() != model.HeldCount() || places.Leaving() != model.LeavingCount())
        Fail("the counts of held or leaving places differ from the places", step);
    if (places.Held() > model.m_total || places.Leaving() > model.m_total)
        Fail("more places held or leaving than the total", step);
    for (int a = 0; a < 8; ++a) {
        const std::string address = "10.0.0." + std::to_string(a);
        const int held = counts.count(address) != 0 ? counts.at(address) : 0;
        if (places.HeldBy(address) != held || held > model.m_perAddress)
            Fail("an address holds more than its bound, or other than its places", step);
    }
    if (places.Refused() != model.m_refused || places.Evicted() != model.m_evicted)
        Fail("refusals or evictions miscounted", step);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int perAddress = 1 + data[0] % 6;
    const int total = 1 + data[1] % 16;
    const bool ranked = (data[2] & 1) != 0;
    const int burst = (data[2] >> 1) & 7;
    const int refillMs = 100 * (1 + (data[2] >> 4));
    int64_t now = 1000000;
    CAddressPlaces::TTakingBudget taking;
    taking.burst = burst;
    taking.refillMs = refillMs;
    taking.nowMs = [&now] { return now; };
    CAddressPlaces places(perAddress, total, taking, ranked ? ERoomRule::Ranked : ERoomRule::MostHeld);
    CModel model(perAddress, total, ranked, burst, refillMs);

    int step = 0;
    for (size_t at = 3; at + 3 <= size; at += 3, ++step) {
        const uint8_t op = data[at];
        const uint8_t a = data[at + 1];
        const uint8_t b = data[at + 2];
        // Any id ever given, gone ones too: a late call for a gone place must change nothing.
        const TPlaceId chosen = model.m_everIssued.empty() ? TPlaceId(a)
                                                           : model.m_everIssued[a % model.m_everIssued.size()];
        switch (op % 8) {
        case 0:
        case 1:
        case 2: {
            const int worth = b % kPlaceWorthLevels;
            const int displaces = (op & 0x80) != 0 ? (b >> 4) % kPlaceWorthLevels : -1;
            const int waiting = (op & 0x40) != 0 ? (a >> 3) % kPlaceWorthLevels : -1;
            Admit(places, model, now, "10.0.0." + std::to_string(a % 8), worth, displaces, waiting, (op & 0x20) == 0,
                  step);
            break;
        }
        case 3: {
            if ((op & 0x80) != 0) {
                const bool holds = (op & 0x40) != 0;
                places.SetHoldsTurn(chosen, holds);
                if (const auto p = model.m_places.find(chosen); p != model.m_places.end())
                    p->second.holdsTurn = holds;
                break;
            }
            if ((op & 0x40) != 0) {
                // Its age stays what it was.
                places.EndWait(chosen);
                if (const auto p = model.m_places.find(chosen); p != model.m_places.end())
                    p->second.waiting = -1;
                break;
            }
            const int worth = b % kPlaceWorthLevels;
            const int named = (op >> 3) & 3;
            const std::string account = named != 0 ? "account" + std::to_string(named) : "";
            places.SetWorth(chosen, worth, account);
            if (const auto p = model.m_places.find(chosen); p != model.m_places.end()) {
                const std::string named = worth >= kWorthLoggedIn ? account : "";
                // A login anew (not the same worth and account again) is its address's last.
                if (!ranked && !named.empty() && (p->second.worth != worth || p->second.account != named))
                    model.NoteLogin(p->second.address, account, worth >= kWorthOwner);
                p->second.account = named;
                if (p->second.worth != worth) {
                    p->second.worth = worth;
                    if (!p->second.leaving)
                        p->second.since = model.m_nextSince++;
                }
            }
            break;
        }
        case 4:
        case 5:
            places.Release(chosen);
            model.m_places.erase(chosen);
            break;
        case 6:
            places.GiveTakingBack(chosen);
            if (const auto p = model.m_places.find(chosen); p != model.m_places.end() && p->second.took) {
                p->second.took = false;
                model.m_takings[p->second.address].backAt.push_back(now);
            }
            break;
        case 7:
            now += int64_t(a) * (b % 16 + 1);
            break;
        }
        CheckCounts(places, model, step);
    }
    return 0;
}
