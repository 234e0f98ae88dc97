#include "sources/RtpOverHttp.h"
#include "sources/HttpReplyParsers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> Packet(uint32_t timestamp, const std::vector<BYTE>& payload, bool marker = false)
{
    std::vector<BYTE> p = {'$', 0, 0, 0};
    const uint32_t following = uint32_t(12 + payload.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        p.push_back(BYTE(following >> shift));
    const BYTE rtp[8] = {0x80, BYTE(marker ? 0x80 | 96 : 96), 0, 1};
    p.insert(p.end(), rtp, rtp + 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        p.push_back(BYTE(timestamp >> shift));
    p.insert(p.end(), {0, 0, 0, 7});
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

std::vector<BYTE> Nal(BYTE header, size_t bodyBytes = 10)
{
    std::vector<BYTE> n = {0, 0, 0, 1, header};
    n.resize(5 + bodyBytes, BYTE(header ^ 0x5A));
    return n;
}

std::vector<BYTE> Audio(size_t bytes, BYTE tag = 0x50)
{
    std::vector<BYTE> a = {0x00, 0x01, tag, 0x00};
    a.resize(4 + bytes, 0xD5);
    return a;
}

struct TSeen
{
    std::string kind; // config, video, audio, vformat, aformat
    std::vector<BYTE> bytes;
    TRTP_FORMAT format;
    int32_t bits = 0;
};

class RecordingSink : public IRtpStreamSink
{
public:
    std::vector<TSeen> seen;
    void OnVideoConfig(const BYTE* d, int32_t n) override { seen.push_back({"config", {d, d + n}, {}}); }
    void OnVideoFormat(const TRTP_FORMAT& f) override { seen.push_back({"vformat", {}, f}); }
    void OnAudioFormat(const TRTP_FORMAT& f, int32_t bits) override { seen.push_back({"aformat", {}, f, bits}); }
    void OnVideoFrame(const BYTE* d, int32_t n, const TRTP_FORMAT& f, uint32_t) override { seen.push_back({"video", {d, d + n}, f}); }
    void OnAudioFrame(const BYTE* d, int32_t n, const TRTP_FORMAT& f, uint32_t) override { seen.push_back({"audio", {d, d + n}, f}); }
    void OnVideoFrameTooLarge(int32_t n) override { tooLarge.push_back(n); }
    std::vector<int32_t> tooLarge;
    std::vector<const TSeen*> Of(const std::string& kind) const
    {
        std::vector<const TSeen*> out;
        for (const TSeen& s : seen)
            if (s.kind == kind)
                out.push_back(&s);
        return out;
    }
};

std::vector<BYTE> Join(const std::vector<std::vector<BYTE>>& parts)
{
    std::vector<BYTE> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TSDP_MEDIA H264WithMuLaw()
{
    TSDP_MEDIA m;
    m.videoPayloadType = 96;
    m.width = 640;
    m.height = 480;
    m.hasAudio = true;
    m.audioPayloadType = 0;
    m.sampleRate = 8000;
    m.channels = 1;
    return m;
}

} // namespace

TEST(RtpOverHttp, ReplyHeadVerdicts)
{
    struct TCase
    {
        const char* reply;
        int result;
        const char* challenge;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\nv=0", 30, ""},
        {"http/1.0 200 ok\r\n\r\n", 19, ""},
        {"HTTP/1.1 200 OK\r\nServer: x\r\n", 0, ""}, // head not ended yet
        {"HTTP/1.1 404 Not Found\r\n\r\n", -1, ""},
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"c\"\r\n\r\n", 1, ""},
        {"HTTP/1.1 401 unauthorized\r\nwww-authenticate: Digest realm=\"c\", nonce=\"n\"\r\n\r\n", 2,
         "www-authenticate: Digest realm=\"c\", nonce=\"n\""},
        // A head not whole yet is never judged, however it was cut.
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"c\"", 0, ""},
        {"HTTP/1.1 2", 0, ""},
        {"HTTP/1.1 404 Not", 0, ""},
        {"HTTP/1.1 404 Not Found\r\nX: 200 OK\r\n", 0, ""},
        {"HTTP/1.1 404 Not Found\r\n\r\n200 OK", -1, ""}, // the body is no part of the head
    };
    for (const TCase& c : cases) {
        std::string challenge;
        EXPECT_EQ(CheckRtspReplyStatus(c.reply, std::strlen(c.reply), &challenge), c.result) << c.reply;
        EXPECT_EQ(challenge, c.challenge) << c.reply;
    }
    // A long head is read whole; one that has not ended within the bound is refused as too large.
    std::string longHead = "HTTP/1.1 200 OK\r\nX: " + std::string(1100, 'a') + "\r\n\r\n";
    EXPECT_EQ(CheckRtspReplyStatus(longHead.data(), 1023, nullptr), 0);
    EXPECT_EQ(CheckRtspReplyStatus(longHead.data(), longHead.size(), nullptr), int(longHead.size()));
    const std::string tooLong = "HTTP/1.1 200 OK\r\nX: " + std::string(REPLY_HEAD_MAX, 'a') + "\r\n\r\n";
    EXPECT_EQ(CheckRtspReplyStatus(tooLong.data(), tooLong.size(), nullptr), REPLY_HEAD_TOO_LARGE);
}

// The SDP's media lines and the format reports the channel thread receives for them.
TEST(RtpOverHttp, SdpTableAndTheFormatReports)
{
    struct TCase
    {
        const char* sdp;
        bool videoReported;
        DWORD videoW, videoL;
        bool audioReported;
        DWORD audioW, audioL;
    } cases[] = {
        {"v=0\r\nm=video 96 H264/90000/352/288\r\nm=audio 0 PCMU/8000/1\r\n\r\n", true, 1, 352u * 65536 + 288, true,
         9 + 8 * 256, 1u * 16777216 + 8000},
        {"m=audio 8 PCMA/8000/2\r\nm=video 96 H264/90000/1280/720\r\n\r\n", true, 1, 1280u * 65536 + 720, true,
         8 + 8 * 256, 2u * 16777216 + 8000},
        {"m=video 96 H264/90000/640/480\r\nm=audio 97 G726/16000/1\r\n\r\n", true, 1, 640u * 65536 + 480, true,
         10 + 32 * 256, 1u * 16777216 + 16000},
        {"m=video 96 H264/90000/640/480\r\nm=audio 101 AMR/8000/1\r\n\r\n", true, 1, 640u * 65536 + 480, true,
         6 + 8 * 256, 1u * 16777216 + 8000},
        {"m=video 98 H264/90000/640/480\r\nm=audio 3 GSM/8000/1\r\n\r\n", false, 0, 0, false, 0, 0},
        {"m=video 96  H264/90000/640/480\r\n\r\n", true, 1, DWORD(90000u * 65536u + 640u), false, 0, 0}, // empty token shifts; no audio line
        {"v=0\r\n\r\nm=video 96 H264/90000/640/480\r\n", false, 0, 0, false, 0, 0},     // after the blank line
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.sdp);
        TSDP_MEDIA media;
        const std::string text = std::string(c.sdp) + "RTP";
        ASSERT_EQ(ParseSdpMedia(text.data(), text.size(), &media), int(text.find("\r\n\r\n") + 4));
        RecordingSink sink;
        CRtpPacketReader reader(media, sink);
        const std::vector<BYTE> bytes = Packet(100, Nal(0x65));
        ASSERT_EQ(reader.TakePackets(bytes.data(), bytes.size()), bytes.size());
        const auto video = sink.Of("vformat");
        const auto audio = sink.Of("aformat");
        ASSERT_EQ(video.size(), c.videoReported ? 1u : 0u);
        ASSERT_EQ(audio.size(), c.audioReported ? 1u : 0u);
        if (c.videoReported) {
            const TFORMAT_REPORT r = MakeVideoFormatReport(video[0]->format);
            EXPECT_EQ(r.wParam, c.videoW);
            EXPECT_EQ(r.lParam, c.videoL);
        }
        if (c.audioReported) {
            const TFORMAT_REPORT r = MakeAudioFormatReport(audio[0]->format, audio[0]->bits);
            EXPECT_EQ(r.wParam, c.audioW);
            EXPECT_EQ(r.lParam, c.audioL);
        }
    }
    TSDP_MEDIA media;
    EXPECT_EQ(ParseSdpMedia("m=video 96 H264/90000/1/2\r\n", 26, &media), -1) << "blank line not yet there";
    EXPECT_EQ(media.videoPayloadType, 0);
    const std::string late = std::string(2100, 'x') + "\r\n\r\n";
    EXPECT_EQ(ParseSdpMedia(late.data(), late.size(), &media), -1) << "the blank line must lie in 2048 bytes";
}

TEST(RtpOverHttp, NalUnitsGroupIntoAccessUnitsByTimestamp)
{
    RecordingSink sink;
    CRtpPacketReader reader(H264WithMuLaw(), sink);
    const auto sps = Nal(0x67, 8), pps = Nal(0x68, 4), sei = Nal(0x06, 6), idr = Nal(0x65, 40), p1 = Nal(0x41, 30),
               p2a = Nal(0x41, 20), p2b = Nal(0x41, 21);
    const std::vector<BYTE> tiny = {0, 0, 0, 1, 0x41};
    const std::vector<BYTE> stream = Join({Packet(1000, sps), Packet(1000, pps), Packet(1000, sei), Packet(1000, idr),
                                           Packet(4000, p1), Packet(4000, Audio(160)), Packet(7000, p2a),
                                           Packet(7000, p2b), Packet(9000, tiny), Packet(12000, p1)});
    // Split at every byte boundary of a few reads: what is not whole stays for the next read.
    std::vector<BYTE> buffer;
    for (size_t at = 0; at < stream.size(); at += 37) {
        buffer.insert(buffer.end(), stream.begin() + long(at), stream.begin() + long(std::min(stream.size(), at + 37)));
        buffer.erase(buffer.begin(), buffer.begin() + long(reader.TakePackets(buffer.data(), buffer.size())));
    }
    EXPECT_TRUE(buffer.empty());

    const auto config = sink.Of("config");
    ASSERT_EQ(config.size(), 1u);
    EXPECT_EQ(config[0]->bytes, Join({sps, pps, sei}));
    const auto video = sink.Of("video");
    // The first packet hands nothing on; the tiny unit (5 bytes) is dropped; the last unit waits.
    ASSERT_EQ(video.size(), 3u);
    EXPECT_EQ(video[0]->bytes, Join({sps, pps, sei, idr}));
    EXPECT_EQ(video[1]->bytes, p1);
    EXPECT_EQ(video[2]->bytes, Join({p2a, p2b}));
    for (const TSeen* v : video)
        EXPECT_EQ(v->format.codecType, 1);
    const auto audio = sink.Of("audio");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]->bytes, std::vector<BYTE>(160, 0xD5));
    EXPECT_EQ(audio[0]->format.codecType, 9);
    // Formats are reported once, when the first picture's unit arrives.
    EXPECT_EQ(sink.seen[0].kind, "config");
    EXPECT_EQ(sink.seen[1].kind, "vformat");
    EXPECT_EQ(sink.seen[2].kind, "aformat");
}

// A payload that is a start code and nothing more carries no unit, wherever it comes: before the
// parameter sets, behind a picture's last unit, between units, or alone under its own timestamps.
TEST(RtpOverHttp, EmptyUnitsAreDroppedAtIntake)
{
    RecordingSink sink;
    CRtpPacketReader reader(H264WithMuLaw(), sink);
    const std::vector<BYTE> empty = {0, 0, 0, 1};
    const auto sps = Nal(0x67, 8), pps = Nal(0x68, 4), idr = Nal(0x65, 40), p1 = Nal(0x41, 30), p2 = Nal(0x41, 9);
    const std::vector<BYTE> stream =
        Join({Packet(500, empty), Packet(1000, sps), Packet(1000, empty), Packet(1000, pps), Packet(1000, idr),
              Packet(1000, empty), Packet(2000, empty), Packet(2000, empty), Packet(3000, p1), Packet(3000, empty),
              Packet(3000, p2), Packet(4000, empty), Packet(4000, empty), Packet(4000, empty), Packet(5000, p1)});
    EXPECT_EQ(reader.TakePackets(stream.data(), stream.size(), 100), stream.size());
    const auto config = sink.Of("config");
    ASSERT_EQ(config.size(), 1u);
    EXPECT_EQ(config[0]->bytes, Join({sps, pps}));
    const auto video = sink.Of("video");
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video[0]->bytes, Join({sps, pps, idr}));
    EXPECT_EQ(video[1]->bytes, Join({p1, p2}));
}

// A camera that sets the marker bit on each picture's last packet has its pictures handed on as
// soon as that packet is in, not a picture period later with the next one's first packet. A marker
// that ends anything but a picture (parameter sets, a slice) is never believed again: from then on
// the timestamp alone ends a picture.
TEST(RtpOverHttp, MarkedPicturesAreHandedOnAtTheirLastPacket)
{
    const auto sps = Nal(0x67, 8), pps = Nal(0x68, 4), idr = Nal(0x65, 40), p = Nal(0x41, 30), slice2 = Nal(0x41, 12);
    constexpr int kPictures = 8;
    struct TCase
    {
        const char* camera;
        bool markSets; // parameter sets marked too
        int liarAt;    // from this picture on a marked slice is followed by another (0: never)
        int handedAtMarker;
    } cases[] = {
        {"marks each picture's end", false, 0, kPictures},
        {"marks parameter sets too", true, 0, 0},
        {"marks a slice behind it", false, 6, 6 + 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.camera);
        RecordingSink sink;
        CRtpPacketReader reader(H264WithMuLaw(), sink);
        int handedAtMarker = 0;
        for (int picture = 0; picture < kPictures; ++picture) {
            const uint32_t at = 1000 + 3600 * uint32_t(picture);
            std::vector<std::vector<BYTE>> packets = {Packet(at, p, true)};
            if (picture % 4 == 0)
                packets = {Packet(at, sps, c.markSets), Packet(at, pps, c.markSets), Packet(at, idr, true)};
            else if (c.liarAt != 0 && picture >= c.liarAt)
                packets.push_back(Packet(at, slice2, true));
            for (const auto& packet : packets)
                ASSERT_EQ(reader.TakePackets(packet.data(), packet.size()), packet.size());
            // Handed on already, or still waiting for the next picture's first packet.
            const size_t handed = sink.Of("video").size();
            ASSERT_TRUE(handed == size_t(picture) || handed == size_t(picture) + 1) << handed;
            handedAtMarker += handed == size_t(picture) + 1 ? 1 : 0;
        }
        EXPECT_EQ(handedAtMarker, c.handedAtMarker);
        // Every picture whole, a key frame with its parameter sets; the slice behind a marker
        // that lied is not a picture of its own.
        const std::vector<BYTE> last = Packet(1000 + 3600 * kPictures, p);
        reader.TakePackets(last.data(), last.size());
        const auto video = sink.Of("video");
        ASSERT_EQ(video.size(), size_t(kPictures));
        for (int picture = 0; picture < kPictures; ++picture) {
            const std::vector<BYTE> whole = picture % 4 == 0 ? Join({sps, pps, idr})
                                            : c.liarAt != 0 && picture > c.liarAt ? Join({p, slice2})
                                                                                  : p;
            EXPECT_EQ(video[size_t(picture)]->bytes, whole) << "picture " << picture;
        }
    }
}

// Key frames of every size a camera sends, in one NAL unit or in slices over several packets,
// come whole up to the largest picture there is; a larger unit is dropped whole and reported
// with its length, and the next comes as ever.
TEST(RtpOverHttp, AccessUnitsUpToTheLargestPictureComeWhole)
{
    RecordingSink sink;
    CRtpPacketReader reader(H264WithMuLaw(), sink);
    const int32_t largest = kMaxPictureBytes;
    std::vector<std::vector<BYTE>> units;
    std::vector<BYTE> stream = Packet(0, Nal(0x67, 8));
    uint32_t timestamp = 0;
    for (const int32_t size : {404000, 1000000, 2100000, largest, largest + 1}) {
        timestamp += 3600;
        const bool sliced = units.size() % 2 == 1;
        std::vector<BYTE> unit;
        for (int slice = 0; slice < (sliced ? 4 : 1); ++slice) {
            const std::vector<BYTE> nal = Nal(0x65, size_t(size / (sliced ? 4 : 1)) - 5);
            const std::vector<BYTE> packet = Packet(timestamp, nal);
            stream.insert(stream.end(), packet.begin(), packet.end());
            unit.insert(unit.end(), nal.begin(), nal.end());
        }
        units.push_back(unit);
        const std::vector<BYTE> next = Packet(timestamp + 1800, Nal(0x41, 500));
        stream.insert(stream.end(), next.begin(), next.end());
    }
    const std::vector<BYTE> last = Packet(timestamp + 3600, Nal(0x41, 10));
    stream.insert(stream.end(), last.begin(), last.end());
    EXPECT_EQ(reader.TakePackets(stream.data(), stream.size(), 1000), stream.size());
    const auto video = sink.Of("video");
    ASSERT_EQ(video.size(), 1u + 4u * 2u + 1u) << "the SPS, every unit but the one past the bound, each P-picture";
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(video[1 + 2 * i]->bytes == units[i], true) << units[i].size() << " bytes";
    ASSERT_EQ(sink.tooLarge.size(), 1u);
    EXPECT_EQ(size_t(sink.tooLarge[0]), units[4].size());
}

TEST(RtpOverHttp, UnknownPayloadsShortPacketsAndEarlyAudioAreHandledAsTheCameraMeansThem)
{
    TSDP_MEDIA media = H264WithMuLaw();
    media.videoPayloadType = 98; // no video format is ever reported
    RecordingSink sink;
    CRtpPacketReader reader(media, sink);
    std::vector<BYTE> shortPacket = {'$', 0, 0, 0, 0, 0, 0, 15};
    shortPacket.resize(8 + 15, 0);
    const std::vector<BYTE> stream = Join({Packet(1, Audio(20, 0x14)), Packet(1, std::vector<BYTE>{9, 9, 9, 9, 9}), shortPacket,
                                           Packet(2, Nal(0x41)), Packet(3, Nal(0x41)), Packet(4, Nal(0x41))});
    const size_t firstThree = Packet(1, Audio(20)).size() + 25 + 23;
    EXPECT_EQ(reader.TakePackets(stream.data(), stream.size(), 3), firstThree) << "at most as many packets as asked";
    EXPECT_EQ(reader.TakePackets(stream.data() + firstThree, stream.size() - firstThree), stream.size() - firstThree);
    const auto audio = sink.Of("audio");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]->format.codecType, 0) << "audio before the formats carries codec type 0";
    const auto video = sink.Of("video");
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video[0]->format.codecType, 0);
    EXPECT_TRUE(sink.Of("vformat").empty());

    // A unit past the first size of the unit buffer comes whole.
    RecordingSink big;
    CRtpPacketReader bigReader(H264WithMuLaw(), big);
    std::vector<BYTE> huge = Join({Packet(5, Nal(0x65, 200000)), Packet(5, Nal(0x41, 60000)), Packet(6, Nal(0x41))});
    EXPECT_EQ(bigReader.TakePackets(huge.data(), huge.size()), huge.size());
    ASSERT_EQ(big.Of("video").size(), 1u);
    EXPECT_EQ(big.Of("video")[0]->bytes.size(), 260010u);
}
