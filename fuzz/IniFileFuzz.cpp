// An INI file as a user or another program may leave it: the reads take whatever it holds, and a
// write to it keeps every other line and reads back as written.
#include "platform/Ini.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        char folder[] = "/tmp/hwfuzzini.XXXXXX";
        if (!mkdtemp(folder))
            abort();
        return std::string(folder) + "/fuzz.ini";
    }();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // Section and key names from the input's first line, so that the reads find what it holds.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string first = text.substr(0, text.find('\n')).substr(0, 40);
    char buffer[64];
    GetPrivateProfileString("setting", first.c_str(), "d", buffer, sizeof buffer, path.c_str());
    GetPrivateProfileString(first.c_str(), "key", "d", buffer, sizeof buffer, path.c_str());
    GetPrivateProfileInt("setting", "nChConfigNum", 0, path.c_str());
    GetPrivateProfileInt(first.c_str(), first.c_str(), 0, path.c_str());
    GetPrivateProfileString("setting", "x", nullptr, buffer, 1, path.c_str());

    if (WritePrivateProfileString("Fuzz", "Key", "value 1", path.c_str())) {
        GetPrivateProfileString("fuzz", "key", "", buffer, sizeof buffer, path.c_str());
        // A "[Fuzz" line with no "]" before it may open the section earlier; the key's first
        // occurrence is what every read finds, so this holds whatever came before.
        if (std::strcmp(buffer, "value 1") != 0)
            abort();
    }
    // The next input starts from its own bytes, not from this one's write still queued.
    FlushPendingIniWrites(path.c_str(), 10000);
    unlink(path.c_str());
    return 0;
}
