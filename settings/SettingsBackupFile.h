// The settings file: every setting of the station as "#####key=value" lines ending in CR CR LF
// (settings/SettingsBackupKeys lists the keys). Export writes the live records; import reads a
// file's keys back into them.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <string>
#include <string_view>

// Files above this size are refused by the import: an export of every channel is about 60 KiB.
constexpr size_t kSettingsFileMaxBytes = 1024 * 1024;

// The file's bytes for the live records.
std::string ExportSettingsText();

// Stores every key the text holds into the live records: the channel count first (above 32
// counts as 32), then each record's keys for the channels up to that count, then the camera
// models of the channels with a network camera whose pair the file holds. A key found nowhere, or a value that cannot be
// read or lies outside its field's range, leaves its field as it was.
void ImportSettingsText(std::string_view text);

// The INI keys an import stores beside SaveIniSettings': the ports, the start monitor and window
// size, and each channel's recording and tour keys; false when one could not be written.
bool WriteImportedIniKeys();

// The tour list as the INI holds it: "3,7" for 3, 7, 0, 5; entries end at the first 0 or one
// above 30.
std::string AutoPtzListText(const BYTE* list, size_t count);
