// Windows Media codecs on this platform: FFmpeg's own wmv1/wmv2/wmav1/wmav2 encoders and
// decoders and its wmv3 decoder. There is no WMV3 encoder, so a WMV3 encoder session cannot be
// opened, and the wmv3 decoder opens only with the source's sequence header (no throw-away
// encoder can make one).
#pragma once

#include <cstdint>

// FFmpeg's WMA encoder takes any bit rate from 24000 bit/s up; a lower request gets the nearest
// it takes, as the encoder would offer.
constexpr int64_t WMA_MIN_BITRATE = 24000;
int64_t WmaEncoderBitrate(int64_t requested);

// Block align of the WMA stream the station's own encoder writes at this rate and channel count
// at 32 kbit/s: what a WMA decoder assumes when the stream did not say. 0 when unknown.
int WmaDefaultBlockAlign(int sampleRate, int channels);
