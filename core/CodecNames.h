// Display names of the program video and audio codec types and of the recording containers. The
// index of each table is the number the recording settings store (enc_method, aud_method,
// recfile). Codec names are right-aligned with leading blanks, which belong to the name
// everywhere: in the dialog lists, in the export file and in every comparison.
#pragma once

#include "platform/WinTypes.h"

constexpr int NAME_TABLE_SLOTS = 16;   // named slots first, then empty names
constexpr int CODEC_NAME_BUFFER = 12;  // the longest name, "  MSMPEG4V3", and NUL

extern const char* const g_VideoCodecNames[NAME_TABLE_SLOTS];  // 14 names
extern const char* const g_AudioCodecNames[NAME_TABLE_SLOTS];  // 11 names
extern const char* const g_ContainerNames[NAME_TABLE_SLOTS];   // 7 names

// The codecs each container may hold, by container index: bit i set allows codec type i.
extern const WORD g_ContainerVideoCodecMasks[NAME_TABLE_SLOTS];
extern const WORD g_ContainerAudioCodecMasks[NAME_TABLE_SLOTS];

// The first slot whose name equals the given one exactly; 0 when none does. An empty name finds
// the first empty slot.
BYTE VideoCodecIndexFromName(const char* name);
BYTE AudioCodecIndexFromName(const char* name);
BYTE ContainerIndexFromName(const char* name);

// Copies the name of a named index into buffer (at least CODEC_NAME_BUFFER bytes) and returns 1;
// above the last named index returns 0 and leaves the buffer alone.
int VideoCodecName(BYTE index, char* buffer);
int AudioCodecName(BYTE index, char* buffer);
int ContainerName(BYTE index, char* buffer);
