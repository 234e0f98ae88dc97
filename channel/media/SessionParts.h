// What the three units of the codec sessions share: MediaSession.cpp (slots, opens, closes,
// queries), MediaVideo.cpp (the video path) and MediaAudio.cpp (the audio path). Not for use
// outside the media layer.
#pragma once

#include "channel/media/CodecMaps.h"
#include "channel/media/MediaTypes.h"

#include <cstdint>

struct AVCodec;

// ---- video path (MediaVideo.cpp) ----
// w*h*3/2 + 1024 bytes: Y, then U at w*h, V at w*h*5/4.
bool AllocPicture(AVFrame** frame, AVBufferRef** buffer, int32_t* bytes, int width, int height);
// Before the first picture the decoded record describes the session's own (black) picture.
void DescribeOwnPicture(TMEDIA_SESSION* s);
// Caller holds g_MediaLock.
void CloseVideoTranscoder(TMEDIA_SESSION* s);

// ---- picture targets (PictureTarget.cpp) ----
// Frees the session's target record; the decoder's references keep their buffers themselves.
void FreePictureTarget(TMEDIA_SESSION* s);

// ---- audio path (MediaAudio.cpp) ----
// The stream's own audio parameters, when it brings them.
struct TSTREAM_AUDIO
{
    const BYTE* config;
    int configLength;
    int blockAlign;
};
// Caller holds g_MediaLock. False leaves a half-built decoder for CloseAudioDecoder.
bool OpenSessionAudioDecoder(TMEDIA_SESSION* s, const TAUDIO_CODEC_ROW& row, const AVCodec* codec,
                             int sampleRate, int channels, int kbps, const TSTREAM_AUDIO& stream);
// Callers hold g_MediaLock.
void CloseAudioDecoder(TMEDIA_SESSION* s);
void CloseAudioTranscoder(TMEDIA_SESSION* s);

// ---- shared (MediaSession.cpp) ----
// Sizes from outside are clamped before any buffer is sized by them.
int ClampSide(int side);
// Copies a decoder's input into the session's padded packet (decoders read past the end).
bool FillPacket(TMEDIA_SESSION* s, const BYTE* data, int length);
// The session's one packet, made on first use. Caller holds g_MediaLock.
bool EnsureSessionPacket(TMEDIA_SESSION* s);
