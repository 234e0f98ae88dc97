/*
 * Checks the system probes by swapping their sources: hooks set through SetSystemProbeHooks stand
 * for processor, network and display dialogs, and a FixedScreen set through SetScreenSource stands
 * for the screen. Both settings are global, so the fixture resets them after a test. Table-driven
 * tests install a new source per case and then call the probe. Two tests use the real machine
 * instead and skip where it has nothing to compare. The last one lets the display mode probe write
 * the real settings record and an INI file in a temporary folder.
 */
#include "core/SystemProbes.h"

#include "core/AppState.h"
#include "core/IniSettings.h"
#include "platform/Ini.h"
#include "platform/ui/ScreenSource.h"
#include "core/SettingsPaths.h"
#include "core/SettingsRecords.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

class FixedScreen : public IScreenSource
{
public:
    FixedScreen(int width, int height) : m_width(width), m_height(height) {}
    void PrimaryScreenSize(int& width, int& height) override
    {
        width = m_width;
        height = m_height;
    }
    // Reports no monitors and leaves the array untouched.
    int GetMonitorRects(RECT*) override { return 0; }

private:
    int m_width, m_height;
};

in_addr Address(const char* text)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1);
    return a;
}

class SystemProbesTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Hooks and screen source refer to locals of the test body, which are gone by now; left in
        // place, the next test could call into them.
        SetSystemProbeHooks({});
        SetScreenSource(nullptr);
    }
};

} // namespace

TEST_F(SystemProbesTest, ScreenMustBeAtLeast1024By600)
{
    // Both limits are inclusive and tested apart: 1023 x 768 fails by width alone, 1280 x 599 by
    // height alone.
    const std::pair<std::pair<int, int>, BOOL> cases[] = {
        {{1024, 600}, TRUE}, {{1920, 1080}, TRUE}, {{1023, 768}, FALSE}, {{1280, 599}, FALSE}, {{0, 0}, FALSE},
    };
    for (const auto& [size, expected] : cases) {
        FixedScreen screen(size.first, size.second);
        SetScreenSource(&screen);
        EXPECT_EQ(IsScreenLargeEnough(), expected) << size.first << " x " << size.second;
    }
}

TEST_F(SystemProbesTest, AmdIsTheExactVendorText)
{
    // "AuthenticAMDx" shows that a matching prefix is not enough.
    const std::pair<const char*, BOOL> cases[] = {
        {"AuthenticAMD", TRUE}, {"GenuineIntel", FALSE}, {"AuthenticAMDx", FALSE}, {"", FALSE},
    };
    for (const auto& [vendor, expected] : cases) {
        TSystemProbeHooks hooks;
        hooks.processorVendor = [v = std::string(vendor)] { return v; };
        SetSystemProbeHooks(hooks);
        EXPECT_EQ(IsAmdProcessor(), expected) << vendor;
    }
}

TEST_F(SystemProbesTest, ProcessorVendorMatchesTheKernelsView)
{
    // No hook is set here, so the probe asks the real processor.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, kernelVendor;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("vendor_id", 0) == 0) {
            // The value follows the colon and one blank, hence the 2.
            kernelVendor = line.substr(line.find(':') + 2);
            break;
        }
    }
    if (kernelVendor.empty())
        GTEST_SKIP() << "the kernel names no x86 vendor here";
    EXPECT_EQ(GetProcessorVendor(), kernelVendor);
    EXPECT_EQ(IsAmdProcessor(), kernelVendor == "AuthenticAMD" ? TRUE : FALSE);
}

TEST_F(SystemProbesTest, LocalAddressIsTheFirstAdaptersInNetworkOrder)
{
    struct Case
    {
        std::vector<const char*> adapters;
        BOOL result;
        std::vector<BYTE> buffer; // after the call, which starts from 9.9.9.9
    };
    // In the second case the first adapter decides even though the next one has a usable address:
    // its zeros are copied and the result is FALSE.
    const Case cases[] = {
        {{"10.1.2.3", "192.168.0.7"}, TRUE, {10, 1, 2, 3}},
        {{"0.0.0.0", "192.168.0.7"}, FALSE, {0, 0, 0, 0}},
        // No address: the buffer is left as it was, so callers clear it first.
        {{}, TRUE, {9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        std::vector<in_addr> adapters;
        for (const char* a : c.adapters)
            adapters.push_back(Address(a));
        TSystemProbeHooks hooks;
        hooks.networkAdapters = [adapters] { return adapters; };
        SetSystemProbeHooks(hooks);
        BYTE buffer[4] = {9, 9, 9, 9};
        EXPECT_EQ(GetLocalIpAddress(buffer), c.result);
        EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 4), c.buffer);
    }
    TSystemProbeHooks none;
    none.networkAdapters = [] { return std::vector<in_addr>{}; };
    SetSystemProbeHooks(none);
    BYTE cleared[4] = {};
    EXPECT_EQ(GetLocalIpAddress(cleared), FALSE);
}

TEST_F(SystemProbesTest, LocalAddressOfThisMachineIsNotLoopback)
{
    SetSystemProbeHooks({});
    // Must start zeroed, or old bytes would pass for a found address.
    BYTE buffer[4] = {};
    if (!GetLocalIpAddress(buffer))
        GTEST_SKIP() << "no network adapter with an address";
    EXPECT_NE(buffer[0], 127);
}

TEST_F(SystemProbesTest, DisplayModeProbeStoresTheFirstConfirmedMode)
{
    using Mode = std::pair<int, int>;
    struct Case
    {
        std::vector<bool> answers; // the user's OK (true) or Cancel per dialog
        std::vector<Mode> shown;
        BOOL result;
        std::vector<Mode> stored;
        size_t endAt = 0; // the dialog (from 1) that a termination signal ends as cancelled
    };
    // Modes are pairs of overlay and yuy2, offered in the order 1/1, 0/1, 0/0 until one is
    // confirmed. In the fifth case the signal ends dialog 1, so the OK waiting for dialog 2 is
    // never asked for and nothing is stored.
    const Case cases[] = {
        {{true}, {{1, 1}}, TRUE, {{1, 1}}},
        {{false, true}, {{1, 1}, {0, 1}}, TRUE, {{0, 1}}},
        {{false, false, true}, {{1, 1}, {0, 1}, {0, 0}}, TRUE, {{0, 0}}},
        {{false, false, false}, {{1, 1}, {0, 1}, {0, 0}}, FALSE, {}},
        {{false, true}, {{1, 1}}, FALSE, {}, 1},
        {{false, false, true}, {{1, 1}, {0, 1}}, FALSE, {}, 2},
    };
    for (const Case& c : cases) {
        std::vector<Mode> shown, stored;
        TSystemProbeHooks hooks;
        hooks.confirmDisplayMode = [&](BOOL overlay, BOOL yuy2) {
            shown.emplace_back(overlay, yuy2);
            // The count is at least 1 here, so an endAt of 0 never matches.
            if (shown.size() == c.endAt)
                g_EndRequested.store(1);
            // A dialog beyond the scripted answers counts as Cancel instead of reading past the
            // vector; the comparison of shown then reports it.
            return shown.size() <= c.answers.size() && c.answers[shown.size() - 1];
        };
        hooks.setDisplayMode = [&](BYTE overlay, BYTE yuy2) { stored.emplace_back(overlay, yuy2); };
        SetSystemProbeHooks(hooks);
        EXPECT_EQ(RunDisplayModeProbe(), c.result);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(stored, c.stored);
        // TearDown does not reset this flag, and a set one would end the probe in later cases.
        g_EndRequested.store(0);
    }
}

TEST_F(SystemProbesTest, WithoutADisplayTestNoModeIsConfirmed)
{
    bool stored = false;
    TSystemProbeHooks hooks;
    hooks.setDisplayMode = [&](BYTE, BYTE) { stored = true; };
    SetSystemProbeHooks(hooks);
    EXPECT_EQ(RunDisplayModeProbe(), FALSE);
    EXPECT_FALSE(stored);
    EXPECT_EQ(IsDpnhpastAvailable(), TRUE);
}

// The mode the user confirms lands in the settings record and in the INI file; a probe without a
// confirmed mode leaves the file byte for byte as it was.
TEST_F(SystemProbesTest, DisplayModeProbeStoresThroughTheSettings)
{
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "probes-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    // Paths and record are globals that the fixture does not restore, so they are kept here and
    // put back at the end.
    const std::string iniPath = g_IniFilePath, tmpPath = g_TmpFilePath;
    const TSYSTEM_CONFIG config = g_SystemConfig;
    ASSERT_TRUE(InitSettingsPathsIn(dir.c_str()));
    const std::string original = "[setting]\r\nbOverlay=1\r\nbFccyuy2=1\r\n";
    auto readIni = [&] {
        FlushPendingIniWrites(g_IniFilePath, 10000);
        std::ifstream in(g_IniFilePath, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    // 3 confirms the third dialog, which is mode 0/0; 0 confirms none, because shown is already 1
    // at the first comparison.
    for (int confirmAt : {3, 0}) {
        FlushPendingIniWrites(g_IniFilePath, 10000); // nothing of the last round lands later
        std::ofstream(g_IniFilePath, std::ios::binary | std::ios::trunc) << original;
        g_SystemConfig.bOverlay = 1;
        g_SystemConfig.bFccyuy2 = 1;
        int shown = 0;
        TSystemProbeHooks hooks;
        hooks.confirmDisplayMode = [&](BOOL, BOOL) { return ++shown == confirmAt; };
        SetSystemProbeHooks(hooks);

        EXPECT_EQ(RunDisplayModeProbe(), confirmAt != 0 ? TRUE : FALSE);
        if (confirmAt == 3) {
            EXPECT_EQ(g_SystemConfig.bOverlay, 0);
            EXPECT_EQ(g_SystemConfig.bFccyuy2, 0);
            // The default of 9 keeps a missing key from passing as a stored 0.
            EXPECT_EQ(IniReadInt("setting", "bOverlay", 9, g_IniFilePath), 0u);
            EXPECT_EQ(IniReadInt("setting", "bFccyuy2", 9, g_IniFilePath), 0u);
        } else {
            EXPECT_EQ(g_SystemConfig.bOverlay, 1);
            EXPECT_EQ(readIni(), original);
        }
    }
    std::snprintf(g_IniFilePath, sizeof g_IniFilePath, "%s", iniPath.c_str());
    std::snprintf(g_TmpFilePath, sizeof g_TmpFilePath, "%s", tmpPath.c_str());
    g_SystemConfig = config;
    // Flushed before the folder is removed, so that no late write finds its folder gone.
    FlushPendingIniWrites(nullptr, 10000);
    fs::remove_all(dir);
}
