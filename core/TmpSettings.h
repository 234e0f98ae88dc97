// The binary settings file "Halcyonwatch.tmp": the three settings records back to back
// (core/SettingsRecords.h), at the path from InitSettingsPaths.
#pragma once

// Loads the records. A missing file leaves the defaults (all zero but smtp_port 25, ftp_port 21,
// ftp_gap 1) after a pause of 1200 ms and returns 0; nothing is created. A short file fills what it
// holds. Then stores the start tick (see TmpSettings.cpp) and cleans the recording folder name.
// Returns 1 when the file was read. A file that exists but cannot be read (no access, an I/O
// error, a folder in its place) returns -1 with the errno in *error: the records keep the
// defaults and nothing is written, so the caller can stop before a save replaces the file.
int LoadTmpSettings(int* error = nullptr);

// Writes the three records. The file is replaced atomically and is owner-only; when it cannot be
// written nothing changes and 0 is returned.
int SaveTmpSettings();
