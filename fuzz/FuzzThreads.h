// Threads of the station that an input started and stopped: a stopped thread has signalled its
// end, yet it still finishes on its own (its thread-local destructors free what it registered).
// libFuzzer checks for leaks in the process right after an input, and a check while such a
// thread is in its last steps can take that memory for lost; an input waits for them first.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

// The process's threads as the kernel counts them, or -1.
inline int ProcessThreadCount()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// Waits, up to a limit, until no more than `count` threads are left.
inline void WaitForThreadsToEnd(int count)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (ProcessThreadCount() > count && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}
