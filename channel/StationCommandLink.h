// The command side of a channel's connection to another station: the channel sends its PTZ
// commands through it, under the channel lock, without knowing the session behind it.
#pragma once

#include "platform/WinTypes.h"

class IStationCommandLink
{
public:
    virtual ~IStationCommandLink() = default;
    // One station message (command byte and payload) in one send: 1 when every byte went out.
    virtual BOOL SendCommand(BYTE command, const BYTE* payload, int32_t length) = 0;
};

// Station command of a PTZ action: payload = action code, low byte of its parameter.
constexpr BYTE STATION_CMD_PTZ = 64;
