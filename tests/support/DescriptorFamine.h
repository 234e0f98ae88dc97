// Every descriptor of the process taken while it lives: a server's accepts fail for want of one.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

// The sanitizers' runtime checks memory through descriptors of its own (a pipe), so in a process
// left without any it reports faults that are not there: famines run in the plain build only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_DESCRIPTOR_FAMINE_UNDER_SANITIZERS() \
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own to check memory"
#else
#define SKIP_DESCRIPTOR_FAMINE_UNDER_SANITIZERS() (void)0
#endif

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
