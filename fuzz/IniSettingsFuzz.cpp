// "Halcyonwatch.ini" as any editor may leave it: numbers of every width and sign, preset lists,
// long texts. The loaded records stay within their fields' rules.
#include "core/IniSettings.h"
#include "core/SettingsPaths.h"
#include "platform/Ini.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        char folder[] = "/tmp/hwfuzzsettings.XXXXXX";
        if (!mkdtemp(folder) || InitSettingsPathsIn(folder) != 1)
            abort();
        return true;
    }();
    (void)ready;
    if (FILE* f = std::fopen(g_IniFilePath, "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    LoadIniSettings();
    if (nChConfigNum > MAX_CHANNELS)
        abort();
    for (int i = 0; i < MAX_CHANNELS; ++i) {
        const TRECORD_CONFIG& r = g_RecordConfig[i];
        // A preset list holds presets 1-30 and then only zeros.
        bool ended = false;
        for (BYTE preset : r.nAutoPTZList) {
            if (preset == 0)
                ended = true;
            else if (ended || preset > 30)
                abort();
        }
        if (std::memchr(r.chname, '\0', sizeof r.chname) == nullptr ||
            std::memchr(g_ChannelConfig[i].videoname, '\0', sizeof g_ChannelConfig[i].videoname) == nullptr)
            abort();
    }
    FlushPendingIniWrites(g_IniFilePath, 10000); // nothing of this input's writes lands on the next
    unlink(g_IniFilePath);
    return 0;
}
