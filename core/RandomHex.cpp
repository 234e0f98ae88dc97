#include "core/RandomHex.h"

#include <openssl/rand.h>

#include <vector>

std::string RandomHex(size_t bytes)
{
    std::vector<unsigned char> random(bytes);
    if (RAND_bytes(random.data(), int(random.size())) != 1)
        return {};
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : random) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}
