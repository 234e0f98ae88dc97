// The credential of an HTTP Basic "Authorization" header, as any client on the network sends it.
#include "core/StationGlobals.h"
#include "core/UserAccounts.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        g_SystemConfig.bWebServerLogin = 1;
        std::strcpy(g_SystemConfig.username[0], "admin");
        std::strcpy(g_SystemConfig.password[0], "secret");
        g_ChannelCount = 4;
        return true;
    }();
    (void)ready;
    const std::string credential(reinterpret_cast<const char*>(data), size);
    char user[BASIC_AUTH_USER_SIZE];
    if (CheckBasicAuth(credential.c_str(), user))
    {
        HasChannelRight(user, 1);
        HasPtzRight(user);
    }
    return 0;
}
