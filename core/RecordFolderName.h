// The name of the recording folder made on every recording drive.
#pragma once

#include <cstddef>

constexpr size_t RECORD_FOLDER_NAME_MAX = 24;
constexpr const char* DEFAULT_RECORD_FOLDER_NAME = "BraMo_Rec";

// Cleans the name in place (a NUL-terminated field of at least 10 bytes): an empty name becomes
// "BraMo_Rec"; otherwise it is cut to 24 bytes and every \ / : * ? " < > | becomes "_". A name of
// dots only has every dot replaced too, so the folder always lies inside its drive.
void SanitizeRecordFolderName(char* name);
