// The receive thread of H.264 cameras (SOURCE_HTTP_H264): models 0 and 1 of the KORVEX brand
// stream RTP over the HTTP connection, every other model an ASF body that a second thread
// demultiplexes through a byte FIFO.
#pragma once

#include "platform/WinTypes.h"

#include <atomic>

class CByteFifo;
class CChannel;

// What the receive thread hands its demultiplexer thread; owned by the receive thread, which
// joins the demultiplexer thread before it lets go of it.
struct TASF_DEMUX_PARAMS
{
    std::atomic<int32_t> stop{0}; // set by the receive thread before it closes the FIFO
    CChannel* channel = nullptr;
    CByteFifo* fifo = nullptr;
    BYTE demuxType = 0;
    std::atomic<int32_t> ended{0}; // set by the demultiplexer thread as it leaves
};

DWORD HttpStreamThreadProc(void* channel);
DWORD AsfDemuxThreadProc(void* params);
// The demultiplexer's read callback over the FIFO: blocks until length bytes have arrived.
int OnAsfStreamRead(void* fifo, BYTE* buffer, int length);

// The RTP road on a connected socket, with a receive buffer of its own. The end reason:
// 0 stop flag, 2 request not sent / connection closed / wait failed, 3 26 s without data,
// 4 the reply was not "200 OK".
BYTE ReceiveRtpOverHttp(int socket, CChannel& channel);
