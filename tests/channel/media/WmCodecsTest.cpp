/*
 * Checks how WMA sound is encoded and decoded by the media layer. The first tests pin down the bit
 * rate an encoder settles on and the block size assumed when a stream names none. The last one
 * makes a real ASF file with the ffmpeg tool, takes it apart with FFmpeg's demuxer and feeds the
 * packets to one decoder session three times: with the stream's parameters, without them, and with
 * them again.
 */
#include "channel/media/WmCodecs.h"

#include "channel/media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using WmCodecs = MediaTest;

TEST(WmaEncoderBitrate, TakesTheNearestRateTheEncoderOffers)
{
    // 0 and 16000 lie below the lowest offered rate and are raised to it; the offered rates come
    // back unchanged.
    EXPECT_EQ(WmaEncoderBitrate(0), 24000);
    EXPECT_EQ(WmaEncoderBitrate(16000), 24000);
    EXPECT_EQ(WmaEncoderBitrate(24000), 24000);
    EXPECT_EQ(WmaEncoderBitrate(32000), 32000);
    EXPECT_EQ(WmaEncoderBitrate(128000), 128000);
}

TEST_F(WmCodecs, LowWmaRatesOpenAtTheLowestOfferedRate)
{
    const TENCODER_SETTINGS es = EncoderSettings(10, 5, 64, 48, 500, 16);
    TMEDIA_SESSION* s = MediaOpenEncoder(&es);
    ASSERT_NE(s, nullptr);
    WORD kbps = 0;
    EXPECT_EQ(MediaGetAudioCodec(s, &kbps), 5);
    EXPECT_EQ(kbps, 24);
    // Asked with no buffer, the call still gives the length of the codec's setup bytes.
    EXPECT_EQ(MediaGetAudioConfig(s, nullptr, 0), 10);
}

TEST_F(WmCodecs, DefaultBlockAlignIsTheStationsOwnEncoders)
{
    // 32000 bit/s x 1024 samples a frame / 22050 Hz / 8 = 185.7, cut to 185 bytes.
    EXPECT_EQ(WmaDefaultBlockAlign(22050, 1), 185);
    EXPECT_GT(WmaDefaultBlockAlign(44100, 2), 0);
    EXPECT_EQ(WmaDefaultBlockAlign(0, 1), 0);
}

struct TAsfAudio
{
    std::vector<std::vector<BYTE>> packets;
    std::vector<BYTE> config;
    int blockAlign = 0;
    int sampleRate = 0;
    int channels = 0;
};

// A WMA stream as an ASF camera sends it: written by the ffmpeg tool, read back by FFmpeg's ASF
// demuxer with the stream's own parameters.
TAsfAudio ReadAsfAudio(const char* path)
{
    TAsfAudio audio;
    AVFormatContext* input = nullptr;
    // A failed open leaves nothing to close; the caller sees the failure as an empty packet list.
    if (avformat_open_input(&input, path, nullptr, nullptr) != 0)
        return audio;
    // Packets are gathered below without a look at their stream index, so exactly one stream is
    // required.
    if (avformat_find_stream_info(input, nullptr) >= 0 && input->nb_streams == 1) {
        const AVCodecParameters* p = input->streams[0]->codecpar;
        // Copied, because the parameters are freed with the input at the close below.
        audio.config.assign(p->extradata, p->extradata + p->extradata_size);
        audio.blockAlign = p->block_align;
        audio.sampleRate = p->sample_rate;
        audio.channels = p->ch_layout.nb_channels;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(input, packet) >= 0) {
            audio.packets.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&input);
    return audio;
}

// Appends to decoded and returns its whole size, so pass an empty vector. Values are counted per
// channel: one stereo moment counts as two.
size_t DecodedSamples(TMEDIA_SESSION* s, const TAsfAudio& audio, std::vector<int16_t>* decoded)
{
    std::vector<BYTE> pcm(MEDIA_PCM_BUFFER_BYTES);
    for (const std::vector<BYTE>& p : audio.packets) {
        const int bytes = MediaDecodeAudio(s, p.data(), int(p.size()), pcm.data());
        const int16_t* samples = reinterpret_cast<const int16_t*>(pcm.data());
        decoded->insert(decoded->end(), samples, samples + bytes / 2);
    }
    return decoded->size();
}

TEST_F(WmCodecs, WmaFromOutsideDecodesWithTheStreamsOwnParameters)
{
    ASSERT_EQ(std::system("ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=2 "
                          "-ac 2 -c:a wmav2 -b:a 96k tone.asf"),
              0);
    const TAsfAudio audio = ReadAsfAudio("tone.asf");
    ASSERT_GT(audio.packets.size(), 10u);
    ASSERT_EQ(audio.sampleRate, 44100);
    ASSERT_EQ(audio.channels, 2);

    TDECODER_SETTINGS ds = DecoderSettings(10, 5, 64, 48);
    ds.audioKbps = 96;
    ds.sampleRate = 44100;
    ds.channels = 2;
    ds.audioConfig = audio.config.data();
    ds.audioConfigLength = WORD(audio.config.size());
    ds.audioBlockAlign = WORD(audio.blockAlign);
    TMEDIA_SESSION* s = MediaOpenDecoder(&ds);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(MediaHasAudio(s), 1);
    std::vector<int16_t> stereo;
    // Two seconds of stereo make about 176400 values. Having more than 88200 also keeps the left
    // channel longer than the 4096 samples skipped below.
    ASSERT_GT(DecodedSamples(s, audio, &stereo), 2u * 44100);
    std::vector<int16_t> left;
    // Channels are interleaved, left first.
    for (size_t i = 0; i < stereo.size(); i += 2)
        left.push_back(stereo[i]);
    EXPECT_EQ(PeakFrequency(left.data() + 4096, left.size() - 4096, 44100), 1000.0);

    // Without them the decoder assumes the station's own 32 kbit/s blocks and gets nothing
    // sensible out of this stream.
    ASSERT_EQ(MediaReopenAudioDecoder(s, 5, 44100, 2, 96), 1);
    std::vector<int16_t> guessed;
    DecodedSamples(s, audio, &guessed);
    EXPECT_LT(guessed.size(), stereo.size() / 2);

    // The stream's parameters can be handed to a reopen as well.
    ASSERT_EQ(MediaReopenAudioDecoder(s, 5, 44100, 2, 96, audio.config.data(), int(audio.config.size()),
                                      audio.blockAlign),
              1);
    std::vector<int16_t> again;
    EXPECT_EQ(DecodedSamples(s, audio, &again), stereo.size());
}

} // namespace
