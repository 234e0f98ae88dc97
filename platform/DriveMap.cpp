/*
 * Binds drive letters to folders and answers type and free-space questions through that binding.
 * Build fills a DriveMap from the environment's entries or, without them, from the current folder
 * and the mount table; Map does this on first use and hands out copies, and ReloadDriveMap swaps
 * in a fresh one. g_mapMutex guards only the shared map, so file-system calls that may hang run
 * with it released. GetDriveType reads the mount table again on each call that finds the folder,
 * so a type follows later mounts while the folder stays bound until a reload.
 */
#include "platform/DriveMap.h"

#include <array>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr int kFirstLetter = 2; // C:
constexpr int kLetters = 26;

struct Mount
{
    std::string point;
    std::string type;
    std::string source;
    std::string device; // "major:minor"
    bool readOnly = false;
};

struct DriveMap
{
    // Indexed by letter with A as 0. An empty string means unbound, and slots 0 and 1 stay empty
    // because both ways of filling the map start at C.
    std::array<std::string, kLetters> folders;
    bool built = false;
};

std::mutex g_mapMutex;
DriveMap g_map;

// Mount points in /proc/self/mountinfo escape blanks and backslashes as octal ("\040").
std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() &&
            std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The mount table in mount order.
std::vector<Mount> ReadMounts()
{
    std::vector<Mount> mounts;
    FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (!f)
        return mounts;
    char* line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, f) > 0) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::vector<std::string> fields;
        const char* p = line;
        while (*p) {
            while (*p == ' ' || *p == '\n')
                ++p;
            const char* start = p;
            while (*p && *p != ' ' && *p != '\n')
                ++p;
            if (p > start)
                fields.emplace_back(start, p);
        }
        // The number of optional fields varies, so type and source can only be found from the "-"
        // that ends them. The search starts at index 6, past the fixed fields; a line without both
        // values after the dash is skipped.
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-")
            ++dash;
        if (fields.size() < 6 || dash + 2 >= fields.size())
            continue;
        Mount m;
        m.device = fields[2];
        m.point = Unescape(fields[4]);
        // Matches "ro" only as the first option, so the same letters later in the list do not
        // count.
        m.readOnly = fields[5] == "ro" || fields[5].rfind("ro,", 0) == 0;
        m.type = fields[dash + 1];
        m.source = Unescape(fields[dash + 2]);
        mounts.push_back(std::move(m));
    }
    std::free(line);
    std::fclose(f);
    return mounts;
}

// Compares whole path parts: "/media/usb" is under "/media" but "/media2" is not. The root needs
// its own case, since the character after its slash is already part of a name.
bool IsUnder(const std::string& path, const std::string& folder)
{
    if (folder == "/")
        return !path.empty() && path.front() == '/';
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// stat follows links and can block for as long as the mount does, so this must not be called with
// g_mapMutex held.
bool IsDirectory(const std::string& path, struct stat* st)
{
    return stat(path.c_str(), st) == 0 && S_ISDIR(st->st_mode);
}

std::string Absolute(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

std::string StripTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// "C=/path;D=/path": each entry binds one letter; entries that name no letter C-Z are ignored.
void ParseOverride(const char* entries, DriveMap* map)
{
    std::string_view rest = entries;
    while (!rest.empty()) {
        const size_t semi = rest.find(';');
        const std::string_view entry = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        if (entry.size() < 3 || entry[1] != '=')
            continue;
        const int letter = std::toupper(static_cast<unsigned char>(entry[0])) - 'A';
        if (letter < kFirstLetter || letter >= kLetters)
            continue;
        // A relative folder is fixed to the current folder now, so a later change of directory
        // does not move the drive. When a letter is given twice, the last entry wins.
        map->folders[letter] = StripTrailingSlashes(Absolute(std::string(entry.substr(2))));
    }
}

// Local disks are block-device mounts that can be written; the boot partitions are left out as
// the system keeps its own partitions out of sight.
bool IsLocalDisk(const Mount& m)
{
    return m.source.rfind("/dev/", 0) == 0 && !m.readOnly && m.type != "squashfs" &&
           !IsUnder(m.point, "/boot");
}

// Whether each mount point is a folder, each asked on a thread of its own and waited for
// `waitMs` in all: a mount that has not answered by then is taken as one (a stuck mount is still
// a drive, one that does not answer), so that a dead disk does not hold up the map.
std::vector<bool> MountsThatAreFolders(const std::vector<std::string>& points, DWORD waitMs)
{
    // Owned jointly by the caller and every thread: a thread stuck in stat may come back long
    // after the function has returned, and still needs the lock and its slot. For the same reason
    // each thread holds its own copy of the mount point.
    struct Shared
    {
        std::mutex lock;
        std::condition_variable done;
        std::vector<int> state; // 0 asking, 1 a folder, 2 none
    };
    auto shared = std::make_shared<Shared>();
    shared->state.assign(points.size(), 0);
    for (size_t i = 0; i < points.size(); ++i) {
        try {
            std::thread([shared, i, point = points[i]] {
                struct stat st;
                const bool folder = IsDirectory(point, &st);
                std::lock_guard<std::mutex> lock(shared->lock);
                shared->state[i] = folder ? 1 : 2;
                shared->done.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> lock(shared->lock);
            // With no thread to ask, the mount is taken as a folder; leaving 0 here would make the
            // wait below run its full time.
            shared->state[i] = 1;
        }
    }
    std::unique_lock<std::mutex> lock(shared->lock);
    shared->done.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
        for (const int state : shared->state)
            if (state == 0)
                return false;
        return true;
    });
    std::vector<bool> folders;
    // Both 1 and 0 count as folders, 0 being a mount still silent at the time-out.
    for (const int state : shared->state)
        folders.push_back(state != 2);
    return folders;
}

void BuildDefault(DriveMap* map)
{
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return;
    map->folders[kFirstLetter] = cwd;
    // Disks are told apart by the mount table's device numbers, not by asking each mount.
    std::vector<std::string> taken;
    struct stat st;
    // Marks the disk that holds the data folder as taken, so it does not appear a second time
    // under D: or later.
    if (stat(cwd, &st) == 0)
        taken.push_back(std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
    std::vector<Mount> disks;
    for (Mount& m : ReadMounts())
        if (IsLocalDisk(m))
            disks.push_back(std::move(m));
    std::vector<std::string> points;
    for (const Mount& m : disks)
        points.push_back(m.point);
    constexpr DWORD kMountWaitMs = 1000;
    // The answers are matched to disks by index, so points must keep the same order and length as
    // disks.
    const std::vector<bool> folders = MountsThatAreFolders(points, kMountWaitMs);
    int next = kFirstLetter + 1;
    // With the data folder on 8:2, mounts of 8:2, 8:17, 8:17 and 8:33 give D: to the first 8:17
    // and E: to 8:33. A skipped mount uses up no letter, and disks beyond Z: are left out.
    for (size_t i = 0; i < disks.size() && next < kLetters; ++i) {
        const Mount& m = disks[i];
        if (!folders[i])
            continue;
        bool seen = false;
        for (const std::string& d : taken)
            seen = seen || d == m.device;
        if (seen)
            continue;
        taken.push_back(m.device);
        map->folders[next++] = m.point;
    }
}

DriveMap Build()
{
    DriveMap map;
    if (const char* entries = std::getenv("HALCYONWATCH_DRIVES"); entries && *entries)
        ParseOverride(entries, &map);
    else
        BuildDefault(&map);
    map.built = true;
    return map;
}

// The map, made on first use. It is made outside the lock: making it asks the mounts, which
// nobody who only wants a letter's folder should wait for.
DriveMap Map()
{
    {
        std::lock_guard<std::mutex> lock(g_mapMutex);
        if (g_map.built)
            return g_map;
    }
    DriveMap built = Build();
    std::lock_guard<std::mutex> lock(g_mapMutex);
    // Several threads may have built a map at once; the first to get here stores its own and the
    // others drop theirs, so all callers see the same letters. This also keeps a map that
    // ReloadDriveMap stored meanwhile.
    if (!g_map.built)
        g_map = std::move(built);
    return g_map;
}

// The letter index of "X:..." or -1.
int DriveIndex(std::string_view path)
{
    // A and B pass this test and give 0 and 1; their empty folders are what turns them away later.
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0])))
        return -1;
    return std::toupper(static_cast<unsigned char>(path[0])) - 'A';
}

UINT TypeOfFolder(const std::string& folder)
{
    char resolved[PATH_MAX];
    // Links are resolved first, because a linked folder may lie on another mount than its path
    // suggests. If that fails, the path is matched as it stands.
    const std::string path = realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;
    const Mount* best = nullptr;
    std::vector<Mount> mounts = ReadMounts();
    // The longest mount point containing the path wins: with "/" and "/data" mounted, "/data/rec"
    // belongs to "/data".
    for (const Mount& m : mounts) {
        // A later mount on the same point hides the earlier one, so ">=" keeps the last.
        if (IsUnder(path, m.point) && (!best || m.point.size() >= best->point.size()))
            best = &m;
    }
    return best ? DriveTypeFromMount(best->type, best->point) : DRIVE_FIXED;
}

} // namespace

UINT DriveTypeFromMount(std::string_view fsType, std::string_view mountPoint)
{
    static const char* const kRemote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "ncpfs",
                                          "afs", "ceph", "glusterfs", "9p"};
    for (const char* t : kRemote)
        if (fsType == t)
            return DRIVE_REMOTE;
    if (fsType.rfind("fuse.", 0) == 0)
        return DRIVE_REMOTE;
    const std::string point(mountPoint);
    if (IsUnder(point, "/media") || IsUnder(point, "/run/media"))
        return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

void ReloadDriveMap()
{
    // Built before locking, so other callers keep using the old map until the new one is complete.
    DriveMap built = Build();
    std::lock_guard<std::mutex> lock(g_mapMutex);
    g_map = std::move(built);
}

std::string GetDriveFolder(char letter)
{
    const int index = std::toupper(static_cast<unsigned char>(letter)) - 'A';
    if (index < 0 || index >= kLetters)
        return {};
    return Map().folders[size_t(index)];
}

DWORD GetLogicalDrives()
{
    // Each folder is asked with no lock held: a drive that hangs holds up this caller only.
    DWORD mask = 0;
    const DriveMap map = Map();
    for (int i = kFirstLetter; i < kLetters; ++i) {
        struct stat st;
        // C: and D: present give 4 + 8 = 12.
        if (!map.folders[i].empty() && IsDirectory(map.folders[i], &st))
            mask |= 1u << i;
    }
    return mask;
}

UINT GetDriveType(const char* rootPath)
{
    if (!rootPath)
        return DRIVE_UNKNOWN;
    const int index = DriveIndex(rootPath);
    if (index < 0)
        return DRIVE_UNKNOWN;
    const std::string folder = GetDriveFolder(static_cast<char>('A' + index));
    struct stat st;
    if (folder.empty() || !IsDirectory(folder, &st))
        return DRIVE_NO_ROOT_DIR;
    return TypeOfFolder(folder);
}

BOOL GetDiskFreeSpaceEx(const char* directory, ULARGE_INTEGER* freeToCaller,
                        ULARGE_INTEGER* totalBytes, ULARGE_INTEGER* totalFreeBytes)
{
    if (!directory)
        return FALSE;
    std::string path = directory;
    // Only a path with a drive letter is translated; anything else goes to statvfs unchanged.
    if (DriveIndex(directory) >= 0 && !DrivePathToLocal(directory, &path))
        return FALSE;
    struct statvfs vfs;
    if (statvfs(path.c_str(), &vfs) != 0)
        return FALSE;
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is zero.
    const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // f_bavail leaves out the blocks reserved for privileged users, which f_bfree below includes,
    // so this figure can be the smaller one.
    if (freeToCaller)
        freeToCaller->QuadPart = static_cast<uint64_t>(vfs.f_bavail) * unit;
    if (totalBytes)
        totalBytes->QuadPart = static_cast<uint64_t>(vfs.f_blocks) * unit;
    if (totalFreeBytes)
        totalFreeBytes->QuadPart = static_cast<uint64_t>(vfs.f_bfree) * unit;
    return TRUE;
}

bool DrivePathToLocal(std::string_view drivePath, std::string* localPath)
{
    const int index = DriveIndex(drivePath);
    if (index < 0)
        return false;
    const std::string folder = GetDriveFolder(static_cast<char>('A' + index));
    if (folder.empty())
        return false;
    // Parts are resolved by text alone, without asking the disk. With D: bound to "/mnt/x",
    // "D:\a\.\b\..\c" keeps a, drops ".", adds and removes b, then adds c, giving "/mnt/x/a/c".
    // "D:a" is read like "D:\a".
    std::vector<std::string_view> parts;
    std::string_view rest = drivePath.substr(2);
    while (!rest.empty()) {
        const size_t sep = rest.find_first_of("\\/");
        const std::string_view part = rest.substr(0, sep);
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // Nothing is left to go up from, so the path is refused; localPath is written only on
            // success.
            if (parts.empty())
                return false;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out = folder;
    for (std::string_view part : parts) {
        // A drive bound to "/" already ends in a slash and must not get a second one.
        if (out.back() != '/')
            out += '/';
        out += part;
    }
    *localPath = std::move(out);
    return true;
}
