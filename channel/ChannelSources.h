// What a network channel needs of the camera sources: the camera table's answers, the receive
// thread procedures it starts (each gets the channel as its argument) and the command link to
// another station. The main window installs them at start-up; until then no model has a
// stream and no thread can be started, so a connect fails the way a failed thread start does.
#pragma once

#include "platform/Threads.h"
#include "platform/WinTypes.h"

class CH264Session;

enum ESourceThread : int
{
    SOURCE_THREAD_STATION = 0,  // the other station's stream client
    SOURCE_THREAD_ASF = 1,      // H.264/MPEG-4 cameras (ASF or RTP over HTTP)
    SOURCE_THREAD_JPEG = 2,     // MJPEG and JPEG cameras
};

class IChannelSources
{
public:
    virtual ~IChannelSources() = default;
    virtual bool IsHttpH264Model(WORD modelKey) = 0;
    virtual bool IsHttpJpegModel(WORD modelKey) = 0;
    virtual BYTE GetModelStreamKind(WORD modelKey) = 0;
    virtual int GetPresetCount(WORD modelKey) = 0;
    virtual bool HasPresetNameReader(WORD modelKey) = 0;
    virtual bool HasImageParamReader(WORD modelKey) = 0;
    // Null: that thread is not available.
    virtual LPTHREAD_START_ROUTINE GetThreadProc(ESourceThread kind) = 0;
    // The command link over a connected station socket; null when none can be made.
    virtual CH264Session* CreateStationLink(DWORD peerAddress, int socket) = 0;
    virtual void DeleteStationLink(CH264Session* link) = 0;
    // One station message (command byte and payload) on the link, in one send: 1 when every byte
    // went out. The channel calls it under its lock.
    virtual BOOL SendStationCommand(CH264Session* link, BYTE command, const BYTE* payload, int32_t length)
    {
        (void)link, (void)command, (void)payload, (void)length;
        return 0;
    }
};

// Station command of a PTZ action: payload = action code, low byte of its parameter.
constexpr BYTE STATION_CMD_PTZ = 64;

// Null removes them. Set before the channels exist, cleared after they are gone.
void SetChannelSources(IChannelSources* sources);
IChannelSources& GetChannelSources();
