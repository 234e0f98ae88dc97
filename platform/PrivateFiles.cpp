/*
 * Makes folders and files with owner-only modes. A file is checked and narrowed through its open
 * descriptor, so a change of what the path names in between cannot redirect the chmod.
 */
#include "platform/PrivateFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr mode_t kFolderMode = S_IRWXU;
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;
} // namespace

bool MakePrivateFolder(const char* path)
{
    if (::mkdir(path, kFolderMode) == 0)
        return true;
    struct stat info{};
    // EEXIST also arises for a plain file of that name, hence the directory test.
    return errno == EEXIST && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool PreparePrivateFile(const char* path, bool* created)
{
    if (created != nullptr)
        *created = false;
    // With O_EXCL, success proves that this call made the file, which is what *created reports.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
        if (created != nullptr)
            *created = true;
    } else if (errno == EEXIST) {
        fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        return false;
    // The umask may have taken bits away, never added any; an older file may have more.
    struct stat info{};
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::fchmod(fd, kFileMode) == 0;
    ::close(fd);
    return ok;
}
