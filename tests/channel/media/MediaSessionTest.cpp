/*
 * Drives the media layer's sessions through open, query, encode, decode, transcode and close, and
 * checks return values, slot use and picture or tone quality. Synthetic pictures and tones go into
 * an encoder session, its packets go into a decoder session of the same type, and the result is
 * compared with the source. Encoder and decoder sessions come from separate tables of 32 slots, so
 * tests that loop over codec types close their sessions as they go. The two concurrency tests at
 * the end use no fixture and call MediaInit and MediaExit themselves.
 */
#include "channel/media/MediaSession.h"

#include "channel/media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using MediaSession = MediaTest;
using MediaRoundTrip = MediaTest;

// One encoded picture. An empty byte vector marks a picture that gave no packet.
struct Packet
{
    std::vector<BYTE> bytes;
    int key = 0;
};

// Encodes pictures 0..count-1 of the synthetic sequence; every packet is that picture's own.
std::vector<Packet> EncodePictures(TMEDIA_SESSION* encoder, int count, int width, int height, bool forceEveryKey = false)
{
    std::vector<Packet> packets;
    std::vector<BYTE> out(MEDIA_VIDEO_PACKET_BYTES);
    for (int n = 0; n < count; ++n) {
        const std::vector<BYTE> picture = MakePicture(n, width, height);
        Packet p;
        // Picture 0 is forced to be a key picture, so a batch can be decoded from its own first
        // packet even when the session has encoded others before. The others are left to the
        // encoder unless forceEveryKey is set.
        const int length = MediaEncodeVideo(encoder, picture.data(), out.data(), forceEveryKey || n == 0, &p.key);
        EXPECT_GT(length, 0) << "picture " << n << " gave no packet of its own";
        if (length > 0)
            p.bytes.assign(out.begin(), out.begin() + length);
        // Pushed even when encoding failed, so that packets[n] stays the packet of picture n for
        // callers that index by picture.
        packets.push_back(std::move(p));
    }
    return packets;
}

// ---- slots ---------------------------------------------------------------------------------

TEST_F(MediaSession, The33rdSessionFailsAndAFreedSlotIsReused)
{
    for (bool encoders : {true, false}) {
        SCOPED_TRACE(encoders ? "encoder slots" : "decoder slots");
        const TENCODER_SETTINGS es = EncoderSettings(10, 0, 64, 48);
        const TDECODER_SETTINGS ds = DecoderSettings(10, 0, 64, 48);
        // Both opens return the same pointer type, so one lambda lets the same checks run against
        // either slot table.
        auto open = [&] { return encoders ? MediaOpenEncoder(&es) : MediaOpenDecoder(&ds); };
        std::vector<TMEDIA_SESSION*> sessions;
        for (int i = 0; i < 32; ++i) {
            sessions.push_back(open());
            ASSERT_NE(sessions.back(), nullptr) << i;
            // A fresh table is filled from slot 0 upwards, so the index equals the number of
            // sessions opened before.
            EXPECT_EQ(sessions.back()->index, i);
        }
        EXPECT_EQ(open(), nullptr);
        // The open sessions are untouched by the refused one.
        for (TMEDIA_SESSION* s : sessions)
            EXPECT_EQ(MediaGetVideoCodec(s, nullptr), 10);
        EXPECT_EQ(MediaCloseSession(sessions[5]), 1);
        // The reopened session has the same address as the closed one, so sessions[5] is valid
        // again and the loop below closes 32 open sessions, none of them twice.
        EXPECT_EQ(open(), sessions[5]) << "the next open takes the freed slot";
        EXPECT_EQ(open(), nullptr);
        for (TMEDIA_SESSION* s : sessions)
            MediaCloseSession(s);
    }
}

// Fills both tables at the same time, which also shows that encoders and decoders do not compete
// for slots. The session pointers are not kept, because MediaExit ends their life.
TEST_F(MediaSession, MediaExitClosesWhatIsStillOpen)
{
    const TENCODER_SETTINGS es = EncoderSettings(1, 4, 64, 48);
    const TDECODER_SETTINGS ds = DecoderSettings(4, 1, 64, 48);
    for (int i = 0; i < 32; ++i) {
        ASSERT_NE(MediaOpenEncoder(&es), nullptr);
        ASSERT_NE(MediaOpenDecoder(&ds), nullptr);
    }
    MediaExit();
    MediaInit();
    // Needs all 64 slots again: a single session that survived MediaExit would make one of these
    // opens return null.
    for (int i = 0; i < 32; ++i) {
        EXPECT_NE(MediaOpenEncoder(&es), nullptr);
        EXPECT_NE(MediaOpenDecoder(&ds), nullptr);
    }
}

// ---- what cannot be opened -----------------------------------------------------------------

TEST_F(MediaSession, NoSessionWithoutAVideoCodec)
{
    // 0 stands for no codec, 14 is one past the highest video type used here (13), and 200 is far
    // outside. Audio type 4 is a valid one, so the refusal comes from the video type alone.
    for (int type : {0, 14, 200}) {
        const TENCODER_SETTINGS es = EncoderSettings(BYTE(type), 4);
        const TDECODER_SETTINGS ds = DecoderSettings(BYTE(type), 4);
        EXPECT_EQ(MediaOpenEncoder(&es), nullptr) << type;
        EXPECT_EQ(MediaOpenDecoder(&ds), nullptr) << type;
    }
    EXPECT_EQ(MediaOpenEncoder(nullptr), nullptr);
    EXPECT_EQ(MediaOpenDecoder(nullptr), nullptr);
}

// The platform has no WMV3 encoder: the open fails before a slot is taken, so all 32 stay free.
TEST_F(MediaSession, Wmv3EncoderOpenReturnsNoneAndLeaksNoSlot)
{
    const TENCODER_SETTINGS wmv3 = EncoderSettings(13, 5);
    // 40 tries are more than the 32 slots: if each failed open kept its slot, the table would be
    // full before the MJPEG opens below begin.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(MediaOpenEncoder(&wmv3), nullptr);
    const TENCODER_SETTINGS mjpeg = EncoderSettings(10, 0, 64, 48);
    for (int i = 0; i < 32; ++i)
        EXPECT_NE(MediaOpenEncoder(&mjpeg), nullptr) << i;
}

// WMV3 decodes only with the source's sequence header: nothing on this platform can make one.
TEST_F(MediaSession, Wmv3DecoderNeedsTheSourcesConfiguration)
{
    const TDECODER_SETTINGS bare = DecoderSettings(13);
    EXPECT_EQ(MediaOpenDecoder(&bare), nullptr);

    // A main-profile sequence header: profile 1, loop filter, fast UV motion compensation,
    // variable transforms, overlap, range reduction off, no B-frames, RTM flag.
    const BYTE header[4] = {0x40, 0x09, 0x8A, 0x01};
    const TDECODER_SETTINGS withHeader = DecoderSettings(13, 0, 352, 288, header, 4);
    TMEDIA_SESSION* s = MediaOpenDecoder(&withHeader);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(MediaGetVideoCodec(s, nullptr), 13);
    // A null buffer with capacity 0 asks for the length alone; here it is the 4 header bytes
    // passed in the settings.
    EXPECT_EQ(MediaGetVideoConfig(s, nullptr, 0), 4);
}

TEST_F(MediaSession, AudioTypeZeroGivesASessionWithoutAudio)
{
    const TENCODER_SETTINGS es = EncoderSettings(10, 0, 64, 48);
    const TDECODER_SETTINGS ds = DecoderSettings(10, 0, 64, 48);
    // The initializer list opens both sessions before the first pass of the loop, so the checks
    // for the encoder run while the decoder is open too.
    for (TMEDIA_SESSION* s : {MediaOpenEncoder(&es), MediaOpenDecoder(&ds)}) {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(MediaHasAudio(s), 0);
        EXPECT_EQ(MediaGetAudioFrameBytes(s), -1);
        EXPECT_EQ(MediaGetAudioCodec(s, nullptr), 0);
        EXPECT_EQ(MediaGetAudioConfig(s, nullptr, 0), 0);
        std::vector<BYTE> pcm(8192), out(MEDIA_PCM_BUFFER_BYTES);
        // Encoding reports failure as -1 because 0 is a valid answer there: the encoder took the
        // block but has no packet yet. Decoding reports failure as 0.
        EXPECT_EQ(MediaEncodeAudio(s, pcm.data(), out.data()), -1);
        EXPECT_EQ(MediaDecodeAudio(s, pcm.data(), 100, out.data()), 0);
    }
}

TEST_F(MediaSession, NullSessionGivesTheFailureValues)
{
    BYTE buffer[16] = {};
    TDECODED_PICTURE picture{};
    WORD kbps = 7;
    // Starts at a value no call would return, so the check for 0 below proves that the failing
    // encode wrote the flag and did not just leave it alone.
    int key = 5;
    EXPECT_EQ(MediaCloseSession(nullptr), 0);
    EXPECT_EQ(MediaHasAudio(nullptr), 0);
    EXPECT_EQ(MediaGetAudioFrameBytes(nullptr), -1);
    EXPECT_EQ(MediaEncodeVideo(nullptr, buffer, buffer, 0, &key), -1);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(MediaEncodeAudio(nullptr, buffer, buffer), -1);
    EXPECT_EQ(MediaDecodeVideo(nullptr, buffer, 16, &picture), 0);
    EXPECT_EQ(MediaDecodeAudio(nullptr, buffer, 16, buffer), 0);
    EXPECT_EQ(MediaOpenAudioTranscoder(nullptr, 4, 22050, 1, 32), 0);
    EXPECT_EQ(MediaOpenVideoTranscoder(nullptr, 1, 352, 288, 512), 0);
    EXPECT_EQ(MediaCloseTranscoders(nullptr), 0);
    EXPECT_EQ(MediaReopenAudioDecoder(nullptr, 8, 8000, 1, 64), 0);
    EXPECT_EQ(MediaGetVideoCodec(nullptr, &kbps), 0);
    EXPECT_EQ(MediaGetAudioCodec(nullptr, &kbps), 0);
    EXPECT_EQ(MediaGetVideoConfig(nullptr, buffer, sizeof buffer), 0);
    EXPECT_EQ(MediaGetAudioConfig(nullptr, buffer, sizeof buffer), 0);
}

// ---- reported types, rates and configuration -------------------------------------------------

TEST_F(MediaSession, ReportedTypes)
{
    struct Case
    {
        // The type put into the settings, followed by what MediaGetVideoCodec answers for an
        // encoder and for a decoder opened with it. The two differ for type 11: the encoder keeps
        // its own number, while the decoder is reported as 4.
        int type;
        int encoderReports;
        int decoderReports;
    } cases[] = {
        {11, 11, 4}, // libxvid and the MPEG-4 decoder both say MPEG-4 to FFmpeg
        {2, 2, 2},   // the H.263+ encoder, the H.263 decoder
        {4, 4, 4},
        {1, 1, 1},
    };
    for (const Case& c : cases) {
        const TENCODER_SETTINGS es = EncoderSettings(BYTE(c.type));
        const TDECODER_SETTINGS ds = DecoderSettings(BYTE(c.type));
        TMEDIA_SESSION* e = MediaOpenEncoder(&es);
        TMEDIA_SESSION* d = MediaOpenDecoder(&ds);
        ASSERT_NE(e, nullptr) << c.type;
        ASSERT_NE(d, nullptr) << c.type;
        WORD kbps = 0;
        EXPECT_EQ(MediaGetVideoCodec(e, &kbps), c.encoderReports) << c.type;
        // 1000 is the default of EncoderSettings, so the encoder reports the rate it was asked
        // for.
        EXPECT_EQ(kbps, 1000);
        EXPECT_EQ(MediaGetVideoCodec(d, &kbps), c.decoderReports) << c.type;
        EXPECT_EQ(kbps, 384) << "decoders are opened at 384000 bit/s";
        MediaCloseSession(e);
        MediaCloseSession(d);
    }
}

TEST_F(MediaSession, ABitRateBelowOneReportsTheDefaults)
{
    // x264 keeps a rate of 0 (it then encodes at constant quality); IMA ADPCM has no rate.
    const TENCODER_SETTINGS es = EncoderSettings(1, 11, 64, 48, 0, 0);
    TMEDIA_SESSION* s = MediaOpenEncoder(&es);
    ASSERT_NE(s, nullptr);
    WORD kbps = 0;
    EXPECT_EQ(MediaGetVideoCodec(s, &kbps), 1);
    // The settings asked for 0, so 512 for video and 32 for audio are fallbacks in the answers and
    // not rates the session was given.
    EXPECT_EQ(kbps, 512);
    EXPECT_EQ(MediaGetAudioCodec(s, &kbps), 11);
    EXPECT_EQ(kbps, 32);
}

TEST_F(MediaSession, Mpeg4DecoderWithoutConfigurationGetsTheTemplate)
{
    const TDECODER_SETTINGS ds = DecoderSettings(4, 0, 640, 480);
    TMEDIA_SESSION* s = MediaOpenDecoder(&ds);
    ASSERT_NE(s, nullptr);
    BYTE config[MEDIA_VIDEO_CONFIG_BYTES];
    // With no configuration in the settings, the 44 bytes returned here come from the session
    // itself. The three bytes checked next are those expected for 640x480.
    ASSERT_EQ(MediaGetVideoConfig(s, config, sizeof config), 44);
    EXPECT_EQ(config[25], 0x14);
    EXPECT_EQ(config[26], 0x04);
    EXPECT_EQ(config[27], 0x3C);

    // The template serves a stream that brings its own headers in-band.
    const AVCodec* codec = avcodec_find_encoder_by_name("mpeg4");
    // AV_CODEC_FLAG_GLOBAL_HEADER is not set on this context, so the encoder writes its stream
    // headers into the first packet instead of into extradata. The decoder session therefore
    // receives them with the picture.
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = 640;
    ctx->height = 480;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 25};
    ctx->bit_rate = 2000000;
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 640;
    frame->height = 480;
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    const std::vector<BYTE> source = MakePicture(3, 640, 480);
    for (int p = 0; p < 3; ++p) {
        const int w = p ? 320 : 640, h = p ? 240 : 480;
        // The source planes lie one after another: Y at 0, U at 640 * 480 = 307200 and V at 307200
        // * 5 / 4 = 384000.
        const BYTE* plane = source.data() + (p == 0 ? 0 : p == 1 ? 640 * 480 : 640 * 480 * 5 / 4);
        // Copied row by row because FFmpeg may align linesize to more than the plane's width,
        // while the source rows are packed without gaps.
        for (int r = 0; r < h; ++r)
            std::memcpy(frame->data[p] + r * frame->linesize[p], plane + r * w, size_t(w));
    }
    AVPacket* packet = av_packet_alloc();
    ASSERT_EQ(avcodec_send_frame(ctx, frame), 0);
    ASSERT_EQ(avcodec_receive_packet(ctx, packet), 0);
    TDECODED_PICTURE d{};
    // The packet owns the bytes being decoded, so it is freed only after the decode and the
    // comparison.
    ASSERT_EQ(MediaDecodeVideo(s, packet->data, packet->size, &d), 1);
    EXPECT_EQ(d.keyFrame, 1);
    EXPECT_GT(LumaPsnr(d, source, 640, 480), 30.0);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}

// 65535 is the largest value a WORD can hold. The open succeeds and the session takes the limit
// for both sides, so an oversized announcement is reduced, not refused.
TEST_F(MediaSession, DecoderSizesFromOutsideAreClamped)
{
    const TDECODER_SETTINGS ds = DecoderSettings(10, 0, 65535, 65535);
    TMEDIA_SESSION* s = MediaOpenDecoder(&ds);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, MEDIA_MAX_PICTURE_SIDE);
    EXPECT_EQ(s->height, MEDIA_MAX_PICTURE_SIDE);
}

// ---- encoding and decoding edge cases --------------------------------------------------------

TEST_F(MediaSession, ForcingAKeyFrameOnEveryCallGivesOnlyIntraPictures)
{
    for (int type : {1, 4, 5, 6, 11, 12}) {
        const TENCODER_SETTINGS es = EncoderSettings(BYTE(type));
        TMEDIA_SESSION* s = MediaOpenEncoder(&es);
        ASSERT_NE(s, nullptr) << type;
        // Pictures 1 to 5 are the telling ones, since picture 0 is forced in any case.
        for (const Packet& p : EncodePictures(s, 6, 352, 288, true))
            EXPECT_EQ(p.key, 1) << "type " << type;
        // Without forcing, the encoder's own GOP of 30 gives P-pictures after the first.
        const std::vector<Packet> free = EncodePictures(s, 3, 352, 288);
        // The second batch runs on the same session, and its picture 0 is forced again. Picture 1
        // is thus the first one left to the encoder, and it follows a key picture directly, well
        // before the GOP of 30 ends.
        EXPECT_EQ(free[1].key, 0) << "type " << type;
        MediaCloseSession(s);
    }
}

TEST_F(MediaSession, APacketWithoutAPictureIsNoKeyFrame)
{
    const TENCODER_SETTINGS es = EncoderSettings(5);
    TMEDIA_SESSION* e = MediaOpenEncoder(&es);
    ASSERT_NE(e, nullptr);
    const std::vector<Packet> packets = EncodePictures(e, 2, 352, 288);
    // The first packet opens with the sequence headers; cut it before the first picture.
    const std::vector<BYTE>& first = packets[0].bytes;
    // Starts behind the first start code and looks for the bytes 00 00 01 00, the picture start
    // code. Afterwards headers is the number of bytes in front of it. If there is none, the loop
    // ends with headers + 4 beyond the packet size and the assertion below fails.
    size_t headers = 4;
    while (headers + 4 <= first.size()
           && !(first[headers] == 0 && first[headers + 1] == 0 && first[headers + 2] == 1 && first[headers + 3] == 0))
        ++headers;
    ASSERT_LT(headers + 4, first.size());
    const TDECODER_SETTINGS ds = DecoderSettings(5);
    TMEDIA_SESSION* d = MediaOpenDecoder(&ds);
    ASSERT_NE(d, nullptr);

    // The same decoder gets three inputs whose order matters: headers before any picture, then the
    // whole packet, then the headers again. The first shows the initial record, the last shows
    // what an earlier picture leaves behind.
    TDECODED_PICTURE picture{};
    // Before any picture the record describes the session's own black picture.
    ASSERT_EQ(MediaDecodeVideo(d, first.data(), int(headers), &picture), 1);
    EXPECT_EQ(picture.width, 352);
    EXPECT_EQ(picture.keyFrame, 0);
    // 16 is black in limited-range luma.
    EXPECT_EQ(picture.yPlane[0], 16);

    ASSERT_EQ(MediaDecodeVideo(d, first.data(), int(first.size()), &picture), 1);
    EXPECT_EQ(picture.keyFrame, 1);
    // Kept to compare addresses, not to read from. An unchanged plane pointer after the next call
    // shows that no new picture replaced this one, while the key flag must still drop from 1 to 0.
    const BYTE* lastPicture = picture.yPlane;
    // Stream headers alone are accepted but give no picture: the record keeps the last one.
    ASSERT_EQ(MediaDecodeVideo(d, first.data(), int(headers), &picture), 1);
    EXPECT_EQ(picture.keyFrame, 0);
    EXPECT_EQ(picture.yPlane, lastPicture);
}

TEST_F(MediaSession, UndecodablePacketsGiveZero)
{
    const TDECODER_SETTINGS ds = DecoderSettings(10, 8);
    TMEDIA_SESSION* s = MediaOpenDecoder(&ds);
    ASSERT_NE(s, nullptr);
    TDECODED_PICTURE picture{};
    // No byte is 0xFF, so the data holds no JPEG marker and there is no start of a picture to
    // find.
    std::vector<BYTE> garbage(500, 0x5A);
    EXPECT_EQ(MediaDecodeVideo(s, garbage.data(), int(garbage.size()), &picture), 0);
    EXPECT_EQ(MediaDecodeVideo(s, garbage.data(), 0, &picture), 0);
    EXPECT_EQ(MediaDecodeVideo(s, nullptr, 10, &picture), 0);
    // An encoder session decodes nothing, a decoder session encodes nothing without a transcoder.
    const TENCODER_SETTINGS es = EncoderSettings(10, 0, 64, 48);
    TMEDIA_SESSION* e = MediaOpenEncoder(&es);
    EXPECT_EQ(MediaDecodeVideo(e, garbage.data(), int(garbage.size()), &picture), 0);
    std::vector<BYTE> out(MEDIA_VIDEO_PACKET_BYTES);
    EXPECT_EQ(MediaEncodeVideo(s, garbage.data(), out.data(), 0, nullptr), -1);
    // A plain encoder has no other source for the luma and fails on a null picture. A decoder
    // session with a video transcoder accepts null and takes the luma it decoded last.
    EXPECT_EQ(MediaEncodeVideo(e, nullptr, out.data(), 0, nullptr), -1);
}

// JPEG pictures of any chroma layout, as cameras send them, made by FFmpeg's own encoder.
std::vector<BYTE> MakeJpeg(AVPixelFormat format, const std::vector<BYTE>& source, int width, int height)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("mjpeg");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = format;
    ctx->time_base = {1, 25};
    // Encodes at a fixed quantiser of 2 instead of a bit rate, so the JPEG stays close to the
    // source and the PSNR bounds in the tests measure the session's handling of it. The same
    // quality is set on the frame below.
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * 2;
    std::vector<BYTE> jpeg;
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
        AVFrame* frame = av_frame_alloc();
        frame->format = format;
        frame->width = width;
        frame->height = height;
        frame->quality = ctx->global_quality;
        av_frame_get_buffer(frame, 0);
        const BYTE* y = source.data();
        const BYTE* u = y + width * height;
        const BYTE* v = u + width * height / 4;
        // Right shifts from luma to chroma size: 4:2:0 halves both directions (1, 1), 4:2:2 only
        // the width (1, 0), 4:4:4 neither (0, 0).
        const int xShift = format == AV_PIX_FMT_YUVJ444P ? 0 : 1;
        const int yShift = format == AV_PIX_FMT_YUVJ420P ? 1 : 0;
        for (int r = 0; r < height; ++r) {
            std::memcpy(frame->data[0] + r * frame->linesize[0], y + r * width, size_t(width));
            for (int c = 0; c < width >> xShift; ++c) {
                // Maps a target chroma position back to the source's 4:2:0 planes. In 4:2:2, rows
                // 10 and 11 both read source row 5; in 4:4:4, columns 10 and 11 both read source
                // column 5. The finer layouts thus repeat samples and add no new colour, so the
                // session can get back to the source planes.
                const int sr = (r >> yShift) << yShift >> 1, sc = (c << xShift) >> 1;
                // In 4:2:0 two luma rows share a chroma row. Row 10 writes chroma row 5; row 11
                // rounds down to 10, differs from itself and is skipped.
                if ((r >> yShift) << yShift != r)
                    continue;
                frame->data[1][(r >> yShift) * frame->linesize[1] + c] = u[sr * (width / 2) + sc];
                frame->data[2][(r >> yShift) * frame->linesize[2] + c] = v[sr * (width / 2) + sc];
            }
        }
        AVPacket* packet = av_packet_alloc();
        // If opening or encoding fails, the vector stays empty, which a caller can test for.
        if (avcodec_send_frame(ctx, frame) == 0 && avcodec_receive_packet(ctx, packet) == 0)
            jpeg.assign(packet->data, packet->data + packet->size);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
    avcodec_free_context(&ctx);
    return jpeg;
}

// A one-component (grey) JPEG, which FFmpeg's encoder does not write, from ImageMagick.
std::vector<BYTE> MakeGreyJpeg(const std::vector<BYTE>& source, int width, int height)
{
    {
        FILE* pgm = fopen("grey.pgm", "wb");
        if (pgm == nullptr)
            return {};
        // A binary PGM header with a maximum value of 255 means one byte per pixel. Only the first
        // width * height bytes of the source follow, which is its luma plane.
        fprintf(pgm, "P5\n%d %d\n255\n", width, height);
        fwrite(source.data(), 1, size_t(width * height), pgm);
        // Closing writes out the buffered data, so it has to come before the external program
        // opens the file.
        fclose(pgm);
    }
    // Any status other than 0, also when the program is not installed, gives an empty result, and
    // the calling test then fails on its check for an empty JPEG.
    if (std::system("convert grey.pgm -quality 95 grey.jpg") != 0)
        return {};
    std::vector<BYTE> jpeg;
    if (FILE* f = fopen("grey.jpg", "rb")) {
        BYTE chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
            jpeg.insert(jpeg.end(), chunk, chunk + n);
        fclose(f);
    }
    return jpeg;
}

TEST_F(MediaSession, JpegChromaLayoutsAllComeOutAs420)
{
    const int w = 352, h = 288;
    const std::vector<BYTE> source = MakePicture(2, w, h);
    struct Case
    {
        // The layout to encode, whether the chroma strides must come back doubled, and the
        // pixelFormat expected in the record. The format is reported for 4:2:0 and is 0 for the
        // layouts that had to be adapted.
        AVPixelFormat jpeg;
        bool doubledStrides;
        int reportedFormat;
    } cases[] = {
        {AV_PIX_FMT_YUVJ420P, false, AV_PIX_FMT_YUVJ420P},
        {AV_PIX_FMT_YUVJ422P, true, 0},
        {AV_PIX_FMT_YUVJ444P, false, 0},
        {AV_PIX_FMT_GRAY8, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.jpeg)));
        const std::vector<BYTE> jpeg =
            c.jpeg == AV_PIX_FMT_GRAY8 ? MakeGreyJpeg(source, w, h) : MakeJpeg(c.jpeg, source, w, h);
        ASSERT_FALSE(jpeg.empty());
        const TDECODER_SETTINGS ds = DecoderSettings(10, 0, w, h);
        TMEDIA_SESSION* s = MediaOpenDecoder(&ds);
        ASSERT_NE(s, nullptr);
        TDECODED_PICTURE d{};
        ASSERT_EQ(MediaDecodeVideo(s, jpeg.data(), int(jpeg.size()), &d), 1);
        EXPECT_EQ(d.pixelFormat, c.reportedFormat);
        EXPECT_EQ(d.keyFrame, 1);
        if (c.doubledStrides) {
            // A 4:2:2 chroma row has 176 samples here, so its stride is at least 176. Doubling it
            // skips every other row, which turns 288 chroma rows into 144 and gives a stride of at
            // least 352.
            EXPECT_GE(d.uStride, w) << "4:2:2 chroma rows are read every second one";
        }
        EXPECT_GT(LumaPsnr(d, source, w, h), 33.0);
        if (c.jpeg == AV_PIX_FMT_GRAY8) {
            // A grey JPEG has no chroma, so the planes must be filled with the neutral value 128.
            // The first U sample and the last V sample, at row 143 and column 175, are checked.
            EXPECT_EQ(d.uPlane[0], 128);
            EXPECT_EQ(d.vPlane[d.vStride * (h / 2 - 1) + w / 2 - 1], 128);
        } else {
            EXPECT_GT(ChromaPsnr(d, source, w, h), 35.0);
        }
        MediaCloseSession(s);
    }
}

TEST_F(MediaSession, PicturesBeyondTheSlotLimitAreRefused)
{
    // Only the width is over the limit, by 64 pixels; a height of 64 keeps the test picture small.
    const std::vector<BYTE> wide = MakePicture(0, MEDIA_MAX_PICTURE_SIDE + 64, 64);
    const std::vector<BYTE> jpeg = MakeJpeg(AV_PIX_FMT_YUVJ420P, wide, MEDIA_MAX_PICTURE_SIDE + 64, 64);
    ASSERT_FALSE(jpeg.empty());
    const TDECODER_SETTINGS ds = DecoderSettings(10, 0, 352, 288);
    TMEDIA_SESSION* s = MediaOpenDecoder(&ds);
    const std::vector<BYTE> small = MakeJpeg(AV_PIX_FMT_YUVJ420P, MakePicture(0, 352, 288), 352, 288);
    TDECODED_PICTURE d{};
    // A good picture has to be decoded first: it fills the session's record, so the checks after
    // the refusal can see that it was cleared.
    ASSERT_EQ(MediaDecodeVideo(s, small.data(), int(small.size()), &d), 1);
    EXPECT_EQ(MediaDecodeVideo(s, jpeg.data(), int(jpeg.size()), &d), 0);
    // The picture before was let go for the refused one: the session's record no longer points
    // into it (a later packet without a picture hands the record out).
    EXPECT_EQ(s->decoded.yPlane, nullptr);
    EXPECT_EQ(s->decoded.width, 0);
}

// Output never runs past the callers' fixed buffers: decoded PCM is cut at the buffer's size
// (G.711 doubles a packet longer than half of it), a picture whose packet exceeds 256000 bytes
// gives none.
TEST_F(MediaSession, OutputStaysInsideTheCallersBuffers)
{
    const TDECODER_SETTINGS ds = DecoderSettings(10, 8, 64, 48);
    TMEDIA_SESSION* d = MediaOpenDecoder(&ds);
    ASSERT_NE(d, nullptr);
    // Each A-law byte becomes a 16-bit sample, so this packet would decode to 40000 bytes more
    // than the buffer holds. The 64 bytes of 0xEE behind the buffer show any write past its end.
    std::vector<BYTE> alaw(MEDIA_PCM_BUFFER_BYTES / 2 + 20000, 0xD5);
    std::vector<BYTE> pcm(MEDIA_PCM_BUFFER_BYTES + 64, 0xEE);
    EXPECT_EQ(MediaDecodeAudio(d, alaw.data(), int(alaw.size()), pcm.data()), MEDIA_PCM_BUFFER_BYTES);
    for (size_t i = MEDIA_PCM_BUFFER_BYTES; i < pcm.size(); ++i)
        ASSERT_EQ(pcm[i], 0xEE) << i;

    // Noise at 60 Mbit/s: MJPEG pictures of about 1 MB.
    const TENCODER_SETTINGS es = EncoderSettings(10, 0, 1920, 1080, 60000);
    TMEDIA_SESSION* e = MediaOpenEncoder(&es);
    ASSERT_NE(e, nullptr);
    std::vector<BYTE> noise(size_t(1920 * 1080 * 3 / 2));
    uint32_t seed = 1;
    for (BYTE& b : noise)
        b = BYTE((seed = seed * 1103515245u + 12345u) >> 24);
    std::vector<BYTE> out(MEDIA_VIDEO_PACKET_BYTES + 64, 0xEE);
    int key = -1;
    EXPECT_LT(MediaEncodeVideo(e, noise.data(), out.data(), 1, &key), 0);
    EXPECT_EQ(key, 0);
    // Starts at 0, unlike the PCM check above: a picture that is too large must leave the whole
    // output untouched, not a truncated packet.
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xEE) << i;
}

// ---- transcoders ---------------------------------------------------------------------------

TEST_F(MediaSession, VideoTranscoderReencodesTheDecoded422Picture)
{
    const int w = 352, h = 288;
    const TDECODER_SETTINGS ds = DecoderSettings(10, 0, w, h);
    TMEDIA_SESSION* s = MediaOpenDecoder(&ds);
    ASSERT_NE(s, nullptr);
    // Opened on a decoder session. From here on the codec, rate and configuration queries describe
    // the transcoder's output, not the MJPEG input.
    ASSERT_EQ(MediaOpenVideoTranscoder(s, 1, w, h, 2000), 1);
    WORD kbps = 0;
    EXPECT_EQ(MediaGetVideoCodec(s, &kbps), 1);
    EXPECT_EQ(kbps, 2000);
    std::vector<BYTE> config(MEDIA_VIDEO_CONFIG_BYTES);
    const int configLength = MediaGetVideoConfig(s, config.data(), int(config.size()));
    ASSERT_GT(configLength, 0) << "the header is the transcoder's";

    // The transcoder's header is given to a second decoder session, which plays the receiving side
    // and checks the packets as a client would see them.
    const TDECODER_SETTINGS hs = DecoderSettings(1, 0, w, h, config.data(), WORD(configLength));
    TMEDIA_SESSION* check = MediaOpenDecoder(&hs);
    ASSERT_NE(check, nullptr);
    std::vector<BYTE> out(MEDIA_VIDEO_PACKET_BYTES);
    for (int n = 0; n < 4; ++n) {
        const std::vector<BYTE> source = MakePicture(n, w, h);
        const std::vector<BYTE> jpeg = MakeJpeg(AV_PIX_FMT_YUVJ422P, source, w, h);
        TDECODED_PICTURE d{};
        ASSERT_EQ(MediaDecodeVideo(s, jpeg.data(), int(jpeg.size()), &d), 1);
        int key = -1;
        // Luma from the caller's copy (as the channel hands its stamped slot), chroma decoded.
        std::vector<BYTE> luma(size_t(d.yStride * h));
        std::memcpy(luma.data(), d.yPlane, luma.size());
        // Must follow the decode of the same picture, since the chroma comes from the session's
        // decoded record. Odd pictures pass the luma copy, laid out with the decoded stride; even
        // ones pass null, so the decoded luma is used as well.
        const int length = MediaEncodeVideo(s, n % 2 ? luma.data() : nullptr, out.data(), n == 0, &key);
        ASSERT_GT(length, 0) << n;
        EXPECT_EQ(key, n == 0 ? 1 : 0);
        TDECODED_PICTURE back{};
        ASSERT_EQ(MediaDecodeVideo(check, out.data(), length, &back), 1);
        EXPECT_GT(LumaPsnr(back, source, w, h), 30.0) << n;
        EXPECT_GT(ChromaPsnr(back, source, w, h), 30.0) << n;
    }
    EXPECT_EQ(MediaCloseTranscoders(s), 1);
    // With the transcoder gone, the decoder's own type is reported again and encoding on this
    // session fails.
    EXPECT_EQ(MediaGetVideoCodec(s, nullptr), 10);
    EXPECT_EQ(MediaEncodeVideo(s, nullptr, out.data(), 0, nullptr), -1);
}

TEST_F(MediaSession, VideoTranscoderRefusesAPictureSmallerThanItself)
{
    const TDECODER_SETTINGS ds = DecoderSettings(10, 0, 176, 144);
    TMEDIA_SESSION* s = MediaOpenDecoder(&ds);
    ASSERT_EQ(MediaOpenVideoTranscoder(s, 4, 352, 288, 500), 1);
    const std::vector<BYTE> jpeg = MakeJpeg(AV_PIX_FMT_YUVJ420P, MakePicture(0, 176, 144), 176, 144);
    TDECODED_PICTURE d{};
    ASSERT_EQ(MediaDecodeVideo(s, jpeg.data(), int(jpeg.size()), &d), 1);
    std::vector<BYTE> out(MEDIA_VIDEO_PACKET_BYTES);
    // The decoded picture is 176x144 while the transcoder encodes 352x288. Encoding must fail,
    // because reading a full frame would run past the decoded planes.
    EXPECT_EQ(MediaEncodeVideo(s, nullptr, out.data(), 0, nullptr), -1);
    // A transcoder the platform cannot open leaves none.
    EXPECT_EQ(MediaOpenVideoTranscoder(s, 13, 176, 144, 500), 0);
    // The failed open has also removed the type 4 transcoder opened earlier, so the answer is the
    // decoder's MJPEG type.
    EXPECT_EQ(MediaGetVideoCodec(s, nullptr), 10);
}

// Encodes a 1 kHz tone through the session's audio encoder (or transcoder) in blocks of its
// frame bytes, and returns the packets.
std::vector<std::vector<BYTE>> EncodeTone(TMEDIA_SESSION* s, int seconds10ths = 15)
{
    const int blockBytes = MediaGetAudioFrameBytes(s);
    EXPECT_GT(blockBytes, 0);
    std::vector<std::vector<BYTE>> packets;
    // The function returns a value, so it cannot use an ASSERT macro and leaves by hand. Without
    // this exit, a block size of 0 would keep the loop below from advancing.
    if (blockBytes <= 0)
        return packets;
    // The tone is made at 22050 Hz mono, so the session has to take PCM in that form. The default
    // of 15 tenths gives 33075 samples, or 66150 bytes.
    const std::vector<int16_t> tone = MakeTone(1000, 22050, 22050 * seconds10ths / 10);
    std::vector<BYTE> out(MEDIA_AUDIO_PACKET_BYTES);
    const BYTE* pcm = reinterpret_cast<const BYTE*>(tone.data());
    // Hands over whole blocks only, since the encoder reads a full block on each call. With AAC's
    // 2048 bytes, 32 blocks fit and the remaining 614 bytes are dropped.
    for (size_t offset = 0; offset + size_t(blockBytes) <= tone.size() * 2; offset += size_t(blockBytes)) {
        const int length = MediaEncodeAudio(s, pcm + offset, out.data());
        EXPECT_GE(length, 0);
        // A length of 0 is no error: an encoder may hold back its first packets while it fills its
        // look-ahead.
        if (length > 0)
            packets.emplace_back(out.begin(), out.begin() + length);
    }
    return packets;
}

// Decodes the packets with a decoder session of the type at 22050 Hz mono and checks the tone.
void ExpectToneComesBack(int audioType, const std::vector<std::vector<BYTE>>& packets)
{
    ASSERT_GT(packets.size(), 5u);
    // The settings carry no audio configuration, so the decoder has to open from the type, rate,
    // channels and bit rate alone.
    const TDECODER_SETTINGS ds = DecoderSettings(10, BYTE(audioType), 64, 48);
    TMEDIA_SESSION* d = MediaOpenDecoder(&ds);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(MediaHasAudio(d), 1);
    EXPECT_EQ(MediaGetAudioCodec(d, nullptr), audioType);
    std::vector<int16_t> decoded;
    std::vector<BYTE> pcm(MEDIA_PCM_BUFFER_BYTES);
    for (const std::vector<BYTE>& p : packets) {
        const int bytes = MediaDecodeAudio(d, p.data(), int(p.size()), pcm.data());
        ASSERT_GE(bytes, 0);
        ASSERT_EQ(bytes % 2, 0);
        const int16_t* samples = reinterpret_cast<const int16_t*>(pcm.data());
        // Copied out after each packet because the PCM buffer is reused by the next call.
        decoded.insert(decoded.end(), samples, samples + bytes / 2);
    }
    // At 22050 Hz the decoded length is close to what went in (codec delays aside).
    ASSERT_GT(decoded.size(), 22050u * 8 / 10);
    // Leaves out the first 4096 samples, about 186 ms, where codec delay and start-up would
    // disturb the measured frequency.
    const size_t skip = 4096;
    EXPECT_EQ(PeakFrequency(decoded.data() + skip, decoded.size() - skip, 22050), 1000.0);
    MediaCloseSession(d);
}

TEST_F(MediaSession, AudioTranscoderReencodesDecodedPcm)
{
    const TDECODER_SETTINGS ds = DecoderSettings(10, 8, 64, 48);
    TMEDIA_SESSION* s = MediaOpenDecoder(&ds);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(MediaOpenAudioTranscoder(s, 4, 22050, 1, 32), 1);
    // 1024 samples of 2 bytes each. The size belongs to the transcoder's input, which is the PCM
    // that the decoder side puts out.
    EXPECT_EQ(MediaGetAudioFrameBytes(s), 2048) << "AAC frames of 1024 samples";
    WORD kbps = 0;
    EXPECT_EQ(MediaGetAudioCodec(s, &kbps), 4);
    EXPECT_EQ(kbps, 32);
    EXPECT_EQ(MediaGetAudioConfig(s, nullptr, 0), 5);
    ExpectToneComesBack(4, EncodeTone(s));

    // Replaced by another type; a type without an encoder leaves none.
    ASSERT_EQ(MediaOpenAudioTranscoder(s, 6, 22050, 1, 12), 1);
    // 20 ms at 22050 Hz are 441 samples, or 882 bytes. The block is counted in the session's PCM
    // and not at the codec's own rate.
    EXPECT_EQ(MediaGetAudioFrameBytes(s), 882) << "20 ms of channel PCM per AMR frame";
    // Type 0 has no encoder. The failed open still removes the AMR transcoder, which is why the
    // next query gets the decoder's type 8.
    EXPECT_EQ(MediaOpenAudioTranscoder(s, 0, 22050, 1, 32), 0);
    EXPECT_EQ(MediaGetAudioCodec(s, nullptr), 8) << "the decoder answers again";
}

TEST_F(MediaSession, ReopenedAudioDecoderReplacesTheOldOne)
{
    const TDECODER_SETTINGS ds = DecoderSettings(10, 0, 64, 48);
    TMEDIA_SESSION* s = MediaOpenDecoder(&ds);
    ASSERT_EQ(MediaHasAudio(s), 0);
    ASSERT_EQ(MediaReopenAudioDecoder(s, 9, 8000, 1, 64), 1);
    EXPECT_EQ(MediaGetAudioCodec(s, nullptr), 9);
    // G.711 at 8 kHz, two bytes each... one byte per sample: 160 bytes are 160 samples.
    std::vector<BYTE> ulaw(160, 0xFF), pcm(MEDIA_PCM_BUFFER_BYTES);
    // 160 samples of 2 bytes. The PCM comes at the 8000 Hz given to the reopen; at the 22050 Hz of
    // the original settings it would be 441 samples, or 882 bytes.
    EXPECT_EQ(MediaDecodeAudio(s, ulaw.data(), int(ulaw.size()), pcm.data()), 320);
    // A decoder that does not open leaves the session without audio.
    EXPECT_EQ(MediaReopenAudioDecoder(s, 5, 0, 1, 32), 0) << "WMA without a sample rate";
    EXPECT_EQ(MediaHasAudio(s), 0);
    EXPECT_EQ(MediaReopenAudioDecoder(s, 77, 8000, 1, 64), 0);
    EXPECT_EQ(MediaHasAudio(s), 0);
    const TENCODER_SETTINGS es = EncoderSettings(10, 8, 64, 48);
    TMEDIA_SESSION* e = MediaOpenEncoder(&es);
    // An encoder session refuses the call and keeps its own audio encoder, unlike the decoder
    // session above, which ends up without audio.
    EXPECT_EQ(MediaReopenAudioDecoder(e, 9, 8000, 1, 64), 0);
    EXPECT_EQ(MediaGetAudioCodec(e, nullptr), 8);
}

TEST_F(MediaSession, DecodedAudioComesAtTheSessionsRateAndChannels)
{
    // A stereo 48 kHz AC-3 stream heard by a channel that expects 22050 Hz mono.
    TENCODER_SETTINGS es = EncoderSettings(10, 2, 64, 48, 500, 128);
    es.sampleRate = 48000;
    es.channels = 2;
    TMEDIA_SESSION* e = MediaOpenEncoder(&es);
    ASSERT_NE(e, nullptr);
    const int blockBytes = MediaGetAudioFrameBytes(e);
    // An AC-3 frame has 1536 samples per channel, times 2 channels and 2 bytes: 6144 bytes per
    // block.
    EXPECT_EQ(blockBytes, 1536 * 2 * 2);
    std::vector<int16_t> stereo;
    for (int16_t sample : MakeTone(1000, 48000, 48000))
        stereo.insert(stereo.end(), {sample, sample});
    std::vector<std::vector<BYTE>> packets;
    std::vector<BYTE> out(MEDIA_AUDIO_PACKET_BYTES);
    for (size_t offset = 0; offset + size_t(blockBytes) <= stereo.size() * 2; offset += size_t(blockBytes)) {
        const int length = MediaEncodeAudio(e, reinterpret_cast<const BYTE*>(stereo.data()) + offset, out.data());
        if (length > 0)
            packets.emplace_back(out.begin(), out.begin() + length);
    }
    // The helper opens its decoder at 22050 Hz mono, so the session has to convert rate and
    // channels. Samples left at 48 kHz but read as 22050 Hz would put the tone near 459 Hz and
    // fail the frequency check.
    ExpectToneComesBack(2, packets);
}

// ---- round trips -------------------------------------------------------------------------

struct VideoCase
{
    int type;
    // Lower bound in dB for the luma PSNR between a decoded picture and its source.
    double minPsnr;
};

// Every video type the platform encodes; type 13 (WMV3) has no encoder here. The bounds sit a
// few dB under what each codec reaches at 2500 kbit/s; the previous picture scores about 24 dB.
const VideoCase kVideoCases[] = {
    {1, 45}, {2, 32}, {3, 32}, {4, 40}, {5, 42}, {6, 42},
    {7, 40}, {8, 40}, {9, 40}, {10, 42}, {11, 38}, {12, 32},
};

TEST_F(MediaRoundTrip, EveryEncodableVideoTypeDecodesPictureNFromPacketN)
{
    const int w = 352, h = 288, count = 10;
    for (const VideoCase& c : kVideoCases) {
        SCOPED_TRACE("video type " + std::to_string(c.type));
        const TENCODER_SETTINGS es = EncoderSettings(BYTE(c.type), 0, w, h, 2500);
        TMEDIA_SESSION* e = MediaOpenEncoder(&es);
        ASSERT_NE(e, nullptr);
        std::vector<BYTE> config(MEDIA_VIDEO_CONFIG_BYTES);
        // Some types have no separate header. A length of 0 is then valid, and the decoder below
        // gets a null pointer instead of an empty buffer.
        const int configLength = MediaGetVideoConfig(e, config.data(), int(config.size()));
        ASSERT_GE(configLength, 0);
        const std::vector<Packet> packets = EncodePictures(e, count, w, h);
        ASSERT_EQ(packets.size(), size_t(count));
        EXPECT_EQ(packets[0].key, 1);

        const TDECODER_SETTINGS ds = DecoderSettings(BYTE(c.type), 0, w, h, configLength ? config.data() : nullptr,
                                                     WORD(configLength));
        TMEDIA_SESSION* d = MediaOpenDecoder(&ds);
        ASSERT_NE(d, nullptr);
        for (int n = 0; n < count; ++n) {
            TDECODED_PICTURE picture{};
            // Asks for one picture per packet at once. A decoder that held pictures back for
            // reordering would still return the one before, which the comparison below detects.
            ASSERT_EQ(MediaDecodeVideo(d, packets[size_t(n)].bytes.data(), int(packets[size_t(n)].bytes.size()), &picture), 1);
            ASSERT_EQ(picture.width, w);
            ASSERT_EQ(picture.height, h);
            // FFmpeg's H.261 decoder flags no picture as a key frame: H.261 does not say.
            if (c.type != 3) {
                EXPECT_EQ(picture.keyFrame, packets[size_t(n)].key) << n;
            }
            const double own = LumaPsnr(picture, MakePicture(n, w, h), w, h);
            EXPECT_GT(own, c.minPsnr) << "picture " << n;
            if (n > 0) {
                // Picture n has to match its own source by more than 3 dB better than it matches
                // picture n - 1. A high PSNR alone might hide a delay of one picture, as
                // neighbours share the same gradient.
                EXPECT_GT(own, LumaPsnr(picture, MakePicture(n - 1, w, h), w, h) + 3) << "picture " << n << " is late";
            }
            EXPECT_GT(ChromaPsnr(picture, MakePicture(n, w, h), w, h), 30.0) << n;
        }
        // Closed in each pass, so one type's sessions take no slots or codec state into the next.
        MediaCloseSession(d);
        MediaCloseSession(e);
    }
}

TEST_F(MediaRoundTrip, EveryAudioTypeBringsTheToneBack)
{
    for (int type = 1; type <= 12; ++type) {
        SCOPED_TRACE("audio type " + std::to_string(type));
        const TENCODER_SETTINGS es = EncoderSettings(10, BYTE(type), 64, 48, 500, 32);
        TMEDIA_SESSION* e = MediaOpenEncoder(&es);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(MediaHasAudio(e), 1);
        EXPECT_EQ(MediaGetAudioCodec(e, nullptr), type);
        // The encoder's packets are decoded by a separate session that the helper opens and
        // closes, while the encoder session stays open until the line below.
        ExpectToneComesBack(type, EncodeTone(e));
        MediaCloseSession(e);
    }
}

TEST_F(MediaRoundTrip, FixedFrameSizesWhereEncodersTakeAny)
{
    // G.711 encoders report frame size 0; G.726 and the IMA variants have their own.
    const struct
    {
        int type;
        // Size in bytes of the 22050 Hz mono PCM block that one MediaEncodeAudio call takes.
        // EncodeTone steps through its input by this value, so it must match what the encoder
        // reads.
        int frameBytes;
    } cases[] = {{8, 2048}, {9, 2048}, {10, 8192}, {11, 4096}, {12, 4082}, {6, 882}, {7, 882}, {2, 1536}};
    for (const auto& c : cases) {
        const TENCODER_SETTINGS es = EncoderSettings(10, BYTE(c.type), 64, 48);
        TMEDIA_SESSION* e = MediaOpenEncoder(&es);
        ASSERT_NE(e, nullptr) << c.type;
        EXPECT_EQ(MediaGetAudioFrameBytes(e), c.frameBytes) << c.type;
        MediaCloseSession(e);
    }
}

// ---- threads -------------------------------------------------------------------------------

TEST(MediaSessionConcurrency, OpenAndCloseFromEightThreads)
{
    MediaInit();
    constexpr int kThreads = 8, kRounds = 25;
    // Shared by the threads, hence atomic; it is compared once after the joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &failures] {
            // Each thread has its own picture and output buffer, so apart from the failure counter
            // they meet only inside the media layer.
            const std::vector<BYTE> picture = MakePicture(t, 64, 48);
            std::vector<BYTE> out(MEDIA_VIDEO_PACKET_BYTES);
            for (int round = 0; round < kRounds; ++round) {
                // Shifts the four kinds of session between threads: thread 1 starts with kind 1
                // and thread 3 with kind 3, so different opens overlap. No more than 8 sessions
                // are open at a time, well under 32, so a null result is a real failure.
                const int kind = (t + round) % 4;
                TMEDIA_SESSION* s = nullptr;
                if (kind == 0) {
                    const TENCODER_SETTINGS es = EncoderSettings(1, 4, 64, 48);
                    s = MediaOpenEncoder(&es);
                    if (s && MediaEncodeVideo(s, picture.data(), out.data(), 1, nullptr) <= 0)
                        ++failures;
                } else if (kind == 1) {
                    const TENCODER_SETTINGS es = EncoderSettings(10, 8, 64, 48);
                    s = MediaOpenEncoder(&es);
                } else if (kind == 2) {
                    // Builds its configuration with a throw-away encoder inside the open.
                    const TDECODER_SETTINGS ds = DecoderSettings(1, 1, 64, 48);
                    s = MediaOpenDecoder(&ds);
                } else {
                    const TDECODER_SETTINGS ds = DecoderSettings(4, 5, 64, 48);
                    s = MediaOpenDecoder(&ds);
                    if (s) {
                        // The transcoders are not closed here. Closing the session has to release
                        // them along with the decoder.
                        MediaOpenVideoTranscoder(s, 10, 64, 48, 500);
                        MediaOpenAudioTranscoder(s, 8, 22050, 1, 64);
                    }
                }
                // The null test comes first, so a failed open is counted once and never passed on
                // to the close.
                if (s == nullptr || MediaCloseSession(s) != 1)
                    ++failures;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Nothing leaked a slot.
    const TENCODER_SETTINGS es = EncoderSettings(10, 0, 64, 48);
    const TDECODER_SETTINGS ds = DecoderSettings(10, 0, 64, 48);
    // After 200 opens and closes both tables must be empty: one slot kept by any thread would make
    // the last open of its kind fail.
    for (int i = 0; i < 32; ++i) {
        EXPECT_NE(MediaOpenEncoder(&es), nullptr);
        EXPECT_NE(MediaOpenDecoder(&ds), nullptr);
    }
    MediaExit();
}

// Servers ask a session what it sends from their own threads while its channel opens and closes
// transcoders and replaces the audio decoder. Every answer describes one state of the session,
// and a copy never runs past the capacity given, however the configuration changed since its
// length was asked.
TEST(MediaQueryConcurrency, QueriesWhileTheSessionsCodecsChange)
{
    MediaInit();
    const TDECODER_SETTINGS ds = DecoderSettings(1, 9, 64, 48);
    TMEDIA_SESSION* s = MediaOpenDecoder(&ds);
    ASSERT_NE(s, nullptr);
    // A G.711 decoder keeps whatever configuration the stream brings: two lengths, two fillings.
    const std::vector<BYTE> shortConfig(2, 0x11), longConfig(600, 0x22);
    // Set by the audio thread after its last round. It ends the video thread and the query loop,
    // so the 20000 reopens determine how long the test runs.
    std::atomic<bool> stop{false};
    // The session is checked before any thread starts. An ASSERT after this point could return
    // past a joinable std::thread, whose destructor would end the process.
    std::thread audioChanges([&] {
        for (int round = 0; round < 20000; ++round) {
            // Each configuration is filled with a single byte value, so a copy that contains two
            // different values must have been taken while one replaced the other.
            const std::vector<BYTE>& config = round % 2 ? longConfig : shortConfig;
            MediaReopenAudioDecoder(s, 9, 8000, 1, 64, config.data(), int(config.size()));
        }
        stop = true;
    });
    std::thread videoChanges([&] {
        // Odd rounds open a transcoder and even rounds close it, so the video answers switch
        // between the decoder and the transcoder.
        for (int round = 0; !stop; ++round)
            if (round % 2)
                MediaOpenVideoTranscoder(s, 4, 64, 48, 300);
            else
                MediaCloseTranscoders(s);
    });
    constexpr size_t kGuard = 32;
    constexpr BYTE kGuardByte = 0xA5;
    int overruns = 0, mixed = 0, queries = 0;
    while (!stop) {
        for (bool audio : {true, false}) {
            auto query = audio ? MediaGetAudioConfig : MediaGetVideoConfig;
            // The length may be out of date before the copy is made. If it was 2 and the
            // configuration then grows to 600 bytes, the second call must still write no more than
            // the 2 bytes it was allowed.
            const int length = query(s, nullptr, 0);
            std::vector<BYTE> buffer(size_t(length) + kGuard, kGuardByte);
            const int copied = query(s, buffer.data(), length);
            // The guard bytes follow directly after the announced length, so a copy that is too
            // long changes at least one of them.
            overruns += std::any_of(buffer.begin() + length, buffer.end(), [](BYTE b) { return b != kGuardByte; });
            // Only the audio configurations have a uniform filling, so video is left out. An
            // answer above the given length is skipped, because the buffer does not hold that many
            // copied bytes to compare.
            if (audio && copied > 0 && copied <= length)
                mixed += std::any_of(buffer.begin(), buffer.begin() + copied,
                                     [&](BYTE b) { return b != buffer[0]; });
        }
        WORD kbps = 0;
        // These answers are not compared with anything; the calls are made so that they overlap
        // with the codec changes on the other two threads.
        MediaGetAudioCodec(s, &kbps);
        MediaGetVideoCodec(s, &kbps);
        MediaHasAudio(s);
        MediaGetAudioFrameBytes(s);
        ++queries;
    }
    // Both threads use the session, so they are joined before MediaExit closes it.
    audioChanges.join();
    videoChanges.join();
    // Shows that the query loop ran at least once; otherwise the two zero counts below would prove
    // nothing.
    EXPECT_GT(queries, 0);
    EXPECT_EQ(overruns, 0);
    EXPECT_EQ(mixed, 0);
    MediaExit();
}

} // namespace

