#include "platform/Threads.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

constexpr DWORD STILL_ACTIVE = 259;

struct ThreadQueue
{
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<MSG> messages;
    bool closed = false;
};

// Ids of live threads to their queues. An id is never handed out twice, so a stale id can only
// fail, never reach another thread.
class QueueRegistry
{
public:
    DWORD Add(std::shared_ptr<ThreadQueue> queue)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        DWORD id;
        do {
            id = m_nextId++;
        } while (id == 0 || m_queues.count(id) != 0);
        m_queues.emplace(id, std::move(queue));
        return id;
    }

    std::shared_ptr<ThreadQueue> Find(DWORD id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_queues.find(id);
        return it == m_queues.end() ? nullptr : it->second;
    }

    void Remove(DWORD id)
    {
        std::shared_ptr<ThreadQueue> queue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_queues.find(id);
            if (it == m_queues.end())
                return;
            queue = std::move(it->second);
            m_queues.erase(it);
        }
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->closed = true;
        queue->messages.clear();
    }

private:
    std::mutex m_mutex;
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> m_queues;
    DWORD m_nextId = 1000;
};

QueueRegistry& Registry()
{
    static QueueRegistry* registry = new QueueRegistry; // outlives every thread
    return *registry;
}

// The calling thread's own id and queue. Threads made by CreateThread get theirs before they run;
// any other thread (the GUI thread, a test's std::thread) gets them on first use.
struct CurrentThread
{
    DWORD id = 0;
    std::shared_ptr<ThreadQueue> queue;
    bool adopted = false; // registered lazily: remove on thread exit

    ~CurrentThread()
    {
        if (adopted && id != 0)
            Registry().Remove(id);
    }
};

thread_local CurrentThread t_current;

CurrentThread& Current()
{
    if (t_current.id == 0) {
        t_current.queue = std::make_shared<ThreadQueue>();
        t_current.id = Registry().Add(t_current.queue);
        t_current.adopted = true;
    }
    return t_current;
}

class ThreadObject : public KernelObject
{
public:
    ThreadObject() : KernelObject(false) {}
    std::atomic<DWORD> id{0};
    std::atomic<DWORD> exitCode{STILL_ACTIVE};
};

bool InFilter(const MSG& msg, UINT filterMin, UINT filterMax)
{
    if (filterMin == 0 && filterMax == 0)
        return true;
    return msg.message >= filterMin && msg.message <= filterMax;
}

// Takes (or with remove=false only copies) the first message in the filter range. Caller holds
// the queue's mutex.
bool TakeMessage(ThreadQueue& queue, MSG* out, UINT filterMin, UINT filterMax, bool remove)
{
    for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
        if (InFilter(*it, filterMin, filterMax)) {
            if (out != nullptr)
                *out = *it;
            if (remove)
                queue.messages.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace

HANDLE CreateThread(void* /*security*/, size_t /*stackSize*/, LPTHREAD_START_ROUTINE proc, void* param,
                    DWORD /*flags*/, DWORD* threadId)
{
    if (proc == nullptr)
        return nullptr;
    auto queue = std::make_shared<ThreadQueue>();
    DWORD id = Registry().Add(queue);
    auto* object = new ThreadObject;
    object->id = id;
    object->AddRef(); // the thread's own reference
    try {
        std::thread([object, queue, id, proc, param] {
            t_current.id = id;
            t_current.queue = queue;
            DWORD code = proc(param);
            // What the crypto library keeps per thread (random generators, the error queue) is
            // given back before the handle says the thread has ended, not by the thread's exit
            // afterwards: a waiter may go on to end the library, as the process's end does once
            // the servers' threads are stopped, and a thread still in its exit then would race
            // that end and lose what it had not given back.
            OPENSSL_thread_stop();
            Registry().Remove(id);
            object->exitCode = code;
            object->Signal(true);
            object->Release();
        }).detach();
    } catch (...) {
        Registry().Remove(id);
        object->Release();
        object->Release();
        return nullptr;
    }
    if (threadId != nullptr)
        *threadId = id;
    return object;
}

DWORD GetCurrentThreadId()
{
    return Current().id;
}

void NameCurrentThread(const char* name)
{
    char kept[16] = {};
    std::strncpy(kept, name, sizeof kept - 1);
    pthread_setname_np(pthread_self(), kept);
}

DWORD GetThreadId(HANDLE thread)
{
    auto* object = dynamic_cast<ThreadObject*>(thread);
    return object != nullptr ? object->id.load() : 0;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
    auto* object = dynamic_cast<ThreadObject*>(thread);
    if (object == nullptr || exitCode == nullptr)
        return FALSE;
    *exitCode = object->exitCode.load();
    return TRUE;
}

BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (threadId == 0)
        return FALSE;
    auto queue = Registry().Find(threadId);
    if (!queue)
        return FALSE;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        if (queue->closed || queue->messages.size() >= kThreadQueueCapacity)
            return FALSE;
        queue->messages.push_back(MSG{nullptr, msg, wParam, lParam});
    }
    queue->cv.notify_one();
    return TRUE;
}

BOOL GetMessage(MSG* msg, void* /*hwnd*/, UINT filterMin, UINT filterMax)
{
    ThreadQueue& queue = *Current().queue;
    MSG taken;
    {
        std::unique_lock<std::mutex> lock(queue.mutex);
        queue.cv.wait(lock, [&] { return TakeMessage(queue, &taken, filterMin, filterMax, true); });
    }
    if (msg != nullptr)
        *msg = taken;
    return taken.message == WM_QUIT ? FALSE : TRUE;
}

BOOL WaitForThreadMessage(DWORD timeoutMs)
{
    ThreadQueue& queue = *Current().queue;
    std::unique_lock<std::mutex> lock(queue.mutex);
    return queue.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !queue.messages.empty(); })
               ? TRUE
               : FALSE;
}

BOOL PeekMessage(MSG* msg, void* /*hwnd*/, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    ThreadQueue& queue = *Current().queue;
    std::lock_guard<std::mutex> lock(queue.mutex);
    return TakeMessage(queue, msg, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

size_t GetThreadQueueLength(DWORD threadId)
{
    auto queue = Registry().Find(threadId);
    if (!queue)
        return 0;
    std::lock_guard<std::mutex> lock(queue->mutex);
    return queue->messages.size();
}
