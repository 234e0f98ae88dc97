// ASF and MPEG-TS demuxers over a read callback, fed files that ffmpeg wrote.
#include "MuxerTestSupport.h"

#include "channel/media/MuxerOutput.h"
#include "core/ScopedLock.h"

#include <sys/resource.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// A two-second clip made by ffmpeg, once for the tests that share the folder: it is written
// under a name of this process and renamed, so a test running beside never reads half of it.
std::string MakeClip(const std::string& name, const std::vector<std::string>& codecOptions)
{
    if (!FileExists(name)) {
        const std::string partial = name + "." + std::to_string(getpid()) + ".part";
        std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                                         "sine=frequency=1000:sample_rate=22050", "-t", "2"};
        args.insert(args.end(), codecOptions.begin(), codecOptions.end());
        args.insert(args.end(), {"-f", name.substr(name.rfind('.') + 1) == "ts" ? "mpegts" : "asf", partial});
        int exitCode = -1;
        RunTool(args, &exitCode);
        EXPECT_EQ(exitCode, 0) << "ffmpeg could not make " << name;
        rename(partial.c_str(), name.c_str());
    }
    return name;
}

struct TClipCase
{
    const char* label;
    const char* name;
    int type;
    std::vector<std::string> options;
    BYTE videoType;
    BYTE audioType;
    WORD sampleRate;
    WORD channels;
};

class DemuxerClipTest : public MediaTest, public ::testing::WithParamInterface<TClipCase>
{
};

// One byte per read: every packet comes back as ffprobe reads it from the file.
TEST_P(DemuxerClipTest, OneByteReadsGiveEveryPacketWhole)
{
    const TClipCase& c = GetParam();
    const std::string file = MakeClip(c.name, c.options);
    TByteSource source;
    source.bytes = ReadFileBytes(file);
    ASSERT_FALSE(source.bytes.empty());
    TDEMUX_SESSION* demuxer = MediaOpenDemuxer(c.type, &source, TByteSource::Read);
    ASSERT_NE(demuxer, nullptr);

    const TDEMUX_STREAM_INFO* info = MediaGetDemuxStreamInfo(demuxer);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(demuxer->streamCount, 2);
    EXPECT_EQ(demuxer->streamKinds[0], DEMUX_KIND_VIDEO);
    EXPECT_EQ(demuxer->streamKinds[1], DEMUX_KIND_AUDIO);
    EXPECT_EQ(demuxer->streamKinds[2], DEMUX_KIND_NONE);
    EXPECT_EQ(info->videoCodec, c.videoType);
    EXPECT_EQ(info->width, 320);
    EXPECT_EQ(info->height, 240);
    EXPECT_EQ(info->audioCodec, c.audioType);
    EXPECT_EQ(info->sampleRate, c.sampleRate);
    EXPECT_EQ(info->channels, c.channels);
    EXPECT_GT(info->audioBitRate, 0u);

    const std::vector<TDemuxedPacket> packets = ReadAllPackets(demuxer);
    EXPECT_EQ(MediaReadDemuxPacket(demuxer, nullptr, 0, nullptr, nullptr), -1); // stays at the end
    MediaCloseDemuxer(demuxer);

    const std::vector<TProbedPacket> probed = ProbePackets(file);
    ASSERT_EQ(packets.size(), probed.size());
    ASSERT_GT(probed.size(), 50u);
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].kind, probed[i].type == "video" ? DEMUX_KIND_VIDEO : DEMUX_KIND_AUDIO) << i;
        EXPECT_EQ(int(packets[i].bytes.size()), probed[i].size) << "packet " << i;
        EXPECT_EQ(Md5Hex(packets[i].bytes.data(), packets[i].bytes.size()), probed[i].md5) << "packet " << i;
        EXPECT_EQ(packets[i].key != 0, probed[i].key) << "packet " << i;
    }
    EXPECT_GT(source.calls, int(source.bytes.size()) - 1);
}

const TClipCase kClips[] = {
    {"asf_msmpeg4_wma", "camera.asf", DEMUX_TYPE_ASF, {"-c:v", "msmpeg4", "-c:a", "wmav2", "-b:a", "32k"}, 12, 5, 22050, 1},
    {"ts_mpeg2_mp2", "camera_mpeg2.ts", DEMUX_TYPE_MPEGTS, {"-c:v", "mpeg2video", "-c:a", "mp2"}, 5, 3, 22050, 1},
    {"ts_h264_aac", "camera_h264.ts", DEMUX_TYPE_MPEGTS, {"-c:v", "libx264", "-c:a", "aac", "-ac", "2"}, 1, 4, 22050, 2},
};

INSTANTIATE_TEST_SUITE_P(Clips, DemuxerClipTest, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.label); });

class DemuxerTest : public MediaTest
{
};

// DTS audio is skipped: its stream keeps kind 0xFF, its packets come back with it, and the
// audio half of the stream info stays empty.
TEST_F(DemuxerTest, DtsAudioIsSkipped)
{
    const std::string file = MakeClip("dts.asf", {"-c:v", "msmpeg4", "-c:a", "dca", "-strict", "-2", "-ac", "2",
                                                  "-ar", "48000"});
    TByteSource source;
    source.bytes = ReadFileBytes(file);
    source.step = DEMUX_READ_BYTES;
    TDEMUX_SESSION* demuxer = MediaOpenDemuxer(DEMUX_TYPE_ASF, &source, TByteSource::Read);
    ASSERT_NE(demuxer, nullptr);
    EXPECT_EQ(demuxer->streamKinds[0], DEMUX_KIND_VIDEO);
    EXPECT_EQ(demuxer->streamKinds[1], DEMUX_KIND_NONE);
    const TDEMUX_STREAM_INFO* info = MediaGetDemuxStreamInfo(demuxer);
    EXPECT_EQ(info->videoCodec, 12);
    EXPECT_EQ(info->audioCodec, 0);
    EXPECT_EQ(info->sampleRate, 0);
    EXPECT_EQ(info->audioBitRate, 0u);
    EXPECT_EQ(info->audioConfig, nullptr);
    int skipped = 0;
    for (const TDemuxedPacket& p : ReadAllPackets(demuxer))
        skipped += p.kind == DEMUX_KIND_NONE;
    EXPECT_GT(skipped, 0);
    MediaCloseDemuxer(demuxer);
}

// A stream that states no bit rate reports its sample rate in its place.
TEST_F(DemuxerTest, AudioWithoutBitRateReportsItsSampleRate)
{
    {
        CScopedLock lock(g_MediaLock);
        AVFormatContext* s = MuxerAllocOutput("asf", "nobitrate.asf");
        ASSERT_NE(s, nullptr);
        AVStream* st = avformat_new_stream(s, nullptr);
        ASSERT_NE(st, nullptr);
        st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        st->codecpar->codec_id = AV_CODEC_ID_PCM_MULAW;
        st->codecpar->sample_rate = 8000;
        av_channel_layout_default(&st->codecpar->ch_layout, 1);
        st->codecpar->bit_rate = 0;
        ASSERT_GE(avio_open(&s->pb, "nobitrate.asf", AVIO_FLAG_WRITE), 0);
        ASSERT_EQ(MuxerWriteHeader(s), 0);
        const BYTE samples[160] = {};
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(MuxerWriteFrame(s, st, samples, sizeof samples, true, i * 20), 0);
        MuxerWriteTrailer(s);
        avio_closep(&s->pb);
        MuxerFreeOutput(&s);
    }
    TByteSource source;
    source.bytes = ReadFileBytes("nobitrate.asf");
    TDEMUX_SESSION* demuxer = MediaOpenDemuxer(DEMUX_TYPE_ASF, &source, TByteSource::Read);
    ASSERT_NE(demuxer, nullptr);
    const TDEMUX_STREAM_INFO* info = MediaGetDemuxStreamInfo(demuxer);
    EXPECT_EQ(info->audioCodec, 9);
    EXPECT_EQ(info->sampleRate, 8000);
    EXPECT_EQ(info->audioBitRate, 8000u);
    EXPECT_EQ(ReadAllPackets(demuxer).size(), 10u);
    MediaCloseDemuxer(demuxer);
}

// A packet larger than the caller's buffer is dropped (length 0); the buffer's end is never
// passed and the packets after it still come. Run under AddressSanitizer as well.
TEST_F(DemuxerTest, PacketLargerThanTheBufferIsDroppedNotCut)
{
    const std::string file = MakeClip("camera.asf", kClips[0].options);
    const std::vector<TProbedPacket> probed = ProbePackets(file);
    ASSERT_FALSE(probed.empty());
    int largest = 0;
    for (const TProbedPacket& p : probed)
        largest = std::max(largest, p.size);
    const int capacity = largest - 1;

    TByteSource source;
    source.bytes = ReadFileBytes(file);
    source.step = 7;
    TDEMUX_SESSION* demuxer = MediaOpenDemuxer(DEMUX_TYPE_ASF, &source, TByteSource::Read);
    ASSERT_NE(demuxer, nullptr);
    // An exact-size heap buffer: AddressSanitizer sees any byte written past it.
    std::unique_ptr<BYTE[]> buffer(new BYTE[size_t(capacity)]);
    size_t i = 0;
    int dropped = 0;
    for (;; ++i) {
        BYTE kind = 0, key = 0;
        const int length = MediaReadDemuxPacket(demuxer, buffer.get(), capacity, &kind, &key);
        if (length < 0)
            break;
        ASSERT_LT(i, probed.size());
        if (probed[i].size > capacity) {
            EXPECT_EQ(length, 0);
            ++dropped;
        } else {
            ASSERT_EQ(length, probed[i].size);
            EXPECT_EQ(Md5Hex(buffer.get(), size_t(length)), probed[i].md5);
        }
    }
    EXPECT_EQ(i, probed.size());
    EXPECT_GE(dropped, 1);
    MediaCloseDemuxer(demuxer);
}

TEST_F(DemuxerTest, RefusedOpensAndTheThirtyThirdDemuxer)
{
    TByteSource source;
    source.bytes = ReadFileBytes(MakeClip("camera.asf", kClips[0].options));
    EXPECT_EQ(MediaOpenDemuxer(0, &source, TByteSource::Read), nullptr);
    EXPECT_EQ(MediaOpenDemuxer(3, &source, TByteSource::Read), nullptr);
    EXPECT_EQ(MediaOpenDemuxer(DEMUX_TYPE_ASF, &source, nullptr), nullptr);
    EXPECT_EQ(MediaCloseDemuxer(nullptr), 0);
    EXPECT_EQ(MediaGetDemuxStreamInfo(nullptr), nullptr);
    EXPECT_EQ(MediaReadDemuxPacket(nullptr, nullptr, 0, nullptr, nullptr), -1);

    // Not ASF at all, and a stream that ends at once.
    std::mt19937 random(2);
    TByteSource garbage;
    garbage.bytes = RandomBytes(random, 4096);
    garbage.step = 1024;
    EXPECT_EQ(MediaOpenDemuxer(DEMUX_TYPE_ASF, &garbage, TByteSource::Read), nullptr);
    TByteSource empty;
    EXPECT_EQ(MediaOpenDemuxer(DEMUX_TYPE_ASF, &empty, TByteSource::Read), nullptr);

    std::vector<TByteSource> sources(MEDIA_DEMUXER_SLOTS + 1, source);
    std::vector<TDEMUX_SESSION*> open;
    for (int i = 0; i < MEDIA_DEMUXER_SLOTS; ++i) {
        sources[size_t(i)].step = DEMUX_READ_BYTES;
        TDEMUX_SESSION* demuxer = MediaOpenDemuxer(DEMUX_TYPE_ASF, &sources[size_t(i)], TByteSource::Read);
        ASSERT_NE(demuxer, nullptr) << "demuxer " << i;
        EXPECT_EQ(demuxer->index, i);
        open.push_back(demuxer);
    }
    sources.back().step = DEMUX_READ_BYTES;
    EXPECT_EQ(MediaOpenDemuxer(DEMUX_TYPE_ASF, &sources.back(), TByteSource::Read), nullptr);
    EXPECT_EQ(sources.back().calls, 0);
    EXPECT_EQ(MediaCloseDemuxer(open[5]), 1);
    EXPECT_EQ(open[5]->input, nullptr);
    EXPECT_EQ(MediaOpenDemuxer(DEMUX_TYPE_ASF, &sources.back(), TByteSource::Read), open[5]);
    // The rest stay open for MediaExit to close.
}

// A camera that stalls inside the open holds up no other channel: its read callback runs
// without the media lock.
TEST(DemuxerConcurrency, StalledCameraDoesNotHoldOtherChannelsOpens)
{
    MediaInit();
    TStalledPeer camera;
    const bool inTime = OtherChannelOpensWhileStalled(
        camera,
        [&camera] { EXPECT_EQ(MediaOpenDemuxer(DEMUX_TYPE_MPEGTS, &camera, TStalledPeer::Read), nullptr); },
        "beside-stalled-camera.avi");
    EXPECT_TRUE(inTime) << "the other channel waited for the stalled camera";
    MediaExit();
}

// An endless transport stream whose one video stream never shows its codec's parameters (PES
// packets of zeros, which FFmpeg's H.264 parser gathers without end): the open gives up after a
// bounded read instead of reading for as long as the camera sends.
struct TEndlessTransportStream
{
    int64_t handedOut = 0;
    std::vector<BYTE> pending;
    int packets = 0;

    static uint32_t Crc(const BYTE* data, size_t length)
    {
        uint32_t crc = 0xFFFFFFFF;
        for (size_t i = 0; i < length; ++i) {
            crc ^= uint32_t(data[i]) << 24;
            for (int b = 0; b < 8; ++b)
                crc = crc & 0x80000000 ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
        }
        return crc;
    }
    void AddPacket(int pid, bool start, const std::vector<BYTE>& payload)
    {
        std::vector<BYTE> p(188, 0xFF);
        p[0] = 0x47;
        p[1] = BYTE((start ? 0x40 : 0) | (pid >> 8));
        p[2] = BYTE(pid);
        p[3] = BYTE(0x10 | (packets++ & 15));
        std::copy(payload.begin(), payload.begin() + std::min<size_t>(payload.size(), 184), p.begin() + 4);
        pending.insert(pending.end(), p.begin(), p.end());
    }
    void AddSection(int pid, std::vector<BYTE> section)
    {
        const uint32_t crc = Crc(section.data(), section.size());
        for (int i = 3; i >= 0; --i)
            section.push_back(BYTE(crc >> (8 * i)));
        section.insert(section.begin(), 0); // pointer field
        AddPacket(pid, true, section);
    }
    void Refill()
    {
        if (packets % 1000 == 0) {
            AddSection(0, {0x00, 0xB0, 13, 0x00, 0x01, 0xC1, 0, 0, 0x00, 0x01, 0xF0, 0x00});
            AddSection(0x1000, {0x02, 0xB0, 18, 0x00, 0x01, 0xC1, 0, 0, 0xE1, 0x00, 0xF0, 0x00,
                                0x1B, 0xE1, 0x00, 0xF0, 0x00});
        }
        std::vector<BYTE> payload(184, 0);
        const bool start = packets % 100 == 0;
        if (start) {
            const BYTE pes[] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00};
            std::copy(std::begin(pes), std::end(pes), payload.begin());
        }
        AddPacket(0x100, start, payload);
    }
    static int Read(void* opaque, BYTE* buffer, int size)
    {
        auto* ts = static_cast<TEndlessTransportStream*>(opaque);
        if (ts->handedOut >= 64 << 20)
            return 0; // far past any bound: give up rather than hang
        while (ts->pending.size() < size_t(size))
            ts->Refill();
        std::copy_n(ts->pending.begin(), size, buffer);
        ts->pending.erase(ts->pending.begin(), ts->pending.begin() + size);
        ts->handedOut += size;
        return size;
    }
};

TEST_F(DemuxerTest, TransportStreamProbeIsBounded)
{
    TEndlessTransportStream camera;
    EXPECT_EQ(MediaOpenDemuxer(DEMUX_TYPE_MPEGTS, &camera, TEndlessTransportStream::Read), nullptr);
    EXPECT_LE(camera.handedOut, DEMUX_OPEN_MAX_BYTES);
}

// A camera's ASF header with an object that claims about 700 MB: the open allocates no such
// block. It took 700 MB, all of it zeroed, for a header of 4 KB.
TEST_F(DemuxerTest, AHeaderLengthAllocatesNoHugeBlock)
{
    TByteSource source;
    source.bytes = ReadFileBytes(std::string(HW_SOURCE_DIR) + "/tests/fixtures/media/asf-header-with-a-huge-object.bin");
    ASSERT_FALSE(source.bytes.empty());
    source.step = 256;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    if (TDEMUX_SESSION* demuxer = MediaOpenDemuxer(DEMUX_TYPE_ASF, &source, TByteSource::Read))
        MediaCloseDemuxer(demuxer);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024) << "kB more at the peak";
}

} // namespace
