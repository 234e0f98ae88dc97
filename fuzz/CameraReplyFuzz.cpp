// Camera replies come from the network: the command reply (with its Digest challenge), the
// challenge line itself and the image-parameter pages must be read inside what arrived, and a
// challenge may only fill its fields within their limits.
#include "sources/CameraHttp.h"
#include "sources/CameraImageReaders.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The input as a camera's reply on a connected socket, read by one reader.
template <class Read> void ReadAsReply(const uint8_t* data, size_t size, Read read)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return;
    if (send(pair[1], data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size))
    {
        shutdown(pair[1], SHUT_WR);
        read(pair[0]);
    }
    close(pair[0]);
    close(pair[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size heap copy, so a read past the line is caught.
    const std::vector<char> line(data, data + size);
    const std::string_view text(line.data(), line.size());
    TCameraDigestState state;
    if (ParseDigestChallenge(&state, text))
        BuildDigestAuthorizationLine(state, 1, "admin", "pw", "GET", "/decoder_control.cgi?command=4");
    std::string value;
    ExtractQuotedValue(line.data(), line.size(), &value);
    if (size <= 16384)
    {
        std::atomic<bool> stop{false};
        // The command reply, as every CGI command's connection reads it.
        ReadAsReply(data, size, [&](int fd) {
            std::string authorization;
            if (ReadCgiReply(fd, &authorization, stop) == CGI_DIGEST_CHALLENGE &&
                ParseDigestChallenge(&state, authorization))
                BuildDigestAuthorizationLine(state, 2, "admin", "pw", "GET", "/snapshot.cgi");
        });
        for (ImageParamReader reader : {ReadImageParamsHi3510, ReadImageParamsCameraControl})
            ReadAsReply(data, size, [&](int fd) { reader(0, fd, "127.0.0.1:80", "YWRtaW46", stop); });
    }
    return 0;
}
