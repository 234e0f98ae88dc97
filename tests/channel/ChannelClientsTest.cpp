#include "channel/Channel.h"

#include "channel/ChannelTestAccess.h"
#include "channel/media/Media.h"
#include "core/RtspAudioQueue.h"
#include "core/RtspVideoQueue.h"
#include "core/StreamHeader.h"
#include "core/StreamQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using A = CChannelTestAccess;

namespace {

constexpr DWORD Video(DWORD length, bool key)
{
    return MakeFrameWord(true, 1, length, key, 10, 0);
}
constexpr DWORD Audio(DWORD length)
{
    return MakeFrameWord(false, 1, length, true, 1, 0);
}

struct Frame
{
    DWORD word;
    std::vector<BYTE> bytes;
};

// Sends a packet whose single byte names it.
void Send(CChannel& channel, DWORD word, BYTE tag)
{
    std::vector<BYTE> data(ParseFrameWord(word).length, tag);
    channel.DistributeFrame(data.data(), int32_t(data.size()), word);
}

template <typename Ring>
std::vector<Frame> Drain(Ring& ring)
{
    std::vector<Frame> frames;
    std::vector<BYTE> buffer(8192);
    DWORD flags = 0;
    while (int32_t n = ring.GetFrame(buffer.data(), &flags, int32_t(buffer.size())))
        frames.push_back({flags, std::vector<BYTE>(buffer.begin(), buffer.begin() + n)});
    return frames;
}

// A local-device channel with a live MJPEG encoder (no audio), so that a header can be built.
class ChannelClients : public testing::Test
{
protected:
    void SetUp() override
    {
        MediaInit();
        TENCODER_SETTINGS settings{};
        settings.videoCodec = 10;
        settings.videoKbps = 512;
        settings.width = 352;
        settings.height = 288;
        settings.sampleRate = 22050;
        settings.channels = 1;
        session = MediaOpenEncoder(&settings);
        ASSERT_NE(session, nullptr);
        A::SetSourceType(channel, SOURCE_LOCAL_DEVICE);
        A::EncoderSettings(channel) = settings;
        A::SetEncoderSession(channel, session);
    }
    void TearDown() override
    {
        A::SetEncoderSession(channel, nullptr);
        A::SetSourceType(channel, SOURCE_NONE);
        if (session != nullptr)
            MediaCloseSession(session);
        MediaExit();
    }

    CChannel channel{4};
    TMEDIA_SESSION* session = nullptr;
};

} // namespace

TEST_F(ChannelClients, ListHoldsFiftyRefusesDuplicatesAndReusesAFreedEntry)
{
    std::vector<std::unique_ptr<CStreamQueue>> rings;
    for (int i = 0; i < 51; ++i)
        rings.push_back(std::make_unique<CStreamQueue>());
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(channel.AddStreamClient(rings[i].get()), 1) << i;
    EXPECT_EQ(channel.AddStreamClient(rings[50].get()), 0);
    EXPECT_EQ(channel.AddStreamClient(rings[3].get()), 0);
    EXPECT_EQ(channel.RemoveStreamClient(rings[50].get()), 0);
    EXPECT_EQ(channel.RemoveStreamClient(rings[10].get()), 1);
    EXPECT_EQ(channel.RemoveStreamClient(rings[10].get()), 0);
    EXPECT_EQ(channel.AddStreamClient(rings[50].get()), 1);
    EXPECT_EQ(channel.AddStreamClient(rings[10].get()), 0);

    // The removed ring gets nothing; the one that took its entry does.
    Send(channel, Video(10, true), 1);
    EXPECT_TRUE(Drain(*rings[10]).empty());
    EXPECT_EQ(Drain(*rings[50]).size(), 1u);
    for (auto& ring : rings)
        channel.RemoveStreamClient(ring.get());
}

TEST_F(ChannelClients, RegistrationForcesAKeyFrameExceptForRtspAudio)
{
    CStreamQueue stream;
    CRtspVideoQueue video;
    CRtspAudioQueue audio;
    A::SetForceKey(channel, 0);
    EXPECT_EQ(channel.AddRtspAudioClient(&audio), 1);
    EXPECT_EQ(A::ForceKey(channel), 0);
    EXPECT_EQ(channel.AddRtspVideoClient(&video), 1);
    EXPECT_EQ(A::ForceKey(channel), 1);
    A::SetForceKey(channel, 0);
    EXPECT_EQ(channel.AddStreamClient(&stream), 1);
    EXPECT_EQ(A::ForceKey(channel), 1);
    EXPECT_EQ(channel.RemoveRtspAudioClient(&audio), 1);
    EXPECT_EQ(channel.RemoveRtspVideoClient(&video), 1);
    EXPECT_EQ(channel.RemoveStreamClient(&stream), 1);
}

// A stream client that joins between key frames starts with the header and the pictures since the
// last key frame, then everything that follows; so does an RTSP ring (without a header), each
// picture with the tick it was taken at.
TEST_F(ChannelClients, MidStreamJoinerGetsHeaderThenTheLastKeyFramesGroupAndAllAudio)
{
    Send(channel, Video(40, true), 0x10);
    Send(channel, Video(20, false), 0x11);

    CStreamQueue stream;
    stream.SetHeaderWanted(1);
    CRtspVideoQueue rtspVideo;
    CRtspAudioQueue rtspAudio;
    ASSERT_EQ(channel.AddStreamClient(&stream), 1);
    ASSERT_EQ(channel.AddRtspVideoClient(&rtspVideo), 1);
    ASSERT_EQ(channel.AddRtspAudioClient(&rtspAudio), 1);

    Send(channel, Audio(8), 0xA1);
    Send(channel, Video(20, false), 0x12);
    Send(channel, Video(40, true), 0x13);
    Send(channel, Video(20, false), 0x14);
    Send(channel, Audio(8), 0xA2);

    const std::vector<Frame> got = Drain(stream);
    ASSERT_EQ(got.size(), 8u);
    TSTREAM_HEADER header;
    ASSERT_TRUE(IsStreamHeaderFrame(got[0].word, got[0].bytes.data(), int(got[0].bytes.size())));
    ASSERT_EQ(ParseStreamHeader(got[0].bytes.data(), int(got[0].bytes.size()), &header), 1);
    EXPECT_EQ(header.videoCodec, 10);
    EXPECT_EQ(header.width, 352);
    EXPECT_EQ(header.height, 288);
    EXPECT_EQ(ParseFrameWord(got[0].word).length, got[0].bytes.size());
    const BYTE tags[] = {0x10, 0x11, 0xA1, 0x12, 0x13, 0x14, 0xA2};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(got[i + 1].bytes[0], tags[i]) << i;

    const std::vector<Frame> video = Drain(rtspVideo);
    ASSERT_EQ(video.size(), 5u);
    const BYTE pictures[] = {0x10, 0x11, 0x12, 0x13, 0x14};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(video[size_t(i)].bytes[0], pictures[i]) << i;
    const std::vector<Frame> audio = Drain(rtspAudio);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].bytes[0], 0xA1);

    channel.RemoveStreamClient(&stream);
    channel.RemoveRtspVideoClient(&rtspVideo);
    channel.RemoveRtspAudioClient(&rtspAudio);
}

// A camera that sends its sound seconds apart: a viewer joining between its packets starts with
// the newest sound frame (after the header and the pictures), so its stream has sound at once
// instead of waiting for the next packet; an RTSP player's sound likewise.
TEST_F(ChannelClients, AJoinerStartsWithTheNewestSoundFrameBehindItsPictures)
{
    Send(channel, Video(40, true), 0x10);
    Send(channel, Audio(8), 0xA1);
    Send(channel, Video(20, false), 0x11);
    Send(channel, Audio(8), 0xA2);

    CStreamQueue stream;
    stream.SetHeaderWanted(1);
    CRtspAudioQueue rtspAudio;
    ASSERT_EQ(channel.AddStreamClient(&stream), 1);
    ASSERT_EQ(channel.AddRtspAudioClient(&rtspAudio), 1);
    EXPECT_TRUE(stream.HasTakenSound());

    const std::vector<Frame> got = Drain(stream);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(IsStreamHeaderFrame(got[0].word, got[0].bytes.data(), int(got[0].bytes.size())));
    const BYTE tags[] = {0x10, 0x11, 0xA2};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(got[size_t(i) + 1].bytes[0], tags[i]) << i;
    const std::vector<Frame> audio = Drain(rtspAudio);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].bytes[0], 0xA2);

    // A viewer that joins before any picture is kept waits for its header and first picture as
    // before: nothing goes ahead of them.
    A::CloseDecoderSession(channel);
    CStreamQueue waiting;
    waiting.SetHeaderWanted(1);
    ASSERT_EQ(channel.AddStreamClient(&waiting), 1);
    EXPECT_TRUE(Drain(waiting).empty());
    EXPECT_FALSE(waiting.HasTakenSound());

    channel.RemoveStreamClient(&stream);
    channel.RemoveStreamClient(&waiting);
    channel.RemoveRtspAudioClient(&rtspAudio);
}

TEST_F(ChannelClients, RefusedKeyFrameStopsVideoUntilALaterKeyFrameWhileAudioFlows)
{
    CStreamQueue stream;
    ASSERT_EQ(channel.AddStreamClient(&stream), 1);
    Send(channel, Video(16, true), 0x01);
    // Fill the ring up to its last frame, then one more key frame is refused.
    CStreamQueue* ring = &stream;
    while (!ring->IsFull())
        Send(channel, Video(16, false), 0x02);
    EXPECT_EQ(channel.HasStreamClients(), 0); // registered, but every ring is full
    channel.SendToStreamClients(std::vector<BYTE>(16, 0x03).data(), 16, Video(16, true), 0);
    Drain(stream);
    EXPECT_EQ(channel.HasStreamClients(), 1);

    Send(channel, Video(16, false), 0x04);
    Send(channel, Audio(8), 0xA5);
    Send(channel, Video(16, true), 0x06);
    Send(channel, Video(16, false), 0x07);
    const std::vector<Frame> got = Drain(stream);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].bytes[0], 0xA5);
    EXPECT_EQ(got[1].bytes[0], 0x06);
    EXPECT_EQ(got[2].bytes[0], 0x07);
    channel.RemoveStreamClient(&stream);
}

TEST_F(ChannelClients, HeaderIsRebuiltAfterASessionChangeAndStaysPendingWithoutASession)
{
    BYTE buffer[64];
    EXPECT_EQ(channel.BuildStreamHeader(buffer, 22), -2);
    EXPECT_EQ(channel.BuildStreamHeader(buffer, 23), 23); // MJPEG brings no configuration bytes

    CChannel bare(5);
    EXPECT_EQ(bare.BuildStreamHeader(buffer, sizeof buffer), -1);
    CStreamQueue stream;
    stream.SetHeaderWanted(1);
    ASSERT_EQ(bare.AddStreamClient(&stream), 1);
    Send(bare, Video(10, true), 0x01);
    EXPECT_EQ(stream.IsHeaderPending(), 1);
    const std::vector<Frame> got = Drain(stream);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes[0], 0x01);
    bare.RemoveStreamClient(&stream);
}

// The channel's stream slots are one book for every server's viewers, on the ladder of worth: a
// guest filling them from many addresses (through any server) never takes the owner's, the
// owner's newcomer takes a guest's at once (its ring leaves the list, its holder is told to end),
// and an account holds at most its share of them; a client without a holder takes no one's.
TEST_F(ChannelClients, AFullChannelMakesRoomByRankAndAnAccountKeepsToItsShare)
{
    const int guest = kWorthLoggedIn + 2 + 1;
    const int owner = kWorthOwner + 1;
    std::vector<std::unique_ptr<CStreamQueue>> rings;
    std::vector<int> ended;
    const auto add = [&](const std::string& who, int worth) {
        rings.push_back(std::make_unique<CStreamQueue>());
        ended.push_back(0);
        const size_t index = rings.size() - 1;
        return channel.AddStreamClient(rings.back().get(), {who, worth, [&ended, index] { ++ended[index]; }});
    };
    ASSERT_EQ(add("owner", owner), 1);
    // The guest's own share: 32 of the 50, then its own oldest gives way.
    for (int i = 0; i < kStreamSlotsPerHolder; ++i)
        ASSERT_EQ(add("guest", guest), 1) << i;
    ASSERT_EQ(add("guest", guest), 1);
    EXPECT_EQ(ended[1], 1);
    EXPECT_EQ(channel.RemoveStreamClient(rings[1].get()), 0) << "out of the list when its place was taken";
    // Strangers' streams fill the rest.
    for (int i = 0; i < kStreamClientSlots - 1 - kStreamSlotsPerHolder; ++i)
        ASSERT_EQ(add("127.0.0." + std::to_string(10 + i), kWorthStrangerInUse), 1) << i;
    // Full: guests of other names take the strangers' first, then those of the guest holding
    // most; never the owner's.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(add("guest" + std::to_string(i), guest), 1) << i;
    EXPECT_EQ(ended[0], 0);
    for (size_t i = 34; i < 34 + 17; ++i)
        EXPECT_EQ(ended[i], 1) << "stranger " << i;
    // The owner's second stream takes a guest's, and the ring taken gets nothing more.
    const size_t before = rings.size();
    ASSERT_EQ(add("owner", owner), 1);
    EXPECT_EQ(ended[0], 0);
    int taken = 0;
    for (size_t i = 0; i < before; ++i)
        taken += ended[i];
    EXPECT_EQ(taken, 1 + 17 + 40 - 17 + 1);
    // A client without a holder finds no room and takes no one's.
    CStreamQueue plain;
    EXPECT_EQ(channel.AddStreamClient(&plain), 0);
    Send(channel, Video(10, true), 1);
    EXPECT_FALSE(Drain(*rings[0]).empty());
    EXPECT_TRUE(Drain(*rings[1]).empty());
    EXPECT_TRUE(Drain(*rings[25]).empty());
    for (auto& ring : rings)
        channel.RemoveStreamClient(ring.get());
    // Every place went back with its ring.
    for (int i = 0; i < kStreamClientSlots; ++i)
        EXPECT_EQ(add("s" + std::to_string(i), kWorthStrangerInUse), 1) << i;
    for (auto& ring : rings)
        channel.RemoveStreamClient(ring.get());
}
