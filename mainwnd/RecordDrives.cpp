#include "mainwnd/RecordDrives.h"

#include "platform/DriveMap.h"

DWORD CDriveMapRecordDrives::GetLogicalDrives()
{
    return ::GetLogicalDrives();
}

UINT CDriveMapRecordDrives::GetDriveType(int driveIndex)
{
    const char root[] = {static_cast<char>('C' + driveIndex), ':', '\\', '\0'};
    return ::GetDriveType(root);
}

bool CDriveMapRecordDrives::GetFreeMiB(const std::string& drivePath, DWORD* mib)
{
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceEx(drivePath.c_str(), &free, nullptr, nullptr))
        return false;
    *mib = static_cast<DWORD>(free.QuadPart >> 20);
    return true;
}
