// What a control needs to know of a drive, behind a small interface so that tests can give it any
// drive. The station's own answers are the drive probes' last (platform/DriveProbe.h): a control
// on the window's thread never waits on a drive, it shows what is known and asks for news.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <string>

class IDriveInfo
{
public:
    virtual ~IDriveInfo() = default;
    // A DRIVE_* type of platform/DriveMap.h for a root such as "D:".
    virtual UINT GetDriveType(const std::string& root) = 0;
    // Total and free bytes; FALSE when the drive cannot be asked.
    virtual BOOL GetDiskFreeSpaceEx(const std::string& root, uint64_t* totalBytes, uint64_t* freeBytes) = 0;
    // Grows whenever a drive has answered anew: a control that shows drives reads them again.
    virtual uint64_t AnswerCount() { return 0; }
};

// The drive map's answers.
IDriveInfo& DriveMapInfo();
