// What the recording drive choice asks of the drives and of the station's own recordings: which
// letters exist, their kind and the room on them, the folder made, the oldest recordings deleted.
// The station asks the drive map and the recording-file list; tests give drives of any size.
// Every call may wait on a drive: only the drive worker makes them.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <string>

// What one drive answered when asked.
struct TRECORD_DRIVE_ANSWER
{
    bool answering = true;
    UINT type = 1;         // DRIVE_*: DRIVE_NO_ROOT_DIR for a letter without a folder
    bool measured = false; // freeMiB could be told
    DWORD freeMiB = 0;
    DWORD silentMs = 0;    // not answering: for how long
};

class IRecordDrives
{
public:
    virtual ~IRecordDrives() = default;
    // DRIVE_* of "X:\" for drive index 0 = C: ... 23 = Z:.
    virtual UINT GetDriveType(int driveIndex) = 0;
    // MiB free to the station on the drive of `drivePath` ("X:\..."); false when it cannot be told.
    virtual bool GetFreeMiB(const std::string& drivePath, DWORD* mib) = 0;
    // The drive's kind and room in one question; a drive that hangs is told as not answering
    // rather than waited for.
    virtual TRECORD_DRIVE_ANSWER AskDrive(int driveIndex);
    // Makes the folder "X:\..." when nothing is there (a failure is left to the channels, which
    // make the folders they need when they open a file).
    virtual void MakeFolder(const std::string& drivePath) = 0;
};

// The station's recordings that the choice may delete to make room.
class IRecordHousekeeping
{
public:
    virtual ~IRecordHousekeeping() = default;
    // Deletes the oldest closed recordings until bytesWanted were freed on drives enabled for
    // recording; the drive index that gained most. *ranShort: nothing more was left to delete.
    virtual BYTE FreeSpace(DWORD bytesWanted, bool* ranShort) = 0;
    // What the files being written on the drive hold now.
    virtual uint64_t OpenFileBytes(signed char driveIndex) = 0;
    // Whether any file is being written.
    virtual bool HasOpenFiles() = 0;
    // Deletes the closed recordings older than that many days.
    virtual void DeleteOlderThan(int32_t days) = 0;
};

// The drive map's and the recording-file list's answers. They live until the process ends: a
// drive worker given up at exit may still come back into them.
IRecordDrives& StationRecordDrives();
IRecordHousekeeping& StationRecordings();
