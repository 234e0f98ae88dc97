// What every camera and station receive thread shares: its waits (replaceable in tests), the
// bounded connect with the outcomes each thread reports in its own words, the status posts and
// the end-of-thread notice to the channel.
#pragma once

#include "platform/WinTypes.h"

#include <functional>

class CChannel;

struct TReceiveTimings
{
    int connectRounds = 15;      // rounds of waiting for a connect
    DWORD roundMs = 1000;        // one round, also the wait for data
    int idleRounds = 26;         // rounds in a row without data that end a connection
    DWORD failedConnectMs = 1000; // pause after a connect failed
    // How long video frames count as life while a source waits for its first key frame: longer
    // than any camera's key-frame interval.
    DWORD firstKeyFrameWaitMs = 300000;
};

// The timings in force; tests replace them (never while a receive thread runs).
TReceiveTimings GetReceiveTimings();
void SetReceiveTimings(const TReceiveTimings& timings);

enum class EReceiverConnect
{
    Connected,
    Stopped,        // the channel's stop flag, tested before each round
    TimedOut,       // no answer within the rounds
    Refused,        // refused at once (Linux reports it without waiting)
    NoSocket,
    NoNonBlocking,
    NoBlocking,
    NoSendTimeout,
};

// A blocking socket connected to address:port with a 9800 ms send time-out in *fd (-1 otherwise).
EReceiverConnect ConnectReceiverSocket(uint32_t address, WORD port, CChannel& channel, int* fd);

// The end reasons one receive thread gives the ways its connect can fail.
struct TConnectEndReasons
{
    LPARAM stopped;
    LPARAM noSocket;
    LPARAM noNonBlocking;
    LPARAM noBlocking;
    LPARAM noSendTimeout;
    LPARAM noConnection;          // not answered, or refused
    bool boxOnSendTimeout = false; // the ASF road says so in a box (179/213)
};

// A connect that failed, told as every receive thread tells it: the box of a socket that could not
// be made, status 2 for the socket's modes, status 4 (not answered) or 17 (refused) and a short
// pause for no connection. The thread's end reason; `result` must not be Connected.
LPARAM ReportConnectFailure(CChannel& channel, EReceiverConnect result, const TConnectEndReasons& reasons);

// Sleeps ms in short steps; false when the channel's stop flag was seen.
bool PauseUnlessStopped(CChannel& channel, DWORD ms);

// Status codes of a connection ended for what its bytes hold: no picture decoded from them for as
// long as silence ends a connection, a multipart stream that names no part boundary, or a reply
// head too long to read.
constexpr WPARAM RECEIVER_STATUS_NO_PICTURE = 13;
constexpr WPARAM RECEIVER_STATUS_NO_BOUNDARY = 14;
// A reply head that did not end within the bound the station reads heads up to.
constexpr WPARAM RECEIVER_STATUS_HEAD_TOO_LARGE = 19;

// Bytes that never give a picture leave the pane as black as silence does: the watch tells when
// the connection has brought no whole picture for as long as silence ends a connection. A
// connection lives on the pictures it delivers, whatever the decoder does with them (a channel
// behind its camera passes them on undecoded up to the next key frame), except that before the
// source's first key frame, which nothing can be decoded without, pictures count for at most
// firstKeyFrameWaitMs: longer than any camera's key-frame interval. Its time is the receive
// thread's looking: the time between two looks counts as at most a round, so that a station that
// stood still, or an intake that waited for room while the camera's bytes piled up in the socket,
// is not taken for a camera that sent no picture.
class CPictureWatch
{
public:
    explicit CPictureWatch(CChannel& channel);
    // Counts from now (a new source).
    void Restart();
    bool IsStarved();

private:
    CChannel& m_channel;
    DWORD m_limitMs = 0;
    DWORD m_keyWaitMs = 0;
    DWORD m_roundMs = 0;
    DWORD m_lastLook = 0;
    uint64_t m_lookedMs = 0; // since the watch began
    uint64_t m_since = 0;    // of that, when the last picture came
    bool m_waitingForKey = true;
    uint32_t m_keyFrames = 0;
    uint32_t m_frames = 0;
    uint32_t m_decoded = 0;
};

// UM_CHANNEL_STATUS (code, the channel's index) to the main window, quiet when the channel's
// connection attempt is (see CChannel::PostConnectionStatus).
void PostReceiverStatus(CChannel& channel, WPARAM code);
// UM_DISCONNECT (who, reason) to the channel thread unless its stop flag is set.
void PostReceiverEnd(CChannel& channel, WPARAM who, LPARAM reason);
