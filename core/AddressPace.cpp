/*
 * Keeps a token bucket per address, refilled by arithmetic when it is looked at rather than by a
 * timer. m_spent holds the buckets and m_byWhole orders the same addresses by the time they are
 * full again; the two must change together, which SetTokens and Find see to. The public calls take
 * m_lock, and the private ones that touch the books rely on it.
 */
#include "core/AddressPace.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Floors the rest relies on: refillMs divides in Refilled, and a book of at least one entry has
// one to give up when full.
CAddressPace::TSettings Checked(CAddressPace::TSettings settings)
{
    settings.burst = std::max(settings.burst, 1);
    settings.refillMs = std::max(settings.refillMs, 1);
    settings.remembered = std::max<size_t>(settings.remembered, 1);
    return settings;
}

} // namespace

CAddressPace::CAddressPace(TSettings settings) : m_settings(Checked(std::move(settings)))
{
}

bool CAddressPace::TrySpend(const std::string& address)
{
    return Reserve(address, 0) == 0;
}

int64_t CAddressPace::Reserve(const std::string& address, int64_t maxWaitMs)
{
    std::lock_guard guard(m_lock);
    const int64_t now = Now();
    const auto found = Find(address, now);
    const double tokens = Refilled(found->second, now);
    // With refillMs 1000 and 0 tokens left the wait is 1000 ms and the balance becomes -1; the
    // next claim at the same moment waits 2000.
    const int64_t waitMs = tokens >= 1 ? 0 : int64_t(std::ceil((1 - tokens) * m_settings.refillMs));
    if (waitMs > maxWaitMs)
        return -1;
    SetTokens(found, tokens - 1, now);
    return waitMs;
}

void CAddressPace::GiveBack(const std::string& address, int count)
{
    std::lock_guard guard(m_lock);
    const auto spent = m_spent.find(address);
    // An address not in the book has nothing spent on record to return.
    if (spent == m_spent.end() || count <= 0)
        return;
    const int64_t now = Now();
    SetTokens(spent, std::min(double(m_settings.burst), Refilled(spent->second, now) + count), now);
}

size_t CAddressPace::Remembered()
{
    std::lock_guard guard(m_lock);
    return m_spent.size();
}

int64_t CAddressPace::Now() const
{
    if (m_settings.nowMs)
        return m_settings.nowMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double CAddressPace::Refilled(const TSpent& spent, int64_t now) const
{
    return std::min(double(m_settings.burst), spent.tokens + double(now - spent.atMs) / m_settings.refillMs);
}

void CAddressPace::SetTokens(TSpentBook::iterator spent, double tokens, int64_t now)
{
    // The old pair goes first, while wholeAtMs still holds the time it was filed under.
    m_byWhole.erase({spent->second.wholeAtMs, spent->first});
    spent->second.tokens = tokens;
    spent->second.atMs = now;
    spent->second.wholeAtMs = now + int64_t(std::ceil((m_settings.burst - tokens) * m_settings.refillMs));
    m_byWhole.emplace(spent->second.wholeAtMs, spent->first);
}

// The address's entry, a whole one when it is not remembered. Entries whole again are forgotten as
// their time comes; a full book forgets the one nearest to whole for a newcomer's.
CAddressPace::TSpentBook::iterator CAddressPace::Find(const std::string& address, int64_t now)
{
    while (!m_byWhole.empty() && m_byWhole.begin()->first <= now) {
        // The name is read from m_byWhole's entry, so that entry goes last.
        m_spent.erase(m_byWhole.begin()->second);
        m_byWhole.erase(m_byWhole.begin());
    }
    auto found = m_spent.find(address);
    if (found != m_spent.end())
        return found;
    if (m_spent.size() >= m_settings.remembered) {
        m_spent.erase(m_byWhole.begin()->second);
        m_byWhole.erase(m_byWhole.begin());
    }
    found = m_spent.emplace(address, TSpent{double(m_settings.burst), now, now}).first;
    m_byWhole.emplace(now, address);
    return found;
}
