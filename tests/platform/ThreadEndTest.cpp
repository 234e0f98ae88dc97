// A thread handle is waited on before what the thread used is ended: a server's stop waits for its
// thread and the process then ends the crypto library. What the library keeps per thread (random
// generators, the error queue) must be given back by the time the handle is signalled; a thread
// still giving it back then races the library's end, and what it had not given back is lost.
#include "platform/Clock.h"
#include "platform/KernelObject.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdlib>

namespace {

// Blocks the crypto library holds, counted from the process's start (set before its first block).
std::atomic<long> g_cryptoBlocks{0};

void* CountedMalloc(size_t size, const char*, int)
{
    void* block = std::malloc(size);
    if (block != nullptr)
        ++g_cryptoBlocks;
    return block;
}

void* CountedRealloc(void* block, size_t size, const char*, int)
{
    if (block == nullptr)
        return CountedMalloc(size, nullptr, 0);
    if (size == 0) {
        std::free(block);
        --g_cryptoBlocks;
        return nullptr;
    }
    return std::realloc(block, size);
}

void CountedFree(void* block, const char*, int)
{
    if (block != nullptr)
        --g_cryptoBlocks;
    std::free(block);
}

const bool g_counting = CRYPTO_set_mem_functions(CountedMalloc, CountedRealloc, CountedFree) == 1;

// Holds the thread in its exit, after its procedure returned and before the thread's own
// destructors hand back what libraries keep per thread, until the test has looked.
HANDLE g_releaseExit = nullptr;
std::atomic<int> g_heldExitsLeft{0};

struct THeldExit
{
    ~THeldExit()
    {
        WaitForSingleObject(g_releaseExit, 30000);
        ++g_heldExitsLeft;
    }
};

struct TCryptoUse
{
    const char* name;
    void (*use)();
};

} // namespace

TEST(ThreadsConcurrency, AThreadsCryptoStateIsGoneWhenItsHandleIsSignalled)
{
    ASSERT_TRUE(g_counting);
    const TCryptoUse uses[] = {
        {"random bytes",
         [] {
             unsigned char bytes[32];
             ASSERT_EQ(RAND_bytes(bytes, sizeof bytes), 1);
         }},
        {"an error queued", [] { ERR_raise(ERR_LIB_USER, ERR_R_PASSED_NULL_PARAMETER); }},
        {"both", [] {
             unsigned char bytes[32];
             ASSERT_EQ(RAND_bytes(bytes, sizeof bytes), 1);
             ERR_raise(ERR_LIB_USER, ERR_R_PASSED_NULL_PARAMETER);
         }},
    };
    // What the library keeps for the whole process is made here, on this thread, first.
    for (const TCryptoUse& use : uses)
        use.use();
    ERR_clear_error();
    g_releaseExit = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    for (const TCryptoUse& use : uses) {
        SCOPED_TRACE(use.name);
        ResetEvent(g_releaseExit);
        const long before = g_cryptoBlocks.load();
        auto proc = [](void* p) -> DWORD {
            thread_local THeldExit held;
            (void)held;
            static_cast<const TCryptoUse*>(p)->use();
            return 0;
        };
        HANDLE thread = CreateThread(nullptr, 0, proc, const_cast<TCryptoUse*>(&use), 0, nullptr);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
        EXPECT_EQ(g_cryptoBlocks.load(), before);
        // The next use (and the event's end) waits until this thread no longer waits on the event.
        const int left = g_heldExitsLeft.load();
        SetEvent(g_releaseExit);
        CloseHandle(thread);
        for (int i = 0; i < 30000 && g_heldExitsLeft.load() == left; ++i)
            Sleep(1);
    }
    CloseHandle(g_releaseExit);
}
