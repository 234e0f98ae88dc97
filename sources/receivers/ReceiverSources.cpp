/*
 * Answers the channels' questions about camera models by passing them to free functions, and hands
 * out thread procedures and station links. It keeps no state: a link from CreateStationLink is the
 * caller's to hold until it goes to DeleteStationLink.
 */
#include "sources/receivers/ReceiverSources.h"
#include "sources/receivers/HttpJpegReceiver.h"
#include "sources/receivers/HttpStreamReceiver.h"
#include "sources/receivers/StationStreamClient.h"

#include "servers/h264/H264Session.h"
#include "sources/CameraTable.h"

bool CReceiverSources::IsHttpH264Model(WORD modelKey)
{
    // The leading :: picks the free function of the same name; without it the method would call
    // itself without end.
    return ::IsHttpH264Model(modelKey);
}

bool CReceiverSources::IsHttpJpegModel(WORD modelKey)
{
    return ::IsHttpJpegModel(modelKey);
}

BYTE CReceiverSources::GetModelStreamKind(WORD modelKey)
{
    return ::GetModelStreamKind(modelKey);
}

int CReceiverSources::GetPresetCount(WORD modelKey)
{
    return ::GetPresetCount(modelKey);
}

bool CReceiverSources::HasPresetNameReader(WORD modelKey)
{
    return GetPresetNameReader(modelKey) != nullptr;
}

bool CReceiverSources::HasImageParamReader(WORD modelKey)
{
    return GetImageParamReader(modelKey) != nullptr;
}

LPTHREAD_START_ROUTINE CReceiverSources::GetThreadProc(ESourceThread kind)
{
    switch (kind) {
    case SOURCE_THREAD_STATION:
        return RemoteStreamThreadProc;
    case SOURCE_THREAD_JPEG:
        return HttpJpegThreadProc;
    case SOURCE_THREAD_ASF:
        return HttpStreamThreadProc;
    }
    // A kind outside the three cases yields null.
    return nullptr;
}

CH264Session* CReceiverSources::CreateStationLink(DWORD peerAddress, int socket)
{
    return new CH264Session(peerAddress, socket);
}

void CReceiverSources::DeleteStationLink(CH264Session* link)
{
    delete link;
}

BOOL CReceiverSources::SendStationCommand(CH264Session* link, BYTE command, const BYTE* payload, int32_t length)
{
    // A null link gives FALSE, as && stops before the call.
    return link != nullptr && link->SendCommand(command, payload, length);
}
