// The TLS library's lock array and its locking callback. OpenSSL 3 locks for itself and never
// calls the callback; the array is still made at start-up and destroyed at exit, so a library that
// asks for locks gets them.
#pragma once

#include "platform/Sync.h"

#include <atomic>
#include <memory>

struct TSSL_LOCKS
{
    int count = 0;
    std::unique_ptr<CCriticalSection[]> locks;
};

// Null before start-up and after exit.
extern std::atomic<TSSL_LOCKS*> g_SslLocks;

// Makes count critical sections; FALSE when they cannot be allocated.
BOOL CreateSslLocks(int count);
// Deletes them; from then on the callback does nothing.
void DestroySslLocks();

// Bit 0 of mode set: enter critical section n; otherwise leave it. Nothing without an array or for
// a number outside it.
void OpenSslLockingCallback(int mode, int n, const char* file, int line);
