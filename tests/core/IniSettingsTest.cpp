/*
 * Runs the INI load and save code against a real file in a test folder and checks the globals it
 * fills. The usual path is to write INI text, call the loader, compare globals, and for saving
 * also read the file back and load it again. Screen size and monitors come from a fake source
 * installed by the fixture, so window size choices do not depend on the machine. The settings live
 * in globals that outlast a test, so the fixture clears several of them before the body runs.
 */
#include "core/IniSettings.h"

#include "core/GuiSizes.h"
#include "core/MonitorList.h"
#include "core/StationGlobals.h"
#include "platform/Ini.h"
#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Answers screen questions from plain fields. A test changes the fields directly, and the next
// call sees the new values because nothing is cached here.
struct FakeScreens : IScreenSource
{
    int width = 1920;
    int height = 1080;
    std::vector<RECT> monitors;
    void PrimaryScreenSize(int& w, int& h) override
    {
        w = width;
        h = height;
    }
    // Copies without a bound, so the caller's array must have room for every entry in `monitors`.
    int GetMonitorRects(RECT* rects) override
    {
        std::copy(monitors.begin(), monitors.end(), rects);
        return static_cast<int>(monitors.size());
    }
};

class IniSettings : public SettingsFolder
{
protected:
    void SetUp() override
    {
        SettingsFolder::SetUp();
        SetScreenSource(&screens);
        // Zeroed so that a nonzero setting seen later came from the load or from the test itself.
        std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
        nChConfigNum = 0;
        g_ChannelCount = 0;
    }

    void TearDown() override
    {
        // The installed pointer refers to a member of this fixture, so it has to be withdrawn
        // before the fixture is destroyed.
        SetScreenSource(nullptr);
        g_ChannelCount = 0;
        SettingsFolder::TearDown();
    }

    void WriteIni(const std::string& text) { WriteBytes(g_IniFilePath, text.data(), text.size()); }
    std::string Ini() { return ReadText(g_IniFilePath); }

    FakeScreens screens;
};

} // namespace

// With no keys at all, each setting must take its built-in default, on the fake 1920 x 1080
// screen.
TEST_F(IniSettings, EmptyFileGivesTheDefaults)
{
    WriteIni("");
    g_SystemConfig.bOverlay = 0; // from the binary file: the INI value wins
    LoadIniSettings();
    EXPECT_EQ(nChConfigNum, 0);
    EXPECT_EQ(nWebServerPort, 80);
    EXPECT_EQ(nRtspServerPort, 554);
    EXPECT_EQ(nH264ServerPort, 17518);
    EXPECT_EQ(g_SystemConfig.bOverlay, 1);
    EXPECT_EQ(g_SystemConfig.bFccyuy2, 1);
    EXPECT_EQ(g_SystemConfig.nStartMonitor, 1);
    EXPECT_EQ(g_StartMonitor, 1);
    EXPECT_EQ(g_SystemConfig.nStartGuiSize, 1);
    EXPECT_EQ(g_GuiSizeIndex, 1);
    EXPECT_EQ(bMuteAudOut.load(), 0u);
    EXPECT_EQ(nCurRecDriver, 0);
}

TEST_F(IniSettings, SettingSectionLimits)
{
    // The count is cut to a byte before it is capped at 32. 260 becomes 260 - 256 = 4 and 256
    // becomes 0, while 40 survives the cut and is then capped. Capping first would turn both 260
    // and 256 into 32.
    struct Case
    {
        const char* count;
        BYTE channels;
    } cases[] = {{"40", 32}, {"260", 4}, {"256", 0}, {"32", 32}, {"3", 3}};
    for (const Case& c : cases)
    {
        // The port 65616 is 65536 + 80, so its low 16 bits are 80. The mute value 7 must come back
        // as 7, not be reduced to 0 or 1.
        WriteIni(std::string("[setting]\nnChConfigNum=") + c.count +
                 "\nnWebServerPort=65616\nnStartMonitor=2\nnStartGuiSize=16\nbMuteAudOut=7\n"
                 "nCurRecDriver=3\nbOverlay=0\n");
        screens.width = 1600;
        screens.height = 1200;
        LoadIniSettings();
        EXPECT_EQ(nChConfigNum, c.channels) << c.count;
        EXPECT_EQ(nWebServerPort, 80);            // cut to 16 bits
        EXPECT_EQ(g_StartMonitor, 2);
        EXPECT_EQ(g_GuiSizeIndex, 13);            // 1920x1200 does not fit
        EXPECT_EQ(g_SystemConfig.nStartGuiSize, 13);
        EXPECT_EQ(bMuteAudOut.load(), 7u);
        EXPECT_EQ(nCurRecDriver, 3);
        EXPECT_EQ(g_SystemConfig.bOverlay, 0);
    }
    // The file still asks for size 16. Only the screen has changed, so this shows that the fit is
    // worked out again at each load, down to index 0.
    screens.height = 700;
    LoadIniSettings();
    EXPECT_EQ(g_GuiSizeIndex, 0);
}

TEST_F(IniSettings, ChannelKeysAndTheirLoadLimits)
{
    // The second section is spelled in lower case and its name key in capitals, so both lookups
    // have to ignore case. The third section lies beyond the count of 2 and must have no effect.
    WriteIni("[setting]\nnChConfigNum=2\n"
             "[Channel01]\nstatus=1\nmode=4\nnetipaddr=10.0.0.7\nnetport=-5\nusername=cam\n"
             "ipcammodel=258\nvideo_reverse=1\ntilt_reverse=1\nchname=ABCDEFGHIJKLMNOPQRST\n"
             "nKeepRecDays=300\nvideocolor=4286611584\nnAutoPTZList=3,5,31,2\nrecfile=6\n"
             "[channel02]\n"
             "CHNAME=\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\n"
             "videocolor=-8355712\nnAutoPTZList=1,,2\nenc_method=0\n"
             "[Channel03]\nstatus=1\nchname=ignored\n");
    LoadIniSettings();
    ASSERT_EQ(nChConfigNum, 2);

    const TCHANNEL_CONFIG& c1 = g_ChannelConfig[0];
    EXPECT_EQ(c1.status, 1);
    EXPECT_EQ(c1.mode, 4);
    EXPECT_STREQ(c1.netipaddr, "10.0.0.7");
    EXPECT_EQ(c1.netport, -5);
    EXPECT_STREQ(c1.username, "cam");
    EXPECT_EQ(c1.ipcammodel, 258);
    EXPECT_EQ(c1.vidreverse, 1);
    EXPECT_EQ(c1.tiltreverse, 1);
    EXPECT_EQ(c1.rtspport, 554);              // defaults of missing keys
    EXPECT_EQ(g_ChannelConfig[1].netport, 17518);

    const TRECORD_CONFIG& r1 = g_RecordConfig[0];
    // Twenty letters were given and the first sixteen are kept.
    EXPECT_STREQ(r1.chname, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(r1.nKeepRecDays, 300);
    // 4286611584 is 0xFF808080 written unsigned. The second channel writes the same 32 bits as
    // -8355712, and both spellings must load alike.
    EXPECT_EQ(r1.videocolor, 0xFF808080u);
    // The list 3,5,31,2 ends at 31: neither that entry nor the valid 2 behind it is stored, and
    // the rest of the 32 bytes stays zero.
    const BYTE list1[32] = {3, 5};
    EXPECT_EQ(std::memcmp(r1.nAutoPTZList, list1, 32), 0);
    EXPECT_EQ(r1.recfile, 6);
    EXPECT_EQ(r1.enc_method, 1);
    EXPECT_EQ(r1.aud_method, 4);
    EXPECT_EQ(r1.bitrate, 384);
    EXPECT_EQ(r1.audbitrate, 32);
    EXPECT_EQ(r1.osdtime, 1);
    EXPECT_EQ(r1.switchrecgap, 3);

    const TRECORD_CONFIG& r2 = g_RecordConfig[1];
    // Sixteen bytes hold eight of the nine characters.
    EXPECT_STREQ(r2.chname, "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84");
    EXPECT_EQ(r2.videocolor, 0xFF808080u);
    // In "1,,2" the empty entry ends the list, so the 2 is dropped.
    const BYTE list2[32] = {1};
    EXPECT_EQ(std::memcmp(r2.nAutoPTZList, list2, 32), 0);
    EXPECT_EQ(r2.enc_method, 0);
    EXPECT_EQ(r2.recfile, 1);

    // Channels from the count on stay all zero, not the defaults.
    const TCHANNEL_CONFIG zeroSource{};
    const TRECORD_CONFIG zeroRecord{};
    EXPECT_EQ(std::memcmp(&g_ChannelConfig[2], &zeroSource, sizeof zeroSource), 0);
    EXPECT_EQ(std::memcmp(&g_RecordConfig[2], &zeroRecord, sizeof zeroRecord), 0);
}

// Counts how often the INI file is opened while settings for the full number of channels are
// loaded. One open must serve every key, instead of one per lookup.
TEST_F(IniSettings, AFullStationLoadReadsTheFileOnce)
{
    nChConfigNum = MAX_CHANNELS;
    for (int i = 0; i < MAX_CHANNELS; ++i)
        g_ChannelConfig[i].netport = 1000 + i;
    // Saving first produces a file with a section for each channel, into which the names are then
    // inserted.
    SaveIniSettings();
    std::string text = Ini();
    for (int i = 0; i < MAX_CHANNELS; ++i) {
        char section[64];
        std::snprintf(section, sizeof section, "[Channel%02d]\r\n", i + 1);
        text.insert(text.find(section) + std::strlen(section), "chname=cam" + std::to_string(i) + "\r\n");
    }
    // Written by someone else, so nothing of it is known yet.
    const std::string outside = folder + "/outside.ini";
    WriteBytes(outside, text.data(), text.size());
    // The rename puts a new file under the INI path. The watch below must come after it, since
    // inotify follows the file itself and not its name.
    ASSERT_EQ(std::rename(outside.c_str(), g_IniFilePath), 0);

    // Non-blocking, so the read loop below ends when the queue is empty instead of waiting for
    // another event.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Closes too: inotify merges an event into an identical one still queued.
    ASSERT_GE(inotify_add_watch(watch, g_IniFilePath, IN_OPEN | IN_CLOSE_NOWRITE), 0);
    // Clears the ports set above, so the 1031 expected for the last channel (1000 + 31) can only
    // come from the file.
    std::memset(g_ChannelConfig, 0, sizeof g_ChannelConfig);
    LoadIniSettings();
    int opens = 0;
    // The bytes are read as inotify_event records, which need that type's alignment. Records vary
    // in length, so the walk steps by the header plus `len`.
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;)
        for (ssize_t at = 0; at < n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(events + at)->len)
            opens += (reinterpret_cast<inotify_event*>(events + at)->mask & IN_OPEN) != 0;
    close(watch);
    EXPECT_EQ(opens, 1);
    ASSERT_EQ(nChConfigNum, MAX_CHANNELS);
    EXPECT_EQ(g_ChannelConfig[31].netport, 1031);
    EXPECT_STREQ(g_RecordConfig[31].chname, "cam31");
}

TEST_F(IniSettings, SaveWritesSourceKeysOfConfiguredChannelsOnly)
{
    // Spaces around the equals sign and a comment line are included because a rewrite of these
    // sections would probably lose them.
    const std::string tail = "[Channel03]\r\nstatus = 1\r\n; kept\r\n[Channel04]\r\nmode=3\r\n"
                             "[Channel05]\r\nnetport=9\r\n";
    WriteIni("[setting]\r\nnChConfigNum=5\r\nnWebServerPort=8080\r\n[Channel01]\r\nchname=Door\r\n"
             "bitrate=512\r\n[Channel02]\r\n" + tail);
    ::chmod(g_IniFilePath, 0644);
    LoadIniSettings();

    // Five channels were loaded and two are now configured, so the sections of channels 3 to 5
    // must stay byte for byte as they were.
    nChConfigNum = 2;
    nCurRecDriver = 4;
    g_SystemConfig.bFccyuy2 = 0;
    g_ChannelConfig[0].netport = -1;
    g_ChannelConfig[0].rtspport = 8554;
    // The value holds an equals sign itself, so reading it back has to split the line at the first
    // one.
    std::strcpy(g_ChannelConfig[1].accessname, "/video.cgi?res=hi");
    g_ChannelConfig[1].panreverse = 1;
    g_ChannelConfig[1].ipcammodel = 0xFFFF;
    SaveIniSettings();

    const std::string ini = Ini();
    ASSERT_NE(ini.find("[Channel03]"), std::string::npos);
    // The comparison runs to the end of the file, so it also catches anything appended after the
    // last section.
    EXPECT_EQ(ini.substr(ini.find("[Channel03]")), tail);
    EXPECT_NE(ini.find("nWebServerPort=8080"), std::string::npos);
    EXPECT_NE(ini.find("netport=-1"), std::string::npos);
    EXPECT_NE(ini.find("ipcammodel=65535"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(g_IniFilePath, &st), 0);
    // The file was set to 0644 before the load, so owner-only access must result from the code
    // under test.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The 27 source keys, in order, and the recording keys left as they were.
    const size_t ch1Start = ini.find("[Channel01]");
    const std::string ch1 = ini.substr(ch1Start, ini.find("[Channel02]") - ch1Start);
    const char* keys[] = {"status", "mode", "videoin", "videoname", "width", "height", "framenum",
                          "videosubin", "audioin", "audioname", "netipaddr", "netport", "netchno",
                          "username", "passwd", "netdomain", "ipcamera", "ipcammodel", "accessname",
                          "accessmode", "rtspport", "video_reverse", "video_mirror", "vidsize",
                          "audioasf", "pan_reverse", "tilt_reverse"};
    // The search starts at an existing recording key, so the source keys have to come after it.
    size_t pos = ch1.find("bitrate=512");
    ASSERT_NE(pos, std::string::npos);
    for (const char* key : keys)
    {
        // The leading newline keeps "mode=" from matching inside "accessmode=". Moving `pos` past
        // each hit makes the order of the keys part of the check.
        const size_t at = ch1.find(std::string("\n") + key + "=", pos);
        ASSERT_NE(at, std::string::npos) << key;
        pos = at + 1;
    }
    EXPECT_NE(ch1.find("chname=Door"), std::string::npos);

    // Copied before the reload overwrites the globals; whole structs are compared, so a field lost
    // on the way through the file shows up.
    const TCHANNEL_CONFIG saved0 = g_ChannelConfig[0];
    const TCHANNEL_CONFIG saved1 = g_ChannelConfig[1];
    LoadIniSettings();
    EXPECT_EQ(nChConfigNum, 2);
    EXPECT_EQ(nCurRecDriver, 4);
    EXPECT_EQ(g_SystemConfig.bFccyuy2, 0);
    EXPECT_EQ(std::memcmp(&g_ChannelConfig[0], &saved0, sizeof saved0), 0);
    EXPECT_EQ(std::memcmp(&g_ChannelConfig[1], &saved1, sizeof saved1), 0);
    EXPECT_EQ(g_RecordConfig[0].bitrate, 512);
}

// Setting the mode reaches the file, while disabling the overlay changes only the running state.
// The fallback 9 tells a missing key from a stored 0 or 1.
TEST_F(IniSettings, DisplayModeAndOverlaySwitch)
{
    EXPECT_EQ(SetDisplayMode(1, 0), 1);
    EXPECT_EQ(GetPrivateProfileInt("setting", "bOverlay", 9, g_IniFilePath), 1u);
    EXPECT_EQ(GetPrivateProfileInt("setting", "bFccyuy2", 9, g_IniFilePath), 0u);
    EXPECT_EQ(IsOverlayEnabled(), 1);
    DisableOverlay();
    EXPECT_EQ(IsOverlayEnabled(), 0);
    EXPECT_EQ(GetPrivateProfileInt("setting", "bOverlay", 9, g_IniFilePath), 1u);
}

TEST_F(IniSettings, ChannelsRecordingAsAFamily)
{
    g_ChannelCount = 4;
    // The fixture's own SetUp does not clear the recording settings, so values from an earlier
    // test could add bits to the masks.
    for (TRECORD_CONFIG& r : g_RecordConfig)
        r.recfile = 0;
    g_RecordConfig[0].recfile = 6; // WMV
    g_RecordConfig[3].recfile = 5; // ASF
    g_RecordConfig[5].recfile = 6; // beyond the channel count
    g_RecordConfig[1].recfile = 2; // MOV
    g_RecordConfig[2].recfile = 4; // SWF
    // The result has one bit per channel: channels 0 and 3 give 1 + 8 = 9, so formats 5 and 6
    // share a family. Channel 5 would add 32, but lies beyond the count of 4.
    EXPECT_EQ(GetChannelsRecordingAs(2), 9u);
    EXPECT_EQ(GetChannelsRecordingAs(1), 2u);
    EXPECT_EQ(GetChannelsRecordingAs(3), 4u);
    EXPECT_EQ(GetChannelsRecordingAs(4), 0u);
    EXPECT_EQ(GetChannelsRecordingAs(0), 0u);
}

TEST_F(IniSettings, MonitorListComesFromTheScreenSource)
{
    // The third monitor lies left of the primary one, so its negative coordinate must survive the
    // copy.
    screens.monitors = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}, {-1024, 0, 0, 768}};
    EXPECT_EQ(EnumMonitorList(), 3);
    RECT rects[MAX_MONITORS];
    ASSERT_EQ(GetMonitorList(rects), 3);
    EXPECT_EQ(rects[1].left, 1920);
    EXPECT_EQ(rects[2].left, -1024);
    EXPECT_EQ(rects[2].bottom, 768);
    // Enumerating again must ask the source anew rather than return the earlier three.
    screens.monitors.clear();
    EXPECT_EQ(EnumMonitorList(), 0);
}
