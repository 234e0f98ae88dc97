// Live names, the cutting of deliveries and their ticks, and the slots' life with a real channel.
#include "RtspTestSupport.h"
#include "core/RtspAudioQueue.h"
#include "core/RtspVideoQueue.h"

#include <random>

namespace {

// A video or audio slot taken by hand around a ring of the test's own.
class LiveSlots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_video.codec = 1;
        TLIVE_VIDEO_SLOT& v = g_LiveVideoSlots[0];
        v.info = &m_video;
        v.ring = &m_videoRing;
        m_audio.codec = 4;
        TLIVE_AUDIO_SLOT& a = g_LiveAudioSlots[0];
        a.frame = new BYTE[LIVE_AUDIO_FRAME_BYTES];
        a.info = &m_audio;
        a.ring = &m_audioRing;
    }
    void TearDown() override
    {
        for (auto* slot : {&g_LiveVideoSlots[0]}) {
            slot->frame.clear();
            slot->info = nullptr;
            slot->ring = nullptr;
            slot->length = slot->position = 0;
            slot->tick = 0;
        }
        delete[] g_LiveAudioSlots[0].frame;
        g_LiveAudioSlots[0].frame = nullptr;
        g_LiveAudioSlots[0].info = nullptr;
        g_LiveAudioSlots[0].ring = nullptr;
        g_LiveAudioSlots[0].length = 0;
        g_LiveAudioSlots[0].drained = 0;
    }

    void PutVideo(const std::vector<BYTE>& frame, DWORD tick = 0)
    {
        ASSERT_EQ(m_videoRing.PutFrame(frame.data(), MakeFrameWord(true, 1, DWORD(frame.size()), true, 0, 0),
                                       int32_t(frame.size()), tick),
                  1);
    }
    // One delivery: its bytes (empty for -1) and its frame's tick.
    std::vector<BYTE> NextVideo(DWORD* tick, int32_t capacity = 196000)
    {
        std::vector<BYTE> out;
        const int32_t n = GetLiveVideoFrame(&m_video, out, capacity, tick);
        out.resize(n > 0 ? size_t(n) : 0);
        return out;
    }

    TLIVE_VIDEO_INFO m_video;
    TLIVE_AUDIO_INFO m_audio;
    CRtspVideoQueue m_videoRing;
    CRtspAudioQueue m_audioRing;
};

std::vector<BYTE> Bytes(std::initializer_list<int> values)
{
    std::vector<BYTE> out;
    for (int v : values)
        out.push_back(BYTE(v));
    return out;
}

} // namespace

TEST(LiveStreamName, Table)
{
    struct Case
    {
        const char* name;
        int channel;
    } cases[] = {
        {"live.sdp", 0},       {"LIVE.SDP?CH=2", 1},  {"live.sdp?ch=16", 15}, {"live.sdp?ch=0", -1},
        {"live.sdp?ch=17", -1}, {"live.sdp?x=1", -1},  {"live.sdpfoo", 0},     {"live.sdp?ch=", -1},
        {"live.sd", -1},        {"xlive.sdp", -1},     {"", -1},
        {"live.sdp?ch=3aaaaaaaaaaaaaaaaa", 2},          // 30 characters
        {"live.sdp?ch=3aaaaaaaaaaaaaaaaaa", -1},        // 31 characters
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseLiveStreamName(c.name), c.channel) << c.name;
    EXPECT_EQ(ParseLiveStreamName(nullptr), -1);
}

TEST(LiveStartCodes, Search)
{
    const auto nal4 = Bytes({0, 0, 0, 1, 0x65, 9, 0, 0, 0, 1, 0x41});
    EXPECT_EQ(FindNalStartCode(nal4.data(), int32_t(nal4.size())), 6);
    const auto nal3 = Bytes({0, 0, 0, 1, 0x65, 9, 0, 0, 1, 0x41});
    EXPECT_EQ(FindNalStartCode(nal3.data(), int32_t(nal3.size())), 6); // three-byte codes count too
    const auto none = Bytes({0, 0, 0, 1, 0x65, 0, 0});
    EXPECT_EQ(FindNalStartCode(none.data(), int32_t(none.size())), 7);
    const auto mpeg = Bytes({0, 0, 1, 0xB3, 5, 0, 0, 1, 0xB8, 0, 0, 1});
    EXPECT_EQ(FindMpegStartCode(mpeg.data(), int32_t(mpeg.size())), 5);
    EXPECT_EQ(FindMpegStartCode(mpeg.data() + 5, 7), 7); // a code without its fourth byte is no code
    EXPECT_EQ(FindMpeg4StartCode(mpeg.data(), 3), 3);
}

TEST_F(LiveSlots, H264FrameComesAsItsUnitsEachWithTheTickItWasTakenAtAndOnlyOnce)
{
    // Three units, the last two behind three-byte start codes; the next frame taken 40 ms later.
    const auto frame = Bytes({0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 1, 0x68, 4, 0, 0, 1, 0x65, 5, 6, 7, 8, 9});
    PutVideo(frame, 0xFFFFFFF0u); // just before the tick wraps
    PutVideo(Bytes({0, 0, 0, 1, 0x41, 7}), 0xFFFFFFF0u + 40);
    DWORD tick = 0;
    EXPECT_EQ(NextVideo(&tick), Bytes({0x67, 1, 2, 3}));
    EXPECT_EQ(tick, 0xFFFFFFF0u);
    EXPECT_EQ(NextVideo(&tick), Bytes({0x68, 4}));
    EXPECT_EQ(tick, 0xFFFFFFF0u);
    EXPECT_EQ(NextVideo(&tick), Bytes({0x65, 5, 6, 7, 8, 9}));
    EXPECT_EQ(tick, 0xFFFFFFF0u);
    EXPECT_EQ(NextVideo(&tick), Bytes({0x41, 7}));
    EXPECT_EQ(tick, 24u);
    // A used-up frame is never delivered again: a player takes a repeated picture for an error.
    tick = 5;
    std::vector<BYTE> none;
    EXPECT_EQ(GetLiveVideoFrame(&m_video, none, 196000, &tick), -1);
    EXPECT_EQ(tick, 5u);
}

// Empty units anywhere in a frame: start codes behind each other, before the first unit, behind
// the last, or a frame of nothing else. No delivery is empty (0 would end the player's stream),
// every unit with bytes comes whole, and the frame's last such unit uses the frame up.
TEST_F(LiveSlots, EmptyH264UnitsAreNeverDeliveredAndNeverEndTheStream)
{
    const std::vector<BYTE> four = {0, 0, 0, 1}, three = {0, 0, 1};
    std::mt19937 random(71);
    std::vector<std::vector<std::vector<BYTE>>> frames = {
        {four},
        {four, four},
        {three},
        {Bytes({0, 0, 0, 1, 0x65, 1, 2}), four},
        {four, Bytes({0, 0, 0, 1, 0x65, 1, 2})},
        {Bytes({0, 0, 0, 1, 0x67, 1}), four, three, Bytes({0, 0, 1, 0x68, 2}), four, Bytes({0, 0, 0, 1, 0x65, 3}), three},
    };
    // And frames of random units, a third of them empty, behind either kind of start code.
    for (int n = 0; n < 300; ++n) {
        std::vector<std::vector<BYTE>> units(1 + random() % 8);
        for (auto& unit : units) {
            unit = random() % 2 ? four : three;
            if (random() % 3 != 0) {
                unit.push_back(BYTE(0x21 + random() % 0x50));
                for (size_t k = random() % 20; k > 0; --k)
                    unit.push_back(BYTE(1 + random() % 255));
            }
        }
        frames.push_back(units);
    }
    for (const auto& units : frames) {
        std::vector<BYTE> frame;
        std::vector<std::vector<BYTE>> expected;
        for (const auto& unit : units) {
            frame.insert(frame.end(), unit.begin(), unit.end());
            const size_t code = unit.size() >= 4 && unit[2] == 0 ? 4 : 3;
            if (unit.size() > code)
                expected.emplace_back(unit.begin() + long(code), unit.end());
        }
        PutVideo(frame);
        TLIVE_VIDEO_SLOT& slot = g_LiveVideoSlots[0];
        std::vector<std::vector<BYTE>> delivered;
        do {
            std::vector<BYTE> out(frame.size() + 16);
            DWORD tick = 0;
            const int32_t n = GetLiveVideoFrame(&m_video, out, int32_t(out.size()), &tick);
            ASSERT_NE(n, 0) << "an end of stream while the slot lives, frame of " << frame.size() << " bytes";
            if (n > 0)
                delivered.emplace_back(out.begin(), out.begin() + n);
            if (n > 0 && delivered.size() == expected.size()) {
                EXPECT_EQ(slot.position, slot.length) << "the last unit with bytes ends the frame";
            }
        } while (slot.position < slot.length);
        EXPECT_EQ(delivered, expected);
    }
}

TEST_F(LiveSlots, MpegPiecesJoinPastEightHundredBytesOrSixteenPieces)
{
    m_video.codec = 4;
    auto piece = [](int size) {
        std::vector<BYTE> p(size_t(size), 0x55);
        p[0] = 0;
        p[1] = 0;
        p[2] = 1;
        p[3] = 0xB6;
        return p;
    };
    std::vector<BYTE> frame;
    for (int size : {300, 300, 300, 300}) // joins stop once past 800: 900, then the rest
        for (BYTE b : piece(size))
            frame.push_back(b);
    std::vector<BYTE> small;
    for (int i = 0; i < 20; ++i) // twenty 10-byte pieces: 16 joined, then 4
        for (BYTE b : piece(10))
            small.push_back(b);
    PutVideo(frame);
    PutVideo(small);
    DWORD tick = 0;
    EXPECT_EQ(NextVideo(&tick).size(), 900u);
    EXPECT_EQ(NextVideo(&tick).size(), 300u);
    const auto joined = NextVideo(&tick);
    EXPECT_EQ(joined.size(), 160u);
    EXPECT_EQ(joined[0], 0); // start codes stay in
    EXPECT_EQ(joined[3], 0xB6);
    EXPECT_EQ(NextVideo(&tick).size(), 40u);
}

TEST_F(LiveSlots, NothingBeforeTheFirstFrameAndOversizedPiecesAreDroppedAndCounted)
{
    DWORD micros = 0;
    std::vector<BYTE> none;
    EXPECT_EQ(GetLiveVideoFrame(&m_video, none, 4000, &micros), -1);
    std::vector<BYTE> big(5000, 0x11);
    big[0] = big[1] = big[2] = 0;
    big[3] = 1;
    PutVideo(big);
    const uint32_t before = g_RtspDroppedPieces.load();
    std::vector<BYTE> out(4000);
    EXPECT_EQ(GetLiveVideoFrame(&m_video, out, 4000, &micros), -1);
    EXPECT_EQ(g_RtspDroppedPieces.load(), before + 1);
    // A stale info ends the stream.
    TLIVE_VIDEO_INFO stranger;
    EXPECT_EQ(GetLiveVideoFrame(&stranger, out, 4000, &micros), 0);
    EXPECT_EQ(GetLiveVideoFrame(nullptr, out, 4000, &micros), 0);
}

TEST_F(LiveSlots, AudioStartsWithTheNewestFrameAndDeliversEachFrameOnceWithItsTick)
{
    std::vector<BYTE> out(LIVE_AUDIO_FRAME_BYTES);
    DWORD tick = 0;
    for (int i = 0; i < 25; ++i) {
        const BYTE frame[3] = {BYTE(i), 1, 2};
        ASSERT_EQ(m_audioRing.PutFrame(frame, 0, 3, DWORD(1000 + i * 46)), 1);
    }
    EXPECT_EQ(GetLiveAudioFrame(&m_audio, out.data(), int32_t(out.size()), &tick), 3);
    EXPECT_EQ(out[0], 24); // the backlog is dropped at the first delivery
    EXPECT_EQ(tick, 1000u + 24 * 46);
    EXPECT_EQ(m_audioRing.GetFrameCount(), 0);
    EXPECT_EQ(GetLiveAudioFrame(&m_audio, out.data(), int32_t(out.size()), &tick), -1);
    const BYTE next[2] = {9, 9};
    m_audioRing.PutFrame(next, 0, 2, 5000);
    EXPECT_EQ(GetLiveAudioFrame(&m_audio, out.data(), int32_t(out.size()), &tick), 2);
    EXPECT_EQ(tick, 5000u);
}

// A sound frame lasts what its codec and header say: AAC 1024 samples at the slot's rate, MPEG
// audio by its version and layer.
TEST(LiveAudioLength, ByCodecAndHeader)
{
    struct Case
    {
        BYTE codec;
        std::vector<BYTE> header;
        int32_t micros;
    } cases[] = {
        {4, {0x21, 0x10}, 46439},              // AAC at 22,050 Hz
        {1, {0xFF, 0xF3, 0x80, 0xC4}, 26122},  // MPEG-2 layer III, 22,050 Hz: 576 samples
        {3, {0xFF, 0xF5, 0x80, 0xC4}, 52244},  // MPEG-2 layer II, 22,050 Hz: 1152 samples
        {1, {0xFF, 0xFB, 0x90, 0x64}, 26122},  // MPEG-1 layer III, 44,100 Hz
        {1, {0xFF, 0xE3, 0x80, 0xC4}, 52244},  // MPEG-2.5 layer III, 11,025 Hz
        {1, {0xFF, 0xFF, 0x80, 0xC4}, 8707},   // MPEG-1 layer I, 44,100 Hz: 384 samples
        {1, {0xFF, 0xEB, 0x80, 0xC4}, 0},      // reserved version
        {1, {0xFF, 0xF3, 0x8C, 0xC4}, 0},      // reserved rate
        {1, {0x12, 0x34, 0x56, 0x78}, 0},      // no frame
        {1, {0xFF, 0xF3}, 0},                  // cut short
    };
    for (const Case& c : cases) {
        TLIVE_AUDIO_INFO info;
        info.codec = c.codec;
        info.sampleRate = 22050;
        EXPECT_EQ(LiveAudioFrameMicros(&info, c.header.data(), int32_t(c.header.size())), c.micros)
            << int(c.codec) << " " << int(c.header[1]);
    }
}

class LiveOpen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MediaInit();
        g_ChannelCount = 2;
        g_RtspLiveLogin = 0; // a server run before may have left it on
    }
    void TearDown() override
    {
        g_RtspLiveLogin = 0;
        g_ChannelCount = 0;
        MediaExit();
    }
};

TEST_F(LiveOpen, ThirtyThirdOpenIsRefusedAndItsRingLeavesTheChannel)
{
    CFedChannel channel(0, 1, 4);
    std::vector<TLIVE_VIDEO_INFO*> videos;
    for (int i = 0; i < LIVE_SLOTS; ++i) {
        videos.push_back(OpenLiveVideo("live.sdp", ""));
        ASSERT_NE(videos.back(), nullptr);
    }
    EXPECT_EQ(videos[0]->codec, 1);
    EXPECT_GT(videos[0]->configLength, 0);
    EXPECT_EQ(OpenLiveVideo("live.sdp", ""), nullptr);
    // The channel's list has 50 places: one more ring fits only if the refused one left it.
    CRtspVideoQueue extra;
    EXPECT_EQ(channel.Channel().AddRtspVideoClient(&extra), 1);
    channel.Channel().RemoveRtspVideoClient(&extra);
    CloseLiveVideo(videos[5]);
    videos[5] = OpenLiveVideo("live.sdp", "");
    EXPECT_NE(videos[5], nullptr);
    for (TLIVE_VIDEO_INFO* v : videos)
        CloseLiveVideo(v);

    TLIVE_AUDIO_INFO* audio = OpenLiveAudio("live.sdp?ch=1", "");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->codec, 4);
    EXPECT_EQ(audio->sampleRate, 22050);
    EXPECT_EQ(audio->channels, 1);
    EXPECT_EQ(channel.Channel().HasRtspAudioClients(), 1);
    CloseLiveAudio(audio);
    EXPECT_EQ(channel.Channel().HasRtspAudioClients(), 0);

    // Refusals: no channel there, beyond the count, no right with the login on.
    EXPECT_EQ(OpenLiveVideo("live.sdp?ch=2", ""), nullptr);
    EXPECT_EQ(OpenLiveVideo("live.sdp?ch=3", ""), nullptr);
    EXPECT_EQ(OpenLiveVideo("clip.mp3", ""), nullptr);
    g_RtspLiveLogin = 1;
    EXPECT_EQ(OpenLiveVideo("live.sdp", "nobody"), nullptr);
}
