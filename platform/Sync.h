// MFC-style synchronisation objects over recursive mutexes. A thread may take a CMutex or a
// CCriticalSection again while it holds it.
#pragma once

#include "platform/WinTypes.h"

#include <condition_variable>
#include <mutex>
#include <thread>

class CSyncObject
{
public:
    CSyncObject() = default;
    CSyncObject(const CSyncObject&) = delete;
    CSyncObject& operator=(const CSyncObject&) = delete;
    virtual ~CSyncObject() = default;

    // Waits up to timeoutMs (INFINITE for none); TRUE when taken.
    BOOL Lock(DWORD timeoutMs = INFINITE);
    BOOL Unlock();

private:
    // A recursive lock built on a plain mutex and a condition variable rather than
    // std::recursive_timed_mutex: ThreadSanitizer does not follow the timed mutex's try_lock_for
    // and would report every timed lock as a wrong-thread unlock.
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::thread::id m_owner;
    unsigned m_depth = 0;
};

class CMutex : public CSyncObject
{
};

class CCriticalSection : public CSyncObject
{
};

// Locks a CSyncObject on request; the destructor unlocks what is still locked, so a second
// unlock does nothing.
class CSingleLock
{
public:
    explicit CSingleLock(CSyncObject* object, BOOL initialLock = FALSE);
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;
    ~CSingleLock();

    BOOL Lock(DWORD timeoutMs = INFINITE);
    BOOL Unlock();
    BOOL IsLocked() const { return m_locked; }

private:
    CSyncObject* m_object;
    bool m_locked = false;
};
