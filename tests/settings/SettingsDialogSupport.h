// Shared by the settings dialog tests: the station's language pack, recorded message boxes and
// file dialogs, a scratch folder for the settings files, and a small camera table.
#pragma once

#include "core/IniSettings.h"
#include "core/SettingsPaths.h"
#include "core/SettingsTestSupport.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"
#include "settings/CameraModelNames.h"

#include <QTimer>
#include <QWidget>

#include <cstring>
#include <functional>

// Two brands: "KORVEX" with models "KV-100" (alias "KV100") and "KV-200"; "ACME" with "A1".
class CFakeCameraModels : public ICameraModelNames
{
public:
    int GetCameraModelNames(WORD key, std::string* brand, std::string* model) const override
    {
        const int b = key >> 8;
        const int m = key & 0xFF;
        if (b >= 2)
            return 0;
        *brand = kBrands[b];
        if (m >= (b == 0 ? 2 : 1))
            return 0;
        const std::string models = kModels[b][m];
        *model = models.substr(0, models.find(','));
        return 1;
    }
    WORD FindCameraModelKey(const char* brand, const char* model) const override
    {
        int b = 0;
        while (b < 2 && std::strncmp(kBrands[b], brand, std::strlen(brand)) != 0)
            ++b;
        if (b == 2)
            return 0;
        for (int m = 0; m < (b == 0 ? 2 : 1); ++m) {
            const std::string aliases = std::string(",") + kModels[b][m] + ",";
            if (*model == '\0' || aliases.find(std::string(",") + model + ",") != std::string::npos)
                return static_cast<WORD>(b << 8 | m);
        }
        return static_cast<WORD>(b << 8);
    }

private:
    static constexpr const char* kBrands[2] = {"KORVEX", "ACME"};
    static constexpr const char* kModels[2][2] = {{"KV-100,KV100", "KV-200"}, {"A1", ""}};
};

class SettingsDialogs : public SettingsFolder
{
protected:
    void SetUp() override
    {
        SettingsFolder::SetUp();
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        SetCameraModelNames(&cameras);
        ClearRecords();
    }
    void TearDown() override
    {
        SetCameraModelNames(nullptr);
        UnloadLanguagePack();
        SettingsFolder::TearDown();
    }

    static void ClearRecords()
    {
        std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
        std::memset(&g_EmailFtpConfig, 0, sizeof g_EmailFtpConfig);
        std::memset(g_MotionConfig, 0, sizeof g_MotionConfig);
        std::memset(g_ChannelConfig, 0, sizeof g_ChannelConfig);
        std::memset(g_RecordConfig, 0, sizeof g_RecordConfig);
        nChConfigNum = 0;
        nWebServerPort = 80;
        nRtspServerPort = 554;
        nH264ServerPort = 17518;
    }

    // Runs `step` once the next modal loop is running.
    static void WhenRunning(QWidget* window, std::function<void()> step)
    {
        QTimer::singleShot(0, window, std::move(step));
    }

    CFakeCameraModels cameras;
    CMessageBoxRecorder boxes;
    CFileDialogScript files;
};
