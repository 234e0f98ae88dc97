// A name server that never answers, for tests, loaded with LD_PRELOAD: getaddrinfo() of the host
// named by HW_HUNG_HOST never returns (as a lookup whose name servers do not answer, for as long
// as the process lives); every other name is looked up as usual.
#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result)
{
    using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const Lookup real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    const char* hung = std::getenv("HW_HUNG_HOST");
    if (node != nullptr && hung != nullptr && *hung != '\0' && std::strcmp(node, hung) == 0)
        for (;;)
            pause();
    return real(node, service, hints, result);
}
