// Live ASF and FLV streams of a channel for browsers and media players: up to 64 viewers, one
// thread each, fed from a frame queue the channel fills and packed by the media layer's live
// muxers straight onto the viewer's connection.
#pragma once

#include "platform/KernelObject.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

class CStreamQueue;
struct TLIVE_MUXER;

constexpr int kWebStreamSlots = 64;
constexpr size_t kAsfHeaderCapture = 32768;
constexpr int32_t kWebStreamFrameBuffer = 256000; // at first
constexpr DWORD kWebStreamSendTimeoutMs = 6000;

struct TWEB_STREAM_CLIENT
{
    int32_t index = 0;
    std::atomic<int32_t> stop{1};
    std::atomic<int> socket{-1}; // -1: the slot is free
    CStreamQueue* queue = nullptr;
    TLIVE_MUXER* muxer = nullptr;
    // Released by whoever claims the slot again or stops the clients, never by its own thread.
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    BYTE channel = 255;
    std::atomic<BYTE> threadStarted{0};
    // Opened by the listen thread once the slot is filled: the thread waits on it first.
    HANDLE startLatch = nullptr;
    // Guards the socket's shutdown by the stop routine against its close by the client thread.
    std::mutex socketLock;
    // The reply head, sent before the muxer's first bytes: a muxer that cannot be opened leaves
    // the connection unanswered for a refusal.
    std::string head;
};

// What StartWebStreamClient made of a request.
enum class EWebStreamStart
{
    Started,     // a client thread owns the connection
    NoSlot,      // all 64 slots stream: nothing was sent
    NotCarried,  // the container cannot carry the channel's streams: nothing was sent
    Failed,      // the connection failed; nothing more can be sent
};

// A request without a client id gets the ASF header and a new id; one with an id gets the stream.
// HTTP_KEEP_SOCKET when a client took the connection, -1 after a 404, else 0. A stream that cannot
// start is refused with its reason: 415 when the container cannot carry the channel's video or
// sound (MJPEG in FLV), 503 when every slot streams.
int ServeVideoAsf(int socket, bool hasClientId, std::string_view clientId, int channel, const char* user);
int ServeVideoFlv(int socket, int channel, const char* user);

int InitWebStreamClients();
// Takes the connection for a stream of `kind`; `head` goes out before the stream.
EWebStreamStart StartWebStreamClient(int kind, int channel, int socket, std::string head);
DWORD WebStreamClientThreadProc(void* slot);
int OnWebStreamWrite(void* slot, const BYTE* data, int length);
int SendToWebStreamClient(TWEB_STREAM_CLIENT* slot, const BYTE* data, int length);
int BuildAsfHeader(int channel, BYTE* out, int* length);
int OnAsfHeaderWrite(void* capture, const BYTE* data, int length);
int StopWebStreamClients();

// The echoed client id: the request's value up to its first control character, at most 64 bytes.
std::string_view CleanClientId(std::string_view id);

// For tests: the slots in use, and a slot by index.
int CountWebStreamClients();
const TWEB_STREAM_CLIENT& GetWebStreamClient(int index);
