// Live ASF and FLV streams of a channel for browsers and media players: up to 64 viewers, one
// thread each, fed from a frame queue the channel fills and packed by the media layer's live
// muxers straight onto the viewer's connection.
#pragma once

#include "core/AddressPlaces.h"
#include "platform/KernelObject.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class CChannel;
class CStreamQueue;
struct THTTP_REQUEST;
struct TLIVE_MUXER;

// Live streams: at most kWebStreamsPerAddress from one address, kWebStreamsPerUser of one account
// (wherever they are watched from) and kWebStreams in all; each also holds one of its channel's
// stream slots, shared with the station server. Past them room is made on the station's ladder
// of worth (core/AddressPlaces.h, ranked): an account at its share gives up its own oldest stream;
// an address at its share its own oldest; a full table one of a lower rank (a stranger's, a guest's
// for a viewer with more rights or the owner), else the oldest of an address of the same rank
// holding more than the newcomer's. So a guest's streams never take the owner's. Taking a stream's place is rationed like the connections'
// (an account or address may replace as many streams at once as its share, then one a second;
// past that it is answered 503), so a player reopening its streams in a loop is refused at the
// claim instead of costing a muxer and a thread each time. A stream closed to make room ends
// within a moment; the slots hold kWebStreams streaming and as many ending.
constexpr int kWebStreams = 64;
constexpr int kWebStreamsPerAddress = 16;
constexpr int kWebStreamsPerUser = 32;
constexpr int kWebStreamSlots = 2 * kWebStreams;
constexpr int32_t kWebStreamFrameBuffer = 256000; // at first
constexpr DWORD kWebStreamSendTimeoutMs = 6000;

struct TWEB_STREAM_CLIENT
{
    int32_t index = 0;
    std::atomic<int32_t> stop{1};
    std::atomic<int> socket{-1}; // -1: the slot is free
    CStreamQueue* queue = nullptr;
    CChannel* queueChannel = nullptr; // the channel the queue is registered with
    TLIVE_MUXER* muxer = nullptr;
    // Released by whoever claims the slot again or stops the clients, never by its own thread.
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    // The client thread's id while it runs, set by the thread itself: whoever ends the stream to
    // make room wakes it through this.
    std::atomic<DWORD> runningId{0};
    BYTE channel = 255;
    std::atomic<BYTE> threadStarted{0};
    // Opened by the worker once the slot is filled: the thread waits on it first.
    HANDLE startLatch = nullptr;
    int kind = 0; // the container (LIVE_MUXER_*)
    // While set, the muxer's bytes (its stream header, made under the channel lock) are kept
    // behind the reply head instead of sent; the client thread's own.
    bool headerCapture = false;
    // Guards the socket's shutdown by the stop routine against its close by the client thread.
    std::mutex socketLock;
    // The reply head, sent with the muxer's header: a muxer that cannot be opened leaves the
    // connection unanswered for a refusal.
    std::string head;
    // A player's header request: the reply is the container's header alone, its length told,
    // once the channel's first picture came; no stream follows.
    bool headerOnly = false;
    // The stream's places among its address's and its account's (none without a checked name),
    // given back when it ends or is closed to make room; under the slots' claim lock.
    std::unique_ptr<CAddressPlace> addressPlace;
    std::unique_ptr<CAddressPlace> userPlace;
    // Who holds it (the account, else the address) and its worth, for the channel's slots.
    std::string holder;
    int worth = 0;
};

// What StartWebStreamClient, or a client thread starting its stream, made of a request.
enum class EWebStreamStart
{
    Started,     // a client thread owns the connection
    NoSlot,      // all 64 slots stream: nothing was sent
    NotCarried,  // the container cannot carry the channel's streams: nothing was sent
    NoPicture,   // the channel gave no picture in time, or its camera went: nothing was sent
    Failed,      // the connection failed or the viewer left; nothing more can be sent
};

// The Windows Media handshake: a player's request with a client id or "xPlayStrm=1" gets the
// framed stream; its other requests the ASF header and a new id. Any other client (a browser,
// ffmpeg over http, a station's ASF camera channel) gets the stream as a plain ASF broadcast.
// HTTP_KEEP_SOCKET when a client took the connection, -1 after a 404, else 0. A stream that cannot
// start is refused with its reason: 415 when the container cannot carry the channel's video or
// sound (MJPEG in FLV), 503 when every slot streams.
int ServeVideoAsf(int socket, const THTTP_REQUEST& request, int channel, const char* user);
int ServeVideoFlv(int socket, int channel, const char* user);

int InitWebStreamClients();
// Takes the connection for a stream of `kind` for `user` (the checked name, empty for none) at the
// connection's peer address and hands it to a client thread at once (Started), which waits for the
// channel's first picture (a few seconds at most, while the viewer stays and the slot is not
// stopped), then sends `head` and the stream, or answers the request with why not: 503 when the
// channel gave no picture in time or its camera is being reconnected, 415 when the container
// cannot carry the camera's streams. The stream carries the channel's sound only when some reaches
// it within kLiveSoundStartWaitMs (core/LiveSoundStart.h), which a channel announcing sound is
// waited for. `headerOnly`: `head` is followed by the header's length and the header alone.
EWebStreamStart StartWebStreamClient(int kind, int channel, int socket, std::string head, const char* user,
                                     bool headerOnly = false);
DWORD WebStreamClientThreadProc(void* slot);
int OnWebStreamWrite(void* slot, const BYTE* data, int length);
int SendToWebStreamClient(TWEB_STREAM_CLIENT* slot, const BYTE* data, int length);
int StopWebStreamClients();

// The echoed client id: the request's value up to its first control character, at most 64 bytes.
std::string_view CleanClientId(std::string_view id);

// For tests: the slots in use (streaming or ending), and a slot by index.
int CountWebStreamClients();
// For tests: the running server's stream places, by address and by account.
std::shared_ptr<CAddressPlaces> GetWebStreamPlacesByAddress();
std::shared_ptr<CAddressPlaces> GetWebStreamPlacesByUser();
const TWEB_STREAM_CLIENT& GetWebStreamClient(int index);
