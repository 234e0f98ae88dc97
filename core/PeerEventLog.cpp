/*
 * Decides under one lock whether an event gets a line of its own, raises its address's count or
 * joins the summary, and writes to the event log only after the lock is released. Note and LogDue
 * both roll the period first, so a finished minute's summary is collected before new lines draw on
 * the next budget. The private helpers that change the table and the counters take no lock
 * themselves and rely on the caller holding m_lock.
 */
#include "core/PeerEventLog.h"

#include "core/EventLog.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"

bool CPeerEventLog::Note(const std::string& address)
{
    const DWORD now = GetTickCount();
    TLines lines;
    bool callerWrites = false;
    {
        std::lock_guard lock(m_lock);
        RollPeriod(now, &lines);
        auto found = m_peers.find(address);
        // Unsigned subtraction keeps the age right when the tick count wraps: a last line at
        // 0xFFFFFF00 and a now of 0x100 give 512 ms.
        if (found != m_peers.end() && now - found->second.lastLine < kPeerLogPeriodMs) {
            ++found->second.unlogged;
            found->second.lastEvent = now;
        } else if (m_linesInPeriod < kPeerLinesPerPeriod) {
            if (found == m_peers.end()) {
                // found is end() here, so erasing the oldest entry cannot leave it dangling.
                MakeRoom(now);
                found = m_peers.emplace(address, TPeer{}).first;
            }
            TPeer& peer = found->second;
            // Events counted before this one whose line is still owed go out with it as a count.
            if (peer.unlogged > 0)
                lines.push_back({peer.unlogged + 1, 0, address});
            else
                callerWrites = true;
            peer.unlogged = 0;
            peer.lastLine = now;
            peer.lastEvent = now;
            ++m_linesInPeriod;
        } else {
            // With the budget spent, a known address hands its owed count over with this event: 3
            // owed go into the summary as 4, and clearing them keeps them from being reported
            // twice. An unknown address gets no table entry.
            int events = 1;
            if (found != m_peers.end()) {
                events += found->second.unlogged;
                found->second.unlogged = 0;
                found->second.lastEvent = now;
            }
            AddToSummary(address, events);
        }
    }
    Write(lines);
    return callerWrites;
}

void CPeerEventLog::LogDue()
{
    const DWORD now = GetTickCount();
    TLines lines;
    {
        std::lock_guard lock(m_lock);
        RollPeriod(now, &lines);
        for (auto it = m_peers.begin(); it != m_peers.end();) {
            TPeer& peer = it->second;
            if (peer.unlogged > 0 && now - peer.lastLine >= kPeerLogPeriodMs) {
                if (m_linesInPeriod < kPeerLinesPerPeriod) {
                    lines.push_back({peer.unlogged, 0, it->first});
                    peer.lastLine = now;
                    ++m_linesInPeriod;
                } else {
                    AddToSummary(it->first, peer.unlogged);
                }
                peer.unlogged = 0;
            }
            // lastLine counts too, because LogDue can write a line well after the last event;
            // forgetting the address then would allow it a second line within the same minute.
            const bool quiet = peer.unlogged == 0 && now - peer.lastEvent >= kPeerForgetMs
                               && now - peer.lastLine >= kPeerLogPeriodMs;
            it = quiet ? m_peers.erase(it) : std::next(it);
        }
    }
    Write(lines);
}

void CPeerEventLog::Reset()
{
    std::lock_guard lock(m_lock);
    m_peers.clear();
    m_periodStarted = false;
    m_linesInPeriod = 0;
    m_summaryEvents = 0;
    m_summaryAddresses = 0;
    m_summarised.clear();
}

// A minute's budget of lines starts with its first event; when it is over, the summary of the
// addresses it had no lines for is written.
void CPeerEventLog::RollPeriod(DWORD now, TLines* lines)
{
    if (m_periodStarted && now - m_periodStart < kPeerLogPeriodMs)
        return;
    // The empty address is what makes Write choose the summary text.
    if (m_summaryEvents > 0)
        lines->push_back({m_summaryEvents, m_summaryAddresses, std::string()});
    m_periodStarted = true;
    m_periodStart = now;
    m_linesInPeriod = 0;
    m_summaryEvents = 0;
    m_summaryAddresses = 0;
    m_summarised.clear();
}

void CPeerEventLog::AddToSummary(const std::string& address, int events)
{
    m_summaryEvents += events;
    if (m_summarised.size() >= kPeerSummaryAddresses)
        ++m_summaryAddresses;
    else if (m_summarised.insert(address).second)
        ++m_summaryAddresses;
}

// A full table gives up the address quiet longest; what it had counted goes into the summary.
void CPeerEventLog::MakeRoom(DWORD now)
{
    if (m_peers.size() < kPeerLogAddresses)
        return;
    auto oldest = m_peers.begin();
    // Ages are compared instead of raw ticks, so the order holds across a tick wrap.
    for (auto it = m_peers.begin(); it != m_peers.end(); ++it)
        if (now - it->second.lastEvent > now - oldest->second.lastEvent)
            oldest = it;
    // This must come before the erase, which destroys the address and count read here.
    if (oldest->second.unlogged > 0)
        AddToSummary(oldest->first, oldest->second.unlogged);
    m_peers.erase(oldest);
}

void CPeerEventLog::Write(const TLines& lines) const
{
    for (const TLine& line : lines)
        WriteEventLog(EVENTLOG_NETWORK, 0,
                      line.address.empty() ? FormatLangString(m_summaryTextId, line.events, line.addresses)
                                           : FormatLangString(m_countTextId, line.events, line.address.c_str()));
}
