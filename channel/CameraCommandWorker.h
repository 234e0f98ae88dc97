// A channel's camera requests on a thread of their own, so that a camera that answers slowly or
// never holds neither the channel's pictures nor the window.
//
// The thread does nothing but this channel's camera requests, one at a time: the queued ones in
// their order (CCameraRequestQueue folds a held button's repeats and, while the camera is silent, drops what
// waited too long;
// a panel whose request is dropped is told), and the reads a connection makes
// of the camera's settings once its stream has brought data or has had kStreamFirstWaitMs to (a
// camera that serves one client at a time gives it to whoever comes first). Each request waits as
// long as the camera link's own bounds let it, and no longer than the stop flag its waits poll; a
// request that waits meanwhile waits for that. The thread starts with the first request.
#pragma once

#include "channel/CameraRequestQueue.h"
#include "platform/KernelObject.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

// What the worker asks of its channel, on the worker's thread.
class ICameraRequestRunner
{
public:
    virtual ~ICameraRequestRunner() = default;
    virtual void RunCameraRequest(const TCAMERA_REQUEST& request) = 0;
    // A request the queue had no room for (or no thread could run): a panel is told it failed.
    virtual void RefuseCameraRequest(const TCAMERA_REQUEST& request) = 0;
    // The connection's reads (the runner's bits), once it is their time.
    virtual void RunConnectReads(uint32_t connection, BYTE reads) = 0;
    // Whether the connection's stream has brought data (or has ended): the reads may go.
    virtual bool IsStreamFirstDone() = 0;
    // Whether the camera left its last request unanswered: what waited too long is then dropped.
    virtual bool IsCameraSilent() = 0;
};

class CCameraCommandWorker
{
public:
    static constexpr DWORD kStreamFirstWaitMs = 15000;

    explicit CCameraCommandWorker(ICameraRequestRunner& runner) : m_runner(runner) {}
    // Finish, if not done.
    ~CCameraCommandWorker();
    CCameraCommandWorker(const CCameraCommandWorker&) = delete;
    CCameraCommandWorker& operator=(const CCameraCommandWorker&) = delete;

    // Never waits for the camera. False when the request was refused (told to the runner).
    bool Queue(const TCAMERA_REQUEST& request);
    // The reads of a new connection, in place of any still waiting for their time.
    void QueueConnectReads(uint32_t connection, BYTE reads);
    void DropConnectReads();
    // The stream brought data: reads waiting for it may go.
    void Wake();
    // Ends the thread once the request it runs returns: the caller has set the stop flag that
    // request's waits poll. What still waits is dropped (a panel is told).
    void Finish();

    // Requests refused for want of room since the worker was made.
    uint32_t GetRefusedCount() const { return m_refused.load(std::memory_order_relaxed); }

private:
    static DWORD ThreadProc(void* param);
    void Run();
    // Under m_lock: the thread exists (started now when needed); false when it cannot.
    bool StartLocked();

    ICameraRequestRunner& m_runner;
    std::mutex m_lock;
    std::condition_variable m_wake;
    CCameraRequestQueue m_queue; // under m_lock
    BYTE m_reads = 0;            // the connection's reads still to come, under m_lock
    uint32_t m_readsConnection = 0;
    DWORD m_readsSince = 0;
    bool m_ending = false;
    HANDLE m_thread = nullptr;
    std::atomic<uint32_t> m_refused{0};
};
