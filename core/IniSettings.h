// The INI settings file "Halcyonwatch.ini" (path g_IniFilePath): section "setting" with the
// channel count, server ports, display and start options, and one section "Channel%02d" per
// channel (from 01) with its source and recording records. Every INI access of the station goes
// through the three wrappers below.
#pragma once

#include <atomic>

#include "core/ChannelRecords.h"
#include "core/SettingsRecords.h"

extern BYTE nChConfigNum;             // configured channels, 0-32
extern WORD nWebServerPort;           // 80 until loaded
extern WORD nRtspServerPort;          // 554 until loaded
extern WORD nH264ServerPort;          // 17518 until loaded
extern std::atomic<DWORD> bMuteAudOut; // live audio output muted; channel threads read it
extern BYTE nCurRecDriver;            // recording drive in use, 2 = C:, 0 = none

extern TCHANNEL_CONFIG g_ChannelConfig[MAX_CHANNELS];
extern TRECORD_CONFIG g_RecordConfig[MAX_CHANNELS];
// Taken by the main thread while it writes g_RecordConfig and by every other thread that reads
// it, so one frame's stamp or one recording's format never comes from a mix of two versions.
// Held only to copy fields: nothing else is locked and no I/O is done under it. The picture
// values and the tour fields (videocolor, nAutoPTZCycles, nAutoPTZGap, nAutoPTZList) are also
// changed one at a time by the channel threads and the panels, always with atomic access, with
// or without it.
extern CMutex g_RecordConfigLock;

// One field of a channel's live recording record, read from a thread other than the main thread.
template <class T> T RecordConfigField(int channel, T TRECORD_CONFIG::*field)
{
    return LockedField(g_RecordConfigLock, g_RecordConfig[channel], field);
}

// Copies a whole recording record, the fields changed one at a time elsewhere atomically. Used
// for the live records under g_RecordConfigLock.
void CopyRecordConfig(TRECORD_CONFIG& to, const TRECORD_CONFIG& from);

// Reads the file once at start-up, after the binary settings file: its bOverlay, bFccyuy2,
// nStartMonitor and nStartGuiSize replace the binary file's. Sets g_StartMonitor and fits the GUI
// size to the primary screen (g_GuiSizeIndex). Channels from nChConfigNum on stay all zero.
void LoadIniSettings();

// Writes nChConfigNum, bOverlay, bFccyuy2 and nCurRecDriver, then the source keys of every
// channel below nChConfigNum. Other channels' sections and the recording keys stay as they are.
// FALSE when the file could not be replaced (it then stays as it was).
BOOL SaveIniSettings();

// Stores the display mode in TSYSTEM_CONFIG and in the file; returns 1.
int SetDisplayMode(BYTE overlay, BYTE yuy2);
int IsOverlayEnabled();
// Turns the overlay off for this run only; the file keeps its value.
void DisableOverlay();

// Container families of GetChannelsRecordingAs.
enum : int
{
    REC_FAMILY_MP4_MOV = 1,
    REC_FAMILY_ASF_WMV = 2,
    REC_FAMILY_FLV_SWF = 3,
};

// Bit i set for each channel i below g_ChannelCount whose container is of the family.
DWORD GetChannelsRecordingAs(int family);

DWORD IniReadString(const char* section, const char* key, const char* defaultValue, char* buffer,
                    DWORD size, const char* path);
UINT IniReadInt(const char* section, const char* key, int defaultValue, const char* path);
BOOL IniWriteString(const char* section, const char* key, const char* value, const char* path);
