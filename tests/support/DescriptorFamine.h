// Every descriptor of the process taken while it lives: a server's accepts fail for want of one.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

class CDescriptorFamine
{
public:
    CDescriptorFamine()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
        rlimit lower = m_saved;
        lower.rlim_cur = rlim_t(highest + 8);
        setrlimit(RLIMIT_NOFILE, &lower);
        for (int fd; (fd = dup(0)) >= 0;)
            m_taken.push_back(fd);
    }
    ~CDescriptorFamine()
    {
        for (int fd : m_taken)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    CDescriptorFamine(const CDescriptorFamine&) = delete;
    CDescriptorFamine& operator=(const CDescriptorFamine&) = delete;

private:
    rlimit m_saved{};
    std::vector<int> m_taken;
};
