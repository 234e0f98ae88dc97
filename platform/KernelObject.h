// Waitable objects behind a HANDLE: events and threads. A handle is reference counted so that a
// thread can outlive the handle its creator closed, and a creator can wait on a thread that ended.
#pragma once

#include "platform/WinTypes.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

class KernelObject
{
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject() = default;

    // Waits until signalled or the time-out (ms, INFINITE for none) passes:
    // WAIT_OBJECT_0 or WAIT_TIMEOUT.
    DWORD Wait(DWORD timeoutMs);
    void Signal(bool wakeAll);
    void Reset();

    void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void Release();

protected:
    explicit KernelObject(bool autoReset) : m_autoReset(autoReset) {}

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled = false;
    bool m_autoReset = false;
    std::atomic<int> m_refs{1};
};

using HANDLE = KernelObject*;

// Events: auto-reset wakes one waiter and clears itself; manual-reset stays set until reset.
HANDLE CreateEvent(void* security, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

DWORD WaitForSingleObject(HANDLE object, DWORD timeoutMs);
BOOL CloseHandle(HANDLE object);
