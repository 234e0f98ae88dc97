/*
 * Picks the one restart notice that fits the changed settings, and writes the settings to the
 * binary file and the INI file. FindRestartNotice works only on its arguments, while
 * SaveSystemSettings reads the global record and port variables, so these must already hold the
 * new values.
 */
#include "mainwnd/SystemSettingsCommand.h"

#include "core/IniSettings.h"
#include "core/SettingsPaths.h"
#include "core/TmpSettings.h"
#include "platform/Ini.h"

#include <cstring>
#include <string>

namespace {

constexpr UINT kDisplayNotice = 205;
constexpr UINT kWebPortNotice = 206;
constexpr UINT kH264PortNotice = 207;
constexpr UINT kRtspNotice = 208;
constexpr UINT kFolderNotice = 209;
constexpr UINT kMonitorNotice = 484;
constexpr UINT kGuiSizeNotice = 485;

bool SameFolder(const TSYSTEM_CONFIG& a, const TSYSTEM_CONFIG& b)
{
    // The size bound keeps the comparison inside the field even when a name fills it without a
    // terminator. Names that differ only in case count as different.
    return std::strncmp(a.sRecSnapPath, b.sRecSnapPath, sizeof a.sRecSnapPath) == 0;
}

} // namespace

UINT FindRestartNotice(const TRUNNING_SETTINGS& running, const TSYSTEM_CONFIG& previous,
                       const TSYSTEM_SETTINGS_NOW& now)
{
    const TSYSTEM_CONFIG& c = now.config;
    // The order of the rows is the priority. If both the web port and the window size changed, the
    // result is 206, and 485 is returned only when no earlier row differs.
    const struct
    {
        bool changed;
        UINT notice;
    } checks[] = {
        {c.bOverlay != running.useOverlay || c.bFccyuy2 != running.useYuy2, kDisplayNotice},
        {now.webPort != running.webPort, kWebPortNotice},
        {now.h264Port != running.h264Port, kH264PortNotice},
        {now.rtspPort != running.rtspPort, kRtspNotice},
        {c.bRtspServerLogin != running.rtspLogin, kRtspNotice},
        {!SameFolder(c, previous), kFolderNotice},
        {c.nStartMonitor != running.startMonitor, kMonitorNotice},
        {c.nStartGuiSize != running.guiSize, kGuiSizeNotice},
    };
    for (const auto& check : checks) {
        if (check.changed)
            return check.notice;
    }
    return 0;
}

BOOL SaveSystemSettings()
{
    // The result is kept rather than returned at once, so the INI keys are still written when the
    // binary file fails.
    const BOOL saved = SaveTmpSettings() != 0 ? TRUE : FALSE;
    const TSYSTEM_CONFIG& c = g_SystemConfig;
    const struct
    {
        const char* key;
        int value;
    } keys[] = {
        {"bOverlay", c.bOverlay},
        {"bFccyuy2", c.bFccyuy2},
        {"nWebServerPort", nWebServerPort},
        {"nRtspServerPort", nRtspServerPort},
        {"nH264ServerPort", nH264ServerPort},
        {"nStartMonitor", c.nStartMonitor},
        {"nStartGuiSize", c.nStartGuiSize},
    };
    CIniWriteBatch batch(g_IniFilePath);
    BOOL written = TRUE;
    for (const auto& k : keys) {
        // One failed key does not stop the rest, but it makes the whole save report FALSE.
        if (!IniWriteString("setting", k.key, std::to_string(k.value).c_str(), g_IniFilePath))
            written = FALSE;
    }
    // Ending the batch can fail even when each single write succeeded, so its result counts too.
    if (!batch.End())
        written = FALSE;
    return saved && written ? TRUE : FALSE;
}
