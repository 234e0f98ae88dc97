// The network picture path on the channel thread: decoded pictures into the slots in fill order,
// JPEG pictures straight into a free slot, the OSD only where it can harm no later picture.
#include "channel/Channel.h"

#include "ChannelTestAccess.h"
#include "media/MuxerTestSupport.h"
#include "core/ColorConvert.h"
#include "core/Messages.h"
#include "core/OsdText.h"
#include "core/IniSettings.h"
#include "core/SurfaceFormats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using A = CChannelTestAccess;

namespace {

constexpr int kIndex = 11;
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// The w x h picture's planes, rows packed.
std::vector<BYTE> Planes(const BYTE* y, const BYTE* u, const BYTE* v, int yStride, int uvStride)
{
    std::vector<BYTE> out;
    for (int row = 0; row < kHeight; ++row)
        out.insert(out.end(), y + row * yStride, y + row * yStride + kWidth);
    for (const BYTE* plane : {u, v})
        for (int row = 0; row < kHeight / 2; ++row)
            out.insert(out.end(), plane + row * uvStride, plane + row * uvStride + kWidth / 2);
    return out;
}

std::vector<BYTE> Planes(const TDECODED_PICTURE& p)
{
    return Planes(p.yPlane, p.uPlane, p.vPlane, p.yStride, p.uStride);
}

class ChannelProcessing : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(MediaInit(), 1);
        InitOsdFont();
        saved = g_RecordConfig[kIndex];
        g_RecordConfig[kIndex] = TRECORD_CONFIG{};
        channel = std::make_unique<CChannel>(kIndex);
        // The test thread plays the channel thread: the render pass's requests go nowhere.
        threadId = A::SwapThreadId(*channel, 0);
    }
    void TearDown() override
    {
        if (TMEDIA_SESSION* session = A::DecoderSession(*channel)) {
            A::SetDecoderSession(*channel, nullptr);
            MediaCloseSession(session);
        }
        A::SetSourceType(*channel, SOURCE_NONE);
        A::SwapThreadId(*channel, threadId);
        channel.reset();
        g_RecordConfig[kIndex] = saved;
        MediaExit();
    }

    // A camera's decoder as the connection opens it: session, settings, the starting ring.
    void Open(BYTE codec, const std::vector<BYTE>& config = {})
    {
        TDECODER_SETTINGS settings =
            DecoderSettings(codec, 0, kWidth, kHeight, config.empty() ? nullptr : config.data(), WORD(config.size()));
        settings.videoConfig = nullptr; // the settings keep no pointer into the test's memory
        settings.videoConfigLength = 0;
        TDECODER_SETTINGS opening = settings;
        opening.videoConfig = config.empty() ? nullptr : config.data();
        opening.videoConfigLength = WORD(config.size());
        TMEDIA_SESSION* session = MediaOpenDecoder(&opening);
        ASSERT_NE(session, nullptr);
        A::SetSourceType(*channel, codec == 10 ? SOURCE_HTTP_JPEG : SOURCE_HTTP_H264);
        A::DecoderSettings(*channel) = settings;
        A::SetDecoderSession(*channel, session);
        A::AllocSlots(*channel, 352, 288, 352 * 288 * 3 / 2, 352);
        codecType = codec;
    }

    // One frame from the receive thread, then one processing pass as the render tick asks for.
    void Feed(const std::vector<BYTE>& frame)
    {
        TMEDIA_FORMAT format;
        format.codecType = codecType;
        format.width = kWidth;
        format.height = kHeight;
        channel->PushFrame(1, frame.data(), int32_t(frame.size()), format);
        A::Dispatch(*channel, UM_PROCESS_FRAMES);
    }

    std::vector<BYTE> SlotPicture(int index)
    {
        TSLOT_PLANES planes;
        const TFRAME_SLOT& slot = A::Slot(*channel, index);
        EXPECT_TRUE(GetSlotPlanes(slot, &planes));
        return Planes(planes.y, planes.u, planes.v, planes.yStride, planes.uvStride);
    }

    // The render pass's RGB32 picture against the conversion of the expected planes.
    void ExpectRendered(const std::vector<BYTE>& expected)
    {
        const int pitch = kWidth * 4;
        std::vector<BYTE> surface(size_t(pitch * kHeight));
        std::vector<BYTE> wanted(surface.size());
        int32_t w = kWidth;
        int32_t h = kHeight;
        ASSERT_EQ(channel->RenderFrame(surface.data(), SURFACE_FMT_RGB32, &w, &h, pitch), 1);
        const BYTE* y = expected.data();
        const BYTE* u = y + kWidth * kHeight;
        const BYTE* v = u + kWidth * kHeight / 4;
        ConvertYuv420ToDisplay(SURFACE_FMT_RGB32, wanted.data(), pitch, y, u, v, kWidth, kWidth / 2, kWidth, kHeight);
        EXPECT_TRUE(surface == wanted);
    }

    std::unique_ptr<CChannel> channel;
    DWORD threadId = 0;
    int codecType = 0;
    TRECORD_CONFIG saved{};
};

// ffmpeg's moving test pattern as JPEG pictures, and what a decoder of its own makes of them.
void MakeJpegClip(int count, std::vector<std::vector<BYTE>>* jpegs, std::vector<std::vector<BYTE>>* pictures)
{
    const TDECODER_SETTINGS settings = DecoderSettings(10, 0, kWidth, kHeight);
    TMEDIA_SESSION* reference = MediaOpenDecoder(&settings);
    ASSERT_NE(reference, nullptr);
    for (int i = 0; i < count; ++i) {
        const std::string text =
            RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-vf",
                     "select=gte(n\\," + std::to_string(i * 3) + ")", "-frames:v", "1", "-c:v", "mjpeg", "-pix_fmt",
                     "yuvj420p", "-q:v", "3", "-f", "image2pipe", "-"});
        ASSERT_GT(text.size(), 100u);
        jpegs->emplace_back(text.begin(), text.end());
        TDECODED_PICTURE picture{};
        ASSERT_EQ(MediaDecodeVideo(reference, jpegs->back().data(), int(jpegs->back().size()), &picture), 1);
        pictures->push_back(Planes(picture));
    }
    MediaCloseSession(reference);
}

} // namespace

// With the render pass holding every slot, further pictures are counted as overruns and leave
// the held pictures as they were; a slot the render pass frees takes the next picture. Each JPEG
// picture is decoded straight into its slot (no copy: the slot is the decoder's picture).
TEST_F(ChannelProcessing, JpegPicturesGoIntoFreeSlotsAndNeverIntoOnesTheRenderPassHolds)
{
    std::vector<std::vector<BYTE>> jpegs;
    std::vector<std::vector<BYTE>> pictures;
    MakeJpegClip(9, &jpegs, &pictures);
    ASSERT_EQ(pictures.size(), 9u);
    Open(10);
    TMEDIA_SESSION* session = A::DecoderSession(*channel);

    for (int i = 0; i < kFrameSlotCount; ++i) {
        Feed(jpegs[size_t(i)]);
        const TFRAME_SLOT& slot = A::Slot(*channel, i);
        ASSERT_EQ(slot.state.load(), FRAME_SLOT_READY) << i;
        EXPECT_EQ(session->decoded.yPlane, slot.buffer) << "picture " << i << " was copied";
        EXPECT_NE(slot.uvStride, 0);
        EXPECT_TRUE(SlotPicture(i) == pictures[size_t(i)]) << i;
    }
    for (int i = 4; i < 8; ++i)
        Feed(jpegs[size_t(i)]);
    EXPECT_EQ(channel->GetDropCounts().slotsOverrun, 4u);
    for (int i = 0; i < kFrameSlotCount; ++i)
        EXPECT_TRUE(SlotPicture(i) == pictures[size_t(i)]) << "slot " << i << " was written while held";

    ExpectRendered(pictures[0]);
    Feed(jpegs[8]);
    EXPECT_EQ(channel->GetDropCounts().slotsOverrun, 4u);
    for (int expected : {1, 2, 3, 8})
        ExpectRendered(pictures[size_t(expected)]);
    int32_t w = kWidth;
    int32_t h = kHeight;
    EXPECT_EQ(channel->RenderFrame(nullptr, SURFACE_FMT_RGB32, &w, &h, 0), 0);
}

// The OSD is stamped into every slot; the H.264 decoder's own pictures, which later pictures are
// predicted from, stay exactly as a decoder of its own decodes them.
TEST_F(ChannelProcessing, TheOsdLandsInTheSlotsButNeverInTheH264DecodersPictures)
{
    std::strcpy(g_RecordConfig[kIndex].chname, "GATE 4");
    g_RecordConfig[kIndex].osdtime = 1;

    const TENCODER_SETTINGS cameraSettings = EncoderSettings(1, 0, kWidth, kHeight);
    TMEDIA_SESSION* camera = MediaOpenEncoder(&cameraSettings);
    ASSERT_NE(camera, nullptr);
    const std::vector<TTestPacket> packets = EncodeVideo(camera, 12);
    std::vector<BYTE> config(MEDIA_VIDEO_CONFIG_BYTES);
    config.resize(size_t(MediaGetVideoConfig(camera, config.data(), int(config.size()))));
    MediaCloseSession(camera);
    ASSERT_EQ(packets.size(), 12u);
    ASSERT_FALSE(config.empty());

    const TDECODER_SETTINGS settings = DecoderSettings(1, 0, kWidth, kHeight, config.data(), WORD(config.size()));
    TMEDIA_SESSION* reference = MediaOpenDecoder(&settings);
    ASSERT_NE(reference, nullptr);
    Open(1, config);
    TMEDIA_SESSION* session = A::DecoderSession(*channel);
    int stamped = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        TDECODED_PICTURE expected{};
        ASSERT_EQ(MediaDecodeVideo(reference, packets[i].bytes.data(), int(packets[i].bytes.size()), &expected), 1);
        const int slot = int(i % kFrameSlotCount);
        Feed(packets[i].bytes);
        ASSERT_EQ(A::Slot(*channel, slot).state.load(), FRAME_SLOT_READY);
        EXPECT_NE(session->decoded.yPlane, A::Slot(*channel, slot).buffer);
        EXPECT_TRUE(Planes(session->decoded) == Planes(expected)) << "the decoder's picture was changed";
        stamped += SlotPicture(slot) != Planes(expected) ? 1 : 0;
        int32_t w = kWidth;
        int32_t h = kHeight;
        ASSERT_EQ(channel->RenderFrame(nullptr, SURFACE_FMT_RGB32, &w, &h, 0), 1);
    }
    EXPECT_EQ(stamped, int(packets.size()));
    MediaCloseSession(reference);

    // A JPEG picture carries the stamp in its slot, which is the decoder's picture itself.
    std::vector<std::vector<BYTE>> jpegs;
    std::vector<std::vector<BYTE>> pictures;
    MakeJpegClip(1, &jpegs, &pictures);
    TMEDIA_SESSION* h264 = A::DecoderSession(*channel);
    A::SetDecoderSession(*channel, nullptr);
    MediaCloseSession(h264);
    Open(10);
    Feed(jpegs[0]);
    const int slot = int(packets.size() % kFrameSlotCount);
    ASSERT_EQ(A::Slot(*channel, slot).state.load(), FRAME_SLOT_READY);
    EXPECT_EQ(A::DecoderSession(*channel)->decoded.yPlane, A::Slot(*channel, slot).buffer);
    EXPECT_TRUE(SlotPicture(slot) != pictures[0]);
}
