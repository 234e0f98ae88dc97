// The guard every shared table and channel method takes its lock through: constructing it locks
// with an unlimited wait, leaving the block (early returns included) unlocks.
#pragma once

#include "platform/Sync.h"

class CScopedLock
{
public:
    explicit CScopedLock(CSyncObject* object) : m_lock(object) { m_lock.Lock(INFINITE); }
    explicit CScopedLock(CSyncObject& object) : CScopedLock(&object) {}
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;
    ~CScopedLock() { m_lock.Unlock(); }

private:
    CSingleLock m_lock;
};
