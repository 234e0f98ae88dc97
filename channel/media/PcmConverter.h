// The channels speak 16-bit interleaved PCM; FFmpeg's audio codecs want planar or float samples,
// and AMR and AC-3 only their own rates. These two converters stand between them (libswresample).
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

struct AVCodecContext;
struct AVPacket;
struct AVChannelLayout;
struct TPCM_ENCODER_INPUT;
struct TPCM_DECODER_OUTPUT;

// Channel PCM of inRate/inChannels into frames of the encoder's format, rate and frame size.
TPCM_ENCODER_INPUT* PcmEncoderInputOpen(const AVCodecContext* encoder, int inRate, int inChannels);
void PcmEncoderInputClose(TPCM_ENCODER_INPUT** input);
// PCM bytes of one input block: the channel time of one encoder frame.
int PcmEncoderInputBlockBytes(const TPCM_ENCODER_INPUT* input);
// Converts one input block and encodes every whole frame that is ready. The packets go into out
// back to back, as many as fit in capacity (a packet that does not fit is dropped). Returns the
// bytes written (0 while the encoder is filling up), or FFmpeg's negative error.
int PcmEncodeBlock(TPCM_ENCODER_INPUT* input, AVCodecContext* encoder, AVPacket* scratch,
                   const BYTE* pcm, BYTE* out, int capacity);

// Decoder output into channel PCM of outRate/outChannels (0: as decoded).
TPCM_DECODER_OUTPUT* PcmDecoderOutputOpen(int outRate, int outChannels);
void PcmDecoderOutputClose(TPCM_DECODER_OUTPUT** output);
// Converts samples of the given FFmpeg sample format, rate and layout into out (at most
// capacity bytes; the resampler keeps what does not fit for the next call). Returns the bytes.
int PcmConvertDecoded(TPCM_DECODER_OUTPUT* output, const uint8_t* const* data, int samples,
                      int sampleFormat, int rate, const AVChannelLayout* layout, BYTE* out,
                      int capacity);
