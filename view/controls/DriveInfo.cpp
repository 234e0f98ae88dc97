/*
 * Turns the last probe answer kept for a drive letter into the type, sizes and change count a
 * control asks for; of a root only the first character counts.
 */
#include "view/controls/DriveInfo.h"

#include "platform/DriveMap.h"
#include "platform/DriveProbe.h"

namespace {

class CDriveMapInfo : public IDriveInfo
{
public:
    UINT GetDriveType(const std::string& root) override
    {
        if (root.empty())
            return DRIVE_UNKNOWN;
        const TDRIVE_ANSWER answer = LastDriveAnswer(root[0]);
        return answer.state == EDriveState::NotAnswering ? DRIVE_UNKNOWN : answer.type;
    }
    BOOL GetDiskFreeSpaceEx(const std::string& root, uint64_t* totalBytes, uint64_t* freeBytes) override
    {
        if (root.empty())
            return FALSE;
        const TDRIVE_ANSWER answer = LastDriveAnswer(root[0]);
        // On FALSE the outputs stay unwritten, so callers must not read them.
        if (answer.state != EDriveState::Ready || !answer.measured)
            return FALSE;
        *totalBytes = answer.totalBytes;
        *freeBytes = answer.totalFree;
        return TRUE;
    }
    uint64_t AnswerCount() override
    {
        // Summed over C to Z: a changed total shows that some drive answered, not which one.
        uint64_t count = 0;
        for (char letter = 'C'; letter <= 'Z'; ++letter)
            count += DriveAnswerCount(letter);
        return count;
    }
};

} // namespace

IDriveInfo& DriveMapInfo()
{
    static CDriveMapInfo info;
    return info;
}
