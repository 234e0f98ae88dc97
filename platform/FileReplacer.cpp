/*
 * Keeps the newest unwritten content of each path in a map and lets one detached thread put it on
 * disk. Queue fills an entry and wakes that thread; Run picks a due entry, writes a copy of it
 * with the mutex released, tells the handlers and erases the entry if nothing newer arrived. Wait
 * marks entries urgent and sleeps until they are gone or have failed. An entry's presence thus
 * means unfinished work.
 */
#include "platform/FileReplacer.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLongestRetry = std::chrono::seconds(30);

struct Entry
{
    std::string content; // the newest content queued
    uint64_t version = 0;
    bool writing = false; // the writer thread has a copy in hand
    bool urgent = false;  // someone waits: try at once, whatever the pace
    bool failing = false; // the last attempt failed
    uint64_t attempts = 0;
    Clock::duration retry = kFirstRetry;
    Clock::time_point nextTry{};
};

} // namespace

struct CFileReplacer::State
{
    std::mutex mutex;
    std::condition_variable work;     // the writer thread's
    std::condition_variable finished; // the waiters'
    std::map<std::string, Entry> entries;
    WrittenHandler written;
    FailingHandler failing;
};

CFileReplacer& CFileReplacer::Instance()
{
    static CFileReplacer& replacer = *new CFileReplacer;
    return replacer;
}

CFileReplacer::CFileReplacer() : m_State(new State)
{
    std::thread([this] { Run(); }).detach();
}

void CFileReplacer::SetHandlers(WrittenHandler written, FailingHandler failing)
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->written = std::move(written);
    m_State->failing = std::move(failing);
}

void CFileReplacer::Queue(const std::string& path, uint64_t version, std::string content, bool failingNow)
{
    {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        Entry& entry = m_State->entries[path];
        entry.content = std::move(content);
        entry.version = version;
        // New content is tried at once, unless its caller knows it would fail: then at the pace.
        if (!failingNow) {
            // The clock's epoch is never later than now, so Run finds the entry due on its next
            // scan.
            entry.nextTry = Clock::time_point{};
        } else if (!entry.failing) {
            // Marked failing beforehand, a failed first attempt looks like a continued run and
            // stays unreported, while a success still reports the end. An entry already failing
            // keeps its nextTry, so frequent saves can't push the retry back.
            entry.failing = true;
            entry.nextTry = Clock::now() + entry.retry;
        }
    }
    m_State->work.notify_one();
}

bool CFileReplacer::Wait(const char* path, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_State->mutex);
    std::map<std::string, uint64_t> attemptsBefore;
    for (auto& [name, entry] : m_State->entries) {
        if (path && name != path)
            continue;
        // A write already in hand raises this count when it ends, so it counts as an attempt for
        // this wait.
        attemptsBefore[name] = entry.attempts;
        entry.urgent = true;
    }
    if (attemptsBefore.empty())
        return true;
    m_State->work.notify_one();
    bool allWritten = false;
    auto settled = [&] {
        allWritten = true;
        for (const auto& [name, before] : attemptsBefore) {
            const auto it = m_State->entries.find(name);
            if (it == m_State->entries.end())
                continue;
            allWritten = false;
            const Entry& entry = it->second;
            // A remaining entry settles only once an attempt made since the wait began has failed
            // and none is running.
            if (entry.writing || !entry.failing || entry.attempts == before)
                return false;
        }
        return true;
    };
    m_State->finished.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), settled);
    settled();
    return allWritten;
}

void CFileReplacer::Run()
{
    State& s = *m_State;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point wake = Clock::time_point::max();
        std::map<std::string, Entry>::iterator next = s.entries.end();
        for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
            const Entry& entry = it->second;
            if (entry.writing)
                continue;
            if (entry.urgent || entry.nextTry <= now) {
                next = it;
                break;
            }
            // With nothing due, the thread sleeps until the earliest retry, or until notified if
            // the map is empty.
            wake = std::min(wake, entry.nextTry);
        }
        if (next == s.entries.end()) {
            if (wake == Clock::time_point::max())
                s.work.wait(lock);
            else
                s.work.wait_until(lock, wake);
            continue;
        }
        const std::string path = next->first;
        Entry& entry = next->second; // stays: only this thread erases entries
        entry.writing = true;
        entry.urgent = false;
        // Queue may replace the entry's content during the unlocked write, so the write needs its
        // own copy.
        const std::string content = entry.content;
        const uint64_t version = entry.version;
        lock.unlock();

        const bool ok = WriteFileAtomically(path.c_str(), content.data(), content.size());

        lock.lock();
        entry.writing = false;
        ++entry.attempts;
        const bool wasFailing = entry.failing;
        entry.failing = !ok;
        if (ok) {
            entry.retry = kFirstRetry;
            entry.nextTry = Clock::time_point{};
        } else {
            entry.nextTry = Clock::now() + entry.retry;
            // Successive failures wait 1, 2, 4, 8, 16, then 30 seconds, as 32 is capped.
            entry.retry = std::min<Clock::duration>(entry.retry * 2, kLongestRetry);
        }
        const WrittenHandler written = s.written;
        const FailingHandler failing = s.failing;
        lock.unlock();
        // The reads of the path leave the queued copy for the file before the entry can go.
        if (ok && written)
            written(path, version);
        // Equal flags mean a change: success after failure ends a run, failure after success
        // begins one.
        if (ok == wasFailing && failing)
            failing(path, !ok);
        lock.lock();
        // A version queued during the write or the handlers keeps the entry for another pass.
        // Erasing after the handlers means a waiter sees the path finished only once written has
        // returned.
        if (ok && entry.version == version)
            s.entries.erase(path);
        s.finished.notify_all();
    }
}
