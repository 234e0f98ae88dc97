// A pace per peer address for what a stranger may draw (places taken from others, answers): up to
// `burst` at once, then one per `refillMs`. An address is remembered only while it is below its
// burst, at most `remembered` of them; to remember one more, a full book forgets the address
// nearest to whole, so one that has spent much is forgotten last, and one forgotten early gains
// only what it had left to refill. Callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

class CAddressPace
{
public:
    struct TSettings
    {
        int burst = 1;
        int refillMs = 1000;
        size_t remembered = 16384;
        std::function<int64_t()> nowMs; // empty: the monotonic clock
    };

    explicit CAddressPace(TSettings settings);
    CAddressPace(const CAddressPace&) = delete;
    CAddressPace& operator=(const CAddressPace&) = delete;

    // Spends one of the address's now, if it has one left.
    bool TrySpend(const std::string& address);
    // Reserves the address's next one: the milliseconds until it is due (0: now), or -1 when it
    // would come later than `maxWaitMs`, which reserves nothing. Reservations queue one behind the
    // other, so an address's waiting claims come at its pace however many it makes at once.
    int64_t Reserve(const std::string& address, int64_t maxWaitMs);
    // Gives `count` back to the address, up to its burst (one that proved it was no stranger).
    void GiveBack(const std::string& address, int count = 1);
    size_t Remembered();

private:
    struct TSpent
    {
        double tokens = 0; // below 0 while reservations wait
        int64_t atMs = 0;
        int64_t wholeAtMs = 0; // when it will be back at its burst
    };
    using TSpentBook = std::unordered_map<std::string, TSpent>;

    int64_t Now() const;
    double Refilled(const TSpent& spent, int64_t now) const;
    void SetTokens(TSpentBook::iterator spent, double tokens, int64_t now);
    TSpentBook::iterator Find(const std::string& address, int64_t now);

    const TSettings m_settings;
    std::mutex m_lock;
    TSpentBook m_spent;
    std::set<std::pair<int64_t, std::string>> m_byWhole; // (when whole again, address)
};
