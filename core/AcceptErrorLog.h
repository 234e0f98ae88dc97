// A server's failed accepts (out of descriptors or memory) come as fast as clients connect, and
// a stranger can cause them at will: the first of a minute is logged at once with its reason, the
// rest of that minute as one count line, never a message box. Callable from any thread.
#pragma once

#include "platform/WinTypes.h"

#include <mutex>

class CAcceptErrorLog
{
public:
    // `firstTextId` formats the first failure ("%s": its reason); `countTextId` the minute's count
    // of the others ("%d", "%s": the count and the last reason).
    CAcceptErrorLog(UINT firstTextId, UINT countTextId) : m_firstTextId(firstTextId), m_countTextId(countTextId) {}
    CAcceptErrorLog(const CAcceptErrorLog&) = delete;
    CAcceptErrorLog& operator=(const CAcceptErrorLog&) = delete;

    // One failed accept with its errno.
    void Note(int error);
    // Writes the count whose minute has passed; the servers call it from their loops, so a count
    // is written even when no failure follows it.
    void LogDue();
    // Failures noted since the start (tests).
    unsigned long Total() const;

private:
    void WriteCount();

    const UINT m_firstTextId;
    const UINT m_countTextId;
    mutable std::mutex m_lock;
    bool m_periodStarted = false;
    DWORD m_periodStart = 0;
    int m_unlogged = 0;
    int m_lastError = 0;
    unsigned long m_total = 0;
};
