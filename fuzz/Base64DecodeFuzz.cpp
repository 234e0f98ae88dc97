// The mail coder's lenient decoding, fed by servers' login challenges.
#include "core/Base64.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CBase64 coder;
    coder.Decode(reinterpret_cast<const char*>(data), size);
    // Decoded bytes read as a text stop inside the result.
    if (std::strlen(coder.GetDecoded()) > coder.Decoded().size())
        __builtin_trap();
    coder.Encode(coder.Decoded().data(), coder.Decoded().size());
    return 0;
}
