// What the recording settings command (CMainDlg::OnRecordSettings) hands each running channel: its
// five encoder values in one UM_RECORD_SETTINGS_CHANGED.
#pragma once

#include "platform/WinTypes.h"

// The channel's five encoder values as the message carries them.
WPARAM RecordSettingsWParam(BYTE videoCodec, BYTE audioCodec, BYTE container);
LPARAM RecordSettingsLParam(WORD videoKbps, WORD audioKbps);

struct TRECORD_ENCODER_QUERY;

// The recording format dialog's questions, answered from the running channels and the media
// layer: a channel's picture size, and whether a recording can be made at it.
const TRECORD_ENCODER_QUERY* StationEncoderQuery();

// Asks the dialog's questions about every channel on a worker, each once its picture size is known
// (at most 30 s), taking the media lock only while no channel holds it: the first opening then
// finds the answers. An opening before the worker is done asks what is left itself. Stop ends
// the worker (at most one question later) and waits for it; it must come before the channels go.
void StartAskingRecordingQuestionsAhead();
void StopAskingRecordingQuestionsAhead();

// Text shown and logged when the settings file could not take the recording keys.
constexpr UINT RECORD_SETTINGS_NOT_SAVED_TEXT = 574;
