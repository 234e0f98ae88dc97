#include "channel/media/Mp3Decoder.h"

#include "channel/media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Mp3Decoder = MediaTest;

// MP3 frames of a 1 kHz tone from the station's own encoder: one frame per packet.
std::vector<std::vector<BYTE>> Mp3Frames(int count)
{
    const TENCODER_SETTINGS es = EncoderSettings(10, 1, 64, 48, 500, 32);
    TMEDIA_SESSION* e = MediaOpenEncoder(&es);
    std::vector<std::vector<BYTE>> frames;
    if (e == nullptr)
        return frames;
    const int block = MediaGetAudioFrameBytes(e);
    const std::vector<int16_t> tone = MakeTone(1000, 22050, block / 2 * (count + 8));
    std::vector<BYTE> out(MEDIA_AUDIO_PACKET_BYTES);
    for (size_t offset = 0; int(frames.size()) < count && offset + size_t(block) <= tone.size() * 2;
         offset += size_t(block)) {
        const int length = MediaEncodeAudio(e, reinterpret_cast<const BYTE*>(tone.data()) + offset, out.data());
        if (length > 0)
            frames.emplace_back(out.begin(), out.begin() + length);
    }
    MediaCloseSession(e);
    return frames;
}

std::vector<BYTE> DecodeAll(const std::vector<std::vector<BYTE>>& frames)
{
    TMP3_DECODER_CONTEXT context{};
    EXPECT_EQ(Mp3DecoderInit(&context), 0);
    std::vector<BYTE> pcm;
    BYTE out[MP3_DECODER_OUTPUT_BYTES];
    for (const std::vector<BYTE>& f : frames) {
        int size = -1;
        EXPECT_EQ(Mp3DecoderDecode(&context, out, &size, f.data(), int(f.size())), 0);
        pcm.insert(pcm.end(), out, out + size);
    }
    Mp3DecoderClose(&context);
    return pcm;
}

// Calls with no new data, until the decoder has nothing more; returns the PCM bytes.
int Drain(TMP3_DECODER* decoder)
{
    BYTE out[MP3_DECODER_OUTPUT_BYTES];
    int total = 0, bytes;
    while ((bytes = Mp3DecDecode(decoder, nullptr, 0, out, sizeof out)) > 0) {
        EXPECT_EQ(bytes, 1152);
        total += bytes;
    }
    return total;
}

// LAME's decoder hands a frame out only calls after it is complete (two frames behind at the
// start), one frame per call; nothing is lost.
TEST_F(Mp3Decoder, PartialFramesGiveNothingUntilCompleteAndNothingIsLost)
{
    const std::vector<std::vector<BYTE>> frames = Mp3Frames(6);
    ASSERT_EQ(frames.size(), 6u);
    TMP3_DECODER* decoder = Mp3DecNew();
    ASSERT_NE(decoder, nullptr);
    BYTE out[MP3_DECODER_OUTPUT_BYTES];
    int total = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::vector<BYTE>& f = frames[i];
        const int half = int(f.size()) / 2;
        const int first = Mp3DecDecode(decoder, f.data(), half, out, sizeof out);
        const int second = Mp3DecDecode(decoder, f.data() + half, int(f.size()) - half, out, sizeof out);
        if (i == 0) {
            EXPECT_EQ(first, 0) << "half a frame";
            EXPECT_EQ(second, 0);
        }
        EXPECT_TRUE(first == 0 || first == 1152) << i;
        EXPECT_TRUE(second == 0 || second == 1152) << i;
        total += first + second;
    }
    EXPECT_EQ(total + Drain(decoder), 6 * 1152) << "576 mono samples per frame";
    int rate = 0, channels = 0;
    Mp3DecGetFormat(decoder, &rate, &channels);
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(Mp3DecFree(decoder), 0);
    EXPECT_EQ(Mp3DecFree(nullptr), 0);
}

// Frames that arrive together come out one per call, on the following calls.
TEST_F(Mp3Decoder, SeveralFramesInOnePacketComeOutOnePerCall)
{
    const std::vector<std::vector<BYTE>> frames = Mp3Frames(3);
    ASSERT_EQ(frames.size(), 3u);
    std::vector<BYTE> three;
    for (const std::vector<BYTE>& f : frames)
        three.insert(three.end(), f.begin(), f.end());
    TMP3_DECODER* decoder = Mp3DecNew();
    BYTE out[MP3_DECODER_OUTPUT_BYTES];
    const int first = Mp3DecDecode(decoder, three.data(), int(three.size()), out, sizeof out);
    EXPECT_LE(first, 1152);
    EXPECT_EQ(first + Drain(decoder), 3 * 1152);
    Mp3DecFree(decoder);

    // The output is cut at the capacity given.
    decoder = Mp3DecNew();
    int produced = 0;
    for (int call = 0; call < 6; ++call) {
        const std::vector<BYTE>& f = frames[size_t(call % 3)];
        const int bytes = call < 3 ? Mp3DecDecode(decoder, f.data(), int(f.size()), out, 100)
                                   : Mp3DecDecode(decoder, nullptr, 0, out, 100);
        EXPECT_TRUE(bytes == 0 || bytes == 100) << call;
        produced += bytes > 0;
    }
    EXPECT_EQ(produced, 3);
    Mp3DecFree(decoder);
}

TEST_F(Mp3Decoder, EntryWithoutInstanceGivesNothingAndClosesOnce)
{
    TMP3_DECODER_CONTEXT failed{}; // what a failed init leaves
    BYTE out[MP3_DECODER_OUTPUT_BYTES];
    const BYTE packet[4] = {0xFF, 0xF3, 0x40, 0xC4};
    int size = -1;
    EXPECT_EQ(Mp3DecoderDecode(&failed, out, &size, packet, 4), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(Mp3DecDecode(nullptr, packet, 4, out, sizeof out), 0);

    TMP3_DECODER_CONTEXT context{};
    ASSERT_EQ(Mp3DecoderInit(&context), 0);
    ASSERT_NE(context.instance, nullptr);
    EXPECT_EQ(Mp3DecoderClose(&context), 0);
    EXPECT_EQ(context.instance, nullptr);
    EXPECT_EQ(Mp3DecoderClose(&context), 0) << "the second close finds no instance";
}

// An MP3 file from the ffmpeg tool (44.1 kHz stereo), handed over in chunks that ignore frame
// borders, as an HTTP camera's reads do: the session brings it to its own 22050 Hz mono.
TEST_F(Mp3Decoder, OutsideStreamInArbitraryChunksThroughASession)
{
    ASSERT_EQ(std::system("ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=2 "
                          "-ac 2 -c:a libmp3lame -b:a 128k -f mp3 tone.mp3"),
              0);
    std::vector<BYTE> file;
    if (FILE* f = fopen("tone.mp3", "rb")) {
        BYTE chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
            file.insert(file.end(), chunk, chunk + n);
        fclose(f);
    }
    ASSERT_GT(file.size(), 10000u);
    const TDECODER_SETTINGS ds = DecoderSettings(10, 1, 64, 48);
    TMEDIA_SESSION* s = MediaOpenDecoder(&ds);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(MediaGetAudioCodec(s, nullptr), 1);
    std::vector<int16_t> decoded;
    std::vector<BYTE> pcm(MEDIA_PCM_BUFFER_BYTES);
    for (size_t offset = 0; offset < file.size(); offset += 300) {
        const int length = int(std::min<size_t>(300, file.size() - offset));
        const int bytes = MediaDecodeAudio(s, file.data() + offset, length, pcm.data());
        const int16_t* samples = reinterpret_cast<const int16_t*>(pcm.data());
        decoded.insert(decoded.end(), samples, samples + bytes / 2);
    }
    ASSERT_GT(decoded.size(), 22050u);
    EXPECT_EQ(PeakFrequency(decoded.data() + 2048, decoded.size() - 2048, 22050), 1000.0);
}

// A camera that packs three MP3 frames into each packet: every call gives back every complete
// frame it holds, so the decoder's input does not grow by two frames per packet.
TEST_F(Mp3Decoder, PacketsOfSeveralFramesAreDrainedThroughASession)
{
    const std::vector<std::vector<BYTE>> frames = Mp3Frames(60);
    ASSERT_EQ(frames.size(), 60u);
    const TDECODER_SETTINGS ds = DecoderSettings(10, 1, 64, 48); // 22050 Hz mono, as encoded
    TMEDIA_SESSION* s = MediaOpenDecoder(&ds);
    ASSERT_NE(s, nullptr);
    std::vector<BYTE> pcm(MEDIA_PCM_BUFFER_BYTES);
    int total = 0;
    for (size_t i = 0; i < frames.size(); i += 3) {
        std::vector<BYTE> packet;
        for (size_t k = i; k < i + 3; ++k)
            packet.insert(packet.end(), frames[k].begin(), frames[k].end());
        const int bytes = MediaDecodeAudio(s, packet.data(), int(packet.size()), pcm.data());
        EXPECT_LE(bytes, MEDIA_PCM_BUFFER_BYTES);
        total += bytes;
    }
    // At most the decoder's own lag (two frames at the start, one more at the end) stays behind.
    EXPECT_GE(total, (60 - 3) * 1152);
    EXPECT_LE(total, 60 * 1152);
}

TEST(Mp3DecoderConcurrency, TwoDecodersAtOnceGiveWhatEachGivesAlone)
{
    MediaInit();
    const std::vector<std::vector<BYTE>> frames = Mp3Frames(80);
    ASSERT_EQ(frames.size(), 80u);
    const std::vector<BYTE> alone = DecodeAll(frames);
    ASSERT_GT(alone.size(), 60u * 1152);
    std::vector<BYTE> first, second;
    std::thread a([&] { first = DecodeAll(frames); });
    std::thread b([&] { second = DecodeAll(frames); });
    a.join();
    b.join();
    EXPECT_EQ(first, alone);
    EXPECT_EQ(second, alone);
    MediaExit();
}

} // namespace
