// Full names of the two settings files in the station's working folder.
#pragma once

constexpr int SETTINGS_PATH_SIZE = 320;

extern char g_IniFilePath[SETTINGS_PATH_SIZE]; // ".../Halcyonwatch.ini"
extern char g_TmpFilePath[SETTINGS_PATH_SIZE]; // ".../Halcyonwatch.tmp"
extern char g_SettingsFolder[SETTINGS_PATH_SIZE]; // the folder holding both

// Builds both names from the working folder. Returns 0, leaving the names as they were, when the
// folder cannot be read or a name would not fit its buffer.
int InitSettingsPaths();

// The same for a given folder.
int InitSettingsPathsIn(const char* folder);

// 0 when a file can be made in the settings folder (and is removed again); otherwise the errno
// of the attempt, so that settings which could never be saved are reported at start-up.
int SettingsFolderWriteError();
