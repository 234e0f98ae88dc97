// The least a server can spend on strangers it refuses: it takes each connection and closes it at
// once, resting 10 ms after a wake that closed one (as the station's listeners do). tools/attack/adversary
// plays its crowds against it for a reference beside the station's figures.
//   DoorFloor <port>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: DoorFloor <port>\n");
        return 2;
    }
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(std::atoi(argv[1])));
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || listen(listener, SOMAXCONN) != 0) {
        std::perror("DoorFloor");
        return 1;
    }
    for (;;) {
        pollfd wake{listener, POLLIN, 0};
        poll(&wake, 1, 1000);
        bool refused = false;
        for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; refused = true)
            close(fd);
        if (refused)
            usleep(10000);
    }
}
