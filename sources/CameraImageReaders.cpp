#include "sources/CameraImageReaders.h"

#include "platform/Sockets.h"
#include "sources/HttpReplyParsers.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kReplyBufferSize = 8000; // text kept NUL-terminated inside it
constexpr DWORD kPollMs = 20;
constexpr int kIdlePollLimit = 300;
constexpr size_t kCameraControlEnough = 512;

bool SendReaderRequest(int socket, const char* page, const char* host, const char* credentials)
{
    std::string head = std::string("GET /") + page + " HTTP/1.1\r\nAccept: */*\r\n";
    if (credentials != nullptr && credentials[0] != '\0')
        head += std::string("Authorization: Basic ") + credentials + "\r\n";
    head += std::string("User-Agent: HTTP agent\r\nHost: ") + host + "\r\nConnection: keep-alive\r\n\r\n";
    return SendSocket(socket, head.data(), head.size()) == static_cast<ssize_t>(head.size());
}

// Waits for readable data in 20 ms polls: true when data is there; false when stopped, the poll
// failed or more than 300 idle polls have passed (idle counts accumulate across calls).
bool WaitForData(int socket, const std::atomic<bool>& stop, int* idlePolls)
{
    for (;;)
    {
        if (stop)
            return false;
        const int ready = WaitReadable(socket, kPollMs);
        if (ready < 0)
            return false;
        if (ready > 0)
            return true;
        if (++*idlePolls > kIdlePollLimit)
            return false;
    }
}

// The number written right after key (skip characters after it), 0 when the key is absent.
DWORD NumberAfter(const char* text, const char* key, size_t skip)
{
    const char* at = strstr(text, key);
    if (at == nullptr)
        return 0;
    const char* start = at + strlen(key);
    if (strlen(start) < skip)
        return 0;
    return static_cast<DWORD>(atoi(start + skip)) & 0xFF;
}

DWORD Pack(DWORD brightness, DWORD contrast, DWORD saturation, DWORD hue)
{
    return brightness | contrast << 8 | saturation << 16 | hue << 24;
}

} // namespace

DWORD ReadImageParamsHi3510(WORD, int socket, const char* host, const char* credentials,
                            const std::atomic<bool>& stop)
{
    if (!SendReaderRequest(socket,
                           "web/cgi-bin/hi3510/param.cgi?cmd=getvdisplayattr&-brightness=&-saturation=&"
                           "-contrast=&-hue=&-flip=&-mirror=&",
                           host, credentials))
        return 0;
    int idle = 0;
    if (!WaitForData(socket, stop, &idle))
        return 0;
    char reply[kReplyBufferSize] = {};
    const ssize_t received = RecvSocket(socket, reply, kReplyBufferSize - 1);
    if (received <= 0)
        return 0;
    reply[received] = '\0';
    // Only this first chunk counts; each value stands in double quotes, so one character is skipped.
    if (ParseReplyStatusCode(reply, static_cast<size_t>(received)) != 200)
        return 0;
    return Pack(NumberAfter(reply, "brightness=", 1), NumberAfter(reply, "contrast=", 1),
                NumberAfter(reply, "saturation=", 1), NumberAfter(reply, "hue=", 1));
}

DWORD ReadImageParamsCameraControl(WORD, int socket, const char* host, const char* credentials,
                                   const std::atomic<bool>& stop)
{
    if (!SendReaderRequest(socket, "get_camera_params.cgi", host, credentials))
        return 0;
    char reply[kReplyBufferSize] = {};
    size_t gathered = 0;
    int idle = 0; // never reset by arriving data
    while (gathered < kCameraControlEnough && WaitForData(socket, stop, &idle))
    {
        const ssize_t received = RecvSocket(socket, reply + gathered, kReplyBufferSize - 1 - gathered);
        if (received <= 0)
            break;
        gathered += static_cast<size_t>(received);
    }
    reply[gathered] = '\0';
    return Pack(NumberAfter(reply, "brightness=", 0), NumberAfter(reply, "contrast=", 0), 0, 0);
}
