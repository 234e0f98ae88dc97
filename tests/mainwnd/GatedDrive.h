// For the recording drive's tests: housekeeping with no recordings, and a drive C: of 500 MiB whose
// free-space queries hang while the test holds its gate shut.
#pragma once

#include "mainwnd/RecordDrives.h"
#include "platform/DriveMap.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Housekeeping of a drive that holds none of the station's recordings.
class CNoRecordings : public IRecordHousekeeping
{
public:
    BYTE FreeSpace(DWORD, bool* ranShort) override
    {
        *ranShort = true;
        return 0;
    }
    uint64_t OpenFileBytes(signed char) override { return 0; }
    bool HasOpenFiles() override { return false; }
    void DeleteOlderThan(int32_t) override {}
};

class CGatedDrive : public IRecordDrives, public CNoRecordings
{
public:
    std::atomic<int> queries{0};
    std::atomic<int> waiting{0};

    void Shut()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_shut = true;
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_shut = false;
        }
        m_opened.notify_all();
    }
    bool WaitForAHungQuery()
    {
        for (int i = 0; i < 2000 && waiting.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return waiting.load() > 0;
    }

    UINT GetDriveType(int) override { return DRIVE_FIXED; }
    bool GetFreeMiB(const std::string&, DWORD* mib) override
    {
        ++queries;
        std::unique_lock<std::mutex> lock(m_lock);
        ++waiting;
        m_opened.wait(lock, [this] { return !m_shut; });
        --waiting;
        *mib = 500;
        return true;
    }
    void MakeFolder(const std::string&) override {}

private:
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_shut = false;
};
