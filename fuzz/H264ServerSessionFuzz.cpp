// A peer's bytes to the serving side of a station session: reassembly, login and every command,
// with the login switch and the block size chosen by the first byte.
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "servers/h264/H264Session.h"

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const bool once = [] {
        std::strcpy(g_SystemConfig.username[0], "pilot");
        std::strcpy(g_SystemConfig.password[0], "pw");
        g_SystemConfig.viewchannel[0][0] = 1;
        g_SystemConfig.viewptz[0] = 1;
        g_ChannelCount = 4;
        return true;
    }();
    (void)once;
    g_SystemConfig.bH264ServerLogin = data[0] & 0x80 ? 1 : 0;
    const size_t block = 1 + data[0] % 64;
    data += 1, size -= 1;
    CH264Session session(0x7F000001, -1, EH264Side::Server);
    for (size_t at = 0; at < size;) {
        const size_t n = std::min(block, size - at);
        const int taken = session.OnReceive(data + at, int32_t(n));
        if (taken <= 0 || size_t(taken) > n)
            break;
        at += size_t(taken);
    }
    return 0;
}
