#include "core/RandomHex.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

// getrandom keeps no state per thread: the servers ask for nonces on threads that come and go.
std::string RandomHex(size_t bytes)
{
    std::vector<unsigned char> random(bytes);
    for (size_t got = 0; got < bytes;) {
        const ssize_t n = getrandom(random.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        got += size_t(n);
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : random) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}
