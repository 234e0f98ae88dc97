// Saving the INI settings of a full station: 32 channels, 868 keys into one existing file. Run in
// the temporary folder, which should sit on a disk (fsync is part of the cost).
#include "core/IniSettings.h"
#include "core/SettingsPaths.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{

void FillChannels()
{
    nChConfigNum = MAX_CHANNELS;
    for (int i = 0; i < MAX_CHANNELS; ++i)
    {
        TCHANNEL_CONFIG& c = g_ChannelConfig[i];
        std::memset(&c, 0, sizeof c);
        c.status = 1;
        c.mode = 2;
        c.width = 704;
        c.height = 576;
        c.framenum = 25;
        std::snprintf(c.videoname, sizeof c.videoname, "Camera %02d", i + 1);
        std::snprintf(c.netipaddr, sizeof c.netipaddr, "192.168.1.%d", 100 + i);
        c.netport = 17518;
        std::snprintf(c.username, sizeof c.username, "admin");
        std::snprintf(c.accessname, sizeof c.accessname, "/live/ch%02d", i + 1);
        c.rtspport = 554;
    }
}

void BM_SaveIniSettings32Channels(benchmark::State& state)
{
    std::string folder = (std::filesystem::temp_directory_path() / "hwbench.XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr || InitSettingsPathsIn(folder.c_str()) != 1)
    {
        state.SkipWithError("no scratch folder");
        return;
    }
    FillChannels();
    SaveIniSettings(); // every key exists from here on, as in a running station
    for (auto _ : state)
    {
        g_ChannelConfig[0].framenum ^= 1;
        SaveIniSettings();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveIniSettings32Channels)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
