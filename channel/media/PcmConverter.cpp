/*
 * Turns 16-bit PCM into encoder packets, and decoded samples back into 16-bit PCM. On the way in,
 * a block passes through the resampler into a FIFO in the encoder's format and leaves it in frames
 * of exactly the encoder's size; the FIFO carries the remainder over to the next block. On the way
 * out, samples are copied straight through while they already have the wanted form, and otherwise
 * go through a resampler built on demand and rebuilt when either side changes. Both objects keep
 * sound between calls, so each belongs to one continuous stream.
 */
#include "channel/media/PcmConverter.h"

#include "channel/media/CodecOpen.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

// The encoder is not kept here. The resampler, FIFO and frame are fixed to its format, rate and
// layout at the open, so PcmEncodeBlock must be given a context with the same ones.
struct TPCM_ENCODER_INPUT
{
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    uint8_t** converted = nullptr; // resampler output, in the encoder's format
    int convertedCapacity = 0;     // samples per channel
    int inChannels = 0;
    int frameSamples = 0;
    // Samples per channel at the input rate, whereas frameSamples counts at the encoder's rate.
    int blockSamples = 0;
    int64_t pts = 0;
};

// outRate and outChannels are what the caller asked for, with 0 meaning "follow the decoder". The
// source and target fields describe what the present resampler was built for, so that a change can
// be noticed.
struct TPCM_DECODER_OUTPUT
{
    int outRate = 0;
    int outChannels = 0;
    SwrContext* resampler = nullptr;
    int sourceFormat = -1;
    int sourceRate = 0;
    int sourceChannels = 0;
    int targetRate = 0;
    int targetChannels = 0;
};

namespace {

// The planes share one allocation that starts at converted[0], so it has to be freed before the
// array that holds its address.
void FreeConverted(TPCM_ENCODER_INPUT* input)
{
    if (input->converted != nullptr)
        av_freep(&input->converted[0]);
    av_freep(&input->converted);
    input->convertedCapacity = 0;
}

// The buffer only grows, and growing discards its contents, so it must be called before the
// conversion that fills it. After a failure the capacity stays 0 and the next call tries again.
bool EnsureConverted(TPCM_ENCODER_INPUT* input, const AVCodecContext* encoder, int samples)
{
    if (samples <= input->convertedCapacity)
        return true;
    FreeConverted(input);
    if (av_samples_alloc_array_and_samples(&input->converted, nullptr, encoder->ch_layout.nb_channels,
                                           samples, encoder->sample_fmt, 0) < 0)
        return false;
    input->convertedCapacity = samples;
    return true;
}

// Layouts FFmpeg leaves unordered (a count only) are taken as the default order for the count.
void UsableLayout(const AVChannelLayout* layout, int channels, AVChannelLayout* result)
{
    if (layout != nullptr && layout->order != AV_CHANNEL_ORDER_UNSPEC && layout->nb_channels > 0)
        av_channel_layout_copy(result, layout);
    else
        av_channel_layout_default(result, channels);
}

} // namespace

TPCM_ENCODER_INPUT* PcmEncoderInputOpen(const AVCodecContext* encoder, int inRate, int inChannels)
{
    if (encoder == nullptr || inRate <= 0 || inChannels <= 0 || encoder->sample_rate <= 0)
        return nullptr;
    auto* input = new (std::nothrow) TPCM_ENCODER_INPUT;
    if (input == nullptr)
        return nullptr;
    input->inChannels = inChannels;
    input->frameSamples = EncoderFrameSamples(encoder);
    // The length of one encoder frame at the input rate, rounded to the nearest sample. For 1024
    // samples at 48000 Hz fed from 8000 Hz: (8192000 + 24000) / 48000 = 171, where the exact value
    // is 170.67.
    const int64_t scaled = (int64_t(input->frameSamples) * inRate + encoder->sample_rate / 2) / encoder->sample_rate;
    input->blockSamples = scaled > 0 ? int(scaled) : 1;

    AVChannelLayout inLayout{}, outLayout{};
    av_channel_layout_default(&inLayout, inChannels);
    av_channel_layout_copy(&outLayout, &encoder->ch_layout);
    bool ok = swr_alloc_set_opts2(&input->resampler, &outLayout, encoder->sample_fmt,
                                  encoder->sample_rate, &inLayout, AV_SAMPLE_FMT_S16, inRate, 0,
                                  nullptr) >= 0
              && swr_init(input->resampler) >= 0;
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (ok) {
        // Four frames is only the starting size: av_audio_fifo_write enlarges the FIFO when a
        // block needs more.
        input->fifo = av_audio_fifo_alloc(encoder->sample_fmt, encoder->ch_layout.nb_channels,
                                          input->frameSamples * 4);
        input->frame = av_frame_alloc();
        ok = input->fifo != nullptr && input->frame != nullptr;
    }
    if (ok) {
        // av_frame_get_buffer sizes its allocation from the sample count, format and layout, so
        // these have to be set first.
        input->frame->nb_samples = input->frameSamples;
        input->frame->format = encoder->sample_fmt;
        input->frame->sample_rate = encoder->sample_rate;
        ok = av_channel_layout_copy(&input->frame->ch_layout, &encoder->ch_layout) >= 0
             && av_frame_get_buffer(input->frame, 0) >= 0
             && EnsureConverted(input, encoder, swr_get_out_samples(input->resampler, input->blockSamples) + 64);
    }
    // The close accepts a half-built object and sets the pointer to null, which is then what the
    // caller gets.
    if (!ok)
        PcmEncoderInputClose(&input);
    return input;
}

void PcmEncoderInputClose(TPCM_ENCODER_INPUT** input)
{
    if (input == nullptr || *input == nullptr)
        return;
    TPCM_ENCODER_INPUT* in = *input;
    swr_free(&in->resampler);
    if (in->fifo != nullptr)
        av_audio_fifo_free(in->fifo);
    av_frame_free(&in->frame);
    FreeConverted(in);
    delete in;
    *input = nullptr;
}

int PcmEncoderInputBlockBytes(const TPCM_ENCODER_INPUT* input)
{
    // Two bytes per sample and channel: a block of 171 samples in stereo is 684 bytes.
    // PcmEncodeBlock reads this much from pcm without being told its length.
    return input ? input->blockSamples * 2 * input->inChannels : -1;
}

int PcmEncodeBlock(TPCM_ENCODER_INPUT* input, AVCodecContext* encoder, AVPacket* scratch,
                   const BYTE* pcm, BYTE* out, int capacity)
{
    if (input == nullptr || encoder == nullptr || scratch == nullptr || pcm == nullptr || out == nullptr)
        return AVERROR(EINVAL);
    // An upper bound that includes what the resampler still holds from earlier blocks, so the
    // conversion below can hand out everything it has ready.
    const int needed = swr_get_out_samples(input->resampler, input->blockSamples);
    if (needed < 0 || !EnsureConverted(input, encoder, needed))
        return AVERROR(ENOMEM);
    const uint8_t* in = pcm;
    const int converted = swr_convert(input->resampler, input->converted, input->convertedCapacity,
                                      &in, input->blockSamples);
    if (converted < 0)
        return converted;
    if (converted > 0
        && av_audio_fifo_write(input->fifo, reinterpret_cast<void**>(input->converted), converted) < converted)
        return AVERROR(ENOMEM);

    // Normally one frame is ready per block; when rates do not divide evenly a second one
    // sometimes is, and is encoded too so that the delay does not grow.
    int written = 0;
    // With blocks of 171 samples from 8000 to 48000 Hz, each adds about 1026 samples for a frame
    // of 1024. The surplus of 2 makes up an additional frame after some 512 blocks. With less than
    // a frame waiting, the loop is skipped and the result is 0.
    while (av_audio_fifo_size(input->fifo) >= input->frameSamples) {
        // The encoder may still hold a reference to the frame sent before. This gives the frame
        // fresh memory in that case, so that the read below does not overwrite samples in use.
        int ret = av_frame_make_writable(input->frame);
        if (ret < 0)
            return written > 0 ? written : ret;
        av_audio_fifo_read(input->fifo, reinterpret_cast<void**>(input->frame->extended_data),
                           input->frameSamples);
        input->frame->pts = input->pts;
        input->pts += input->frameSamples;
        ret = avcodec_send_frame(encoder, input->frame);
        // Packets already copied to out take precedence over the error, as a negative result would
        // hide them from the caller.
        if (ret < 0)
            return written > 0 ? written : ret;
        // One frame may yield no packet or several, so the encoder is drained until it has none
        // left. A packet too big for the remaining room is skipped, and a smaller one after it may
        // still be written.
        while (avcodec_receive_packet(encoder, scratch) == 0) {
            if (scratch->size <= capacity - written) {
                memcpy(out + written, scratch->data, size_t(scratch->size));
                written += scratch->size;
            }
            av_packet_unref(scratch);
        }
    }
    return written;
}

TPCM_DECODER_OUTPUT* PcmDecoderOutputOpen(int outRate, int outChannels)
{
    auto* output = new (std::nothrow) TPCM_DECODER_OUTPUT;
    if (output != nullptr) {
        output->outRate = outRate > 0 ? outRate : 0;
        output->outChannels = outChannels > 0 ? outChannels : 0;
    }
    return output;
}

void PcmDecoderOutputClose(TPCM_DECODER_OUTPUT** output)
{
    if (output == nullptr || *output == nullptr)
        return;
    swr_free(&(*output)->resampler);
    delete *output;
    *output = nullptr;
}

int PcmConvertDecoded(TPCM_DECODER_OUTPUT* output, const uint8_t* const* data, int samples,
                      int sampleFormat, int rate, const AVChannelLayout* layout, BYTE* out,
                      int capacity)
{
    const int channels = layout != nullptr ? layout->nb_channels : 0;
    if (output == nullptr || data == nullptr || samples <= 0 || channels <= 0 || rate <= 0 || out == nullptr)
        return 0;
    // A setting of 0 takes the value of the samples at hand, so the target can change in
    // mid-stream along with the source.
    const int targetRate = output->outRate != 0 ? output->outRate : rate;
    const int targetChannels = output->outChannels != 0 ? output->outChannels : channels;
    const int frameBytes = 2 * targetChannels;

    // The channels' own format: a plain copy, as long as no resampler holds samples back.
    if (output->resampler == nullptr && sampleFormat == AV_SAMPLE_FMT_S16 && rate == targetRate
        && channels == targetChannels) {
        int bytes = samples * frameBytes;
        // Cuts to whole sample frames so that the channels stay in step: in stereo, a capacity of
        // 1001 bytes takes 1000.
        if (bytes > capacity)
            bytes = capacity / frameBytes * frameBytes;
        memcpy(out, data[0], size_t(bytes));
        return bytes;
    }

    // Once built, the resampler stays in use even if the source later matches the target, as it
    // may hold samples that must come out first.
    if (output->resampler == nullptr || sampleFormat != output->sourceFormat || rate != output->sourceRate
        || channels != output->sourceChannels || targetRate != output->targetRate
        || targetChannels != output->targetChannels) {
        // Samples still held for the former format are given up with the old resampler.
        swr_free(&output->resampler);
        AVChannelLayout inLayout{}, outLayout{};
        UsableLayout(layout, channels, &inLayout);
        av_channel_layout_default(&outLayout, targetChannels);
        const bool ok = swr_alloc_set_opts2(&output->resampler, &outLayout, AV_SAMPLE_FMT_S16, targetRate,
                                            &inLayout, AVSampleFormat(sampleFormat), rate, 0, nullptr) >= 0
                        && swr_init(output->resampler) >= 0;
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (!ok) {
            swr_free(&output->resampler);
            return 0;
        }
        // Recorded only after success. A failed build leaves the resampler null, which alone makes
        // the next call try again.
        output->sourceFormat = sampleFormat;
        output->sourceRate = rate;
        output->sourceChannels = channels;
        output->targetRate = targetRate;
        output->targetChannels = targetChannels;
    }
    uint8_t* target = out;
    // The room is given in samples per channel, not bytes. Interleaved output has a single plane,
    // so one pointer is enough.
    const int converted = swr_convert(output->resampler, &target, capacity / frameBytes,
                                      const_cast<const uint8_t**>(data), samples);
    // A conversion error also gives 0, the same as a resampler that has nothing ready yet.
    return converted > 0 ? converted * frameBytes : 0;
}
