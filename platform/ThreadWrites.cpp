/*
 * Reads how many bytes one thread of this process has passed to write calls, from the wchar line
 * of its io file under /proc.
 */
#include "platform/ThreadWrites.h"

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

pid_t CurrentKernelThreadId()
{
    return gettid();
}

bool ThreadBytesWritten(pid_t threadId, uint64_t* bytes)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/io", int(threadId));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[512];
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0)
        return false;
    // read adds no NUL, and strstr needs one; asking for one byte less than the buffer holds keeps
    // room for it.
    text[length] = '\0';
    const char* line = std::strstr(text, "wchar:");
    unsigned long long count = 0;
    if (line == nullptr || std::sscanf(line, "wchar: %llu", &count) != 1)
        return false;
    *bytes = count;
    return true;
}
