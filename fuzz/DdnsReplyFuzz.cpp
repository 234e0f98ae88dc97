// What a check page or a dynamic-DNS update server answers: up to 4096 bytes, lower-cased as the
// client holds them, through both readers.
#include "notify/DdnsReplies.h"

#include <cctype>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kDdnsReplyBufferSize)
        size = kDdnsReplyBufferSize;
    std::string held(reinterpret_cast<const char*>(data), size);
    for (char& c : held)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    uint32_t address = 0;
    ReadCheckIpPage(held, &address);
    ReadDynDnsReply(held, "203.0.113.7");
    return 0;
}
