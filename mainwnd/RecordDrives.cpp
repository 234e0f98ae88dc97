#include "mainwnd/RecordDrives.h"

#include "channel/Channel.h"
#include "channel/RecordFileList.h"
#include "platform/DriveMap.h"

namespace {

class CDriveMapRecordDrives final : public IRecordDrives
{
public:
    DWORD GetLogicalDrives() override { return ::GetLogicalDrives(); }

    UINT GetDriveType(int driveIndex) override
    {
        const char root[] = {static_cast<char>('C' + driveIndex), ':', '\\', '\0'};
        return ::GetDriveType(root);
    }

    bool GetFreeMiB(const std::string& drivePath, DWORD* mib) override
    {
        ULARGE_INTEGER free{};
        if (!GetDiskFreeSpaceEx(drivePath.c_str(), &free, nullptr, nullptr))
            return false;
        *mib = static_cast<DWORD>(free.QuadPart >> 20);
        return true;
    }

    void MakeFolder(const std::string& drivePath) override { CChannel::EnsureFolder(drivePath); }
};

class CListedRecordings final : public IRecordHousekeeping
{
public:
    BYTE FreeSpace(DWORD bytesWanted, bool* ranShort) override { return g_RecordFiles.FreeSpace(bytesWanted, ranShort); }
    uint64_t OpenFileBytes(signed char driveIndex) override { return g_RecordFiles.OpenFileBytes(driveIndex); }
    bool HasOpenFiles() override { return g_RecordFiles.HasOpenFiles(); }
    void DeleteOlderThan(int32_t days) override { g_RecordFiles.DeleteOlderThan(days); }
};

} // namespace

IRecordDrives& StationRecordDrives()
{
    static auto* drives = new CDriveMapRecordDrives;
    return *drives;
}

IRecordHousekeeping& StationRecordings()
{
    static auto* recordings = new CListedRecordings;
    return *recordings;
}
