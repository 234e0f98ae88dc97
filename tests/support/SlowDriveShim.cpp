// A slow or hung drive for tests, loaded with LD_PRELOAD: every write() to a file whose path
// contains HW_SLOW_DRIVE_FOLDER, and every fflush() or fclose() of a stream on one (stdio writes
// without the exported write()), waits HW_SLOW_DRIVE_MS milliseconds first. With
// HW_SLOW_DRIVE_WHILE (a file's path) only while that file exists: a write held back goes on as
// soon as it is removed, so a test can hang the drive and let it go again.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using WriteCall = ssize_t (*)(int, const void*, size_t);
using StreamCall = int (*)(FILE*);

bool OnSlowDrive(int fd)
{
    const char* folder = std::getenv("HW_SLOW_DRIVE_FOLDER");
    if (folder == nullptr || *folder == '\0')
        return false;
    char link[48];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    return std::strstr(path, folder) != nullptr;
}

bool Slowed()
{
    const char* marker = std::getenv("HW_SLOW_DRIVE_WHILE");
    return marker == nullptr || *marker == '\0' || access(marker, F_OK) == 0;
}

void Wait()
{
    const char* text = std::getenv("HW_SLOW_DRIVE_MS");
    const long total = text != nullptr ? std::atol(text) : 0;
    constexpr long kStepMs = 10;
    for (long waited = 0; waited < total && Slowed(); waited += kStepMs) {
        const timespec step{0, kStepMs * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

} // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    static const auto real = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write"));
    if (OnSlowDrive(fd))
        Wait();
    return real(fd, data, size);
}

extern "C" int fflush(FILE* stream)
{
    static const auto real = reinterpret_cast<StreamCall>(dlsym(RTLD_NEXT, "fflush"));
    if (stream != nullptr && OnSlowDrive(fileno(stream)))
        Wait();
    return real(stream);
}

extern "C" int fclose(FILE* stream)
{
    static const auto real = reinterpret_cast<StreamCall>(dlsym(RTLD_NEXT, "fclose"));
    if (stream != nullptr && OnSlowDrive(fileno(stream)))
        Wait();
    return real(stream);
}
