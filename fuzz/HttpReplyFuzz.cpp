// An MJPEG or JPEG camera's reply through the station's own receive thread for such cameras: its
// connect and request, the reply-head verdict, the picture cutter over the reads as the socket
// gives them, and the pictures into the channel's queue. The target plays the camera on loopback:
// it takes the station's request and answers with the input in pieces, each read by the station
// before the next is sent, then closes; the connections the station makes after that are closed
// at once and the source is stopped. The first byte chooses the camera's kind (top bit: one
// picture per reply, else a multipart stream) and the size of the pieces (0: all at once). The
// reply-head readers and the chunk decoder also run on the raw input.
//
// Every picture the station takes from a reply starts with SOI (none is refused at the channel's
// intake for not being a picture) and ends with EOI.
#include "FuzzChannel.h"
#include "FuzzLoopback.h"

#include "core/FrameQueue.h"
#include "sources/ChunkedBody.h"
#include "sources/HttpReplyParsers.h"
#include "sources/JpegStreamCutter.h"
#include "sources/receivers/HttpJpegReceiver.h"
#include "sources/receivers/ReceiverSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr WORD kCameraModel = 8; // an MJPEG camera of the table; the kind comes from the input
// More pieces than this and each piece is made larger: a byte-at-a-time run of the whole buffer
// would take seconds per input.
constexpr size_t kMaxPieces = 4096;

// The reply-head readers on the raw bytes.
void ReadHeads(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string challenge;
    CheckHttpReplyHead(text.data(), text.size(), &challenge);
    IsChunkedTransfer(text.data(), text.size());
    ParsePartContentLength(text.data(), text.size());
    std::string boundary;
    std::vector<char> writable(text.begin(), text.end());
    writable.push_back('\0');
    ParseMultipartBoundary(writable.data(), text.size(), &boundary);
    FindJpegEnd(data, size);
    FindJpegStart(data, size);
    std::vector<BYTE> body(data, data + size);
    CChunkedBody chunked;
    chunked.Decode(body.data(), body.size());
}

// A camera on loopback for the station's receive thread.
struct TCamera
{
    int listener = -1;
    WORD port = 0;
};

TCamera& Camera()
{
    static TCamera camera = [] {
        TCamera c;
        c.listener = CreateListener(INADDR_LOOPBACK, 0, 16);
        if (c.listener < 0)
            abort();
        c.port = GetBoundPort(c.listener);
        return c;
    }();
    return camera;
}

// A connection of the station that waits or comes within `ms`, or -1.
int AcceptWaiting(int ms)
{
    pollfd p{Camera().listener, POLLIN, 0};
    return poll(&p, 1, ms) > 0 ? AcceptThroughTimer(Camera().listener) : -1;
}

// Connections the last input's receive thread made, closed unanswered: one it made just before it
// saw its stop flag may still wait in the camera's queue, and must not take the next reply.
void DropWaitingConnections()
{
    for (int fd; (fd = AcceptWaiting(0)) >= 0;)
        CloseSocket(fd);
}

// The station's request head (to its blank line), or false when it did not come.
bool TakeRequest(int fd)
{
    std::string head;
    char block[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return false;
        const ssize_t n = recv(fd, block, sizeof block, 0);
        if (n <= 0)
            return false;
        head.append(block, size_t(n));
    }
    return true;
}

// Accepts what the station connects until it ends; the first connection gets the reply.
void Serve(CChannel& channel, const uint8_t* data, size_t size, size_t piece, const std::atomic<bool>& ended)
{
    bool answered = false;
    while (!ended.load()) {
        const int fd = AcceptWaiting(1);
        if (fd < 0)
            continue;
        SendPromptly(fd);
        if (!answered && TakeRequest(fd)) {
            answered = true;
            CStationEnd station(fd);
            if (!station.Find())
                abort();
            for (size_t at = 0; at < size;) {
                const size_t n = std::min(piece, size - at);
                if (!SendAll(fd, data + at, n) || !station.AwaitRead())
                    break;
                at += n;
            }
            // The camera's end of the reply: the station reads it, then reconnects or ends.
            shutdown(fd, SHUT_WR);
            while (station.IsOpen() && !ended.load())
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        CChannelTestAccess::SetReceiveStop(channel, true);
        CloseSocket(fd);
    }
}

[[noreturn]] void Fail(const char* what, const BYTE* picture, int32_t length)
{
    std::fprintf(stderr, "camera reply: %s (%d bytes:", what, length);
    for (int32_t i = 0; i < std::min<int32_t>(length, 8); ++i)
        std::fprintf(stderr, " %02X", picture[i]);
    std::fprintf(stderr, " ...");
    for (int32_t i = std::max<int32_t>(length - 8, 0); i < length; ++i)
        std::fprintf(stderr, " %02X", picture[i]);
    std::fprintf(stderr, ")\n");
    abort();
}

// The pictures the channel's queue holds now, each checked and taken.
void TakePictures(CChannel& channel, BYTE* picture)
{
    CFrameQueue& queue = CChannelTestAccess::Queue(channel);
    DWORD word = 0;
    for (int32_t length; (length = queue.GetFrame(picture, &word, kFrameQueueCapacity)) > 0;) {
        if (length < 4 || picture[0] != 0xFF || picture[1] != 0xD8)
            Fail("a picture without its start", picture, length);
        if (picture[length - 2] != 0xFF || picture[length - 1] != 0xD9)
            Fail("a picture without its end", picture, length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CFuzzChannel fuzz(0, SOURCE_HTTP_JPEG);
    static const bool once = [] {
        // Pauses at once: the target ends the source itself.
        TReceiveTimings timings;
        timings.roundMs = 100;
        timings.failedConnectMs = 1;
        SetReceiveTimings(timings);
        return true;
    }();
    (void)once;
    static std::unique_ptr<BYTE[]> picture(new BYTE[kFrameQueueCapacity]);
    if (size < 1)
        return 0;
    const BYTE kind = data[0] & 0x80 ? JPEG_CUT_SINGLE : JPEG_CUT_MULTIPART;
    const size_t piece = std::max((data[0] & 0x7F) != 0 ? size_t(data[0] & 0x7F) * 37 : size, size / kMaxPieces + 1);
    data += 1, size -= 1;
    ReadHeads(data, size);

    fuzz.Reset();
    CChannel& channel = fuzz.Channel();
    TCHANNEL_CONFIG& config = CChannelTestAccess::Connection(channel);
    config = TCHANNEL_CONFIG{};
    config.ipcamera = 1;
    config.ipcammodel = kCameraModel;
    config.accessmode = kind;
    config.netport = Camera().port;
    std::strcpy(config.netipaddr, "127.0.0.1");
    std::strcpy(config.accessname, "videostream.cgi");
    std::strcpy(config.username, "admin");
    std::strcpy(config.passwd, "secret");
    CChannelTestAccess::SourceConnection(channel) = config;
    // The target takes the queued pictures itself, in place of the channel's processing.
    CChannelTestAccess::HoldProcessing(channel);
    const uint32_t refusedBefore = channel.GetDropCounts().intakeDropped;

    DropWaitingConnections();
    std::atomic<bool> ended{false};
    std::thread receiver([&] {
        HttpJpegThreadProc(&channel);
        ended.store(true);
    });
    std::thread camera([&] { Serve(channel, data, size, piece, ended); });
    while (!ended.load()) {
        TakePictures(channel, picture.get());
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    receiver.join();
    camera.join();
    TakePictures(channel, picture.get());
    if (channel.GetDropCounts().intakeDropped != refusedBefore)
        Fail("a picture refused at the intake", picture.get(), 0);
    fuzz.Reset();
    return 0;
}
