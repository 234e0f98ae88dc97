// A station stand-in for the single-instance tests, run as a real process.
//   single_instance_peer first           takes the lock, opens the window channel, prints "ready",
//                                        prints each restore request, and at the end of its input
//                                        prints "count N" and exits 0
//   single_instance_peer first-nowindow  the same without a window channel
//   single_instance_peer second          exits 3 when a first instance took the restore request,
//                                        4 when there is none with a window, 5 when it got the lock
#include "platform/SingleInstance.h"
#include "core/Messages.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include <unistd.h>

static constexpr UINT kRestoreMessage = UM_TRAY_NOTIFY;

int main(int argc, char** argv)
{
    if (argc != 2)
        return 64;
    CSingleInstance instance;
    if (std::strcmp(argv[1], "second") == 0) {
        if (instance.Acquire())
            return 5;
        return CSingleInstance::SendRestoreRequest(kRestoreMessage) ? 3 : 4;
    }
    if (!instance.Acquire())
        return 2;
    std::atomic<int> count{0};
    if (std::strcmp(argv[1], "first") == 0) {
        const bool open = instance.OpenWindowChannel(kRestoreMessage, [&](UINT msg, WPARAM wParam, LPARAM lParam) {
            ++count;
            std::printf("request %u %lu %ld\n", msg, static_cast<unsigned long>(wParam), static_cast<long>(lParam));
            std::fflush(stdout);
        });
        if (!open)
            return 6;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    instance.CloseWindowChannel();
    std::printf("count %d\n", count.load());
    return 0;
}
