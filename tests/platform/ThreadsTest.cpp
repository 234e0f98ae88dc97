/*
 * Checks the Windows-style thread, message queue and event calls of the platform layer, using real
 * threads. Receiver and Sender are thread procedures together with their state: senders post
 * numbered messages to the receiver's thread id, the receiver stores them until WM_QUIT, and the
 * test reads the stored list after waiting on the thread's handle. That wait is what lets the test
 * thread read the plain, unlocked fields.
 */
#include "platform/Clock.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr UINT kTestMsg = WM_USER + 1;

// Receives until WM_QUIT, remembering every message; waits for `go` before the first GetMessage so
// that tests can fill the queue of a stalled receiver.
struct Receiver
{
    // Atomic because the test thread sets it while the receiver polls it; the other fields belong
    // to the receiver until its thread has ended.
    std::atomic<bool> go{true};
    std::vector<MSG> received;
    BOOL lastGet = TRUE;

    static DWORD Proc(void* p)
    {
        auto* self = static_cast<Receiver*>(p);
        while (!self->go.load())
            Sleep(1);
        MSG msg;
        // GetMessage gives 0 for WM_QUIT, so the quit message ends the loop without being stored,
        // and received counts the others alone.
        while ((self->lastGet = GetMessage(&msg, nullptr, 0, 0)) != 0)
            self->received.push_back(msg);
        return 7;
    }
};

// Posts count messages with its own index in wParam and a running number in lParam, so that the
// receiver's list shows who sent each one and in what order. Refused posts are counted, not
// retried.
struct Sender
{
    DWORD target;
    UINT senderIndex;
    int count;
    int failures = 0;

    static DWORD Proc(void* p)
    {
        auto* self = static_cast<Sender*>(p);
        for (int i = 0; i < self->count; ++i) {
            if (!PostThreadMessage(self->target, kTestMsg, self->senderIndex, i))
                ++self->failures;
        }
        return 0;
    }
};

} // namespace

TEST(ThreadsConcurrency, FourSendersArriveCompleteAndInPerSenderOrder)
{
    Receiver receiver;
    DWORD receiverId = 0;
    HANDLE receiverThread = CreateThread(nullptr, 0, &Receiver::Proc, &receiver, 0, &receiverId);
    ASSERT_NE(receiverThread, nullptr);
    ASSERT_NE(receiverId, 0u);

    std::vector<Sender> senders;
    for (UINT s = 0; s < 4; ++s)
        senders.push_back(Sender{receiverId, s, 2000});
    std::vector<HANDLE> threads;
    // The threads start after the vector is full, since they keep pointers into it and a further
    // push_back could move the senders.
    for (auto& sender : senders)
        threads.push_back(CreateThread(nullptr, 0, &Sender::Proc, &sender, 0, nullptr));
    for (HANDLE t : threads) {
        ASSERT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
        CloseHandle(t);
    }
    // Posted after the senders have ended, so it queues behind their messages and none of the
    // 8,000 is left unread.
    ASSERT_TRUE(PostThreadMessage(receiverId, WM_QUIT, 0, 0));
    ASSERT_EQ(WaitForSingleObject(receiverThread, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(receiverThread, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(receiverThread);

    for (auto& sender : senders)
        EXPECT_EQ(sender.failures, 0);
    ASSERT_EQ(receiver.received.size(), 8000u);
    // Holds the number expected next from each sender. Messages of different senders may
    // interleave in any way; 0, 1, 2 from one sender has to stay in that order.
    std::vector<LPARAM> next(4, 0);
    for (const MSG& m : receiver.received) {
        ASSERT_EQ(m.message, kTestMsg);
        ASSERT_LT(m.wParam, 4u);
        EXPECT_EQ(m.lParam, next[m.wParam]) << "sender " << m.wParam;
        next[m.wParam] = m.lParam + 1;
    }
}

TEST(ThreadsConcurrency, FullQueueRefusesAndKeepsWhatWasAccepted)
{
    Receiver receiver;
    receiver.go = false; // stalled: it has not started taking messages yet
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &Receiver::Proc, &receiver, 0, &id);
    ASSERT_NE(thread, nullptr);

    int accepted = 0;
    // The stalled receiver takes nothing, so the posts fill the queue exactly: numbers 0 to 9,999
    // are accepted.
    for (int i = 0; i < static_cast<int>(kThreadQueueCapacity); ++i)
        accepted += PostThreadMessage(id, kTestMsg, 0, i) ? 1 : 0;
    EXPECT_EQ(accepted, static_cast<int>(kThreadQueueCapacity));
    EXPECT_FALSE(PostThreadMessage(id, kTestMsg, 0, -1)); // the 10,001st
    // WM_QUIT gets no reserved place in a full queue, so a caller that must stop a thread has to
    // post again once there is room.
    EXPECT_FALSE(PostThreadMessage(id, WM_QUIT, 0, 0));

    receiver.go = true;
    // Let the receiver drain some room, then end it.
    while (GetThreadQueueLength(id) > kThreadQueueCapacity - 10)
        Sleep(1);
    ASSERT_TRUE(PostThreadMessage(id, WM_QUIT, 0, 0));
    ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    CloseHandle(thread);

    ASSERT_EQ(receiver.received.size(), kThreadQueueCapacity);
    for (size_t i = 0; i < receiver.received.size(); ++i)
        ASSERT_EQ(receiver.received[i].lParam, static_cast<LPARAM>(i));
}

TEST(ThreadsConcurrency, PostToUnknownOrEndedThreadFails)
{
    EXPECT_FALSE(PostThreadMessage(0, kTestMsg, 0, 0));
    EXPECT_FALSE(PostThreadMessage(0x7FFFFFF0u, kTestMsg, 0, 0));

    Receiver receiver;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &Receiver::Proc, &receiver, 0, &id);
    // The thread may not have reached GetMessage yet; the post has to be accepted from the moment
    // CreateThread returns.
    ASSERT_TRUE(PostThreadMessage(id, WM_QUIT, 0, 0));
    ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    EXPECT_FALSE(PostThreadMessage(id, kTestMsg, 0, 0));
    CloseHandle(thread);
}

TEST(ThreadsConcurrency, GetMessageBlocksUntilPostAndEndsOnlyOnQuit)
{
    constexpr UINT kQuitThread = 1850; // an ordinary program message, not WM_QUIT
    Receiver receiver;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &Receiver::Proc, &receiver, 0, &id);
    // Nothing posted: the receiver stays inside GetMessage.
    EXPECT_EQ(WaitForSingleObject(thread, 100), WAIT_TIMEOUT);
    ASSERT_TRUE(PostThreadMessage(id, kQuitThread, 0, 0));
    EXPECT_EQ(WaitForSingleObject(thread, 100), WAIT_TIMEOUT);
    ASSERT_TRUE(PostThreadMessage(id, WM_QUIT, 0, 0));
    ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    CloseHandle(thread);
    ASSERT_EQ(receiver.received.size(), 1u);
    EXPECT_EQ(receiver.received[0].message, kQuitThread);
    EXPECT_EQ(receiver.lastGet, FALSE);
}

TEST(ThreadsConcurrency, ThreadHandleWaitTimesOutWhileRunningAndReturnsAtEnd)
{
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    auto proc = [](void* p) -> DWORD {
        WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
        return 3;
    };
    HANDLE thread = CreateThread(nullptr, 0, proc, release, 0, nullptr);
    DWORD code = 0;
    EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 259u); // still active
    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    // A finished thread's handle stays signalled.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 3u);
    CloseHandle(thread);
    CloseHandle(release);
}

TEST(ThreadsConcurrency, PeekMessageTakesWithoutWaiting)
{
    MSG msg;
    // Takes out whatever is already queued on the test thread, so that the counts below start from
    // an empty queue.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), kTestMsg, 1, 2));
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(GetThreadQueueLength(GetCurrentThreadId()), 1u);
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, kTestMsg);
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(msg.lParam, 2);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(EventsConcurrency, AutoResetWakesOneWaiterManualResetStaysSet)
{
    HANDLE autoEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 10), WAIT_TIMEOUT);
    SetEvent(autoEvent);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 10), WAIT_TIMEOUT); // consumed
    CloseHandle(autoEvent);

    // Created already set. A wait on a manual-reset event does not consume the signal, so two
    // waits in a row succeed until ResetEvent.
    HANDLE manual = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);

    // A set from another thread wakes a waiter.
    auto proc = [](void* p) -> DWORD {
        Sleep(20);
        SetEvent(static_cast<HANDLE>(p));
        return 0;
    };
    HANDLE setter = CreateThread(nullptr, 0, proc, manual, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 30000), WAIT_OBJECT_0);
    // The setter uses the event's handle, so its thread must end before that handle is closed.
    WaitForSingleObject(setter, INFINITE);
    CloseHandle(setter);
    CloseHandle(manual);
}

// A name past the system's 15 characters is kept cut, not refused (the thread would stay unnamed).
TEST(Threads, AThreadsNameShowsInProcAndALongOneIsCut)
{
    const auto shownName = [](const char* name) {
        std::string shown;
        // A thread of its own keeps the test thread's name unchanged, and /proc/thread-self shows
        // the name of the thread that reads it. The join comes before shown is returned.
        std::thread([&] {
            NameCurrentThread(name);
            std::ifstream comm("/proc/thread-self/comm");
            std::getline(comm, shown);
        }).join();
        return shown;
    };
    EXPECT_EQ(shownName("web-listen"), "web-listen");
    EXPECT_EQ(shownName("a-name-of-twenty-chars"), "a-name-of-twent");
}
