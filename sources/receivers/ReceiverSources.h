// The channels' sources as the station runs them: the camera table's answers, the receive and
// auxiliary threads of this folder, and the station link over CH264Session. The main window
// installs one with SetChannelSources before the channels exist.
#pragma once

#include "channel/ChannelSources.h"

class CReceiverSources : public IChannelSources
{
public:
    bool IsHttpH264Model(WORD modelKey) override;
    bool IsHttpJpegModel(WORD modelKey) override;
    BYTE GetModelStreamKind(WORD modelKey) override;
    int GetPresetCount(WORD modelKey) override;
    bool HasPresetNameReader(WORD modelKey) override;
    bool HasImageParamReader(WORD modelKey) override;
    LPTHREAD_START_ROUTINE GetThreadProc(ESourceThread kind) override;
    CH264Session* CreateStationLink(DWORD peerAddress, int socket) override;
    void DeleteStationLink(CH264Session* link) override;
    BOOL SendStationCommand(CH264Session* link, BYTE command, const BYTE* payload, int32_t length) override;
};
