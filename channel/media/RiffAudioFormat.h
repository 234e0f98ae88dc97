// The WAVEFORMATEX that describes an audio stream in ASF stream properties (FFmpeg keeps its own
// writer of it internal).
#pragma once

#include "channel/media/ByteWriter.h"

struct AVCodecParameters;

// The RIFF format tag of an FFmpeg codec id; 0 when the codec has none.
int RiffAudioTag(int codecId);

// The block alignment the WAVEFORMATEX states for the stream.
int RiffBlockAlign(const AVCodecParameters* par);

// Appends the 16-byte base record and, for codecs that carry an extension (MP3, MPEG-1 Layer II,
// IMA ADPCM) or configuration bytes, the size field with those bytes, padded to an even length.
// Returns the number of bytes appended, or -1 (nothing appended) when the codec has no tag.
int PutRiffAudioFormat(CByteWriter& out, const AVCodecParameters* par);

// True when PutRiffAudioFormat wrote the size field itself.
bool RiffAudioHasExtension(const AVCodecParameters* par);
