// The process-wide list of recording files, oldest first, that the station's housekeeping deletes
// from: by free space on the recording drives and by age. The start-up scan fills it from the
// channel folders CH01-CH32 under the recording folder of every drive; each channel adds the
// files it opens.
//
// Only regular files whose names are recording names are listed or deleted, never through a
// link, so nothing else a channel folder may hold is ever touched. A file a channel still writes
// is never deleted: on Linux the unlink would succeed, free nothing until the file is closed and
// lose the recording. Nodes keep their whole path.
#pragma once

#include "platform/Sync.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// UTC in 100 ns units since 1601, as two halves.
struct FILETIME
{
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

FILETIME FileTimeFromUnix(time_t seconds, long nanoseconds = 0);

constexpr int RECORD_DRIVE_COUNT = 24; // C: to Z:
constexpr DWORD FREE_SPACE_WANTED = 188743680; // 180 MiB

// A channel's folder under the recording folder: "CH<nn>". When that name is a link the station
// records into the first of "CH<nn>_station", "CH<nn>_station2", "CH<nn>_station3" that is no
// link: housekeeping deletes through no link, so files written through one would pile up
// uncounted. The start-up scan lists them all.
constexpr int kFoldersBesideLink = 3;
std::string ChannelFolderName(int channelNumber);
std::string ChannelFolderBesideLink(int channelNumber, int which = 0);

// "YYYY_MM_DD__HH_MM_SS.<ext>", optionally with a same-second suffix "_<n>" before the extension
// (n 1-999); the extension is one of the recording containers' (avi mp4 mov flv swf asf wmv).
bool IsRecordingFileName(std::string_view name);

struct TRECFILE_NODE
{
    signed char driveIndex;  // 0 = C: ... 23 = Z:
    std::string relativePath; // "<channel folder>\<name>"
    FILETIME creationTime;
    uint64_t size;            // 0 = not known yet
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
    int Add(signed char driveIndex, const char* relativePath, DWORD timeLow, DWORD timeHigh, uint64_t size);
    // A file a channel has just opened for writing (size not known yet): listed like Add, but
    // neither it nor any other node of the same path is deleted until MarkClosed. Returns 1.
    int AddOpen(signed char driveIndex, const char* relativePath, DWORD timeLow, DWORD timeHigh);
    // That file is closed, complete or not; housekeeping may delete it from now on. A path that
    // is not open is ignored.
    void MarkClosed(signed char driveIndex, const char* relativePath);
    // An open file that is gone (it could not be written and was removed): it leaves the list.
    void Forget(signed char driveIndex, const char* relativePath);

    // Deletes the oldest closed files until bytesWanted were freed on drives enabled for recording
    // (older files on other drives go too, uncounted); open files are passed over. Returns the
    // drive index that gained the most. *ranShort (optional) tells whether the list held nothing
    // more to delete before that much was freed. Each deletion is logged with the file's path.
    BYTE FreeSpace(DWORD bytesWanted, bool* ranShort = nullptr);
    // The bytes the files channels are writing on the drive hold now: what deleting them would
    // free once they are closed.
    uint64_t OpenFileBytes(signed char driveIndex);
    // Whether a channel writes a file now.
    bool HasOpenFiles();
    // Deletes the closed files created more than days ago (compared in steps of 2^32 x 100 ns),
    // logging each. 0 for days <= 0, else 1.
    int DeleteOlderThan(int32_t days);
    void OnChannelStopped(int channelIndex);

    // For tests and the log: the nodes' full local paths, oldest first.
    size_t Count();
    std::string FullPathAt(size_t index);

private:
    // "<drive folder>/<recording folder>/<relative path with />", "" when the drive is unmapped.
    static std::string FullLocalPath(signed char driveIndex, const std::string& relativePath);
    // "X:\<recording folder>\<relative path>", as the log names it.
    static std::string DrivePath(signed char driveIndex, const std::string& relativePath);
    TRECFILE_NODE* TakeHead();
    // Takes the oldest node no channel writes out of the list (created before `olderThan`'s high
    // half when given); null when there is none.
    TRECFILE_NODE* TakeOldestClosed(const FILETIME* olderThan);
    // Deletes a taken node's file (outside the lock) and frees the node; *size: what it freed.
    static bool DeleteTaken(TRECFILE_NODE* node, uint64_t* size, std::vector<std::pair<int, std::string>>* deleted);
    void Insert(TRECFILE_NODE* node);
    bool IsOpenLocked(const TRECFILE_NODE& node) const;

    TRECFILE_NODE* m_Head = nullptr;
    std::vector<std::pair<signed char, std::string>> m_Open; // files channels are writing
    CMutex m_Lock;
};

extern CRecordFileList g_RecordFiles;

// The start-up scan (param: the main window's HWND, or null): lists every recording file of every
// fixed or removable drive, then posts UM_SCAN_THREAD_DONE (files added, 0) to the main window.
DWORD RecordFileScanThreadProc(void* param);
// The scan itself, for tests: the number of files added to list.
DWORD ScanRecordFiles(CRecordFileList& list);
