// Live FLV and ASF streams through a write callback, read back by ffprobe.
#include "MuxerTestSupport.h"

#include <atomic>
#include <thread>

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace {

// What a streaming client's callback sees.
struct TCapture
{
    std::vector<BYTE> bytes;
    std::vector<int> pieces;

    static int Write(void* opaque, const BYTE* data, int length)
    {
        auto* capture = static_cast<TCapture*>(opaque);
        capture->bytes.insert(capture->bytes.end(), data, data + length);
        capture->pieces.push_back(length);
        return 0;
    }
    int LargestPiece() const { return pieces.empty() ? 0 : *std::max_element(pieces.begin(), pieces.end()); }
};

struct TChunk
{
    uint16_t type = 0;
    int length = 0; // the length field: payload + 8
    uint32_t sequence = 0;
    uint16_t flags = 0;
    std::vector<BYTE> payload;
};

// Splits a live ASF stream into its chunks; false when a chunk header is malformed.
bool SplitChunks(const std::vector<BYTE>& stream, std::vector<TChunk>& chunks)
{
    size_t at = 0;
    while (at + 12 <= stream.size()) {
        TChunk c;
        const BYTE* p = stream.data() + at;
        c.type = AV_RL16(p);
        c.length = AV_RL16(p + 2);
        c.sequence = AV_RL32(p + 4);
        c.flags = AV_RL16(p + 8);
        if (AV_RL16(p + 10) != c.length || c.length < 8 || at + 4 + size_t(c.length) > stream.size())
            return false;
        c.payload.assign(p + 12, p + 4 + c.length);
        chunks.push_back(std::move(c));
        at += 4 + size_t(c.length);
    }
    return at == stream.size();
}

class LiveMuxerTest : public MediaTest
{
protected:
    TMEDIA_SESSION* Open(BYTE video, BYTE audio)
    {
        TENCODER_SETTINGS settings = EncoderSettings(video, audio);
        TMEDIA_SESSION* session = MediaOpenEncoder(&settings);
        EXPECT_NE(session, nullptr);
        return session;
    }
};

TEST_F(LiveMuxerTest, FlvHeaderArrivesInsideTheOpenAndFramesInSmallPieces)
{
    TMEDIA_SESSION* session = Open(1, 1);
    ASSERT_NE(session, nullptr);
    TCapture capture;
    TLIVE_MUXER* muxer = MediaOpenLiveMuxer(LIVE_MUXER_FLV, session, &capture, TCapture::Write);
    ASSERT_NE(muxer, nullptr);
    ASSERT_GE(capture.bytes.size(), 13u);
    EXPECT_EQ(std::string(capture.bytes.begin(), capture.bytes.begin() + 4), "FLV\x01");

    const std::vector<TTestPacket> video = EncodeVideo(session, 60);
    const std::vector<TTestPacket> packets = Interleave(video, EncodeAudio(session, 2000));
    for (const TTestPacket& p : packets) {
        const size_t before = capture.bytes.size();
        ASSERT_EQ(MediaWriteLivePacket(muxer, p.bytes.data(), int(p.bytes.size()), p.video, p.key, p.ms), 1);
        // Each packet is out before the call returns.
        EXPECT_GE(capture.bytes.size(), before + p.bytes.size());
    }
    EXPECT_EQ(MediaCloseLiveMuxer(muxer), 1);
    EXPECT_LE(capture.LargestPiece(), LIVE_MUXER_PIECE_BYTES);
    EXPECT_GT(capture.pieces.size(), 60u);

    WriteFileBytes("live.flv", capture.bytes);
    const std::vector<TProbedPacket> probed = ProbePackets("live.flv");
    EXPECT_EQ(CountPackets(probed, "video"), 60);
    EXPECT_EQ(CountPackets(probed, "audio"), int(packets.size() - video.size()));
}

// The FLV header states the camera's rate where the caller knows it, so a player takes it without
// measuring the stream (a 60 fps camera is not 25).
TEST_F(LiveMuxerTest, FlvHeaderStatesTheCamerasRate)
{
    TMEDIA_SESSION* session = Open(1, 0);
    ASSERT_NE(session, nullptr);
    const std::vector<TTestPacket> video = EncodeVideo(session, 10);
    for (const auto& [rate, expected] : {std::pair{10.0, "10/1"}, {30.0, "30/1"}, {60.0, "60/1"}}) {
        SCOPED_TRACE(expected);
        TCapture capture;
        TLIVE_MUXER* muxer = MediaOpenLiveMuxer(LIVE_MUXER_FLV, session, &capture, TCapture::Write, rate);
        ASSERT_NE(muxer, nullptr);
        for (const TTestPacket& p : video)
            ASSERT_EQ(MediaWriteLivePacket(muxer, p.bytes.data(), int(p.bytes.size()), p.video, p.key, p.ms), 1);
        EXPECT_EQ(MediaCloseLiveMuxer(muxer), 1);
        WriteFileBytes("rate.flv", capture.bytes);
        const std::string probed = RunTool({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                            "stream=avg_frame_rate", "-of", "csv=p=0", "rate.flv"});
        EXPECT_EQ(probed.substr(0, probed.find_first_of("\r\n")), expected);
    }
}

// Stamps are the writer's clock: sound frames that a capture block gave the encoder together
// are written in one millisecond, and a writer that fell a second behind hands its backlog over
// at one time. The stamps are raised so that sound frames follow each other and pictures stay
// apart, and ffmpeg plays the stream without giving up (it stops at sound stamped inside the
// frame before).
TEST_F(LiveMuxerTest, FramesWrittenTogetherAreStampedInOrder)
{
    TMEDIA_SESSION* session = Open(1, 4);
    ASSERT_NE(session, nullptr);
    TCapture capture;
    TLIVE_MUXER* muxer = MediaOpenLiveMuxer(LIVE_MUXER_FLV, session, &capture, TCapture::Write);
    ASSERT_NE(muxer, nullptr);
    const size_t headerBytes = capture.bytes.size();
    int sound = 0;
    DWORD lastSoundMs = 0;
    for (TTestPacket p : Interleave(EncodeVideo(session, 90), EncodeAudio(session, 3000))) {
        if (p.ms >= 1500 && p.ms < 2500)
            p.ms = 2500;
        else if (!p.video && ++sound % 3 == 0)
            p.ms = lastSoundMs;
        if (!p.video)
            lastSoundMs = p.ms;
        ASSERT_EQ(MediaWriteLivePacket(muxer, p.bytes.data(), int(p.bytes.size()), p.video, p.key, p.ms), 1);
    }
    EXPECT_EQ(MediaCloseLiveMuxer(muxer), 1);

    // FLV tags after the header: type, 24-bit size, 24-bit stamp + 8 high bits.
    std::map<int, std::vector<DWORD>> stamps;
    for (size_t at = headerBytes; at + 15 <= capture.bytes.size();) {
        const BYTE* tag = capture.bytes.data() + at;
        const size_t size = size_t(AV_RB24(tag + 1));
        stamps[tag[0]].push_back(AV_RB24(tag + 4) | DWORD(tag[7]) << 24);
        at += 11 + size + 4;
    }
    ASSERT_EQ(stamps[9].size(), 90u);
    for (size_t i = 1; i < stamps[9].size(); ++i)
        EXPECT_GT(stamps[9][i], stamps[9][i - 1]) << "picture " << i;
    ASSERT_GT(stamps[8].size(), 50u);
    for (size_t i = 1; i < stamps[8].size(); ++i)
        EXPECT_GE(stamps[8][i], stamps[8][i - 1] + 46) << "sound frame " << i; // 1024 samples at 22,050 Hz

    WriteFileBytes("backlog.flv", capture.bytes);
    int exitCode = -1;
    const std::string frames = RunTool({"ffmpeg", "-v", "error", "-xerror", "-i", "backlog.flv", "-f", "framecrc", "-"},
                                       &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_NE(frames.find("\n1,"), std::string::npos);
}

TEST_F(LiveMuxerTest, AsfStreamIsFramedInChunksAndEndsWithoutEndChunk)
{
    TMEDIA_SESSION* session = Open(12, 1);
    ASSERT_NE(session, nullptr);
    TCapture capture;
    TLIVE_MUXER* muxer = MediaOpenLiveMuxer(LIVE_MUXER_ASF, session, &capture, TCapture::Write);
    ASSERT_NE(muxer, nullptr);
    std::vector<TChunk> header;
    ASSERT_TRUE(SplitChunks(capture.bytes, header));
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0].type, 0x4824); // "$H"
    EXPECT_EQ(header[0].sequence, 0u);
    EXPECT_EQ(header[0].flags, 0x0C00);
    const uint64_t headerObjectSize = AV_RL64(header[0].payload.data() + 16);
    EXPECT_EQ(uint64_t(header[0].length), headerObjectSize + 58);

    const std::vector<TTestPacket> video = EncodeVideo(session, 60);
    const std::vector<TTestPacket> audio = EncodeAudio(session, 2000);
    for (const TTestPacket& p : Interleave(video, audio))
        ASSERT_EQ(MediaWriteLivePacket(muxer, p.bytes.data(), int(p.bytes.size()), p.video, p.key, p.ms), 1);
    // A live stream has no trailer: what waits in the open packet never goes out. A long last
    // frame pushes the frames before it out.
    std::mt19937 random(1);
    const std::vector<BYTE> last = RandomBytes(random, 20000);
    ASSERT_EQ(MediaWriteLivePacket(muxer, last.data(), int(last.size()), 1, 0, 2100), 1);
    EXPECT_EQ(MediaCloseLiveMuxer(muxer), 1);
    EXPECT_LE(capture.LargestPiece(), LIVE_MUXER_PIECE_BYTES);

    std::vector<TChunk> chunks;
    ASSERT_TRUE(SplitChunks(capture.bytes, chunks));
    ASSERT_GT(chunks.size(), 2u);
    // Data chunks count on from 10, carry no padding, and no "$E" follows the last.
    std::vector<BYTE> file(header[0].payload);
    for (size_t i = 1; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].type, 0x4424) << "chunk " << i;
        EXPECT_EQ(chunks[i].sequence, uint32_t(9 + i));
        EXPECT_LE(chunks[i].payload.size(), 6400u);
        // A reader pads each data packet to the packet size, as Windows Media HTTP clients do.
        std::vector<BYTE> packet(chunks[i].payload);
        packet.resize(6400, 0);
        file.insert(file.end(), packet.begin(), packet.end());
    }
    WriteFileBytes("live.asf", file);
    const std::vector<TProbedPacket> probed = ProbePackets("live.asf");
    ASSERT_GE(CountPackets(probed, "video"), 60);
    EXPECT_EQ(CountPackets(probed, "audio"), int(audio.size()));
    int index = 0;
    for (const TProbedPacket& p : probed)
        if (p.type == "video" && index < 60) {
            EXPECT_EQ(p.md5, Md5Hex(video[size_t(index)].bytes.data(), video[size_t(index)].bytes.size()));
            ++index;
        }
}

// Frames of 0 and 1 byte among short ones (more than a packet's 63 payloads fit), and frames of a
// packet's exact sizes, through the framed live stream (a reader pads each chunk to the packet
// size) and the plain one: ffprobe reads every frame written back whole, with no error.
TEST_F(LiveMuxerTest, AsfStreamsOfTinyAndPacketSizedFramesReadBackWhole)
{
    TMEDIA_SESSION* session = Open(12, 8); // MS-MPEG-4 v3 and A-law: read back without parsing
    ASSERT_NE(session, nullptr);
    std::mt19937 random(23);
    std::vector<TTestPacket> written = {{RandomBytes(random, 10), true, true, 0}};
    DWORD ms = 0;
    for (int i = 1; i < 500; ++i) {
        const size_t length = i % 7 == 0 ? 0 : i % 5 == 0 ? 1 : size_t(1 + random() % 80);
        written.push_back({RandomBytes(random, length), i % 3 != 0, i % 40 == 0, ms += 10});
    }
    for (const int length : {6369, 6365, 6366, 6367, 6368, 6400, 2 * 6369, 6343}) {
        written.push_back({RandomBytes(random, size_t(length)), true, false, ms += 10});
        written.push_back({RandomBytes(random, 1), true, false, ms += 10});
        written.push_back({RandomBytes(random, 1), false, true, ms += 10});
    }
    // A live stream has no trailer: a long last frame sends the packets before it.
    written.push_back({RandomBytes(random, 30000), true, false, ms += 10});

    for (const int kind : {LIVE_MUXER_ASF, LIVE_MUXER_ASF_PLAIN}) {
        SCOPED_TRACE(kind == LIVE_MUXER_ASF ? "framed" : "plain");
        TCapture capture;
        TLIVE_MUXER* muxer = MediaOpenLiveMuxer(kind, session, &capture, TCapture::Write);
        ASSERT_NE(muxer, nullptr);
        for (const TTestPacket& p : written)
            MediaWriteLivePacket(muxer, p.bytes.data(), int(p.bytes.size()), p.video, p.key, p.ms);
        EXPECT_EQ(MediaCloseLiveMuxer(muxer), 1);
        std::vector<BYTE> file;
        if (kind == LIVE_MUXER_ASF) {
            std::vector<TChunk> chunks;
            ASSERT_TRUE(SplitChunks(capture.bytes, chunks));
            for (TChunk& chunk : chunks) {
                if (chunk.type == 0x4424)
                    chunk.payload.resize(6400, 0);
                file.insert(file.end(), chunk.payload.begin(), chunk.payload.end());
            }
        } else {
            file = capture.bytes;
        }
        WriteFileBytes("tiny.asf", file);
        EXPECT_EQ(RunTool({"ffprobe", "-v", "error", "-show_packets", "-of", "csv", "tiny.asf"}, nullptr, true)
                      .find("rror"),
                  std::string::npos);
        const std::vector<TProbedPacket> probed = ProbePackets("tiny.asf");
        for (const bool video : {true, false}) {
            std::vector<std::string> sent, got;
            for (size_t i = 0; i + 1 < written.size(); ++i)
                if (written[i].video == video && !written[i].bytes.empty())
                    sent.push_back(Md5Hex(written[i].bytes.data(), written[i].bytes.size()));
            for (const TProbedPacket& p : probed)
                if (p.type == (video ? "video" : "audio"))
                    got.push_back(p.md5);
            got.resize(std::min(got.size(), sent.size()));
            EXPECT_EQ(got, sent) << (video ? "video" : "audio");
        }
    }
}

TEST_F(LiveMuxerTest, SessionWithoutAudioGetsVideoOnly)
{
    TMEDIA_SESSION* session = Open(1, 0);
    ASSERT_NE(session, nullptr);
    for (int kind : {LIVE_MUXER_ASF, LIVE_MUXER_FLV}) {
        TCapture capture;
        TLIVE_MUXER* muxer = MediaOpenLiveMuxer(kind, session, &capture, TCapture::Write);
        ASSERT_NE(muxer, nullptr);
        EXPECT_NE(muxer->videoStream, nullptr);
        EXPECT_EQ(muxer->audioStream, nullptr);
        const BYTE byte = 0;
        EXPECT_EQ(MediaWriteLivePacket(muxer, &byte, 1, 0, 1, 0), 0);
        EXPECT_EQ(MediaCloseLiveMuxer(muxer), 1);
    }
}

TEST_F(LiveMuxerTest, RefusedOpensAndTheSixtyFifthMuxer)
{
    TMEDIA_SESSION* session = Open(1, 0);
    ASSERT_NE(session, nullptr);
    TCapture capture;
    EXPECT_EQ(MediaOpenLiveMuxer(0, session, &capture, TCapture::Write), nullptr);
    EXPECT_EQ(MediaOpenLiveMuxer(LIVE_MUXER_ASF_PLAIN + 1, session, &capture, TCapture::Write), nullptr);
    EXPECT_EQ(MediaOpenLiveMuxer(LIVE_MUXER_FLV, nullptr, &capture, TCapture::Write), nullptr);
    EXPECT_EQ(MediaCloseLiveMuxer(nullptr), 0);
    EXPECT_EQ(MediaWriteLivePacket(nullptr, nullptr, 0, 1, 1, 0), 0);

    std::vector<TLIVE_MUXER*> open;
    std::vector<TCapture> captures(MEDIA_LIVE_MUXER_SLOTS + 1);
    for (int i = 0; i < MEDIA_LIVE_MUXER_SLOTS; ++i) {
        TLIVE_MUXER* muxer = MediaOpenLiveMuxer(i % 2 ? LIVE_MUXER_FLV : LIVE_MUXER_ASF, session,
                                                &captures[size_t(i)], TCapture::Write);
        ASSERT_NE(muxer, nullptr) << "muxer " << i;
        EXPECT_EQ(muxer->index, BYTE(i));
        open.push_back(muxer);
    }
    EXPECT_EQ(MediaOpenLiveMuxer(LIVE_MUXER_FLV, session, &captures.back(), TCapture::Write), nullptr);
    EXPECT_TRUE(captures.back().bytes.empty());

    MediaCloseLiveMuxer(open[17]);
    TLIVE_MUXER* again = MediaOpenLiveMuxer(LIVE_MUXER_FLV, session, &captures.back(), TCapture::Write);
    EXPECT_EQ(again, open[17]);
    EXPECT_FALSE(captures.back().bytes.empty());
    // The rest stay open for MediaExit to close.
}

class MuxerConcurrency : public LiveMuxerTest
{
};

// Streaming clients and camera receivers open and close their muxers and demuxers on their own
// threads; the slot tables are shared.
TEST_F(MuxerConcurrency, OpensAndClosesFromManyThreads)
{
    TMEDIA_SESSION* session = Open(7, 0);
    ASSERT_NE(session, nullptr);
    const std::vector<TTestPacket> video = EncodeVideo(session, 8);
    ASSERT_EQ(MediaOpenRecordFile(session, "shared.asf"), 1);
    for (const TTestPacket& p : video)
        MediaWriteRecordPacket(session, p.bytes.data(), int(p.bytes.size()), 1, p.key, p.ms);
    MediaCloseRecordFile(session);
    const std::vector<BYTE> asf = ReadFileBytes("shared.asf");

    constexpr int kThreads = 8, kRounds = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                TCapture capture;
                TLIVE_MUXER* muxer = MediaOpenLiveMuxer((t + round) % 2 ? LIVE_MUXER_FLV : LIVE_MUXER_ASF,
                                                        session, &capture, TCapture::Write);
                if (muxer == nullptr) {
                    failures++;
                    continue;
                }
                for (const TTestPacket& p : video)
                    MediaWriteLivePacket(muxer, p.bytes.data(), int(p.bytes.size()), 1, p.key, p.ms);
                MediaCloseLiveMuxer(muxer);
                if (capture.bytes.empty())
                    failures++;

                TByteSource source;
                source.bytes = asf;
                source.step = DEMUX_READ_BYTES;
                TDEMUX_SESSION* demuxer = MediaOpenDemuxer(DEMUX_TYPE_ASF, &source, TByteSource::Read);
                if (demuxer == nullptr) {
                    failures++;
                    continue;
                }
                if (ReadAllPackets(demuxer).size() != video.size())
                    failures++;
                MediaCloseDemuxer(demuxer);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// A streaming client that stops reading while its stream header goes out holds up no other
// channel: the write callback runs without the media lock.
TEST_F(MuxerConcurrency, StalledClientDoesNotHoldOtherChannelsOpens)
{
    TMEDIA_SESSION* session = Open(7, 0);
    ASSERT_NE(session, nullptr);
    TStalledPeer client;
    const bool inTime = OtherChannelOpensWhileStalled(
        client,
        [&] {
            TLIVE_MUXER* muxer = MediaOpenLiveMuxer(LIVE_MUXER_FLV, session, &client, TStalledPeer::Write);
            EXPECT_NE(muxer, nullptr);
            MediaCloseLiveMuxer(muxer);
        },
        "beside-stalled-client.avi");
    EXPECT_TRUE(inTime) << "the other channel waited for the stalled client";
}

} // namespace

