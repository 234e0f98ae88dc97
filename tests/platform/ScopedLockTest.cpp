#include "core/ScopedLock.h"
#include "platform/Clock.h"
#include "platform/KernelObject.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <type_traits>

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
        EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
        EXPECT_FALSE(contender.acquired);
    }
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
    CMutex mutex;
    ASSERT_TRUE(mutex.Lock(0));
    auto proc = [](void* p) -> DWORD {
        auto* m = static_cast<CMutex*>(p);
        DWORD result = 0;
        if (!m->Lock(20))
            result |= 1; // held by the main thread: times out
        if (!m->Unlock())
            result |= 2; // not the owner: refused, the lock stays held
        if (m->Lock(30000)) {
            result |= 4; // taken once the owner lets go
            m->Unlock();
        }
        return result;
    };
    HANDLE thread = CreateThread(nullptr, 0, proc, &mutex, 0, nullptr);
    Sleep(100);
    EXPECT_TRUE(mutex.Unlock());
    ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    DWORD result = 0;
    GetExitCodeThread(thread, &result);
    EXPECT_EQ(result, 7u);
    CloseHandle(thread);
}
