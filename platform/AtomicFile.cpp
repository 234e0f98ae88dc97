#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
    std::string temp = std::string(path) + ".XXXXXX";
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
