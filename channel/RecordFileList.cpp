/*
 * Keeps a linked list of recordings sorted by creation time, and beside it a list of the paths
 * channels still write; one lock guards both. The start-up scan, with a thread per drive, and the
 * channels add nodes. Housekeeping detaches the oldest closed node under the lock, then unlinks
 * the file and frees the node outside it. Scan and deletion both enter a channel folder through
 * OpenChannelFolder and accept a file by its name and type. A taken node is gone from the list
 * even when its file could not be deleted, so the deletion loops always advance.
 */
#include "channel/RecordFileList.h"

#include "channel/RecordRules.h"
#include "core/AppState.h"
#include "core/EventLog.h"
#include "core/Messages.h"
#include "core/ScopedLock.h"
#include "core/SettingsRecords.h"
#include "platform/Clock.h"
#include "platform/DriveMap.h"
#include "platform/LangStrings.h"
#include "platform/ui/Window.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <cstdio>
#include <regex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CRecordFileList g_RecordFiles;

namespace {

constexpr UINT kDeletedForRoomText = 640;
constexpr UINT kDeletedByAgeText = 641;
constexpr UINT kDriveNotScannedText = 655;
constexpr uint64_t kUnixEpochIn100ns = 116444736000000000ull; // 1601 to 1970

uint64_t ToUnits(const FILETIME& time)
{
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
    return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool LaterThan(const FILETIME& a, const FILETIME& b)
{
    return ToUnits(a) > ToUnits(b);
}

// Creation time where the file system keeps one, else the last change of the contents. The entry
// itself, never a link's target.
bool RegularFileInfo(int folder, const char* name, FILETIME* created, uint64_t* size)
{
    struct statx info{};
    if (statx(folder, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_MTIME | STATX_SIZE, &info) != 0 ||
        !S_ISREG(info.stx_mode))
        return false;
    *size = info.stx_size;
    // stx_mask tells which of the requested fields the file system really filled in, so the
    // creation time is read only when its bit is set.
    const statx_timestamp& t = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    *created = FileTimeFromUnix(static_cast<time_t>(t.tv_sec), t.tv_nsec);
    return true;
}

// A channel folder, opened only when it is a real folder and not a link to one elsewhere.
int OpenChannelFolder(const std::string& path)
{
    // O_NOFOLLOW refuses a link in the last part of the path; links further up are still followed.
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Deletes a recording: a regular file with a recording name, in a channel folder that is no link.
// Anything else is left where it is. *size gets the file's size when it was 0.
bool DeleteRecording(const std::string& path, uint64_t* size)
{
    const size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos)
        return false;
    const std::string name = path.substr(slash + 1);
    if (!IsRecordingFileName(name))
        return false;
    // The check and the unlink both resolve the name against this descriptor, so they act in the
    // same folder even if its path is renamed or replaced in between.
    const int folder = OpenChannelFolder(path.substr(0, slash));
    if (folder < 0)
        return false;
    FILETIME created{};
    uint64_t onDisk = 0;
    const bool deleted = RegularFileInfo(folder, name.c_str(), &created, &onDisk) &&
                         unlinkat(folder, name.c_str(), 0) == 0;
    close(folder);
    // Nodes from AddOpen carry size 0, so their size is the one read just before the unlink; a
    // size the scan recorded is kept.
    if (deleted && *size == 0)
        *size = onDisk;
    return deleted;
}

// Reads at most two digits after "CH", so "CH07\..." and "CH07_station2\..." both give 7. Gives 0
// when no number follows.
int ChannelNumberOf(const std::string& relativePath)
{
    int channel = 0;
    return sscanf(relativePath.c_str(), "CH%2d", &channel) == 1 ? channel : 0;
}

// Lists the recordings of one channel folder ("X:\<recording folder>" and its folder name).
DWORD ScanChannelFolder(CRecordFileList& list, int drive, const std::string& recordFolder,
                        const std::string& folderName, std::atomic<uint32_t>* steps)
{
    std::string folder;
    if (!DrivePathToLocal(recordFolder + "\\" + folderName, &folder))
        return 0;
    const int fd = OpenChannelFolder(folder);
    if (fd < 0)
        return 0;
    // On success the DIR owns the descriptor and closedir closes it; only when fdopendir fails
    // must it be closed here.
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return 0;
    }
    DWORD added = 0;
    while (const dirent* entry = readdir(dir)) {
        // Shutdown ends the scan in the middle of a folder; what was listed so far stays listed
        // and counted.
        if (!g_Running)
            break;
        // Counted for skipped entries too: ScanRecordFiles takes a changing count as the sign that
        // the drive still answers.
        steps->fetch_add(1);
        const std::string name = entry->d_name;
        FILETIME created{};
        uint64_t size = 0;
        // The name is tested first, so statx runs only for names of the recording form; "." and
        // ".." drop out here as well.
        if (!IsRecordingFileName(name) || !RegularFileInfo(dirfd(dir), name.c_str(), &created, &size))
            continue;
        list.Add(static_cast<signed char>(drive), (folderName + "\\" + name).c_str(), created.dwLowDateTime,
                 created.dwHighDateTime, size);
        ++added;
    }
    closedir(dir);
    return added;
}

// Called after the deletion loops, when neither the list lock nor the settings lock is held by
// them.
void LogDeletions(const std::vector<std::pair<int, std::string>>& deleted, UINT textId)
{
    for (const auto& [channel, path] : deleted)
        WriteEventLog(EVENTLOG_RECORDING, channel, FormatLangString(textId, path));
}

} // namespace

std::string ChannelFolderName(int channelNumber)
{
    char name[16];
    snprintf(name, sizeof(name), "CH%02d", channelNumber);
    return name;
}

// For channel 1, which = 0, 1, 2 gives "CH01_station", "CH01_station2", "CH01_station3".
std::string ChannelFolderBesideLink(int channelNumber, int which)
{
    return ChannelFolderName(channelNumber) + "_station" + (which > 0 ? std::to_string(which + 1) : std::string());
}

FILETIME FileTimeFromUnix(time_t seconds, long nanoseconds)
{
    // One second is 10,000,000 units: 1 s and 500 ns after 1970 gives 116444736000000000 +
    // 10000000 + 5. Negative seconds wrap in the unsigned product, but the sum wraps back to the
    // right value.
    const uint64_t units = kUnixEpochIn100ns + uint64_t(seconds) * 10000000ull + uint64_t(nanoseconds / 100);
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

bool IsRecordingFileName(std::string_view name)
{
    // Compiled once; the language makes other threads wait for that, which matters because several
    // scan threads call this at the same time. Digits are not range-checked, so month 99 passes,
    // while a suffix starting with 0 or an extension in capitals does not.
    static const std::regex kPattern(R"(\d{4}_\d{2}_\d{2}__\d{2}_\d{2}_\d{2}(_[1-9]\d{0,2})?\.([a-z0-9]{3}))");
    std::match_results<std::string_view::const_iterator> match;
    return std::regex_match(name.begin(), name.end(), match, kPattern) &&
           IsRecordContainerExtension(std::string_view(&*match[2].first, size_t(match[2].length())));
}

// Takes no lock, so no other thread may still be using the list, a scan thread included.
CRecordFileList::~CRecordFileList()
{
    while (TRECFILE_NODE* node = TakeHead())
        delete node;
}

// The caller becomes the owner of the node and sees to the locking.
TRECFILE_NODE* CRecordFileList::TakeHead()
{
    TRECFILE_NODE* node = m_Head;
    if (node != nullptr)
        m_Head = node->next;
    return node;
}

// The caller holds m_Lock. Walking the address of each link, not the node, makes an insertion at
// the head the same as one in the middle.
void CRecordFileList::Insert(TRECFILE_NODE* node)
{
    TRECFILE_NODE** link = &m_Head;
    while (*link != nullptr && !LaterThan((*link)->creationTime, node->creationTime))
        link = &(*link)->next;
    node->next = *link;
    *link = node;
}

int CRecordFileList::Add(signed char driveIndex, const char* relativePath, DWORD timeLow, DWORD timeHigh,
                         uint64_t size)
{
    // Built before the lock is taken, which keeps the allocation out of the locked stretch. A null
    // path becomes an empty one.
    auto* node = new TRECFILE_NODE{driveIndex, relativePath ? relativePath : "", {timeLow, timeHigh}, size, nullptr};
    CScopedLock lock(m_Lock);
    Insert(node);
    return 1;
}

int CRecordFileList::AddOpen(signed char driveIndex, const char* relativePath, DWORD timeLow, DWORD timeHigh)
{
    auto* node = new TRECFILE_NODE{driveIndex, relativePath ? relativePath : "", {timeLow, timeHigh}, 0, nullptr};
    CScopedLock lock(m_Lock);
    // Marked open in the same lock hold that lists the node; otherwise housekeeping could take the
    // new file between the two steps.
    m_Open.emplace_back(driveIndex, node->relativePath);
    Insert(node);
    return 1;
}

void CRecordFileList::MarkClosed(signed char driveIndex, const char* relativePath)
{
    if (relativePath == nullptr)
        return;
    CScopedLock lock(m_Lock);
    for (auto it = m_Open.begin(); it != m_Open.end(); ++it) {
        if (it->first == driveIndex && it->second == relativePath) {
            // Removes one entry per call, so a path entered twice stays protected until it is
            // closed twice. The node itself stays listed.
            m_Open.erase(it);
            return;
        }
    }
}

void CRecordFileList::Forget(signed char driveIndex, const char* relativePath)
{
    if (relativePath == nullptr)
        return;
    // MarkClosed takes m_Lock itself, so it has to run before the lock is taken here.
    MarkClosed(driveIndex, relativePath);
    CScopedLock lock(m_Lock);
    // Runs on after a match, since the scan may have listed the same file a second time.
    for (TRECFILE_NODE** link = &m_Head; *link != nullptr;) {
        TRECFILE_NODE* node = *link;
        if (node->driveIndex == driveIndex && node->relativePath == relativePath) {
            *link = node->next;
            delete node;
        } else {
            link = &node->next;
        }
    }
}

// The start-up scan may list a file a channel opened before the scan reached its folder, so the
// path decides, not the node.
bool CRecordFileList::IsOpenLocked(const TRECFILE_NODE& node) const
{
    for (const auto& [drive, path] : m_Open)
        if (drive == node.driveIndex && path == node.relativePath)
            return true;
    return false;
}

std::string CRecordFileList::FullLocalPath(signed char driveIndex, const std::string& relativePath)
{
    std::string local;
    return DrivePathToLocal(DrivePath(driveIndex, relativePath), &local) ? local : std::string();
}

std::string CRecordFileList::DrivePath(signed char driveIndex, const std::string& relativePath)
{
    if (driveIndex < 0 || driveIndex >= RECORD_DRIVE_COUNT)
        return {};
    // Index 3 gives 'C' + 3, so the path starts with "F:\".
    return std::string(1, char('C' + driveIndex)) + ":\\" + g_SystemConfig.sRecSnapPath + "\\" + relativePath;
}

TRECFILE_NODE* CRecordFileList::TakeOldestClosed(const FILETIME* olderThan)
{
    CScopedLock lock(m_Lock);
    TRECFILE_NODE** link = &m_Head;
    while (*link != nullptr) {
        TRECFILE_NODE* node = *link;
        // The list is sorted, so the first node at or past the cutoff ends the search. Only the
        // high halves are compared; one step of them is 2^32 x 100 ns, about 7 minutes.
        if (olderThan != nullptr && node->creationTime.dwHighDateTime >= olderThan->dwHighDateTime)
            return nullptr;
        // Unlinked from the list here, the node belongs to the caller. Open nodes stay in place,
        // and as each call starts at the head, they are considered again once closed.
        if (!IsOpenLocked(*node)) {
            *link = node->next;
            return node;
        }
        link = &node->next;
    }
    return nullptr;
}

// Consumes the node whatever the outcome. After a failed deletion *size is 0, so FreeSpace does
// not count it, and the file is not tried again unless another scan lists it.
bool CRecordFileList::DeleteTaken(TRECFILE_NODE* node, uint64_t* size, std::vector<std::pair<int, std::string>>* deleted)
{
    *size = node->size;
    const bool done = DeleteRecording(FullLocalPath(node->driveIndex, node->relativePath), size);
    if (done)
        deleted->emplace_back(ChannelNumberOf(node->relativePath), DrivePath(node->driveIndex, node->relativePath));
    else
        *size = 0;
    delete node;
    return done;
}

BYTE CRecordFileList::FreeSpace(DWORD bytesWanted, bool* ranShort)
{
    uint64_t freedPerDrive[RECORD_DRIVE_COUNT] = {};
    uint64_t totalFreed = 0;
    std::vector<std::pair<int, std::string>> deleted;
    // One node at a time leaves the list under its lock and is deleted outside it, so a drive
    // that hangs in the deletion holds no writer that lists or closes a file.
    while (totalFreed < bytesWanted) {
        TRECFILE_NODE* node = TakeOldestClosed(nullptr);
        if (node == nullptr)
            break;
        // Copied now, because DeleteTaken frees the node.
        const int drive = node->driveIndex;
        bool enabled = false;
        {
            // The settings lock covers just this read and is released before the deletion. The
            // range test comes before the index is used on RecDriver.
            CScopedLock lock(g_SystemConfigLock);
            enabled = drive >= 0 && drive < RECORD_DRIVE_COUNT && g_SystemConfig.RecDriver[drive] != 0;
        }
        uint64_t size = 0;
        DeleteTaken(node, &size, &deleted);
        // With 100 bytes wanted, a 70-byte file on a disabled drive and then 60 and 50 on an
        // enabled one are all deleted: the total goes 0, 60, 110 and the loop stops.
        if (enabled) {
            totalFreed += size;
            freedPerDrive[drive] += size;
        }
    }
    if (ranShort != nullptr)
        *ranShort = totalFreed < bytesWanted;
    LogDeletions(deleted, kDeletedForRoomText);
    // Stays 0 when nothing was gained, the same value as for drive C:. On a tie the lower index
    // wins, as a later drive must have freed strictly more.
    BYTE best = 0;
    uint64_t bestFreed = 0;
    for (int drive = 0; drive < RECORD_DRIVE_COUNT; ++drive) {
        if (freedPerDrive[drive] > bestFreed) {
            bestFreed = freedPerDrive[drive];
            best = static_cast<BYTE>(drive);
        }
    }
    return best;
}

uint64_t CRecordFileList::OpenFileBytes(signed char driveIndex)
{
    // The paths are copied under the lock and the files looked up after it, so a slow drive does
    // not hold up the other users of the list.
    std::vector<std::string> paths;
    {
        CScopedLock lock(m_Lock);
        for (const auto& [drive, path] : m_Open)
            if (drive == driveIndex)
                paths.push_back(path);
    }
    uint64_t bytes = 0;
    for (const std::string& path : paths) {
        struct stat info{};
        const std::string local = FullLocalPath(driveIndex, path);
        // A file that is unmapped, gone or not regular adds nothing.
        if (!local.empty() && lstat(local.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            bytes += uint64_t(info.st_size);
    }
    return bytes;
}

bool CRecordFileList::HasOpenFiles()
{
    CScopedLock lock(m_Lock);
    return !m_Open.empty();
}

int CRecordFileList::DeleteOlderThan(int32_t days)
{
    if (days <= 0)
        return 0;
    FILETIME cutoff = FileTimeFromUnix(GetClock().Now());
    // A day is 864,000,000,000 units, or about 201.166 steps of 2^32; days / 6 supplies the
    // fraction. For 30 days that is 6030 + 5 = 6035 steps, against 6034.97 exactly. The 64-bit
    // product cannot overflow for any 32-bit day count.
    const int64_t back = int64_t(days) * 201 + days / 6;
    if (back >= cutoff.dwHighDateTime)
        return 1; // before 1601: nothing is that old (the subtraction would wrap and take everything)
    cutoff.dwHighDateTime -= static_cast<DWORD>(back);
    std::vector<std::pair<int, std::string>> deleted;
    while (TRECFILE_NODE* node = TakeOldestClosed(&cutoff)) {
        uint64_t size = 0;
        DeleteTaken(node, &size, &deleted);
    }
    LogDeletions(deleted, kDeletedByAgeText);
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

// The index counts from the oldest node at the time of the call, so it may name another file after
// an insertion or deletion. Past the end the result is empty.
std::string CRecordFileList::FullPathAt(size_t index)
{
    CScopedLock lock(m_Lock);
    const TRECFILE_NODE* node = m_Head;
    for (size_t i = 0; node != nullptr && i < index; ++i)
        node = node->next;
    return node ? FullLocalPath(node->driveIndex, node->relativePath) : std::string();
}

namespace {

// One drive's part of the scan, shared with the thread that makes it.
struct TDriveScan
{
    std::atomic<uint32_t> steps{0}; // folders and entries read: the drive answers
    std::atomic<DWORD> added{0};
    std::atomic<bool> done{false};
};

void ScanDrive(CRecordFileList& list, int drive, TDriveScan& scan)
{
    char root[4] = {static_cast<char>('C' + drive), ':', '\\', '\0'};
    const UINT type = GetDriveType(root);
    // Counted once GetDriveType has returned: the first sign that this drive answers.
    scan.steps.fetch_add(1);
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE)
        return;
    const std::string recordFolder = std::string(root) + g_SystemConfig.sRecSnapPath;
    for (int channel = 1; channel <= 32; ++channel) {
        // A folder's files are added to the total when the folder is finished. A folder that does
        // not exist fails to open and yields 0.
        scan.added += ScanChannelFolder(list, drive, recordFolder, ChannelFolderName(channel), &scan.steps);
        for (int which = 0; which < kFoldersBesideLink; ++which)
            scan.added += ScanChannelFolder(list, drive, recordFolder, ChannelFolderBesideLink(channel, which),
                                            &scan.steps);
        // Counts a step per channel even when its folders are missing or empty, so a drive without
        // recordings still shows progress.
        scan.steps.fetch_add(1);
    }
}

} // namespace

DWORD ScanRecordFiles(CRecordFileList& list)
{
    // Each drive is scanned on a thread of its own, so that one that hangs keeps nobody else's
    // recordings unlisted (and so undeletable): the scan ends without a drive that has read
    // nothing for kScanStallMs, which is told, and whose recordings are listed if it comes back.
    constexpr DWORD kScanStallMs = 5000;
    struct TWatch
    {
        int drive;
        std::shared_ptr<TDriveScan> scan;
        uint32_t steps;
        DWORD since;
    };
    std::vector<TWatch> watches;
    for (int drive = 0; drive < RECORD_DRIVE_COUNT; ++drive) {
        if (GetDriveFolder(static_cast<char>('C' + drive)).empty())
            continue;
        // Shared, because either side may finish first: the watch drops a stalled drive while its
        // thread still uses the counters.
        auto scan = std::make_shared<TDriveScan>();
        try {
            // Detached, so the thread can outlast this function. It holds list by reference, which
            // means list must live until the last such thread has ended.
            std::thread([&list, drive, scan] {
                ScanDrive(list, drive, *scan);
                // Set last, so a watcher that sees it reads the final count.
                scan->done.store(true);
            }).detach();
        } catch (const std::system_error&) {
            // When no thread can be started the drive is scanned right here; nobody watches it for
            // a stall meanwhile.
            ScanDrive(list, drive, *scan);
            scan->done.store(true);
        }
        watches.push_back({drive, scan, 0, GetTickCount()});
    }
    DWORD added = 0;
    while (!watches.empty()) {
        for (auto it = watches.begin(); it != watches.end();) {
            const uint32_t steps = it->scan->steps.load();
            if (steps != it->steps) {
                it->steps = steps;
                // The stall time runs from the last change seen. It is an unsigned difference, so
                // it stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is 512 ms.
                it->since = GetTickCount();
            }
            // Tested before the stall, so a drive that has finished is not reported as silent.
            if (it->scan->done.load()) {
                added += it->scan->added.load();
                it = watches.erase(it);
            } else if (GetTickCount() - it->since >= kScanStallMs) {
                // Counts the folders finished so far. Files listed later reach the list but not
                // the returned number.
                added += it->scan->added.load();
                const std::string root = std::string(1, static_cast<char>('C' + it->drive)) + ":";
                WriteEventLog(EVENTLOG_RECORDING, 0,
                              FormatLangString(kDriveNotScannedText, root, int(kScanStallMs / 1000)));
                it = watches.erase(it);
            } else {
                ++it;
            }
        }
        if (!watches.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return added;
}

DWORD RecordFileScanThreadProc(void* param)
{
    const DWORD added = ScanRecordFiles(g_RecordFiles);
    // A drive given up as stalled may still be adding files when this message arrives.
    if (param != nullptr)
        PostMessage(static_cast<HWND>(param), UM_SCAN_THREAD_DONE, added, 0);
    return 0;
}
