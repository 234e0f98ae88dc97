/*
 * Runs drive jobs one after another on a worker thread and hands their results back. AskChoice and
 * AskCheck fill a single waiting place under m_lock and wake Run, which empties it, works without
 * the lock and queues the outcomes worth telling until TakeOutcomes fetches them. m_wake carries
 * news to the worker and m_idle news from it; the flags both wait on change under m_lock. Finish
 * ends the worker within a bounded wait, the destructor without one.
 */
#include "mainwnd/RecordDriveWorker.h"

#include "core/Messages.h"
#include "platform/Clock.h"
#include "platform/ui/Window.h"

#include <chrono>
#include <utility>

CRecordDriveWorker::CRecordDriveWorker(IRecordDrives& drives, IRecordHousekeeping& recordings, BYTE currentDrive,
                                       HWND window)
    : m_keeper(drives, recordings, currentDrive), m_window(window)
{
    // Started in the body, when all members are initialised, because Run uses the lock and the
    // flags at once.
    m_thread = std::thread(&CRecordDriveWorker::Run, this);
}

CRecordDriveWorker::~CRecordDriveWorker()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_quit = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void CRecordDriveWorker::AskChoice(const TRECORD_DRIVE_SETTINGS& settings)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_waiting = EJob::Choice;
        m_waitingSettings = settings;
    }
    m_wake.notify_one();
}

void CRecordDriveWorker::AskCheck(const TRECORD_DRIVE_SETTINGS& settings)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_waiting == EJob::None)
            m_waiting = EJob::Check;
        m_waitingSettings = settings;
    }
    m_wake.notify_one();
}

std::vector<TRECORD_DRIVE_OUTCOME> CRecordDriveWorker::TakeOutcomes()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Leaves the queue empty, so each outcome is handed out once; the list may be empty, as a job
    // without news posts the message too.
    return std::exchange(m_outcomes, {});
}

DWORD CRecordDriveWorker::BusyMs() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The unsigned difference survives the tick count's wrap: started at 0xFFFFFFF0 and read at
    // 0x10, it gives 32 ms.
    return m_running ? GetTickCount() - m_runningSince : 0;
}

bool CRecordDriveWorker::Pending() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_running || m_waiting != EJob::None;
}

void CRecordDriveWorker::WaitIdle()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_idle.wait(lock, [this] { return !m_running && m_waiting == EJob::None; });
}

void CRecordDriveWorker::Run()
{
    for (;;) {
        EJob job = EJob::None;
        TRECORD_DRIVE_SETTINGS settings;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // Cleared only after the last job's outcome was queued, so WaitIdle returns with that
            // outcome ready to take.
            m_running = false;
            if (m_waiting == EJob::None)
                m_idle.notify_all();
            m_wake.wait(lock, [this] { return m_quit || m_waiting != EJob::None; });
            // Tested before the waiting job is taken, so a job still waiting at the end is not
            // started.
            if (m_quit) {
                m_ended = true;
                m_idle.notify_all();
                return;
            }
            job = std::exchange(m_waiting, EJob::None);
            settings = std::move(m_waitingSettings);
            m_running = true;
            m_runningSince = GetTickCount();
        }
        TRECORD_DRIVE_OUTCOME outcome = job == EJob::Choice ? m_keeper.Choose(settings) : m_keeper.Check(settings);
        // Given up at exit: the window and whatever it owned may be gone.
        if (m_abandoned.load())
            return;
        bool told = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // A drive that does not answer is told, and so is one that answers again.
            DWORD silent = 0;
            for (size_t i = 0; i < outcome.silentMs.size(); ++i)
                silent |= outcome.silentMs[i] != 0 ? 1u << i : 0;
            // Drives this job did not hear from keep their bit: with drives 1 and 2 silent (6) and
            // drive 1 answering, 4 remains, which differs from 6 and counts as answered again.
            const DWORD silentNow = (m_silentDrives | silent) & ~outcome.answered;
            const bool answeredAgain = silentNow != m_silentDrives && silent == 0;
            m_silentDrives = silentNow;
            if (outcome.folderChanged || outcome.driveChanged || outcome.stopText != 0 || outcome.resumed ||
                outcome.forceSegments || silent != 0 || answeredAgain) {
                m_outcomes.push_back(std::move(outcome));
            }
            told = m_window != nullptr;
        }
        // Also after a job that changed nothing: the window learns that the drive answered.
        if (told)
            PostMessage(m_window, UM_RECORD_DRIVE_DONE, 0, 0);
    }
}

void CRecordDriveWorker::Quit()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_quit = true;
        m_waiting = EJob::None;
    }
    m_wake.notify_one();
}

void CRecordDriveWorker::Finish(std::unique_ptr<CRecordDriveWorker> worker, DWORD waitMs)
{
    if (!worker)
        return;
    worker->Quit();
    {
        std::unique_lock<std::mutex> lock(worker->m_lock);
        // Waits for m_ended, not for idleness, as only m_ended says that Run is returning.
        if (!worker->m_idle.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return worker->m_ended; })) {
            worker->m_abandoned.store(true);
            lock.unlock();
            // Inside a drive call that may never return: it cannot be joined, so the thread and
            // the object it runs on stay until the process ends.
            worker->m_thread.detach();
            static std::mutex leftLock;
            static auto* left = new std::vector<CRecordDriveWorker*>;
            std::lock_guard<std::mutex> leftGuard(leftLock);
            // Releasing the pointer keeps the destructor from running under a thread that still
            // uses the members.
            left->push_back(worker.release());
            return;
        }
    }
    worker->m_thread.join();
}
