/*
 * Keeps one array of critical sections that OpenSSL's callback locks and unlocks by index.
 */
#include "core/SslLocks.h"

#include <new>

std::atomic<TSSL_LOCKS*> g_SslLocks{nullptr};

BOOL CreateSslLocks(int count)
{
    if (count < 0)
        return FALSE;
    auto* array = new (std::nothrow) TSSL_LOCKS;
    if (array == nullptr)
        return FALSE;
    array->locks.reset(new (std::nothrow) CCriticalSection[count > 0 ? count : 1]);
    if (!array->locks) {
        delete array;
        return FALSE;
    }
    array->count = count;
    // The array is published only once complete. No thread may still hold or be entering a lock of
    // the old one, which is deleted here.
    delete g_SslLocks.exchange(array);
    return TRUE;
}

void DestroySslLocks()
{
    delete g_SslLocks.exchange(nullptr);
}

void OpenSslLockingCallback(int mode, int n, const char*, int)
{
    TSSL_LOCKS* array = g_SslLocks.load();
    if (array == nullptr || n < 0 || n >= array->count)
        return;
    // Bit 1 is CRYPTO_LOCK; without it the call is an unlock.
    if (mode & 1)
        array->locks[n].Lock();
    else
        array->locks[n].Unlock();
}
