#include "mainwnd/RecordDrives.h"

#include "channel/Channel.h"
#include "channel/RecordFileList.h"
#include "platform/DriveMap.h"
#include "platform/DriveProbe.h"

#include <cctype>

TRECORD_DRIVE_ANSWER IRecordDrives::AskDrive(int driveIndex)
{
    TRECORD_DRIVE_ANSWER answer;
    answer.type = GetDriveType(driveIndex);
    const std::string root = std::string(1, static_cast<char>('C' + driveIndex)) + ":\\";
    answer.measured = GetFreeMiB(root, &answer.freeMiB);
    return answer;
}

namespace {

// A drive call that has not come back in this time is taken for a drive that does not answer:
// a healthy drive answers in milliseconds, a busy one within a second.
constexpr DWORD kDriveAnswerMs = 3000;

// Each drive is asked on its own (platform/DriveProbe.h): one that hangs costs only itself.
class CDriveMapRecordDrives final : public IRecordDrives
{
public:
    UINT GetDriveType(int driveIndex) override { return AskDrive(driveIndex).type; }

    bool GetFreeMiB(const std::string& drivePath, DWORD* mib) override
    {
        if (drivePath.empty())
            return false;
        const TRECORD_DRIVE_ANSWER answer = AskDrive(std::toupper(static_cast<unsigned char>(drivePath[0])) - 'C');
        *mib = answer.freeMiB;
        return answer.measured;
    }

    TRECORD_DRIVE_ANSWER AskDrive(int driveIndex) override
    {
        const TDRIVE_ANSWER asked = ::AskDrive(static_cast<char>('C' + driveIndex), kDriveAnswerMs);
        TRECORD_DRIVE_ANSWER answer;
        answer.answering = asked.state != EDriveState::NotAnswering;
        answer.type = asked.type;
        answer.measured = asked.measured;
        answer.freeMiB = static_cast<DWORD>(asked.freeToCaller >> 20);
        answer.silentMs = asked.silentMs;
        return answer;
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
