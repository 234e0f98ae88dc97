// A private working folder (drive C:) with the language pack, the settings the station needs to
// start in-process (servers on free loopback ports, drive C: recording into "Rec"), a box
// recorder, and the event log read back.
#pragma once

#include "core/AppState.h"
#include "core/EventLog.h"
#include "core/IniSettings.h"
#include "core/SettingsPaths.h"
#include "core/SettingsRecords.h"
#include "mainwnd/GuiLayout.h"
#include "platform/DriveMap.h"
#include "platform/Ini.h"
#include "platform/LangStrings.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"
#include "servers/rtsp/RtspServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

class StationFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        InitGuiLayouts();
        std::string pattern = (std::filesystem::temp_directory_path() / "hwstation.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        ASSERT_EQ(InitSettingsPathsIn(folder.c_str()), 1);
        ReloadDriveMap();
        savedSystem = g_SystemConfig;
        std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
        g_SystemConfig.RecDriver[0] = 1;
        std::strcpy(g_SystemConfig.sRecSnapPath, "Rec");
        g_SystemConfig.bOverlay = 0;
        g_SystemConfig.bFccyuy2 = 1;
        for (int i = 0; i < MAX_CHANNELS; ++i) {
            g_ChannelConfig[i] = TCHANNEL_CONFIG{};
            g_RecordConfig[i] = TRECORD_CONFIG{};
        }
        nChConfigNum = 0;
        nCurRecDriver = 0;
        nWebServerPort = 0;
        nH264ServerPort = 0;
        nRtspServerPort = 0;
        SetRtspServerAddress("127.0.0.1");
        g_GuiSizeIndex = GUI_SIZE_DEFAULT;
        g_TitleText.Set("ver1.3");
        g_Running.store(1);
    }
    void TearDown() override
    {
        g_SystemConfig = savedSystem;
        nChConfigNum = 0;
        UnloadLanguagePack();
        FlushPendingIniWrites(nullptr, 10000);
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
        ReloadDriveMap();
    }

    // The texts of the event log, oldest first, without the lines the servers' own threads write
    // whenever they get to it (listening, stopped).
    static std::vector<std::string> LogTexts()
    {
        std::vector<std::string> texts;
        std::FILE* log = std::fopen("Halcyonwatch.001", "rb");
        if (log == nullptr)
            return texts;
        TEVENTLOG_RECORD record{};
        while (ReadEventLogHeader(log, &record) && ReadEventLogText(log, &record)) {
            bool server = false;
            for (UINT id : {445u, 447u, 459u}) {
                const std::string format = LoadLangString(id);
                server = server || record.text.rfind(format.substr(0, format.find('%')), 0) == 0;
            }
            if (!server)
                texts.push_back(record.text);
        }
        std::fclose(log);
        return texts;
    }
    // The box texts shown, by number (ready texts as they stand).
    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& entry : boxes.Entries())
            texts.push_back(entry.request.textId != 0 ? std::to_string(entry.request.textId) : entry.request.text);
        return texts;
    }

    std::string folder;
    std::filesystem::path previous;
    TSYSTEM_CONFIG savedSystem{};
    CMessageBoxRecorder boxes;
};
