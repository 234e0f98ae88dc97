// The live sound output's shared state: its ring and the format it is open at. The selected
// channel's audio path writes here from a channel or capture thread, the player's audio thread
// reads, and the main window's open, re-open and close change the format and the ring.
//
// One lock guards all of it, so a format check and the write it allows are one step, and a
// format change and the emptying of the ring another: no block of an old format reaches the ring
// after a re-open, and no write meets a ring being cleared or deleted. The lock is held only for
// these short steps; nobody holds it while a player opens or closes or during a pause.
#pragma once

#include "core/AudioRingBuffer.h"
#include "platform/WinTypes.h"

// Guarded by the live output lock: read them through GetLiveAudioFormat.
extern CAudioRingBuffer* g_LiveAudioRing;
extern int32_t g_AudioOutRate;
extern BYTE g_AudioOutChannels;

// The audio paths' one entry: while the output is open at exactly this rate and channel count the
// block goes into the live ring (a block above half the ring is refused by the ring) and the
// answer is true; otherwise nothing is written and the caller asks for a re-open.
bool WriteLiveAudio(const BYTE* pcm, int32_t length, int sampleRate, int channels);

// The player's refill: exactly `length` bytes from the live ring, or silence while it holds fewer
// (or there is no ring); the ring then keeps its bytes. True when sound was taken.
bool RefillFromLiveRing(BYTE* destination, int32_t length);
// The same rule on any ring.
bool RefillFromRing(CAudioRingBuffer& ring, BYTE* destination, int32_t length);

// Makes the live ring (kLiveAudioRingBytes) when there is none. False when its storage cannot be
// had.
bool CreateLiveAudioRing();
// Stores the open format and empties the ring, in one step.
void SetLiveAudioFormat(int sampleRate, int channels);
// Deletes the ring and forgets the format.
void DeleteLiveAudioRing();

// The open format (0, 0 without an output); false when there is no ring.
bool GetLiveAudioFormat(int32_t* sampleRate, int* channels);
// Bytes waiting in the live ring, 0 without one.
int32_t GetLiveAudioReadable();
