// The INI settings of a full station (32 channels): saving them (868 keys into one existing file;
// fsync is part of the cost, so run it on a disk), and loading them from a file that has just
// changed (one reading and parse, then every key looked up) against one plain read of that file.
#include "core/IniSettings.h"
#include "core/SettingsPaths.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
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

// A scratch folder holding a saved 32-channel INI file; removed with the object.
struct SavedStation
{
    SavedStation()
    {
        folder = (std::filesystem::temp_directory_path() / "hwbench.XXXXXX").string();
        ok = ::mkdtemp(folder.data()) != nullptr && InitSettingsPathsIn(folder.c_str()) == 1;
        if (ok) {
            FillChannels();
            SaveIniSettings();
        }
    }
    ~SavedStation() { std::filesystem::remove_all(folder); }
    std::string folder;
    bool ok = false;
};

// Each round first changes the file's time, so that nothing of it is known and the load reads it.
void BM_LoadIniSettings32Channels(benchmark::State& state)
{
    SavedStation station;
    if (!station.ok) {
        state.SkipWithError("no scratch folder");
        return;
    }
    long long seconds = 1000000000;
    for (auto _ : state) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ++seconds;
        utimensat(AT_FDCWD, g_IniFilePath, times, 0);
        LoadIniSettings();
    }
}
BENCHMARK(BM_LoadIniSettings32Channels)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor: the same file's bytes read once, as any program reads a file.
void BM_ReadIniFileOnce(benchmark::State& state)
{
    SavedStation station;
    if (!station.ok) {
        state.SkipWithError("no scratch folder");
        return;
    }
    long long seconds = 1000000000;
    for (auto _ : state) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ++seconds;
        utimensat(AT_FDCWD, g_IniFilePath, times, 0);
        std::ifstream in(g_IniFilePath, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_ReadIniFileOnce)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
