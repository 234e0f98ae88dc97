// What the side-panel tests share: the language pack, a working folder with the INI and event log,
// channels, a grid owner that says which channel is selected, and panels whose calls into the
// channel and the capture module are recorded (or passed on to the real channel).
#pragma once

#include "channel/ChannelTestAccess.h"
#include "core/EventLog.h"
#include "core/GuiSizes.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/SettingsPaths.h"
#include "mainwnd/EventLogTexts.h"
#include "mainwnd/threads/TickTestSupport.h"
#include "platform/Ini.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Window.h"
#include "view/VideoGridOwner.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <cstdio>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

// Hands the panels the channels' answers until `done` holds, for at most 20 s.
template <class Done>
bool DeliverAnswersUntil(Done done)
{
    for (int wait = 0; wait < 2000; ++wait) {
        DeliverPostedMessages();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Hands the panels what the channels answer during `turns` turns of 10 ms, whatever comes.
inline void DeliverAnswersFor(int turns)
{
    for (int turn = 0; turn < turns; ++turn) {
        DeliverPostedMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class CPanelOwner : public IVideoGridOwner
{
public:
    DWORD GetRenderThreadId() const override { return 0; }
    int GetLayoutGroup() const override { return 0; }
    BYTE GetSelectedChannel() const override { return selected; }
    void SetSelectedChannel(BYTE channel) override { selected = channel; }
    bool IsVideoOnlyView() const override { return false; }
    BYTE selected = 0;
};

// The channel calls a panel makes, in order; `passOn` sends camera calls to the real channel.
template <class Panel>
class CRecordingPanel : public Panel
{
public:
    explicit CRecordingPanel(IVideoGridOwner* owner) : Panel(owner) {}

    std::vector<std::string> calls;
    bool passOn = false;
    int cameraResult = 1;
    bool deviceRefuses = false;
    DWORD deviceDefaults = 0;

    int SendCameraCommand(CChannel& channel, WPARAM command, LPARAM parameter) override
    {
        calls.push_back("Command " + std::to_string(command) + " " + std::to_string(parameter));
        return passOn ? Panel::SendCameraCommand(channel, command, parameter) : cameraResult;
    }
    int SetCameraImageParam(CChannel& channel, BYTE param, DWORD value) override
    {
        calls.push_back("Image " + std::to_string(param) + " " + std::to_string(value));
        if (passOn)
            return Panel::SetCameraImageParam(channel, param, value);
        // The camera's answer, as the channel's thread posts it.
        PostMessage(this->GetSafeHwnd(), UM_CAMERA_IMAGE_SET,
                    static_cast<WPARAM>(channel.GetChannelIndex()) | static_cast<WPARAM>(param) << 8 |
                        static_cast<WPARAM>(value & 0xFF) << 16,
                    cameraResult);
        DeliverPostedMessages();
        return 1;
    }
    void LoadPresetNames(CChannel& channel) override
    {
        calls.push_back("LoadPresetNames");
        Panel::LoadPresetNames(channel);
    }
    DWORD SetVideoProcAmp(int32_t device, DWORD packed) override
    {
        char text[48];
        std::snprintf(text, sizeof text, "ProcAmp %d %08X", device, packed);
        calls.push_back(text);
        return deviceRefuses ? 0 : packed;
    }
    DWORD ResetVideoProcAmp(int32_t device) override
    {
        calls.push_back("ResetProcAmp " + std::to_string(device));
        return deviceDefaults;
    }
    std::vector<std::string> Take() { return std::exchange(calls, {}); }
};

class SidePanelFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        ResetTickWorld();
        std::memset(g_ChannelConfig, 0, sizeof g_ChannelConfig);
        savedGuiSize = g_GuiSizeIndex;
        g_GuiSizeIndex = 1;
        std::string pattern = (std::filesystem::temp_directory_path() / "hwpanel.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        std::snprintf(g_IniFilePath, sizeof g_IniFilePath, "%s", (folder / "Halcyonwatch.ini").c_str());
        log = std::make_unique<CEventLog>(folder.string());
        log->OpenEventLog();
        SetEventLog(log.get());
    }
    void TearDown() override
    {
        SetEventLog(nullptr);
        log.reset();
        channels.reset();
        ResetTickWorld();
        std::memset(g_ChannelConfig, 0, sizeof g_ChannelConfig);
        g_GuiSizeIndex = savedGuiSize;
        UnloadLanguagePack();
        FlushPendingIniWrites(nullptr, 10000);
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }
    // Channels 0..count-1 but those listed as empty; each a camera of the network kind with a source.
    CChannelSet& MakeCameras(int count, std::initializer_list<int> empty = {})
    {
        channels.reset();
        channels = std::make_unique<CChannelSet>(count, empty);
        for (int i = 0; i < count; ++i) {
            g_ChannelConfig[i].mode = CHANNEL_MODE_NETWORK;
            g_ChannelConfig[i].ipcamera = 1;
            if (g_Channels[i].load() != nullptr)
                CChannelTestAccess::SetSourceType((*channels)[i], SOURCE_HTTP_JPEG);
        }
        return *channels;
    }
    std::string Ini(int channel, const char* key)
    {
        char section[24], value[256] = {};
        std::snprintf(section, sizeof section, "Channel%02d", channel + 1);
        GetPrivateProfileString(section, key, "(none)", value, sizeof value, g_IniFilePath);
        return value;
    }

    BYTE savedGuiSize = 0;
    CPanelOwner owner;
    std::filesystem::path folder;
    std::filesystem::path previous;
    std::unique_ptr<CEventLog> log;
    std::unique_ptr<CChannelSet> channels;
    CMessageBoxRecorder boxes;
};
