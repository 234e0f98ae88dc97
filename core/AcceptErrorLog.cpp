/*
 * Thins a run of accept errors into the event log: Note opens a period with a full line and counts
 * what follows, and LogDue or the next period's Note writes that count. The counters are guarded
 * by m_lock.
 */
#include "core/AcceptErrorLog.h"

#include "core/EventLog.h"
#include "core/PeerEventLog.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"

#include <cstring>

void CAcceptErrorLog::Note(int error)
{
    const DWORD now = GetTickCount();
    std::unique_lock lock(m_lock);
    ++m_total;
    m_lastError = error;
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps.
    if (m_periodStarted && now - m_periodStart < kPeerLogPeriodMs) {
        ++m_unlogged;
        return;
    }
    WriteCount();
    m_periodStarted = true;
    m_periodStart = now;
    lock.unlock();
    WriteEventLog(EVENTLOG_NETWORK, 0, FormatLangString(m_firstTextId, std::strerror(error)));
}

void CAcceptErrorLog::LogDue()
{
    const DWORD now = GetTickCount();
    std::lock_guard lock(m_lock);
    if (m_periodStarted && now - m_periodStart >= kPeerLogPeriodMs) {
        WriteCount();
        // The next failure starts a minute of its own and is logged at once.
        m_periodStarted = false;
    }
}

unsigned long CAcceptErrorLog::Total() const
{
    std::lock_guard lock(m_lock);
    return m_total;
}

// Caller holds m_lock.
void CAcceptErrorLog::WriteCount()
{
    if (m_unlogged == 0)
        return;
    WriteEventLog(EVENTLOG_NETWORK, 0, FormatLangString(m_countTextId, m_unlogged, std::strerror(m_lastError)));
    m_unlogged = 0;
}
