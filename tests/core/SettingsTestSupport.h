// Shared by the settings tests: a scratch folder holding the settings files, a clock that never
// waits, and small file helpers.
#pragma once

#include "core/SettingsPaths.h"
#include "platform/Clock.h"
#include "platform/Ini.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct FakeClock : IClock
{
    DWORD tick = 5000000;
    int sleeps = 0;
    DWORD slept = 0;
    DWORD TickCount() override { return tick; }
    time_t Now() override { return 0; }
    void LocalTime(SYSTEMTIME* out) override { *out = SYSTEMTIME{2026, 1, 4, 1, 0, 0, 0, 0}; }
    void Sleep(DWORD ms) override
    {
        ++sleeps;
        slept += ms;
        tick += ms;
    }
};

class SettingsFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "hwsettings.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        ASSERT_EQ(InitSettingsPathsIn(folder.c_str()), 1);
        SetClock(&clock);
    }

    void TearDown() override
    {
        SetClock(nullptr);
        FlushPendingIniWrites(nullptr, 10000);
        std::filesystem::remove_all(folder);
    }

    // The files as another program finds them: the process's settings writes are on disk first,
    // and none still queued lands on a file put in place.
    static std::vector<unsigned char> ReadBytes(const std::string& path)
    {
        FlushPendingIniWrites(nullptr, 10000);
        std::ifstream in(path, std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
    }

    static std::string ReadText(const std::string& path)
    {
        FlushPendingIniWrites(nullptr, 10000);
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static void WriteBytes(const std::string& path, const void* data, size_t size)
    {
        FlushPendingIniWrites(nullptr, 10000);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    std::string folder;
    FakeClock clock;
};
