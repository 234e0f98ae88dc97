// Codec configuration bytes (FFmpeg's extradata) for decoders whose source did not send any.
#pragma once

#include "platform/WinTypes.h"

// The visual object sequence, visual object, video object and video object layer header of an
// MPEG-4 stream at 320 x 240, with user data; BuildCodecConfig writes the size into it.
constexpr int MPEG4_TEMPLATE_BYTES = 44;
extern const BYTE kMpeg4ConfigTemplate[MPEG4_TEMPLATE_BYTES];

// Opens a throw-away encoder of the codec at width x height (as sessions open theirs) and copies
// its global header into destination (MEDIA_VIDEO_CONFIG_BYTES). Returns the length, or -1.
int MakeVideoCodecConfig(int codecId, BYTE* destination, int width, int height);
// The same for audio at 32 kbit/s (destination: MEDIA_AUDIO_CONFIG_BYTES).
int MakeAudioCodecConfig(int codecId, BYTE* destination, int sampleRate, int channels);

// A new configuration buffer for the codec, or null with length 0: MPEG-4 Part 2 gets the
// template at width x height; H.264 and WMV3 what MakeVideoCodecConfig gives; AAC and WMA version
// 2 what MakeAudioCodecConfig gives (second and third arguments: sample rate and channels);
// every other codec none. Free the buffer with FreeCodecConfig.
BYTE* BuildCodecConfig(int codecId, int widthOrRate, int heightOrChannels, int* length);
// A copy of configuration bytes from outside (a stream header, a demuxer), with the zeroed tail
// decoders may read into; null for none. Free it with FreeCodecConfig.
BYTE* CopyCodecConfig(const BYTE* config, int length);
void FreeCodecConfig(BYTE* config);
