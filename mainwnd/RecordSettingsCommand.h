// What the recording settings command (CMainDlg::OnRecordSettings) hands each running channel: its
// five encoder values in one UM_RECORD_SETTINGS_CHANGED.
#pragma once

#include "platform/WinTypes.h"

// The channel's five encoder values as the message carries them.
WPARAM RecordSettingsWParam(BYTE videoCodec, BYTE audioCodec, BYTE container);
LPARAM RecordSettingsLParam(WORD videoKbps, WORD audioKbps);

// Text shown and logged when the settings file could not take the recording keys.
constexpr UINT RECORD_SETTINGS_NOT_SAVED_TEXT = 574;
