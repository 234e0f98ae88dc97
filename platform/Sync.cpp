#include "platform/Sync.h"

#include <chrono>

BOOL CSyncObject::Lock(DWORD timeoutMs)
{
    if (timeoutMs == INFINITE) {
        m_mutex.lock();
        return TRUE;
    }
    return m_mutex.try_lock_for(std::chrono::milliseconds(timeoutMs)) ? TRUE : FALSE;
}

BOOL CSyncObject::Unlock()
{
    m_mutex.unlock();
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
