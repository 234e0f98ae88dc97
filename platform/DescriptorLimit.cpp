/*
 * Raises the soft open-file limit and scales a server's places to the limit it is given.
 */
#include "platform/DescriptorLimit.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <sys/resource.h>

unsigned RaiseDescriptorLimit(unsigned wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return wanted;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        // Kept so that a refused raise still reports the real limit.
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted ? wanted : limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            limit.rlim_cur = before;
    }
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > UINT_MAX ? UINT_MAX : unsigned(limit.rlim_cur);
}

int FitToDescriptorLimit(int wanted, unsigned limit)
{
    if (limit >= kStationDescriptors || wanted <= 1)
        return wanted;
    // 4,096 places at a limit of 1,024 give 4096 * 1024 / 8192 = 512.
    return std::max(1, int(int64_t(wanted) * limit / kStationDescriptors));
}
