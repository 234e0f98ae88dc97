// What the main window does once the system settings were saved in memory: the settings file and
// the INI keys, and which changed setting the running program can only take at its next start.
#pragma once

#include "core/SettingsRecords.h"
#include "platform/WinTypes.h"

// The values the running services and windows were started with.
struct TRUNNING_SETTINGS
{
    DWORD useOverlay;
    DWORD useYuy2;
    DWORD webPort;
    DWORD h264Port;
    DWORD rtspPort;
    BYTE rtspLogin;
    BYTE startMonitor;
    BYTE guiSize;
};

// The settings as they are now: the record and the three port settings.
struct TSYSTEM_SETTINGS_NOW
{
    const TSYSTEM_CONFIG& config;
    WORD webPort;
    WORD h264Port;
    WORD rtspPort;
};

// The notice of the first start-up setting that differs from what the program runs with (205-209,
// 484, 485, in that order of checks); 0 when none does. The folder name is compared with the
// record from before the dialog, every other setting with the running values.
UINT FindRestartNotice(const TRUNNING_SETTINGS& running, const TSYSTEM_CONFIG& previous,
                       const TSYSTEM_SETTINGS_NOW& now);

// Writes the binary settings file and the seven display, port and start keys of the INI file (one
// replacement of the file). FALSE when either could not be written.
BOOL SaveSystemSettings();
