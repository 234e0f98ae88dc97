#include "platform/AtomicFile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kTemporarySuffix[] = ".XXXXXX";
constexpr size_t kTemporarySuffixLength = sizeof kTemporarySuffix - 1;

// The target's name when `name` is one of our temporary files: the target's name and the six
// letters or digits mkostemp put in place of the X's.
bool TemporaryTarget(const std::string& name, std::string* target)
{
    if (name.size() <= kTemporarySuffixLength || name[name.size() - kTemporarySuffixLength] != '.')
        return false;
    for (size_t i = name.size() - kTemporarySuffixLength + 1; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    *target = name.substr(0, name.size() - kTemporarySuffixLength);
    return true;
}

bool WriteAll(int fd, const char* p, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool WriteFileAtomically(const char* path, const void* data, size_t size)
{
    if (path == nullptr || *path == '\0')
        return false;
    std::string temp = std::string(path) + kTemporarySuffix;
    // Close-on-exec: a program the station starts meanwhile must not inherit it.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp asks for 0600 but the umask may take more away; the file is the owner's to rewrite.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
              WriteAll(fd, static_cast<const char*>(data), size) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && std::rename(temp.c_str(), path) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

void RemoveUnfinishedWrites(const char* folder, const std::function<bool(const std::string& target)>& ours)
{
    DIR* listing = folder != nullptr ? ::opendir(folder) : nullptr;
    if (listing == nullptr)
        return;
    const int at = ::dirfd(listing);
    std::string target;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (!TemporaryTarget(name, &target) || !ours(target))
            continue;
        struct stat info{};
        if (::fstatat(at, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            ::unlinkat(at, entry->d_name, 0);
    }
    ::closedir(listing);
}
