// A slow or hung drive for tests, loaded with LD_PRELOAD: a call on a file or folder whose path
// contains HW_SLOW_DRIVE_FOLDER waits HW_SLOW_DRIVE_MS milliseconds first. HW_SLOW_DRIVE_CALLS
// names the kinds of call slowed, separated by commas:
//   write    write(), fsync(), and fflush() or fclose() of a stream (stdio writes without the
//            exported write()); the kind slowed when the variable is not set
//   close    close()
//   statvfs  statvfs(), statfs()
//   open     open(), openat(), creat(), fopen(), and mkstemp() and its kin (their open is
//            inside the C library, out of the shim's reach)
//   mkdir    mkdir(), mkdirat()
//   readdir  opendir(), fdopendir(), readdir()
//   unlink   unlink(), unlinkat(), remove()
//   rename   rename(), renameat(), renameat2()
//   stat     stat(), fstatat() (and their 64-bit names)
//   lstat    lstat(), fstatat() with AT_SYMLINK_NOFOLLOW
//   statx    statx()
//   realpath realpath()
//   access   faccessat()
// With HW_SLOW_DRIVE_WHILE (a file's path) only while that file exists: a call held back goes on
// as soon as it is removed, so a test can hang the drive and let it go again; a number written in
// it lets that many calls go on (one each, counting it down), so a test can step a stuck drive
// one call at a time. HW_SLOW_DRIVE_FREE_MIB
// makes statvfs() and statfs() of the drive report that many MiB free: a full drive.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Finds the kind as a whole word in the comma-separated list. With "statvfs,lstat" and the kind
// "stat", the first hit is followed by 'v' and the second preceded by 'l', so neither counts and
// the answer is false.
bool KindSlowed(const char* kind)
{
    const char* calls = std::getenv("HW_SLOW_DRIVE_CALLS");
    // Unset and empty mean the same here: only the "write" kind is slowed.
    if (calls == nullptr || *calls == '\0')
        calls = "write";
    const size_t length = std::strlen(kind);
    // A hit that is only part of a longer word is stepped over and the search goes on behind it.
    // at[-1] is read only once the hit is known not to be at the start of the list.
    for (const char* at = calls; (at = std::strstr(at, kind)) != nullptr; at += length) {
        const bool starts = at == calls || at[-1] == ',';
        const bool ends = at[length] == '\0' || at[length] == ',';
        if (starts && ends)
            return true;
    }
    return false;
}

// Judges by the text of the path alone: no link is resolved and the file need not exist. That is
// why callers make relative paths whole first. An unset or empty folder slows nothing; strstr()
// would otherwise find an empty name in any path.
bool OnSlowDrive(const char* path)
{
    const char* folder = std::getenv("HW_SLOW_DRIVE_FOLDER");
    if (folder == nullptr || *folder == '\0' || path == nullptr)
        return false;
    if (std::strstr(path, folder) != nullptr)
        return true;
    // The drive's root itself, named without the folder's closing slash.
    const size_t length = std::strlen(folder);
    // With the folder "/mnt/d/" (7 characters) the path "/mnt/d" does not contain it, but has
    // length 6 and agrees in those 6 characters, so it counts as the drive too.
    return folder[length - 1] == '/' && std::strlen(path) == length - 1 && std::strncmp(path, folder, length - 1) == 0;
}

// Asks the kernel which path the descriptor is open on. A descriptor that cannot be read gives an
// empty string, which OnSlowDrive() takes as not on the drive, so the call goes on without a wait.
std::string FdPath(int fd)
{
    char link[48];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    // readlink() does not end the text with a zero, so the string is built from the returned
    // length.
    const ssize_t length = readlink(link, path, sizeof path - 1);
    return length > 0 ? std::string(path, size_t(length)) : std::string();
}

// A path relative to a folder descriptor, as a whole path.
std::string AtPath(int folder, const char* path)
{
    // A null path becomes an empty one, which matches no folder; the wrapper still hands the null
    // itself to the real function.
    if (path == nullptr)
        return {};
    // An absolute path makes the folder descriptor irrelevant, as it does for the openat() family.
    if (path[0] == '/')
        return path;
    if (folder == AT_FDCWD) {
        char cwd[PATH_MAX];
        return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path : std::string(path);
    }
    return FdPath(folder) + "/" + path;
}

// Looks the name up in the libraries behind this one. Calling the function by its plain name would
// land in the wrapper here again. The wrappers keep the result in a static, so the lookup is made
// once for each.
template <class F> F Real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// One of the calls the marker lets go on, taken: the number in it counted down.
bool TakePass(const char* marker)
{
    // Keeps reading the count and writing it back together: without it two threads could both read
    // 3, both write 2, and two calls would go on for one pass. It holds only among the threads of
    // this process.
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    // The real functions, not the wrappers of this file: if the marker itself lay on the slow
    // drive, the wrapped open() could come back here through Wait() and block on the lock this
    // thread already holds.
    static const auto realOpen = Real<int (*)(const char*, int, ...)>("open");
    static const auto realClose = Real<int (*)(int)>("close");
    pthread_mutex_lock(&lock);
    bool taken = false;
    // Opened without O_CREAT, so a marker the test has just removed is not brought back. The open
    // then fails and no pass is taken; Slowed() finds the marker gone at the next step.
    const int fd = realOpen(marker, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        char text[24] = {};
        // One byte of the zeroed buffer is left unread, so the text stays terminated for atol().
        // An empty marker, or one without a number, gives 0: nothing is let go on while it exists.
        const long passes = pread(fd, text, sizeof text - 1, 0) > 0 ? std::atol(text) : 0;
        if (passes > 0) {
            const int length = std::snprintf(text, sizeof text, "%ld", passes - 1);
            // Emptied before writing because the new number can be shorter: "9" written over "10"
            // would leave "90". The pass counts only when the new number is fully stored.
            taken = ftruncate(fd, 0) == 0 && pwrite(fd, text, size_t(length), 0) == length;
        }
        realClose(fd);
    }
    pthread_mutex_unlock(&lock);
    return taken;
}

// Not a plain question: a false answer may have used up one of the marker's passes, so it is to be
// asked once for each step of a wait. Without a marker variable the answer is true and the time
// alone ends the wait.
bool Slowed()
{
    const char* marker = std::getenv("HW_SLOW_DRIVE_WHILE");
    if (marker == nullptr || *marker == '\0')
        return true;
    // access() has no wrapper here, so this check cannot itself be held back. The count is touched
    // only when the marker exists.
    return access(marker, F_OK) == 0 && !TakePass(marker);
}

// Sleeps in short steps so that a removed marker or a new pass is noticed within about 10 ms. The
// time remains the upper limit even while the marker stays. Unset or 0 means no wait at all.
void Wait()
{
    const char* text = std::getenv("HW_SLOW_DRIVE_MS");
    const long total = text != nullptr ? std::atol(text) : 0;
    constexpr long kStepMs = 10;
    // The time is compared first, so a call whose time has run out takes no pass. The total is
    // rounded up to whole steps: 25 ms gives steps at 0, 10 and 20, about 30 ms.
    for (long waited = 0; waited < total && Slowed(); waited += kStepMs) {
        const timespec step{0, kStepMs * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

// Expects a path already made whole by AtPath(). Must run before the real call, so that the effect
// on the drive is what gets delayed.
void WaitOnPath(const char* kind, const std::string& path)
{
    if (KindSlowed(kind) && OnSlowDrive(path.c_str()))
        Wait();
}

void WaitOnFd(const char* kind, int fd)
{
    // The kind is checked before the path, which spares a readlink() on each call of a kind that
    // is not slowed. A negative descriptor is left for the real function to refuse.
    if (fd >= 0 && KindSlowed(kind) && OnSlowDrive(FdPath(fd).c_str()))
        Wait();
}

// A drive as full as the test says.
template <class T> void ReportFree(const std::string& path, T* info)
{
    // Called only after the real function succeeded, since it works on the filled structure. The
    // total size of the drive is left as reported; only the free counts change.
    const char* text = std::getenv("HW_SLOW_DRIVE_FREE_MIB");
    if (text == nullptr || *text == '\0' || !OnSlowDrive(path.c_str()))
        return;
    // MiB turned into blocks: 10 MiB with blocks of 4096 bytes is 10 * 1048576 / 4096 = 2560. A
    // block size of 0 is replaced by 4096 to avoid dividing by zero. The text "0" reports no free
    // block.
    const unsigned long long blocks = std::strtoull(text, nullptr, 10) * (1ull << 20) / (info->f_frsize ? info->f_frsize : 4096);
    info->f_bavail = blocks;
    info->f_bfree = blocks;
}

// Takes at most one argument from the list, which the caller starts and ends. Where none is read,
// 0 is passed on.
mode_t ModeArgument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode_t(va_arg(arguments, int)) : 0;
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size)
{
    static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
    WaitOnFd("write", fd);
    return real(fd, data, size);
}

// Shares the "write" kind, so a test cannot slow it apart from write().
int fsync(int fd)
{
    static const auto real = Real<int (*)(int)>("fsync");
    WaitOnFd("write", fd);
    return real(fd);
}

int fflush(FILE* stream)
{
    static const auto real = Real<int (*)(FILE*)>("fflush");
    // fflush(nullptr) flushes all open streams and has no single descriptor to judge by, so it
    // goes on at once.
    if (stream != nullptr)
        WaitOnFd("write", fileno(stream));
    return real(stream);
}

int fclose(FILE* stream)
{
    static const auto real = Real<int (*)(FILE*)>("fclose");
    if (stream != nullptr) {
        // Two waits when both kinds are listed, one for the flush and one for the close: with
        // "write,close" and 500 ms the call takes about a second, or uses two passes. Both come
        // before the real call, after which the stream may no longer be used.
        WaitOnFd("write", fileno(stream));
        WaitOnFd("close", fileno(stream));
    }
    return real(stream);
}

int close(int fd)
{
    static const auto real = Real<int (*)(int)>("close");
    // The descriptor must still be open here, as its path is looked up through it.
    WaitOnFd("close", fd);
    return real(fd);
}

int statvfs(const char* path, struct statvfs* info)
{
    static const auto real = Real<int (*)(const char*, struct statvfs*)>("statvfs");
    WaitOnPath("statvfs", AtPath(AT_FDCWD, path));
    const int result = real(path, info);
    // On failure the structure is not filled in, so there is nothing to adjust.
    if (result == 0)
        ReportFree(AtPath(AT_FDCWD, path), info);
    return result;
}

// The 64-bit names are exported symbols of their own: a program built for large files calls these,
// and the wrapper of the plain name would not see it.
int statvfs64(const char* path, struct statvfs64* info)
{
    static const auto real = Real<int (*)(const char*, struct statvfs64*)>("statvfs64");
    WaitOnPath("statvfs", AtPath(AT_FDCWD, path));
    const int result = real(path, info);
    if (result == 0)
        ReportFree(AtPath(AT_FDCWD, path), info);
    return result;
}

int statfs(const char* path, struct statfs* info)
{
    static const auto real = Real<int (*)(const char*, struct statfs*)>("statfs");
    // Waits under the "statvfs" kind; the list has no separate word for statfs().
    WaitOnPath("statvfs", AtPath(AT_FDCWD, path));
    const int result = real(path, info);
    if (result == 0)
        ReportFree(AtPath(AT_FDCWD, path), info);
    return result;
}

int open(const char* path, int flags, ...)
{
    static const auto real = Real<int (*)(const char*, int, ...)>("open");
    va_list arguments;
    va_start(arguments, flags);
    // The optional argument cannot be forwarded as it came, so it is read out here and then always
    // passed on, as 0 when there was none.
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    WaitOnPath("open", AtPath(AT_FDCWD, path));
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    static const auto real = Real<int (*)(const char*, int, ...)>("open64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    WaitOnPath("open", AtPath(AT_FDCWD, path));
    return real(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...)
{
    static const auto real = Real<int (*)(int, const char*, int, ...)>("openat");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    // A relative path is judged from the given folder, not from the working directory.
    WaitOnPath("open", AtPath(folder, path));
    return real(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...)
{
    static const auto real = Real<int (*)(int, const char*, int, ...)>("openat64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    WaitOnPath("open", AtPath(folder, path));
    return real(folder, path, flags, mode);
}

int creat(const char* path, mode_t mode)
{
    static const auto real = Real<int (*)(const char*, mode_t)>("creat");
    WaitOnPath("open", AtPath(AT_FDCWD, path));
    return real(path, mode);
}

FILE* fopen(const char* path, const char* how)
{
    static const auto real = Real<FILE* (*)(const char*, const char*)>("fopen");
    WaitOnPath("open", AtPath(AT_FDCWD, path));
    return real(path, how);
}

FILE* fopen64(const char* path, const char* how)
{
    static const auto real = Real<FILE* (*)(const char*, const char*)>("fopen64");
    WaitOnPath("open", AtPath(AT_FDCWD, path));
    return real(path, how);
}

int mkstemp(char* pattern)
{
    static const auto real = Real<int (*)(char*)>("mkstemp");
    // Has to come before the real call, which overwrites the pattern with the final name. The
    // folder part is already final, and that decides.
    WaitOnPath("open", AtPath(AT_FDCWD, pattern));
    return real(pattern);
}

int mkstemp64(char* pattern)
{
    static const auto real = Real<int (*)(char*)>("mkstemp64");
    WaitOnPath("open", AtPath(AT_FDCWD, pattern));
    return real(pattern);
}

int mkostemp(char* pattern, int flags)
{
    static const auto real = Real<int (*)(char*, int)>("mkostemp");
    WaitOnPath("open", AtPath(AT_FDCWD, pattern));
    return real(pattern, flags);
}

int mkostemp64(char* pattern, int flags)
{
    static const auto real = Real<int (*)(char*, int)>("mkostemp64");
    WaitOnPath("open", AtPath(AT_FDCWD, pattern));
    return real(pattern, flags);
}

int mkstemps(char* pattern, int suffixLength)
{
    static const auto real = Real<int (*)(char*, int)>("mkstemps");
    WaitOnPath("open", AtPath(AT_FDCWD, pattern));
    return real(pattern, suffixLength);
}

int mkostemps(char* pattern, int suffixLength, int flags)
{
    static const auto real = Real<int (*)(char*, int, int)>("mkostemps");
    WaitOnPath("open", AtPath(AT_FDCWD, pattern));
    return real(pattern, suffixLength, flags);
}

int mkdir(const char* path, mode_t mode)
{
    static const auto real = Real<int (*)(const char*, mode_t)>("mkdir");
    // The folder to be made does not exist yet, which does not matter to a comparison of text.
    WaitOnPath("mkdir", AtPath(AT_FDCWD, path));
    return real(path, mode);
}

int mkdirat(int folder, const char* path, mode_t mode)
{
    static const auto real = Real<int (*)(int, const char*, mode_t)>("mkdirat");
    WaitOnPath("mkdir", AtPath(folder, path));
    return real(folder, path, mode);
}

DIR* opendir(const char* path)
{
    static const auto real = Real<DIR* (*)(const char*)>("opendir");
    WaitOnPath("readdir", AtPath(AT_FDCWD, path));
    return real(path);
}

DIR* fdopendir(int fd)
{
    static const auto real = Real<DIR* (*)(int)>("fdopendir");
    WaitOnFd("readdir", fd);
    return real(fd);
}

struct dirent* readdir(DIR* folder)
{
    static const auto real = Real<struct dirent* (*)(DIR*)>("readdir");
    // One wait for each entry, and one for the call that reports the end: a listing of 3 entries
    // makes 4 waits here and one more in opendir().
    WaitOnFd("readdir", dirfd(folder));
    return real(folder);
}

struct dirent64* readdir64(DIR* folder)
{
    static const auto real = Real<struct dirent64* (*)(DIR*)>("readdir64");
    WaitOnFd("readdir", dirfd(folder));
    return real(folder);
}

int unlink(const char* path)
{
    static const auto real = Real<int (*)(const char*)>("unlink");
    WaitOnPath("unlink", AtPath(AT_FDCWD, path));
    return real(path);
}

int unlinkat(int folder, const char* path, int flags)
{
    static const auto real = Real<int (*)(int, const char*, int)>("unlinkat");
    // Removing a folder with AT_REMOVEDIR comes through here too and counts as "unlink".
    WaitOnPath("unlink", AtPath(folder, path));
    return real(folder, path, flags);
}

int remove(const char* path)
{
    static const auto real = Real<int (*)(const char*)>("remove");
    WaitOnPath("unlink", AtPath(AT_FDCWD, path));
    return real(path);
}

int rename(const char* from, const char* to)
{
    static const auto real = Real<int (*)(const char*, const char*)>("rename");
    // The source path alone decides; the target is not looked at. The same holds for the two
    // variants below.
    WaitOnPath("rename", AtPath(AT_FDCWD, from));
    return real(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
    WaitOnPath("rename", AtPath(fromFolder, from));
    return real(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    static const auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    WaitOnPath("rename", AtPath(fromFolder, from));
    return real(fromFolder, from, toFolder, to, flags);
}

int stat(const char* path, struct stat* info)
{
    static const auto real = Real<int (*)(const char*, struct stat*)>("stat");
    WaitOnPath("stat", AtPath(AT_FDCWD, path));
    return real(path, info);
}

int stat64(const char* path, struct stat64* info)
{
    static const auto real = Real<int (*)(const char*, struct stat64*)>("stat64");
    WaitOnPath("stat", AtPath(AT_FDCWD, path));
    return real(path, info);
}

int lstat(const char* path, struct stat* info)
{
    static const auto real = Real<int (*)(const char*, struct stat*)>("lstat");
    WaitOnPath("lstat", AtPath(AT_FDCWD, path));
    return real(path, info);
}

int lstat64(const char* path, struct stat64* info)
{
    static const auto real = Real<int (*)(const char*, struct stat64*)>("lstat64");
    WaitOnPath("lstat", AtPath(AT_FDCWD, path));
    return real(path, info);
}

int fstatat(int folder, const char* path, struct stat* info, int flags)
{
    static const auto real = Real<int (*)(int, const char*, struct stat*, int)>("fstatat");
    // The flag picks the kind, so a test slowing only "lstat" holds back just the calls that do
    // not follow links. An empty path becomes the folder's own path with a slash, which still
    // matches the drive.
    WaitOnPath((flags & AT_SYMLINK_NOFOLLOW) != 0 ? "lstat" : "stat", AtPath(folder, path));
    return real(folder, path, info, flags);
}

int fstatat64(int folder, const char* path, struct stat64* info, int flags)
{
    static const auto real = Real<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
    WaitOnPath((flags & AT_SYMLINK_NOFOLLOW) != 0 ? "lstat" : "stat", AtPath(folder, path));
    return real(folder, path, info, flags);
}

int statx(int folder, const char* path, int flags, unsigned mask, struct statx* info)
{
    static const auto real = Real<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
    // Has its own kind whatever the flags say: neither "stat" nor "lstat" slows it.
    WaitOnPath("statx", AtPath(folder, path));
    return real(folder, path, flags, mask, info);
}

int faccessat(int folder, const char* path, int mode, int flags)
{
    static const auto real = Real<int (*)(int, const char*, int, int)>("faccessat");
    WaitOnPath("access", AtPath(folder, path));
    return real(folder, path, mode, flags);
}

char* realpath(const char* path, char* resolved)
{
    static const auto real = Real<char* (*)(const char*, char*)>("realpath");
    // Judged by the path as given, before links are resolved: a link elsewhere that leads to the
    // drive is not held back.
    WaitOnPath("realpath", AtPath(AT_FDCWD, path));
    return real(path, resolved);
}

} // extern "C"
