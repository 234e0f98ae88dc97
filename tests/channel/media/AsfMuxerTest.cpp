// The station's ASF writer: round trips through FFmpeg's asf demuxer, the packet bytes it
// writes, and the audio formats it describes.
#include "MuxerTestSupport.h"

#include <cstdlib>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

namespace {

constexpr int kPacketSize = 6400;

struct TAsfPayload
{
    int stream = 0;
    bool key = false;
    int mediaObject = 0;
    uint32_t offset = 0;
    uint32_t objectSize = 0;
    uint32_t presentation = 0;
    uint32_t extra = 0;
    int length = 0;
};

struct TAsfPacket
{
    int lengthType = 0;
    int padding = 0;
    uint32_t sendTime = 0;
    bool multiple = false;
    int headerLength = 0;
    std::vector<TAsfPayload> payloads;
    int unused = 0; // bytes after the last payload
};

// The objects of a file as the tests look at them.
struct TAsfFile
{
    std::vector<BYTE> bytes;
    uint64_t headerObjectSize = 0;
    std::vector<TAsfPacket> packets;
    size_t indexOffset = 0; // 0: no simple index
};

uint64_t Le64(const BYTE* p)
{
    return AV_RL64(p);
}

TAsfPacket ParsePacket(const BYTE* p)
{
    TAsfPacket packet;
    packet.lengthType = p[3];
    packet.multiple = (p[3] & 1) != 0;
    int n = 5;
    if (p[3] & 0x10) {
        packet.padding = AV_RL16(p + n);
        n += 2;
    } else {
        packet.padding = p[n++];
    }
    packet.sendTime = AV_RL32(p + n);
    n += 6;
    int count = 1;
    if (packet.multiple)
        count = p[n++] & 0x3F;
    packet.headerLength = n;
    for (int i = 0; i < count; ++i) {
        TAsfPayload payload;
        payload.stream = p[n] & 0x7F;
        payload.key = (p[n] & 0x80) != 0;
        payload.mediaObject = p[n + 1];
        payload.offset = AV_RL32(p + n + 2);
        EXPECT_EQ(p[n + 6], 12);
        payload.objectSize = AV_RL32(p + n + 7);
        payload.presentation = AV_RL32(p + n + 11);
        payload.extra = AV_RL32(p + n + 15);
        n += 19;
        if (packet.multiple) {
            payload.length = AV_RL16(p + n);
            n += 2;
        } else {
            payload.length = kPacketSize - packet.headerLength - packet.padding - 19;
        }
        n += payload.length;
        packet.payloads.push_back(payload);
    }
    packet.unused = kPacketSize - n;
    return packet;
}

TAsfFile ParseAsfFile(const std::string& path)
{
    TAsfFile file;
    file.bytes = ReadFileBytes(path);
    const BYTE* b = file.bytes.data();
    file.headerObjectSize = Le64(b + 16);
    const uint64_t dataSize = Le64(b + file.headerObjectSize + 16);
    const uint64_t packetCount = Le64(b + file.headerObjectSize + 40);
    for (uint64_t i = 0; i < packetCount; ++i)
        file.packets.push_back(ParsePacket(b + file.headerObjectSize + 50 + i * kPacketSize));
    if (file.headerObjectSize + dataSize < file.bytes.size())
        file.indexOffset = size_t(file.headerObjectSize + dataSize);
    return file;
}

class AsfMuxerTest : public MediaTest
{
protected:
    // MS-MPEG-4 v3 video and A-law audio: FFmpeg reads both from ASF without parsing the frames,
    // so frames of any bytes come back as they were written.
    TMEDIA_SESSION* OpenSession(BYTE video = 12, BYTE audio = 8)
    {
        TENCODER_SETTINGS settings = EncoderSettings(video, audio);
        TMEDIA_SESSION* session = MediaOpenEncoder(&settings);
        EXPECT_NE(session, nullptr);
        return session;
    }

    static void Write(TMEDIA_SESSION* session, const TTestPacket& p)
    {
        ASSERT_EQ(MediaWriteRecordPacket(session, p.bytes.data(), int(p.bytes.size()), p.video, p.key, p.ms), 1);
    }

    // The frames of a file as FFmpeg's asf demuxer returns them, read from disk.
    static std::vector<TDemuxedPacket> Demux(const std::string& path)
    {
        TByteSource source;
        source.bytes = ReadFileBytes(path);
        source.step = DEMUX_READ_BYTES;
        TDEMUX_SESSION* demuxer = MediaOpenDemuxer(DEMUX_TYPE_ASF, &source, TByteSource::Read);
        EXPECT_NE(demuxer, nullptr);
        if (demuxer == nullptr)
            return {};
        std::vector<TDemuxedPacket> packets = ReadAllPackets(demuxer);
        MediaCloseDemuxer(demuxer);
        return packets;
    }

    // Every frame written comes back whole, in order per stream, with its key mark.
    static void ExpectRoundTrip(const std::vector<TTestPacket>& written, const std::string& path)
    {
        std::vector<TDemuxedPacket> read = Demux(path);
        for (bool video : {true, false}) {
            std::vector<const TTestPacket*> sent;
            for (const TTestPacket& p : written)
                if (p.video == video)
                    sent.push_back(&p);
            std::vector<const TDemuxedPacket*> got;
            for (const TDemuxedPacket& p : read)
                if (p.kind == (video ? DEMUX_KIND_VIDEO : DEMUX_KIND_AUDIO))
                    got.push_back(&p);
            ASSERT_EQ(got.size(), sent.size()) << (video ? "video" : "audio") << " frames of " << path;
            for (size_t i = 0; i < sent.size(); ++i) {
                EXPECT_TRUE(got[i]->bytes == sent[i]->bytes)
                    << (video ? "video" : "audio") << " frame " << i << " of " << sent[i]->bytes.size()
                    << " bytes came back as " << got[i]->bytes.size();
                if (video) {
                    EXPECT_EQ(got[i]->key, sent[i]->key ? 1 : 0) << "video frame " << i;
                }
            }
        }
    }
};

// Frame lengths on both sides of each packet boundary: a fragment that fills a single-payload
// packet exactly (6369), one to three bytes short of it (the padding cases), the threshold of a
// multiple-payload packet (6366), two and three packets' worth, and long frames.
std::vector<int> BoundaryLengths()
{
    std::vector<int> lengths = {1, 2, 3, 100, 20000, 50000, 65535, 200000};
    for (int base : {6369, 2 * 6369, 3 * 6369})
        for (int d = -40; d <= 40; ++d)
            lengths.push_back(base + d);
    return lengths;
}

TEST_F(AsfMuxerTest, BoundaryFrameLengthsRoundTripThroughFFmpeg)
{
    TMEDIA_SESSION* session = OpenSession();
    ASSERT_NE(session, nullptr);
    std::mt19937 random(7);
    std::vector<TTestPacket> written = {{RandomBytes(random, 10), true, true, 0}}; // files begin at a key frame
    DWORD ms = 0;
    // An audio frame of 6365 bytes never shares a packet: it sends the open one and fills its
    // own, so the next frame starts a fresh packet.
    auto freshPacket = [&] { written.push_back({RandomBytes(random, 6365), false, true, ms}); };
    // Each boundary length from a fresh packet, and behind a short frame that left one open.
    for (int length : BoundaryLengths())
        for (int lead : {0, 57}) {
            freshPacket();
            if (lead)
                written.push_back({RandomBytes(random, size_t(lead)), false, true, ms});
            written.push_back({RandomBytes(random, size_t(length)), true, length % 3 == 0, ms});
            ms += 33;
        }
    // A frame that leaves a multiple-payload packet 36 bytes free, then 1- to 3-byte frames:
    // the open packet's room is then 2 bytes.
    for (int tail : {1, 2, 3}) {
        freshPacket();
        written.push_back({RandomBytes(random, 6343), true, false, ms});
        written.push_back({RandomBytes(random, size_t(tail)), tail != 2, true, ms += 10});
    }
    ASSERT_EQ(MediaOpenRecordFile(session, "boundaries.asf"), 1);
    for (const TTestPacket& p : written)
        Write(session, p);
    MediaCloseRecordFile(session);
    ExpectRoundTrip(written, "boundaries.asf");
}

TEST_F(AsfMuxerTest, RandomMixOfFramesRoundTripsThroughFFmpeg)
{
    TMEDIA_SESSION* session = OpenSession();
    ASSERT_NE(session, nullptr);
    std::mt19937 random(11);
    std::vector<TTestPacket> written;
    for (int i = 0; i < 3000; ++i) {
        const bool video = i == 0 || random() % 3 != 0;
        int length;
        switch (random() % 6) {
        case 0: length = int(6300 + random() % 140); break;
        case 1: length = int(1 + random() % 30000); break;
        default: length = int(1 + random() % (video ? 2000 : 700)); break;
        }
        written.push_back({RandomBytes(random, size_t(length)), video, i == 0 || !video || random() % 10 == 0,
                           DWORD(i * 20)});
    }
    ASSERT_EQ(MediaOpenRecordFile(session, "random.asf"), 1);
    for (const TTestPacket& p : written)
        Write(session, p);
    MediaCloseRecordFile(session);
    ExpectRoundTrip(written, "random.asf");
}

// Short frames, as a still picture and low-rate sound give: more of them fit a packet than its
// payload count can state (63), so a packet must go out at that count with room to spare.
TEST_F(AsfMuxerTest, ManyShortFramesReadBackWhole)
{
    TMEDIA_SESSION* session = OpenSession();
    ASSERT_NE(session, nullptr);
    std::mt19937 random(17);
    std::vector<TTestPacket> written = {{RandomBytes(random, 10), true, true, 0}};
    for (int i = 1; i < 400; ++i)
        written.push_back({RandomBytes(random, size_t(1 + random() % 80)), i % 3 == 0, i % 30 == 0, DWORD(i * 10)});
    ASSERT_EQ(MediaOpenRecordFile(session, "short.asf"), 1);
    for (const TTestPacket& p : written)
        Write(session, p);
    MediaCloseRecordFile(session);

    ExpectRoundTrip(written, "short.asf");
    // ffprobe finds every frame and reports no damage (it would drop the packet).
    const auto videoFrames = std::count_if(written.begin(), written.end(), [](const TTestPacket& p) { return p.video; });
    EXPECT_EQ(RunTool({"ffprobe", "-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets", "-of",
                       "csv=p=0", "short.asf"},
                      nullptr, true),
              std::to_string(videoFrames) + "\n" + std::to_string(written.size() - size_t(videoFrames)) + "\n");
    const TAsfFile file = ParseAsfFile("short.asf");
    size_t payloads = 0, fullest = 0;
    for (const TAsfPacket& p : file.packets) {
        payloads += p.payloads.size();
        fullest = std::max(fullest, p.payloads.size());
    }
    EXPECT_EQ(payloads, written.size());
    EXPECT_EQ(fullest, 63u); // the frames did reach the count's limit
}

// Reads the file variant's packets and checks the padding field of each: it states the bytes
// that really follow the payloads, and a single payload's fragment lines up with its object.
TEST_F(AsfMuxerTest, PaddingFieldStatesTheBytesThatFollowThePayloads)
{
    TMEDIA_SESSION* session = OpenSession();
    ASSERT_NE(session, nullptr);
    std::mt19937 random(3);
    ASSERT_EQ(MediaOpenRecordFile(session, "padding.asf"), 1);
    DWORD ms = 0;
    for (int length : BoundaryLengths()) {
        Write(session, {RandomBytes(random, 6365), false, true, ms});
        Write(session, {RandomBytes(random, size_t(length)), true, true, ms += 33});
    }
    MediaCloseRecordFile(session);

    const TAsfFile file = ParseAsfFile("padding.asf");
    ASSERT_FALSE(file.packets.empty());
    // Each object's fragments follow one another without gap or overlap, packet after packet.
    std::map<std::pair<int, int>, uint32_t> nextOffset;
    int singles = 0, words = 0;
    for (size_t i = 0; i < file.packets.size(); ++i) {
        const TAsfPacket& p = file.packets[i];
        if (p.multiple) {
            EXPECT_EQ(p.padding, p.unused) << "packet " << i;
        }
        singles += !p.multiple;
        words += (p.lengthType & 0x10) != 0;
        for (const TAsfPayload& payload : p.payloads) {
            uint32_t& next = nextOffset[{payload.stream, payload.mediaObject}];
            EXPECT_EQ(payload.offset, next) << "packet " << i;
            next = payload.offset + uint32_t(payload.length);
            EXPECT_LE(next, payload.objectSize) << "packet " << i;
            if (next == payload.objectSize)
                next = 0;
        }
    }
    EXPECT_GT(singles, 0);
    EXPECT_GT(words, 0);
}

TEST_F(AsfMuxerTest, PacketLayoutOfTypicalFrames)
{
    TMEDIA_SESSION* session = OpenSession();
    ASSERT_NE(session, nullptr);
    std::mt19937 random(5);
    ASSERT_EQ(MediaOpenRecordFile(session, "layout.asf"), 1);
    // Packet 0: a 100-byte key frame opens a multiple-payload packet that stays open, and a
    // 50-byte audio frame joins it. The key frame is the file's time 0.
    Write(session, {RandomBytes(random, 100), true, true, 40});
    Write(session, {RandomBytes(random, 50), false, false, 45});
    // Then 6000 bytes of video fill it, and 400 bytes of audio do not fit what is left: the
    // packet goes out with the audio frame's send time and the audio starts packet 1 whole. Sound
    // is timed by its samples, not by its arrival: that frame follows the 50 bytes before it.
    Write(session, {RandomBytes(random, 5800), true, false, 70});
    Write(session, {RandomBytes(random, 400), false, true, 80});
    // 20000 bytes from packet 1 on: the rest of packet 1, then full single-payload packets.
    Write(session, {RandomBytes(random, 20000), true, true, 100});
    MediaCloseRecordFile(session);

    const TAsfFile file = ParseAsfFile("layout.asf");
    ASSERT_GE(file.packets.size(), 4u);
    const TAsfPacket& first = file.packets[0];
    EXPECT_TRUE(first.multiple);
    EXPECT_EQ(first.sendTime, 7u);
    ASSERT_EQ(first.payloads.size(), 3u);
    const TAsfPayload& key = first.payloads[0];
    EXPECT_EQ(key.stream, 1);
    EXPECT_TRUE(key.key);
    EXPECT_EQ(key.mediaObject, 1);
    EXPECT_EQ(key.offset, 0u);
    EXPECT_EQ(key.objectSize, 100u);
    EXPECT_EQ(key.presentation, 0u + 4000u);
    EXPECT_EQ(key.extra, 0x00210101u);
    EXPECT_EQ(key.length, 100);
    const TAsfPayload& audio = first.payloads[1];
    EXPECT_EQ(audio.stream, 2);
    EXPECT_FALSE(audio.key); // an audio frame never carries the key mark
    EXPECT_EQ(audio.mediaObject, 1);
    EXPECT_EQ(first.payloads[2].mediaObject, 2);
    EXPECT_EQ(first.payloads[2].length, 5800);

    const TAsfPacket& second = file.packets[1];
    ASSERT_GE(second.payloads.size(), 2u);
    EXPECT_EQ(second.payloads[0].stream, 2);
    EXPECT_EQ(second.payloads[0].offset, 0u);
    EXPECT_EQ(second.payloads[0].length, 400);
    const TAsfPayload& big = second.payloads[1];
    EXPECT_EQ(big.objectSize, 20000u);
    EXPECT_EQ(big.offset, 0u);
    // Room of an open packet: free space - 34.
    EXPECT_EQ(big.length, 6400 - (400 + 21) - 34);
    uint32_t offset = uint32_t(big.length);
    for (size_t i = 2; offset < 20000 && i < file.packets.size(); ++i) {
        const TAsfPacket& p = file.packets[i];
        ASSERT_FALSE(p.payloads.empty());
        EXPECT_EQ(p.payloads[0].offset, offset);
        if (20000 - offset >= 6366) {
            EXPECT_FALSE(p.multiple) << "packet " << i;
            EXPECT_EQ(p.payloads[0].length, 6369);
            EXPECT_EQ(p.lengthType, 0x08);
            EXPECT_EQ(p.padding, 0);
        }
        offset += uint32_t(p.payloads[0].length);
    }
    EXPECT_EQ(offset, 20000u);
}

// A 20000-byte frame from a fresh packet: three single-payload packets of 6369 bytes and 893
// bytes in a multiple-payload one; a padding of 300 is a word.
TEST_F(AsfMuxerTest, LongFrameAndWordPadding)
{
    TMEDIA_SESSION* session = OpenSession();
    ASSERT_NE(session, nullptr);
    std::mt19937 random(9);
    ASSERT_EQ(MediaOpenRecordFile(session, "long.asf"), 1);
    Write(session, {RandomBytes(random, 20000), true, true, 0});
    MediaCloseRecordFile(session);
    TAsfFile file = ParseAsfFile("long.asf");
    ASSERT_EQ(file.packets.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(file.packets[size_t(i)].multiple);
        EXPECT_EQ(file.packets[size_t(i)].payloads[0].length, 6369);
        EXPECT_EQ(file.packets[size_t(i)].payloads[0].offset, uint32_t(6369 * i));
    }
    EXPECT_TRUE(file.packets[3].multiple);
    EXPECT_EQ(file.packets[3].payloads[0].length, 893);

    // 6066 + 21 bytes of payload leave 6400 - 6087 - 14 = 299 bytes after the payloads.
    ASSERT_EQ(MediaOpenRecordFile(session, "word.asf"), 1);
    Write(session, {RandomBytes(random, 6066), true, true, 0});
    MediaCloseRecordFile(session);
    file = ParseAsfFile("word.asf");
    ASSERT_EQ(file.packets.size(), 1u);
    EXPECT_EQ(file.packets[0].lengthType, 0x11);
    EXPECT_EQ(file.packets[0].padding, 299);
    EXPECT_EQ(file.packets[0].unused, 299);
}

// 5.6 s of video (pictures 100 ms apart from 0 to 5.5 s) with a key frame each second: index
// entries for seconds 0 to 4, and a header rewritten with the real sizes and durations, which
// last to the end of the last picture.
TEST_F(AsfMuxerTest, TrailerWritesIndexAndRealSizes)
{
    TMEDIA_SESSION* session = OpenSession();
    ASSERT_NE(session, nullptr);
    std::mt19937 random(13);
    ASSERT_EQ(MediaOpenRecordFile(session, "index.wmv"), 1);
    for (DWORD ms = 0; ms <= 5500; ms += 100)
        Write(session, {RandomBytes(random, 3000), true, ms % 1000 == 0, ms});
    MediaCloseRecordFile(session);

    const TAsfFile file = ParseAsfFile("index.wmv");
    const BYTE* b = file.bytes.data();
    const BYTE* properties = b + 30;
    EXPECT_EQ(Le64(properties + 40), file.bytes.size());                 // file size
    EXPECT_EQ(Le64(properties + 56), file.packets.size());               // data packets
    EXPECT_EQ(Le64(properties + 64), 5600ull * 10000 + 40000000ull);     // play duration
    EXPECT_EQ(Le64(properties + 72), 5600ull * 10000);                   // send duration
    EXPECT_EQ(Le64(properties + 80), 4000u);                             // preroll
    EXPECT_EQ(AV_RL32(properties + 88), 2u);                             // seekable
    const BYTE* data = b + file.headerObjectSize;
    EXPECT_EQ(Le64(data + 16), 50 + file.packets.size() * kPacketSize);  // data object size

    ASSERT_NE(file.indexOffset, 0u);
    const BYTE* index = b + file.indexOffset;
    EXPECT_EQ(AV_RL32(index), 0x33000890u);
    EXPECT_EQ(Le64(index + 16), 56u + 6 * 5);
    EXPECT_EQ(Le64(index + 40), 10000000u);
    EXPECT_EQ(AV_RL32(index + 52), 5u); // entries for seconds 0 to 4
    uint32_t last = 0;
    for (int i = 0; i < 5; ++i) {
        const uint32_t packet = AV_RL32(index + 56 + 6 * i);
        EXPECT_GE(packet, last);
        EXPECT_LT(packet, file.packets.size());
        last = packet;
    }
    EXPECT_EQ(file.indexOffset + 56 + 30, file.bytes.size());
    EXPECT_NEAR(std::atof(ProbeFlat("index.wmv", {"-show_entries", "format=duration"})["format.duration"].c_str()),
                5.6, 0.01);
}

struct TAudioFormatCase
{
    BYTE type;
    const char* codec; // FFmpeg's name; null: the header cannot describe it
    WORD channels;
};

class AsfAudioFormatTest : public AsfMuxerTest, public ::testing::WithParamInterface<TAudioFormatCase>
{
};

TEST_P(AsfAudioFormatTest, ReadsBackWithCodecRateAndChannels)
{
    const TAudioFormatCase& c = GetParam();
    TENCODER_SETTINGS settings = EncoderSettings(12, c.type);
    settings.channels = c.channels;
    TMEDIA_SESSION* session = MediaOpenEncoder(&settings);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(MediaHasAudio(session)) << "no encoder for audio type " << int(c.type);
    const std::string file = "audio" + std::to_string(c.type) + "_" + std::to_string(c.channels) + "ch.asf";
    remove(file.c_str());
    if (c.codec == nullptr) {
        EXPECT_EQ(MediaOpenRecordFile(session, file.c_str()), 0);
        EXPECT_FALSE(FileExists(file));
        EXPECT_EQ(session->recordFile, nullptr);
        return;
    }
    ASSERT_EQ(MediaOpenRecordFile(session, file.c_str()), 1);
    std::vector<TTestPacket> audio;
    if (c.channels == 1) {
        audio = EncodeAudio(session, 1000);
    } else {
        const int frameBytes = MediaGetAudioFrameBytes(session);
        std::vector<BYTE> pcm(static_cast<size_t>(frameBytes)), out(MEDIA_AUDIO_PACKET_BYTES);
        for (int i = 0; i < 22050 * 2 * 2 / frameBytes; ++i) {
            const int length = MediaEncodeAudio(session, pcm.data(), out.data());
            if (length > 0)
                audio.push_back({std::vector<BYTE>(out.begin(), out.begin() + length), false, true,
                                 DWORD(i * frameBytes / 4 * 1000 / 22050)});
        }
    }
    ASSERT_FALSE(audio.empty());
    for (const TTestPacket& p : Interleave(EncodeVideo(session, 30), audio))
        Write(session, p);
    MediaCloseRecordFile(session);

    auto stream = ProbeFlat(file, {"-count_frames", "-select_streams", "a", "-show_entries",
                                   "stream=codec_name,sample_rate,channels,nb_read_frames"});
    EXPECT_EQ(stream["streams.stream.0.codec_name"], c.codec);
    EXPECT_EQ(stream["streams.stream.0.sample_rate"], std::to_string(session->audioContext->sample_rate));
    EXPECT_EQ(stream["streams.stream.0.channels"], std::to_string(c.channels));
    EXPECT_GT(std::atoi(stream["streams.stream.0.nb_read_frames"].c_str()), 0) << "audio did not decode";
}

const TAudioFormatCase kAudioFormats[] = {
    {1, "mp3", 1},        {2, "ac3", 1},       {3, "mp2", 1},       {3, "mp2", 2},
    {4, "aac", 1},        {5, "wmav2", 1},     {6, "amr_nb", 1},    {8, "pcm_alaw", 1},
    {9, "pcm_mulaw", 1},  {10, "adpcm_g726", 1}, {12, "adpcm_ima_wav", 1},
    {7, nullptr, 1},      {11, nullptr, 1},
};

INSTANTIATE_TEST_SUITE_P(AudioTypes, AsfAudioFormatTest, ::testing::ValuesIn(kAudioFormats),
                         [](const auto& info) {
                             return "type" + std::to_string(info.param.type) + "_" +
                                    std::to_string(info.param.channels) + "ch";
                         });

} // namespace
