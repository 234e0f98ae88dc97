// Drive letters on Linux: the letters C: to Z: are bound to folders.
//
// C: is the folder the station runs in (its data folder); D:, E:, ... are the other mounted local
// disks in mount order. The environment variable HALCYONWATCH_DRIVES ("C=/path;D=/path") replaces
// the whole map. The map is made on first use and kept; ReloadDriveMap makes it again.
//
// A drive's type comes from the kernel's mount table (network file systems are remote, mounts under
// the removable-media folders removable, the rest fixed), its free space from statvfs.
#pragma once

#include "platform/WinTypes.h"

#include <string>
#include <string_view>

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

union ULARGE_INTEGER
{
    struct
    {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    uint64_t QuadPart;
};

// Bit n set for each letter 'A' + n whose folder exists (bits 0 and 1 are never set).
DWORD GetLogicalDrives();

// Type of the drive of "X:\", "X:" or "X:/..."; DRIVE_NO_ROOT_DIR for an unmapped letter or a
// folder that does not exist, DRIVE_UNKNOWN for a path that names no drive.
UINT GetDriveType(const char* rootPath);

// Sizes of the file system holding the directory ("X:\..." or a Linux path): bytes free to the
// caller, total bytes, free bytes. Any of the three may be null. FALSE when it cannot be asked.
BOOL GetDiskFreeSpaceEx(const char* directory, ULARGE_INTEGER* freeToCaller,
                        ULARGE_INTEGER* totalBytes, ULARGE_INTEGER* totalFreeBytes);

// The folder bound to a letter (either case), "" when none.
std::string GetDriveFolder(char letter);

// "X:\a\b" (either separator) -> "<folder of X>/a/b". "." parts are dropped and ".." goes up
// one part; false for a path without a drive letter, an unmapped letter, or a ".." that would
// leave the drive's folder.
bool DrivePathToLocal(std::string_view drivePath, std::string* localPath);

// The type a folder on this mount gets: network file systems are remote, mounts under /media or
// /run/media removable, anything else fixed.
UINT DriveTypeFromMount(std::string_view fsType, std::string_view mountPoint);

// Makes the map again from the environment, the current folder and the mount table.
void ReloadDriveMap();
