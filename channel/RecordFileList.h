// The process-wide list of recording files, oldest first, that the station's housekeeping deletes
// from: by free space on the recording drives and by age. The start-up scan fills it from the
// channel folders CH01-CH32 under the recording folder of every drive; each channel adds the
// files it opens.
//
// Only files whose names are recording names are listed or deleted, so nothing else a channel
// folder may hold is ever touched. Nodes keep their whole path.
#pragma once

#include "platform/Sync.h"
#include "platform/WinTypes.h"

#include <ctime>
#include <string>
#include <string_view>

// UTC in 100 ns units since 1601, as two halves.
struct FILETIME
{
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

FILETIME FileTimeFromUnix(time_t seconds, long nanoseconds = 0);

constexpr int RECORD_DRIVE_COUNT = 24; // C: to Z:
constexpr DWORD FREE_SPACE_WANTED = 188743680; // 180 MiB

// "YYYY_MM_DD__HH_MM_SS.<ext>", optionally with a same-second suffix "_<n>" before the extension
// (n 1-999); the extension is 2-4 letters or digits.
bool IsRecordingFileName(std::string_view name);

struct TRECFILE_NODE
{
    signed char driveIndex;  // 0 = C: ... 23 = Z:
    std::string relativePath; // "CH%02d\<name>"
    FILETIME creationTime;
    DWORD size;               // low 32 bits; 0 = not known yet
    TRECFILE_NODE* next;
};

class CRecordFileList
{
public:
    CRecordFileList() = default;
    ~CRecordFileList();
    CRecordFileList(const CRecordFileList&) = delete;
    CRecordFileList& operator=(const CRecordFileList&) = delete;

    // Inserts in creation-time order, after every node of the same time. Returns 1.
    int Add(signed char driveIndex, const char* relativePath, DWORD timeLow, DWORD timeHigh, DWORD size);
    // Deletes the oldest files until bytesWanted were freed on drives enabled for recording (older
    // files on other drives go too, uncounted). Returns the drive index that gained the most.
    BYTE FreeSpace(DWORD bytesWanted);
    // Deletes the files created more than days ago (compared in steps of 2^32 x 100 ns). 0 for
    // days <= 0, else 1.
    int DeleteOlderThan(int32_t days);
    void OnChannelStopped(int channelIndex);

    // For tests and the log: the nodes' full local paths, oldest first.
    size_t Count();
    std::string FullPathAt(size_t index);

private:
    // "<drive folder>/<recording folder>/<relative path with />", "" when the drive is unmapped.
    static std::string FullLocalPath(const TRECFILE_NODE& node);
    TRECFILE_NODE* TakeHead();

    TRECFILE_NODE* m_Head = nullptr;
    CMutex m_Lock;
};

extern CRecordFileList g_RecordFiles;

// The start-up scan (param: the main window's HWND, or null): lists every recording file of every
// fixed or removable drive, then posts UM_SCAN_THREAD_DONE (files added, 0) to the main window.
DWORD RecordFileScanThreadProc(void* param);
// The scan itself, for tests: the number of files added to list.
DWORD ScanRecordFiles(CRecordFileList& list);
