// The descriptor limit the servers size their places by: raised to the station's budget where the
// hard limit allows, and the servers' places scaled down with it where it does not.
#include "platform/DescriptorLimit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(DescriptorLimit, PlacesShrinkWithALimitBelowTheBudget)
{
    struct
    {
        int wanted;
        unsigned limit;
        int fit;
    } const cases[] = {
        {4096, kStationDescriptors, 4096}, {4096, kStationDescriptors + 1, 4096}, {4096, 1u << 20, 4096},
        {4096, kStationDescriptors - 1, 4095}, {4096, 4096, 2048}, {960, 1024, 120}, {4096, 1024, 512},
        {960, 8, 1}, {960, 0, 1}, {1, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitToDescriptorLimit(c.wanted, c.limit), c.fit) << c.wanted << " places, limit " << c.limit;
}

// In a child, since a hard limit once lowered cannot be raised again.
TEST(DescriptorLimit, RaisedToTheHardLimitWhenThatIsLower)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit low{512, 2048};
        if (setrlimit(RLIMIT_NOFILE, &low) != 0)
            _exit(2);
        if (RaiseDescriptorLimit() != 2048)
            _exit(3);
        rlimit now{};
        getrlimit(RLIMIT_NOFILE, &now);
        // Never lowered, even when asked for less.
        _exit(now.rlim_cur == 2048 && RaiseDescriptorLimit(100) == 2048 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
