/*
 * Waiting rests on one flag guarded by a mutex, with a condition variable to wake sleepers; the
 * handle functions check for null and then work on the object. SetEvent raises the flag,
 * ResetEvent lowers it, and a successful wait on an auto-reset object lowers it too. A new event
 * starts with one reference, its creator's, which CloseHandle drops; the object deletes itself
 * with the last one.
 */
#include "platform/KernelObject.h"

#include <chrono>

DWORD KernelObject::Wait(DWORD timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto ready = [this] { return m_signalled; };
    if (timeoutMs == INFINITE) {
        m_cv.wait(lock, ready);
    } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return WAIT_TIMEOUT;
    }
    // Still under the lock that saw the flag set, so one signal lets only one waiter through an
    // auto-reset object.
    if (m_autoReset)
        m_signalled = false;
    return WAIT_OBJECT_0;
}

void KernelObject::Signal(bool wakeAll)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
    }
    if (wakeAll && !m_autoReset)
        m_cv.notify_all();
    else
        m_cv.notify_one();
}

void KernelObject::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = false;
}

void KernelObject::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

namespace {

class EventObject : public KernelObject
{
public:
    explicit EventObject(bool autoReset) : KernelObject(autoReset) {}
};

} // namespace

HANDLE CreateEvent(void* /*security*/, BOOL manualReset, BOOL initialState, const char* /*name*/)
{
    auto* event = new EventObject(!manualReset);
    if (initialState)
        event->Signal(true);
    return event;
}

BOOL SetEvent(HANDLE event)
{
    if (event == nullptr)
        return FALSE;
    event->Signal(true);
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    if (event == nullptr)
        return FALSE;
    event->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD timeoutMs)
{
    if (object == nullptr)
        return WAIT_FAILED;
    return object->Wait(timeoutMs);
}

BOOL CloseHandle(HANDLE object)
{
    if (object == nullptr)
        return FALSE;
    object->Release();
    return TRUE;
}
