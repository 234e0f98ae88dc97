// Events that anyone on the network can cause as fast as they like (connections, logins, refused
// logins) reach the event log counted, never one line each: an address gets a line at most once a
// minute (its first event at once, later ones as a count), and at most kPeerLinesPerPeriod
// addresses get lines in a minute; the events of every other address go into one line a minute
// with the count of events and addresses. So no stranger, from one address or from thousands, can
// push the station's own history out of the log. Callable from any thread.
#pragma once

#include "platform/WinTypes.h"

#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

constexpr DWORD kPeerLogPeriodMs = 60000;
constexpr int kPeerLinesPerPeriod = 10;
// Addresses remembered for their counts; beyond, the longest quiet one gives its count to the
// summary and its place to the newcomer.
constexpr size_t kPeerLogAddresses = 4096;
// Distinct addresses told apart in one summary line; beyond, each further event counts as one
// more address.
constexpr size_t kPeerSummaryAddresses = 65536;
// An address with nothing to report this long is forgotten.
constexpr DWORD kPeerForgetMs = 600000;

class CPeerEventLog
{
public:
    // `countTextId` formats an address's count line (count, address: "%d ... from %s");
    // `summaryTextId` the minute's line of the others (events, addresses: "%d ... from %d ...").
    CPeerEventLog(UINT countTextId, UINT summaryTextId) : m_countTextId(countTextId), m_summaryTextId(summaryTextId)
    {
    }
    CPeerEventLog(const CPeerEventLog&) = delete;
    CPeerEventLog& operator=(const CPeerEventLog&) = delete;

    // One event from the address. True when the caller writes its own line for it now; false when
    // it was counted for a later line.
    bool Note(const std::string& address);
    // Writes the counts and the summary whose minute has passed; the servers call it from their
    // loops, so a count is written even when no event follows it.
    void LogDue();
    // Forgets every count (tests).
    void Reset();

private:
    struct TPeer
    {
        int unlogged = 0; // events since the address's last line
        DWORD lastLine = 0;
        DWORD lastEvent = 0;
    };
    // A line to write once the lock is let go: an address's count, or (no address) the summary.
    struct TLine
    {
        int events;
        int addresses;
        std::string address;
    };
    using TLines = std::vector<TLine>;

    void RollPeriod(DWORD now, TLines* lines);
    void AddToSummary(const std::string& address, int events);
    void MakeRoom(DWORD now);
    void Write(const TLines& lines) const;

    const UINT m_countTextId;
    const UINT m_summaryTextId;
    std::mutex m_lock;
    std::map<std::string, TPeer> m_peers;
    bool m_periodStarted = false;
    DWORD m_periodStart = 0;
    int m_linesInPeriod = 0;
    int m_summaryEvents = 0;
    int m_summaryAddresses = 0;
    std::unordered_set<std::string> m_summarised;
};
