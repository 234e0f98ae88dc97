// What the channel's camera tests share: a channel pointed at the fake camera, and the requests
// the camera logged.
#pragma once

#include "channel/Channel.h"
#include "channel/ChannelTestAccess.h"
#include "core/CameraCodes.h"
#include "support/FakeCamera.h"

#include <cstring>
#include <regex>
#include <string>
#include <vector>

// A channel connected to a camera of the given model on the fake camera's port.
inline void ConnectTo(CChannel& channel, WORD modelKey, uint16_t port, const char* user = "admin",
               const char* password = "secret")
{
    TCHANNEL_CONFIG& c = CChannelTestAccess::Connection(channel);
    c = {};
    c.ipcammodel = modelKey;
    strcpy(c.netipaddr, "127.0.0.1");
    c.netport = port;
    strcpy(c.username, user);
    strcpy(c.passwd, password);
    CChannelTestAccess::SetSourceType(channel, SOURCE_HTTP_JPEG);
    CChannelTestAccess::SetReceiveStop(channel, false);
}

// The request targets the camera logged, in order.
inline std::vector<std::string> Targets(const FakeCamera& camera)
{
    std::vector<std::string> targets;
    const std::regex target("\"target\": \"([^\"]*)\"");
    for (const std::string& line : camera.Requests())
    {
        std::smatch m;
        if (std::regex_search(line, m, target))
            targets.push_back(m[1]);
    }
    return targets;
}

inline std::string Field(const std::string& line, const char* key)
{
    std::smatch m;
    const std::regex field(std::string(key) + "=\\\\?\"?([0-9a-f]+)");
    return std::regex_search(line, m, field) ? std::string(m[1]) : std::string();
}

