/*
 * Checks that the lock guards release what they took, on early return and at the end of a scope,
 * and that the locks behave as owned, recursive locks with timeouts. Because a thread can take a
 * lock again that it already holds, a forgotten release would not show on the same thread. The
 * mutex tests therefore let a second thread try the lock and watch it through waits with a time
 * limit.
 */
#include "core/ScopedLock.h"
#include "platform/Clock.h"
#include "platform/KernelObject.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <type_traits>

// A copy would unlock the same lock a second time when it is destroyed.
static_assert(!std::is_copy_constructible_v<CScopedLock>);
static_assert(!std::is_copy_assignable_v<CScopedLock>);

namespace {

int LockAndReturnEarly(CMutex& mutex, bool early)
{
    CScopedLock guard(mutex);
    if (early)
        return 1;
    return 2;
}

// Run on a second thread to show when the mutex can be taken: acquired stays false for as long as
// another thread holds it.
struct Contender
{
    CMutex* mutex;
    std::atomic<bool> acquired{false};

    static DWORD Proc(void* p)
    {
        auto* self = static_cast<Contender*>(p);
        CScopedLock guard(self->mutex);
        self->acquired = true;
        return 0;
    }
};

} // namespace

TEST(ScopedLockConcurrency, EarlyReturnReleasesForAnotherThread)
{
    CMutex mutex;
    EXPECT_EQ(LockAndReturnEarly(mutex, true), 1);
    Contender contender{&mutex};
    HANDLE thread = CreateThread(nullptr, 0, &Contender::Proc, &contender, 0, nullptr);
    // If the early return had left the mutex locked, the thread would block and this wait would
    // time out.
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(contender.acquired);
    CloseHandle(thread);
}

TEST(ScopedLockConcurrency, GuardHoldsOffOtherThreadsAndNestsOnItsOwn)
{
    CMutex mutex;
    CCriticalSection section;
    Contender contender{&mutex};
    HANDLE thread = nullptr;
    {
        CScopedLock outer(mutex);
        CScopedLock inner(mutex); // same thread: no deadlock
        CScopedLock a(section);
        CScopedLock b(section);
        thread = CreateThread(nullptr, 0, &Contender::Proc, &contender, 0, nullptr);
        // Still running after 50 ms means that the thread is blocked on the mutex, which this
        // thread has locked twice.
        EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
        EXPECT_FALSE(contender.acquired);
    }
    // The thread can finish only after both inner and outer have unlocked, as each nested lock
    // needs its own release.
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(contender.acquired);
    CloseHandle(thread);
}

TEST(SingleLock, SecondUnlockDoesNothing)
{
    CCriticalSection section;
    {
        CSingleLock lock(&section, TRUE);
        EXPECT_TRUE(lock.IsLocked());
        lock.Unlock();
        lock.Unlock();
        EXPECT_FALSE(lock.IsLocked());
    } // destructor unlocks again harmlessly
    EXPECT_TRUE(section.Lock(0));
    section.Unlock();
}

TEST(SyncObjectConcurrency, TimedLockWaitsForTheOwnerAndUnlockByAnotherThreadIsRefused)
{
    struct Shared {
        CMutex mutex;
        // Manual reset and not signalled at first, so it stays set once the thread has made its
        // two refused attempts.
        HANDLE tried = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    } shared;
    ASSERT_TRUE(shared.mutex.Lock(0));
    auto proc = [](void* p) -> DWORD {
        auto* s = static_cast<Shared*>(p);
        DWORD result = 0;
        if (!s->mutex.Lock(20))
            result |= 1; // held by the main thread: times out
        if (!s->mutex.Unlock())
            result |= 2; // not the owner: refused, the lock stays held
        SetEvent(s->tried);
        if (s->mutex.Lock(30000)) {
            result |= 4; // taken once the owner lets go
            s->mutex.Unlock();
        }
        return result;
    };
    HANDLE thread = CreateThread(nullptr, 0, proc, &shared, 0, nullptr);
    // The owner lets go only once the other thread has timed out and been refused.
    ASSERT_EQ(WaitForSingleObject(shared.tried, 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(shared.mutex.Unlock());
    ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    DWORD result = 0;
    GetExitCodeThread(thread, &result);
    // 1 + 2 + 4: the timed lock failed, the foreign unlock was refused, and the later lock
    // succeeded.
    EXPECT_EQ(result, 7u);
    CloseHandle(thread);
    CloseHandle(shared.tried);
}
