#include "channel/RecordFileList.h"

#include "core/AppState.h"
#include "core/Messages.h"
#include "core/ScopedLock.h"
#include "core/SettingsRecords.h"
#include "platform/Clock.h"
#include "platform/DriveMap.h"
#include "platform/ui/Window.h"

#include <cctype>
#include <cstdio>
#include <regex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CRecordFileList g_RecordFiles;

namespace {

constexpr uint64_t kUnixEpochIn100ns = 116444736000000000ull; // 1601 to 1970

uint64_t ToUnits(const FILETIME& time)
{
    return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool LaterThan(const FILETIME& a, const FILETIME& b)
{
    return ToUnits(a) > ToUnits(b);
}

std::string BaseName(const std::string& path)
{
    const size_t at = path.find_last_of("\\/");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// Creation time where the file system keeps one, else the last change of the contents.
FILETIME FileCreationTime(const char* path, DWORD* size)
{
    struct statx info{};
    if (statx(AT_FDCWD, path, 0, STATX_BTIME | STATX_MTIME | STATX_SIZE, &info) != 0)
    {
        *size = 0;
        return FileTimeFromUnix(0);
    }
    *size = static_cast<DWORD>(info.stx_size);
    const statx_timestamp& t = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    return FileTimeFromUnix(static_cast<time_t>(t.tv_sec), t.tv_nsec);
}

DWORD FileSizeLow(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 ? static_cast<DWORD>(info.st_size) : 0;
}

// Deletes a recording; anything else is left where it is.
bool DeleteRecording(const std::string& path)
{
    return !path.empty() && IsRecordingFileName(BaseName(path)) && unlink(path.c_str()) == 0;
}

bool IsDirectory(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

FILETIME FileTimeFromUnix(time_t seconds, long nanoseconds)
{
    const uint64_t units = kUnixEpochIn100ns + uint64_t(seconds) * 10000000ull + uint64_t(nanoseconds / 100);
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

bool IsRecordingFileName(std::string_view name)
{
    static const std::regex kPattern(R"(\d{4}_\d{2}_\d{2}__\d{2}_\d{2}_\d{2}(_[1-9]\d{0,2})?\.[A-Za-z0-9]{2,4})");
    return std::regex_match(name.begin(), name.end(), kPattern);
}

CRecordFileList::~CRecordFileList()
{
    while (TRECFILE_NODE* node = TakeHead())
        delete node;
}

TRECFILE_NODE* CRecordFileList::TakeHead()
{
    TRECFILE_NODE* node = m_Head;
    if (node != nullptr)
        m_Head = node->next;
    return node;
}

int CRecordFileList::Add(signed char driveIndex, const char* relativePath, DWORD timeLow, DWORD timeHigh, DWORD size)
{
    auto* node = new TRECFILE_NODE{driveIndex, relativePath ? relativePath : "", {timeLow, timeHigh}, size, nullptr};
    CScopedLock lock(m_Lock);
    TRECFILE_NODE** link = &m_Head;
    while (*link != nullptr && !LaterThan((*link)->creationTime, node->creationTime))
        link = &(*link)->next;
    node->next = *link;
    *link = node;
    return 1;
}

std::string CRecordFileList::FullLocalPath(const TRECFILE_NODE& node)
{
    if (node.driveIndex < 0 || node.driveIndex >= RECORD_DRIVE_COUNT)
        return {};
    char drivePath[512];
    snprintf(drivePath, sizeof(drivePath), "%c:\\%s\\%s", 'C' + node.driveIndex, g_SystemConfig.sRecSnapPath,
             node.relativePath.c_str());
    std::string local;
    return DrivePathToLocal(drivePath, &local) ? local : std::string();
}

BYTE CRecordFileList::FreeSpace(DWORD bytesWanted)
{
    DWORD freedPerDrive[RECORD_DRIVE_COUNT] = {};
    DWORD totalFreed = 0;
    CScopedLock lock(m_Lock);
    while (m_Head != nullptr && totalFreed < bytesWanted)
    {
        TRECFILE_NODE* node = TakeHead();
        const std::string path = FullLocalPath(*node);
        const int drive = node->driveIndex;
        DWORD size = node->size;
        delete node;
        if (size == 0 && !path.empty())
            size = FileSizeLow(path);
        if (!DeleteRecording(path))
            size = 0;
        if (drive >= 0 && drive < RECORD_DRIVE_COUNT && g_SystemConfig.RecDriver[drive] != 0)
        {
            totalFreed += size;
            freedPerDrive[drive] += size;
        }
    }
    BYTE best = 0;
    DWORD bestFreed = 0;
    for (int drive = 0; drive < RECORD_DRIVE_COUNT; ++drive)
    {
        if (freedPerDrive[drive] > bestFreed)
        {
            bestFreed = freedPerDrive[drive];
            best = static_cast<BYTE>(drive);
        }
    }
    return best;
}

int CRecordFileList::DeleteOlderThan(int32_t days)
{
    if (days <= 0)
        return 0;
    FILETIME cutoff = FileTimeFromUnix(GetClock().Now());
    const int64_t back = int64_t(days) * 201 + days / 6;
    if (back >= cutoff.dwHighDateTime)
        return 1; // before 1601: nothing is that old (the subtraction would wrap and take everything)
    cutoff.dwHighDateTime -= static_cast<DWORD>(back);
    CScopedLock lock(m_Lock);
    while (m_Head != nullptr && m_Head->creationTime.dwHighDateTime < cutoff.dwHighDateTime)
    {
        TRECFILE_NODE* node = TakeHead();
        DeleteRecording(FullLocalPath(*node));
        delete node;
    }
    return 1;
}

void CRecordFileList::OnChannelStopped(int)
{
}

size_t CRecordFileList::Count()
{
    CScopedLock lock(m_Lock);
    size_t count = 0;
    for (const TRECFILE_NODE* node = m_Head; node != nullptr; node = node->next)
        ++count;
    return count;
}

std::string CRecordFileList::FullPathAt(size_t index)
{
    CScopedLock lock(m_Lock);
    const TRECFILE_NODE* node = m_Head;
    for (size_t i = 0; node != nullptr && i < index; ++i)
        node = node->next;
    return node ? FullLocalPath(*node) : std::string();
}

DWORD ScanRecordFiles(CRecordFileList& list)
{
    const DWORD drives = GetLogicalDrives();
    DWORD added = 0;
    for (int drive = 0; drive < RECORD_DRIVE_COUNT; ++drive)
    {
        if ((drives & (1u << (drive + 2))) == 0)
            continue;
        char root[4] = {static_cast<char>('C' + drive), ':', '\\', '\0'};
        const UINT type = GetDriveType(root);
        if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE)
            continue;
        for (int channel = 1; channel <= 32; ++channel)
        {
            char drivePath[512];
            snprintf(drivePath, sizeof(drivePath), "%c:\\%s\\CH%02d", root[0], g_SystemConfig.sRecSnapPath, channel);
            std::string folder;
            if (!DrivePathToLocal(drivePath, &folder))
                continue;
            DIR* dir = opendir(folder.c_str());
            if (dir == nullptr)
                continue;
            while (const dirent* entry = readdir(dir))
            {
                if (!g_Running)
                    break;
                const std::string name = entry->d_name;
                const std::string path = folder + "/" + name;
                if (!IsRecordingFileName(name) || IsDirectory(path))
                    continue;
                DWORD size = 0;
                const FILETIME created = FileCreationTime(path.c_str(), &size);
                char relative[64];
                snprintf(relative, sizeof(relative), "CH%02d\\%s", channel, name.c_str());
                list.Add(static_cast<signed char>(drive), relative, created.dwLowDateTime, created.dwHighDateTime,
                         size);
                ++added;
            }
            closedir(dir);
        }
    }
    return added;
}

DWORD RecordFileScanThreadProc(void* param)
{
    const DWORD added = ScanRecordFiles(g_RecordFiles);
    if (param != nullptr)
        PostMessage(static_cast<HWND>(param), UM_SCAN_THREAD_DONE, added, 0);
    return 0;
}
