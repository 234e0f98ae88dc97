/*
 * Implements a lock that its owning thread may take again: m_mutex is held just long enough to
 * read or change m_owner and m_depth, and waiting threads sleep on m_released until the depth is
 * 0. A CSingleLock adds at most one level, however often its Lock is called.
 */
#include "platform/Sync.h"

#include <chrono>

BOOL CSyncObject::Lock(DWORD timeoutMs)
{
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_depth > 0 && m_owner == self) {
        ++m_depth;
        return TRUE;
    }
    auto free = [this] { return m_depth == 0; };
    if (timeoutMs == INFINITE)
        m_released.wait(lock, free);
    else if (!m_released.wait_for(lock, std::chrono::milliseconds(timeoutMs), free))
        return FALSE;
    m_owner = self;
    m_depth = 1;
    return TRUE;
}

BOOL CSyncObject::Unlock()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_depth == 0 || m_owner != std::this_thread::get_id())
            return FALSE;
        // Two Lock calls need two Unlock calls: the first takes the depth from 2 to 1 and wakes
        // nobody.
        if (--m_depth > 0)
            return TRUE;
        m_owner = std::thread::id();
    }
    m_released.notify_one();
    return TRUE;
}

CSingleLock::CSingleLock(CSyncObject* object, BOOL initialLock) : m_object(object)
{
    if (initialLock)
        Lock(INFINITE);
}

CSingleLock::~CSingleLock()
{
    Unlock();
}

BOOL CSingleLock::Lock(DWORD timeoutMs)
{
    if (m_object == nullptr || m_locked)
        return m_locked ? TRUE : FALSE;
    m_locked = m_object->Lock(timeoutMs) != FALSE;
    return m_locked ? TRUE : FALSE;
}

BOOL CSingleLock::Unlock()
{
    if (m_object != nullptr && m_locked) {
        m_object->Unlock();
        m_locked = false;
    }
    return TRUE;
}
