// A name lookup that never ends, for the mail tests: a test runs again in a child process with the
// hung-lookup shim preloaded, where looking up kHungHost never returns.
#pragma once

#include "support/PreloadedChild.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace mailtest {

constexpr const char* kHungHost = "hung.mail.test";

// True in the child process, which runs with the shim.
inline bool InHungLookupChild()
{
    const char* host = std::getenv("HW_HUNG_HOST");
    return host != nullptr && std::strcmp(host, kHungHost) == 0;
}

// Runs one of this program's tests where the lookup of kHungHost never ends: its exit status, or
// -1 when it had not ended after `limitSeconds`.
inline int RunWithHungLookup(const std::string& test, int limitSeconds)
{
    return RunTestPreloaded(test, HW_HUNG_LOOKUP_SHIM, {std::string("HW_HUNG_HOST=") + kHungHost}, limitSeconds);
}

} // namespace mailtest
