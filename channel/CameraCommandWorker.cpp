/*
 * Runs a channel's camera requests and connection reads on one thread that the first of them
 * starts. Callers change the queue or the pending reads under the lock and then signal; the thread
 * picks one piece of work under the lock and runs it with the lock released, so a slow camera does
 * not block callers. Finish ends the thread and refuses what is left.
 */
#include "channel/CameraCommandWorker.h"

#include "platform/Clock.h"
#include "platform/Threads.h"

#include <chrono>
#include <utility>
#include <vector>

CCameraCommandWorker::~CCameraCommandWorker()
{
    Finish();
}

bool CCameraCommandWorker::StartLocked()
{
    if (m_thread != nullptr)
        return true;
    // Once Finish has begun no thread is started again, so later requests are refused.
    if (m_ending)
        return false;
    DWORD id = 0;
    m_thread = CreateThread(nullptr, 0, &CCameraCommandWorker::ThreadProc, this, 0, &id);
    return m_thread != nullptr;
}

bool CCameraCommandWorker::Queue(const TCAMERA_REQUEST& request)
{
    ECameraQueued queued = ECameraQueued::Refused;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (StartLocked())
            queued = m_queue.Push(request, GetTickCount());
    }
    // The runner is called after the lock is released.
    if (queued == ECameraQueued::Refused) {
        m_refused.fetch_add(1, std::memory_order_relaxed);
        m_runner.RefuseCameraRequest(request);
        return false;
    }
    m_wake.notify_one();
    return true;
}

void CCameraCommandWorker::QueueConnectReads(uint32_t connection, BYTE reads)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!StartLocked())
            return;
        m_reads = reads;
        m_readsConnection = connection;
        m_readsSince = GetTickCount();
    }
    m_wake.notify_one();
}

void CCameraCommandWorker::DropConnectReads()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_reads = 0;
}

void CCameraCommandWorker::Wake()
{
    {
        // With no reads pending there is nothing to hurry: Queue signals for its own requests.
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_reads == 0)
            return;
    }
    m_wake.notify_one();
}

void CCameraCommandWorker::Finish()
{
    HANDLE thread = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Set under the lock, so the thread cannot miss it between its check and its wait.
        m_ending = true;
        m_reads = 0;
        // Taking the handle out lets a second call, such as the destructor's, find null and skip
        // the wait.
        thread = m_thread;
        m_thread = nullptr;
    }
    m_wake.notify_one();
    if (thread != nullptr) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    // Nothing runs them any more: the panels that asked are told.
    std::vector<TCAMERA_REQUEST> left;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        TCAMERA_REQUEST request;
        // Popped and aged requests land in the same list, so each one is refused.
        while (m_queue.Pop(&request, GetTickCount(), &left))
            left.push_back(request);
    }
    for (const TCAMERA_REQUEST& request : left)
        m_runner.RefuseCameraRequest(request);
}

DWORD CCameraCommandWorker::ThreadProc(void* param)
{
    static_cast<CCameraCommandWorker*>(param)->Run();
    return 0;
}

void CCameraCommandWorker::Run()
{
    std::vector<TCAMERA_REQUEST> aged;
    for (;;) {
        TCAMERA_REQUEST request;
        BYTE reads = 0;
        uint32_t connection = 0;
        bool popped = false;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            for (;;) {
                if (m_ending)
                    return;
                if (m_reads != 0) {
                    const DWORD waited = TickElapsed(GetTickCount(), m_readsSince);
                    // Both runner queries here run with m_lock held: an implementation that calls
                    // back into this worker's locking methods would deadlock.
                    if (waited >= kStreamFirstWaitMs || m_runner.IsStreamFirstDone()) {
                        reads = std::exchange(m_reads, BYTE(0));
                        connection = m_readsConnection;
                        break;
                    }
                    // Queued requests still run while the reads wait. Aged ones end the wait even
                    // when nothing was popped, so their panels are told promptly.
                    if ((popped = m_queue.Pop(&request, GetTickCount(), &aged, m_runner.IsCameraSilent())) || !aged.empty())
                        break;
                    // Sleeps for the rest of the allowance at most: after 4000 ms, 11000 remain.
                    // Any wake-up goes round and checks everything again.
                    m_wake.wait_for(hold, std::chrono::milliseconds(kStreamFirstWaitMs - waited));
                    continue;
                }
                if ((popped = m_queue.Pop(&request, GetTickCount(), &aged, m_runner.IsCameraSilent())) || !aged.empty())
                    break;
                m_wake.wait(hold);
            }
        }
        // Too old to be worth sending: a panel that asked is told, outside the lock.
        for (const TCAMERA_REQUEST& stale : aged)
            m_runner.RefuseCameraRequest(stale);
        aged.clear();
        // Reads are chosen before any pop in that pass, so no popped request is lost here.
        if (reads != 0)
            m_runner.RunConnectReads(connection, reads);
        else if (popped)
            m_runner.RunCameraRequest(request);
    }
}
