// Live names, the cutting and pacing of deliveries, and the slots' life with a real channel.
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
            slot->duration = 0;
        }
        delete[] g_LiveAudioSlots[0].frame;
        g_LiveAudioSlots[0].frame = nullptr;
        g_LiveAudioSlots[0].info = nullptr;
        g_LiveAudioSlots[0].ring = nullptr;
        g_LiveAudioSlots[0].length = 0;
        g_LiveAudioSlots[0].drained = 0;
    }

    void PutVideo(const std::vector<BYTE>& frame, DWORD kind = 1)
    {
        ASSERT_EQ(m_videoRing.PutFrame(frame.data(), MakeFrameWord(true, kind, DWORD(frame.size()), true, 0, 0),
                                       int32_t(frame.size())),
                  1);
    }
    // One delivery: its bytes (empty for -1) and duration.
    std::vector<BYTE> NextVideo(int32_t* micros, int32_t capacity = 196000)
    {
        std::vector<BYTE> out;
        const int32_t n = GetLiveVideoFrame(&m_video, out, capacity, micros);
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

TEST_F(LiveSlots, H264FrameComesAsItsUnitsWithTheirShareOfTheDuration)
{
    // Three units, the last two behind three-byte start codes, 40 ms frame, 5 frames waiting.
    const auto frame = Bytes({0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 1, 0x68, 4, 0, 0, 1, 0x65, 5, 6, 7, 8, 9});
    PutVideo(frame);
    for (int i = 0; i < 5; ++i)
        PutVideo(frame);
    int32_t micros = 0;
    EXPECT_EQ(NextVideo(&micros), Bytes({0x67, 1, 2, 3}));
    EXPECT_EQ(micros, 40000 * 8 / 22);
    EXPECT_EQ(NextVideo(&micros), Bytes({0x68, 4}));
    EXPECT_EQ(micros, 40000 * 5 / 22);
    EXPECT_EQ(NextVideo(&micros), Bytes({0x65, 5, 6, 7, 8, 9}));
    EXPECT_EQ(micros, 40000 * 9 / 22);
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
            int32_t micros = -1;
            const int32_t n = GetLiveVideoFrame(&m_video, out, int32_t(out.size()), &micros);
            ASSERT_NE(n, 0) << "an end of stream while the slot lives, frame of " << frame.size() << " bytes";
            EXPECT_GE(micros, 0);
            if (n > 0)
                delivered.emplace_back(out.begin(), out.begin() + n);
            if (n > 0 && delivered.size() == expected.size()) {
                EXPECT_EQ(slot.position, slot.length) << "the last unit with bytes ends the frame";
            }
        } while (slot.position < slot.length);
        EXPECT_EQ(delivered, expected);
    }
}

TEST_F(LiveSlots, PacingByTheWaitingFramesAndTheGrowthWhileTheRingIsEmptyStopsAtItsCap)
{
    const auto frame = Bytes({0, 0, 0, 1, 0x65, 1, 2, 3});
    struct Case
    {
        int waiting; // frames left in the ring after the one taken
        DWORD kind;
        int32_t micros;
    } cases[] = {
        {0, 1, 200000}, {1, 1, 120000}, {2, 1, 80000}, {5, 1, 40000}, {7, 2, 76000},
        {15, 1, 32400}, {25, 1, 32000}, {4, 0, 36000}, // kind 0: 30 ms
    };
    for (const Case& c : cases) {
        while (m_videoRing.GetFrameCount() > 0) {
            int32_t ignored;
            NextVideo(&ignored);
        }
        PutVideo(frame, c.kind);
        for (int i = 0; i < c.waiting; ++i)
            PutVideo(frame, c.kind);
        // The factor is read before the frame is taken: the waiting count includes it.
        int32_t micros = 0;
        g_LiveVideoSlots[0].position = g_LiveVideoSlots[0].length;
        NextVideo(&micros);
        const double factor = LiveVideoPacingFactor(c.waiting + 1);
        EXPECT_EQ(micros, int32_t((c.kind ? 40000.0 * c.kind : 30000.0) * factor)) << c.waiting;
    }
    // Ring empty: the frame again at 5, 25, ... times its duration, until the cap holds.
    while (m_videoRing.GetFrameCount() > 0) {
        int32_t ignored;
        NextVideo(&ignored);
    }
    PutVideo(frame);
    int32_t micros = 0;
    NextVideo(&micros);
    EXPECT_EQ(micros, 120000); // one waiting when it was taken
    EXPECT_EQ(NextVideo(&micros), Bytes({0x65, 1, 2, 3}));
    EXPECT_EQ(micros, 600000);
    for (int i = 0; i < 40; ++i)
        NextVideo(&micros);
    EXPECT_EQ(micros, LIVE_MAX_FRAME_DURATION);
    EXPECT_EQ(LiveVideoPacingFactor(-3), 5.0);
    EXPECT_EQ(LiveVideoPacingFactor(500), 0.8);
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
    int32_t micros = 0;
    EXPECT_EQ(NextVideo(&micros).size(), 900u);
    EXPECT_EQ(NextVideo(&micros).size(), 300u);
    const auto joined = NextVideo(&micros);
    EXPECT_EQ(joined.size(), 160u);
    EXPECT_EQ(joined[0], 0); // start codes stay in
    EXPECT_EQ(joined[3], 0xB6);
    EXPECT_EQ(NextVideo(&micros).size(), 40u);
}

TEST_F(LiveSlots, NothingBeforeTheFirstFrameAndOversizedPiecesAreDroppedAndCounted)
{
    int32_t micros = 0;
    EXPECT_TRUE(NextVideo(&micros).empty());
    EXPECT_EQ(micros, 10000);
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

TEST_F(LiveSlots, AudioStartsWithTheNewestFrameAndPacesByTheBacklog)
{
    std::vector<BYTE> out(LIVE_AUDIO_FRAME_BYTES);
    int32_t micros = 0;
    for (int i = 0; i < 25; ++i) {
        const BYTE frame[3] = {BYTE(i), 1, 2};
        ASSERT_EQ(m_audioRing.PutFrame(frame, 0, 3), 1);
    }
    EXPECT_EQ(GetLiveAudioFrame(&m_audio, out.data(), int32_t(out.size()), &micros), 3);
    EXPECT_EQ(out[0], 24); // the backlog is dropped at the first delivery
    EXPECT_EQ(micros, int32_t(0.9f * 46439));
    EXPECT_EQ(m_audioRing.GetFrameCount(), 0);
    // Without a new frame the last one is delivered again; factors 1.1 / 1.0 / 0.9.
    EXPECT_EQ(GetLiveAudioFrame(&m_audio, out.data(), int32_t(out.size()), &micros), 3);
    EXPECT_EQ(micros, int32_t(1.1f * 46439));
    m_audio.codec = 1;
    for (int i = 0; i < 3; ++i) {
        const BYTE frame[2] = {9, 9};
        m_audioRing.PutFrame(frame, 0, 2);
    }
    EXPECT_EQ(GetLiveAudioFrame(&m_audio, out.data(), int32_t(out.size()), &micros), 2);
    EXPECT_EQ(micros, int32_t(1.0f * 26122));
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
