// What the recording drive choice asks of the drives: which letters exist, their kind and the
// room on them. The station measures the drive map; tests give drives of any size.
#pragma once

#include "platform/WinTypes.h"

#include <string>

class IRecordDrives
{
public:
    virtual ~IRecordDrives() = default;
    // Bit n for drive letter 'A' + n.
    virtual DWORD GetLogicalDrives() = 0;
    // DRIVE_* of "X:\" for drive index 0 = C: ... 23 = Z:.
    virtual UINT GetDriveType(int driveIndex) = 0;
    // MiB free to the station on the drive of `drivePath` ("X:\..."); false when it cannot be told.
    virtual bool GetFreeMiB(const std::string& drivePath, DWORD* mib) = 0;
};

class CDriveMapRecordDrives final : public IRecordDrives
{
public:
    DWORD GetLogicalDrives() override;
    UINT GetDriveType(int driveIndex) override;
    bool GetFreeMiB(const std::string& drivePath, DWORD* mib) override;
};
