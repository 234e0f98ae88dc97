#include "view/controls/DriveInfo.h"

#include "platform/DriveMap.h"

namespace {

class CDriveMapInfo : public IDriveInfo
{
public:
    UINT GetDriveType(const std::string& root) override { return ::GetDriveType(root.c_str()); }
    BOOL GetDiskFreeSpaceEx(const std::string& root, uint64_t* totalBytes, uint64_t* freeBytes) override
    {
        ULARGE_INTEGER total{}, free{};
        if (!::GetDiskFreeSpaceEx((root + "\\").c_str(), nullptr, &total, &free))
            return FALSE;
        *totalBytes = total.QuadPart;
        *freeBytes = free.QuadPart;
        return TRUE;
    }
};

} // namespace

IDriveInfo& DriveMapInfo()
{
    static CDriveMapInfo info;
    return info;
}
