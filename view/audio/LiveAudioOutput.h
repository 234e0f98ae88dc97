// The live sound output's three entries, called on the main window's thread: start-up opens it at
// 22050 Hz mono, a channel's posted UM_AUDIO_FORMAT re-opens it at the channel's format, shutdown
// closes it after every channel is gone. The audio paths write through WriteLiveAudio
// (core/LiveAudioRing.h).
#pragma once

#include "platform/WinTypes.h"

class CDSoundPlayer;

// Makes the live ring and a player and opens it. A player that cannot open is kept (nothing plays,
// the ring still takes the sound) and the failure goes to the event log; either way the format
// counts as open. Always TRUE. On an output already open it re-opens.
BOOL OpenAudioOutput(int sampleRate, int channels);
// Nothing when the format is the open one (or no output is open). Otherwise the old player is
// closed, then after 300 ms deleted; the new format is stored and the ring emptied in one step; a
// new player opens as in OpenAudioOutput. Always TRUE.
BOOL ReopenAudioOutput(int sampleRate, int channels);
// Closes the player, waits 300 ms, deletes it, then deletes the ring. Harmless twice. Always TRUE.
BOOL CloseAudioOutput();

// The current player (null while closed), for tests and diagnostics.
CDSoundPlayer* GetAudioOutputPlayer();
