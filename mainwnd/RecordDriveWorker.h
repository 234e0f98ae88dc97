// The recording drive's calls on a thread of their own: free space, the recording folder's
// creation and the deletion of old recordings (by room and by age) all may wait on a drive that
// hangs or crawls, so the window only asks for a choice or a check and applies the outcome when
// it is posted back (UM_RECORD_DRIVE_DONE); the window, the signals and the channels never wait
// for it. These are all its duties: while a drive call hangs, they wait with it, and the window
// sees how long the call in hand has run.
//
// One job runs and at most one waits. The window fills the waiting place (its 8 s check, a
// choice at start-up or after the system settings); a check asked while one waits is that check,
// with the newest settings, and a choice takes the place of a waiting check, so a hung drive
// piles nothing up.
#pragma once

#include "mainwnd/RecordDriveKeeper.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CRecordDriveWorker
{
public:
    // `window` gets UM_RECORD_DRIVE_DONE after each job (null: nobody is told; tests wait).
    // The drives and recordings outlive the worker, also one given up at exit.
    CRecordDriveWorker(IRecordDrives& drives, IRecordHousekeeping& recordings, BYTE currentDrive, HWND window);
    // Waits for the job in hand, however long the drive takes; Finish bounds the wait.
    ~CRecordDriveWorker();
    CRecordDriveWorker(const CRecordDriveWorker&) = delete;
    CRecordDriveWorker& operator=(const CRecordDriveWorker&) = delete;

    void AskChoice(const TRECORD_DRIVE_SETTINGS& settings);
    void AskCheck(const TRECORD_DRIVE_SETTINGS& settings);
    // The outcomes of the jobs done since the last call, oldest first.
    std::vector<TRECORD_DRIVE_OUTCOME> TakeOutcomes();
    // How long the job in hand has been running; 0 when none runs.
    DWORD BusyMs() const;
    // The drive index (0 = C:) the call in hand is about; -1 when none is known.
    int DriveInHand() const { return m_keeper.DriveInHand(); }
    // Whether a job waits or runs.
    bool Pending() const;
    // Returns once no job waits or runs.
    void WaitIdle();

    // The process ends: a waiting job is dropped and no job starts after the one in hand.
    void Quit();
    // Ends the worker: the job in hand is waited for at most `waitMs`; a drive that has not
    // answered by then is left to the end of the process, and the worker does nothing more once
    // its call returns.
    static void Finish(std::unique_ptr<CRecordDriveWorker> worker, DWORD waitMs);

private:
    enum class EJob { None, Check, Choice };
    void Run();

    CRecordDriveKeeper m_keeper; // the worker thread's own
    const HWND m_window;

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    EJob m_waiting = EJob::None;
    TRECORD_DRIVE_SETTINGS m_waitingSettings;
    bool m_running = false;
    DWORD m_runningSince = 0;
    bool m_quit = false;
    bool m_ended = false;
    std::vector<TRECORD_DRIVE_OUTCOME> m_outcomes;
    DWORD m_silentDrives = 0; // drives told as not answering (bit i: drive index i)
    std::atomic<bool> m_abandoned{false};

    std::thread m_thread;
};
