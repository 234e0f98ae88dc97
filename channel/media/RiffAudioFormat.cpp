/*
 * Builds the byte record that describes an FFmpeg audio stream. PutRiffAudioFormat looks the tag
 * up first, so a codec without one leaves the writer untouched, then fills the fixed fields from
 * the codec parameters and the size helpers. The extension is gathered in a writer of its own
 * because its length goes ahead of its bytes, and RiffAudioHasExtension decides whether that
 * length is written at all. No state is kept between calls.
 */
#include "channel/media/RiffAudioFormat.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
}

namespace {

struct TRIFF_TAG
{
    AVCodecID codecId;
    int tag;
};

// AMR narrow-band takes the registered tag 0x0057, which players and FFmpeg's own demuxer know.
// AMR wide-band and the Westwood IMA ADPCM have no entry: their streams cannot be described.
const TRIFF_TAG kRiffTags[] = {
    {AV_CODEC_ID_MP3, 0x0055},       {AV_CODEC_ID_MP2, 0x0050},
    {AV_CODEC_ID_AAC, 0x706D},       {AV_CODEC_ID_WMAV2, 0x0161},
    {AV_CODEC_ID_AMR_NB, 0x0057},    {AV_CODEC_ID_PCM_ALAW, 0x0006},
    {AV_CODEC_ID_PCM_MULAW, 0x0007}, {AV_CODEC_ID_ADPCM_G726, 0x0045},
    {AV_CODEC_ID_ADPCM_IMA_WAV, 0x0011}, {AV_CODEC_ID_AC3, 0x2000},
};

// MP2 and MP3 state 0. For the others FFmpeg's fixed size for the codec comes first, then the
// stream's own coded size, and 16 when neither is known.
int BitsPerSample(const AVCodecParameters* par)
{
    if (par->codec_id == AV_CODEC_ID_MP2 || par->codec_id == AV_CODEC_ID_MP3)
        return 0;
    int bps = av_get_bits_per_sample(par->codec_id);
    if (bps == 0)
        bps = par->bits_per_coded_sample != 0 ? par->bits_per_coded_sample : 16;
    return bps;
}

} // namespace

int RiffAudioTag(int codecId)
{
    for (const TRIFF_TAG& row : kRiffTags)
        if (row.codecId == codecId)
            return row.tag;
    return 0;
}

int RiffBlockAlign(const AVCodecParameters* par)
{
    const int channels = par->ch_layout.nb_channels;
    switch (par->codec_id) {
    case AV_CODEC_ID_MP2:
        // One frame's bytes, rounded up: 32000 bit/s at 22050 Hz gives 4607999 / 22050 = 208, plus
        // 1 = 209. The rate is tested first because it divides.
        return par->sample_rate > 0 ? int((144 * par->bit_rate - 1) / par->sample_rate + 1) : 0;
    case AV_CODEC_ID_MP3:
        return 576 * (par->sample_rate <= 28000 ? 1 : 2);
    case AV_CODEC_ID_AC3:
        return 3840; // largest frame
    case AV_CODEC_ID_AAC:
        return 768 * channels; // largest frame
    default:
        break;
    }
    if (par->block_align != 0)
        return par->block_align;
    const int bps = BitsPerSample(par);
    // 16-bit stereo gives 16 * 2 / 8 = 4 bytes, 4-bit mono 4 * 1 / 4 = 1.
    return bps * channels / av_gcd(8, bps);
}

bool RiffAudioHasExtension(const AVCodecParameters* par)
{
    // Must name each codec with a branch of its own in PutRiffAudioFormat: one left out here would
    // have its extension built but not written, unless it had extradata.
    return par->codec_id == AV_CODEC_ID_MP3 || par->codec_id == AV_CODEC_ID_MP2 ||
           par->codec_id == AV_CODEC_ID_ADPCM_IMA_WAV || par->extradata_size > 0;
}

int PutRiffAudioFormat(CByteWriter& out, const AVCodecParameters* par)
{
    const int tag = RiffAudioTag(par->codec_id);
    if (tag == 0)
        return -1;
    const size_t start = out.Position();
    out.PutLe16(uint32_t(tag));
    out.PutLe16(uint32_t(par->ch_layout.nb_channels));
    out.PutLe32(uint32_t(par->sample_rate));
    // Rounded up: readers derive G.726's bits per sample from it, and at 22050 Hz the 2-bit
    // rate is no whole number of bytes.
    out.PutLe32(uint32_t((par->bit_rate + 7) / 8));
    out.PutLe16(uint32_t(RiffBlockAlign(par)));
    out.PutLe16(uint32_t(BitsPerSample(par)));

    CByteWriter extension;
    if (par->codec_id == AV_CODEC_ID_MP3) {
        extension.PutLe16(1);    // wID
        extension.PutLe32(2);    // fdwFlags
        extension.PutLe16(1152); // nBlockSize
        extension.PutLe16(1);    // nFramesPerBlock
        extension.PutLe16(1393); // nCodecDelay
    } else if (par->codec_id == AV_CODEC_ID_MP2) {
        extension.PutLe16(2);                                   // layer
        extension.PutLe32(uint32_t(par->bit_rate));
        extension.PutLe16(par->ch_layout.nb_channels == 2 ? 1 : 8); // stereo or mono
        extension.PutLe16(0);
        extension.PutLe16(1);  // emphasis
        extension.PutLe16(16); // flags
        extension.PutLe32(0);
        extension.PutLe32(0);
    } else if (par->codec_id == AV_CODEC_ID_ADPCM_IMA_WAV) {
        extension.PutLe16(uint32_t(av_get_audio_frame_duration2(
            const_cast<AVCodecParameters*>(par), par->block_align))); // samples per block
    } else if (par->extradata_size > 0) {
        extension.PutBytes(par->extradata, size_t(par->extradata_size));
    }
    if (RiffAudioHasExtension(par)) {
        out.PutLe16(uint32_t(extension.Position()));
        out.PutBytes(extension.Bytes().data(), extension.Position());
    }
    // Parity is counted from start, so bytes already in the writer do not matter. The pad byte is
    // in the returned length but not in the size field.
    if ((out.Position() - start) & 1)
        out.PutByte(0);
    return int(out.Position() - start);
}
