// A request head as any client on the network sends it, then the channel reader on its query.
#include "servers/http/HttpRequest.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the received bytes, so that any read past them is caught.
    const std::vector<char> head(data, data + size);
    THTTP_REQUEST request;
    if (ParseHttpRequest(head.data(), head.size(), &request) == 0 && request.hasQuery)
        ParseChannelQuery(request.query);
    return 0;
}
