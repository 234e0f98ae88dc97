// The network picture path on the channel thread: decoded pictures into the slots in fill order,
// JPEG pictures straight into a free slot, the OSD only where it can harm no later picture, the
// newest picture for the current-picture JPEG whether a slot took it or not.
#include "channel/Channel.h"

#include "ChannelTestAccess.h"
#include "channel/MotionPreview.h"
#include "media/MuxerTestSupport.h"
#include "core/ColorConvert.h"
#include "core/Messages.h"
#include "core/OsdText.h"
#include "core/IniSettings.h"
#include "core/JpegCodec.h"
#include "core/SurfaceFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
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

// ffmpeg's moving test pattern as JPEG pictures, and what the JPEG library makes of them (as the
// channel decodes them into its slots) or, `bySession`, a decoder session of its own.
void MakeJpegClip(int count, std::vector<std::vector<BYTE>>* jpegs, std::vector<std::vector<BYTE>>* pictures,
                  bool bySession = false)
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
        if (bySession)
            continue;
        BYTE* y = pictures->back().data();
        ASSERT_EQ(JpegDecompressScaled(jpegs->back().data(), jpegs->back().size(), kWidth, kHeight, 0,
                                       TJPEG_PLANES{y, y + kWidth * kHeight, y + kWidth * kHeight * 5 / 4, kWidth,
                                                    kWidth / 2}),
                  0);
    }
    MediaCloseSession(reference);
}

// The motion dialog's preview of a channel: while one is attached the decoder session decodes.
class CPreviewSink : public IMotionPreview
{
public:
    void PushPreviewFrame(const BYTE*, const BYTE*, const BYTE*, int, int, int, int) override {}
};

// The station's own H.264 camera: `count` pictures of a moving box and the stream's configuration;
// with `pictures`, what a decoder of its own makes of them.
void MakeH264Clip(int count, std::vector<TTestPacket>* packets, std::vector<BYTE>* config,
                  std::vector<std::vector<BYTE>>* pictures = nullptr)
{
    const TENCODER_SETTINGS cameraSettings = EncoderSettings(1, 0, kWidth, kHeight);
    TMEDIA_SESSION* camera = MediaOpenEncoder(&cameraSettings);
    ASSERT_NE(camera, nullptr);
    *packets = EncodeVideo(camera, count);
    config->resize(MEDIA_VIDEO_CONFIG_BYTES);
    config->resize(size_t(std::max(0, MediaGetVideoConfig(camera, config->data(), int(config->size())))));
    MediaCloseSession(camera);
    ASSERT_FALSE(config->empty());
    if (pictures == nullptr)
        return;
    const TDECODER_SETTINGS settings = DecoderSettings(1, 0, kWidth, kHeight, config->data(), WORD(config->size()));
    TMEDIA_SESSION* reference = MediaOpenDecoder(&settings);
    ASSERT_NE(reference, nullptr);
    for (const TTestPacket& packet : *packets) {
        TDECODED_PICTURE picture{};
        ASSERT_EQ(MediaDecodeVideo(reference, packet.bytes.data(), int(packet.bytes.size()), &picture), 1);
        pictures->push_back(Planes(picture));
    }
    MediaCloseSession(reference);
}

} // namespace

// With the render pass holding every slot, further pictures are counted as overruns and leave
// the held pictures as they were; a slot the render pass frees takes the next picture. Each JPEG
// picture shown at full size is decoded straight into its slot, by the JPEG library, or by the
// decoder session while the motion dialog's preview is attached (no copy: the slot is the
// decoder's picture).
TEST_F(ChannelProcessing, JpegPicturesGoIntoFreeSlotsAndNeverIntoOnesTheRenderPassHolds)
{
  for (const bool bySession : {false, true}) {
    SCOPED_TRACE(bySession ? "with the preview" : "without the preview");
    std::vector<std::vector<BYTE>> jpegs;
    std::vector<std::vector<BYTE>> pictures;
    MakeJpegClip(9, &jpegs, &pictures, bySession);
    ASSERT_EQ(pictures.size(), 9u);
    TearDown();
    SetUp();
    Open(10);
    CPreviewSink preview;
    if (bySession)
        channel->SetMotionPreview(&preview);
    TMEDIA_SESSION* session = A::DecoderSession(*channel);

    for (int i = 0; i < kFrameSlotCount; ++i) {
        Feed(jpegs[size_t(i)]);
        const TFRAME_SLOT& slot = A::Slot(*channel, i);
        ASSERT_EQ(slot.state.load(), FRAME_SLOT_READY) << i;
        if (bySession) {
            EXPECT_EQ(session->decoded.yPlane, slot.buffer) << "picture " << i << " was copied";
            EXPECT_NE(slot.uvStride, 0);
        }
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
    channel->SetMotionPreview(nullptr);
  }
}

// The OSD is stamped into every slot; the H.264 decoder's own pictures, which later pictures are
// predicted from, stay exactly as a decoder of its own decodes them.
TEST_F(ChannelProcessing, TheOsdLandsInTheSlotsButNeverInTheH264DecodersPictures)
{
    std::strcpy(g_RecordConfig[kIndex].chname, "GATE 4");
    g_RecordConfig[kIndex].osdtime = 1;

    std::vector<TTestPacket> packets;
    std::vector<BYTE> config;
    MakeH264Clip(12, &packets, &config);
    ASSERT_EQ(packets.size(), 12u);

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

    // A JPEG picture carries the stamp in its slot, which is the decoder's picture itself (the
    // decoder session's while the motion dialog's preview is attached).
    std::vector<std::vector<BYTE>> jpegs;
    std::vector<std::vector<BYTE>> pictures;
    MakeJpegClip(2, &jpegs, &pictures);
    TMEDIA_SESSION* h264 = A::DecoderSession(*channel);
    A::SetDecoderSession(*channel, nullptr);
    MediaCloseSession(h264);
    Open(10);
    Feed(jpegs[0]);
    int slot = int(packets.size() % kFrameSlotCount);
    ASSERT_EQ(A::Slot(*channel, slot).state.load(), FRAME_SLOT_READY);
    EXPECT_TRUE(SlotPicture(slot) != pictures[0]);
    CPreviewSink preview;
    channel->SetMotionPreview(&preview);
    Feed(jpegs[1]);
    slot = (slot + 1) % kFrameSlotCount;
    ASSERT_EQ(A::Slot(*channel, slot).state.load(), FRAME_SLOT_READY);
    EXPECT_EQ(A::DecoderSession(*channel)->decoded.yPlane, A::Slot(*channel, slot).buffer);
    EXPECT_TRUE(SlotPicture(slot) != pictures[1]);
    channel->SetMotionPreview(nullptr);
}

namespace {

// Mean difference of the luma rows [first, end) between a JPEG and a picture; rows 40 to 199 are
// clear of the OSD.
double LumaDifference(const std::vector<BYTE>& jpeg, const std::vector<BYTE>& picture, int first = 40, int end = 200)
{
    std::vector<BYTE> yuv(size_t(kWidth) * kHeight * 2);
    int width = 0;
    int height = 0;
    EXPECT_EQ(JpegDecompressToYuv420(yuv.data(), yuv.size(), jpeg.data(), jpeg.size(), &width, &height), 0);
    EXPECT_EQ(width, kWidth);
    double sum = 0;
    for (int row = first; row < end; ++row)
        for (int x = 0; x < kWidth; ++x)
            sum += std::abs(int(yuv[size_t(row) * kWidth + x]) - int(picture[size_t(row) * kWidth + x]));
    return sum / (double(end - first) * kWidth);
}

// Which of the pictures the JPEG shows: the one it differs least from.
size_t ClosestPicture(const std::vector<BYTE>& jpeg, const std::vector<std::vector<BYTE>>& pictures)
{
    size_t closest = 0;
    for (size_t i = 1; i < pictures.size(); ++i)
        if (LumaDifference(jpeg, pictures[i]) < LumaDifference(jpeg, pictures[closest]))
            closest = i;
    return closest;
}

} // namespace

// A camera faster than the grid paints: the slots hold older pictures, the web and the snapshots
// get the newest decoded one all the same, stamped with the OSD in a copy, so that the H.264
// decoder's own picture (which the next is predicted from) stays as decoded.
TEST_F(ChannelProcessing, TheCurrentPictureIsTheNewestDecodedWhenTheGridHoldsEverySlot)
{
    std::strcpy(g_RecordConfig[kIndex].chname, "GATE 4");
    g_RecordConfig[kIndex].osdtime = 1;
    std::vector<TTestPacket> packets;
    std::vector<BYTE> config;
    std::vector<std::vector<BYTE>> expected;
    MakeH264Clip(14, &packets, &config, &expected);
    ASSERT_EQ(expected.size(), 14u);

    Open(1, config);
    TMEDIA_SESSION* session = A::DecoderSession(*channel);
    std::vector<BYTE> jpeg;
    for (size_t i = 0; i < 12; ++i) {
        Feed(packets[i].bytes);
        if (i == 2 || i == 11) {
            ASSERT_GT(channel->EncodeCurrentJpeg(&jpeg), 0);
            EXPECT_EQ(ClosestPicture(jpeg, expected), i) << "the slots hold pictures 0 to 3";
        }
    }
    EXPECT_EQ(channel->GetDropCounts().slotsOverrun, 8u);
    EXPECT_GT(LumaDifference(jpeg, expected[11], 0, 30), 2 * LumaDifference(jpeg, expected[11]))
        << "the JPEG carries the channel's name";
    EXPECT_TRUE(Planes(session->decoded) == expected[11]) << "the OSD landed in the decoder's picture";
    const std::vector<BYTE> cached = jpeg;
    ASSERT_GT(channel->EncodeCurrentJpeg(&jpeg), 0);
    EXPECT_TRUE(jpeg == cached) << "the same picture again: the cache";
    Feed(packets[12].bytes);
    EXPECT_TRUE(Planes(session->decoded) == expected[12]);

    // The grid frees a slot: the next picture goes there and is the newest again.
    int32_t w = kWidth;
    int32_t h = kHeight;
    ASSERT_EQ(channel->RenderFrame(nullptr, SURFACE_FMT_RGB32, &w, &h, 0), 1);
    Feed(packets[13].bytes);
    ASSERT_GT(channel->EncodeCurrentJpeg(&jpeg), 0);
    EXPECT_EQ(ClosestPicture(jpeg, expected), 13u);
    EXPECT_TRUE(SlotPicture(0) != expected[13]) << "the slot carries the OSD";
}

// Packets that give no picture of their own (an access unit delimiter, parameter sets alone) leave
// the decoder's newest picture the newest: the JPEG made after them is of that picture, not of an
// older one a slot holds.
TEST_F(ChannelProcessing, APacketWithoutAPictureLeavesTheDecodersPictureTheNewest)
{
    std::vector<TTestPacket> packets;
    std::vector<BYTE> config;
    std::vector<std::vector<BYTE>> expected;
    MakeH264Clip(14, &packets, &config, &expected);
    ASSERT_EQ(expected.size(), 14u);

    Open(1, config);
    const std::vector<BYTE> delimiter = {0, 0, 0, 1, 9, 0x10};
    struct Case
    {
        const char* name;
        std::vector<BYTE> packet;
    };
    const Case cases[] = {{"an access unit delimiter", delimiter}, {"the parameter sets", config}};
    std::vector<BYTE> jpeg;
    size_t next = 0;
    for (const Case& c : cases) {
        // The slots hold pictures 0 to 3; the newest ones find none free.
        for (const size_t end = next + 6; next < end; ++next)
            Feed(packets[next].bytes);
        Feed(c.packet);
        ASSERT_GT(channel->EncodeCurrentJpeg(&jpeg), 0);
        EXPECT_EQ(ClosestPicture(jpeg, expected), next - 1) << "after " << c.name;
    }
}

// A pane that shows the picture at a half, a quarter or an eighth of its size gets each JPEG
// picture decoded at that scale into its slot: the slot holds the JPEG library's scaled decode
// (with the OSD), the render pass shows it for the camera's size, and the current picture is the
// full size again. A pane at the picture's size and a transcoded recording take the full decode.
TEST_F(ChannelProcessing, JpegPicturesAreDecodedAtTheScaleTheirPaneShowsThem)
{
    std::strcpy(g_RecordConfig[kIndex].chname, "GATE 4");
    std::vector<std::vector<BYTE>> jpegs;
    std::vector<std::vector<BYTE>> pictures;
    MakeJpegClip(5, &jpegs, &pictures);
    ASSERT_EQ(pictures.size(), 5u);
    Open(10);
    const int pitch = kWidth * 4;
    std::vector<BYTE> surface(size_t(pitch * kHeight));
    // The render pass of a pane that shows the picture at `show`: the channel notes the size.
    const auto render = [&](TPANE_SHOW_SIZE show, TPANE_SHOW_SIZE* written = nullptr) {
        int32_t w = kWidth;
        int32_t h = kHeight;
        const int taken = channel->RenderFrame(surface.data(), SURFACE_FMT_RGB32, &w, &h, pitch, &show);
        EXPECT_TRUE(taken == 0 || (w == kWidth && h == kHeight)) << "the pane keeps the camera's size";
        if (written != nullptr)
            *written = show;
        return taken;
    };

    for (const auto& [show, shift] : {std::pair{TPANE_SHOW_SIZE{160, 120}, 1}, {TPANE_SHOW_SIZE{80, 60}, 2},
                                      {TPANE_SHOW_SIZE{40, 30}, 3}, {TPANE_SHOW_SIZE{41, 30}, 2}}) {
        SCOPED_TRACE(testing::Message() << "shown at " << show.width << "x" << show.height);
        EXPECT_EQ(render(show), 0);
        const int slot = A::CaptureSlot(*channel);
        Feed(jpegs[0]);
        const TFRAME_SLOT& decoded = A::Slot(*channel, slot);
        ASSERT_EQ(decoded.scaleShift, shift);
        const int w = kWidth >> shift, h = kHeight >> shift;
        ASSERT_EQ(decoded.width, w);
        ASSERT_EQ(decoded.height, h);
        std::vector<BYTE> expected(size_t(w) * h * 3 / 2);
        BYTE* y = expected.data();
        ASSERT_EQ(JpegDecompressScaled(jpegs[0].data(), jpegs[0].size(), kWidth, kHeight, shift,
                                       TJPEG_PLANES{y, y + w * h, y + w * h * 5 / 4, w, w / 2}),
                  0);
        TSLOT_PLANES planes;
        ASSERT_TRUE(GetSlotPlanes(decoded, &planes));
        EXPECT_TRUE(std::equal(planes.u, planes.u + w * h / 2, y + w * h)) << "chroma as the library decodes it";
        int stamped = 0;
        for (int i = 0; i < w * h; ++i)
            stamped += planes.y[i] != y[i] ? (i / w < 24 >> shift ? 1 : 1000) : 0;
        EXPECT_GT(stamped, 0) << "the name is stamped";
        EXPECT_LT(stamped, 1000) << "only the name's rows differ from the library's decode";

        TPANE_SHOW_SIZE written{};
        ASSERT_EQ(render(show, &written), 1);
        EXPECT_LE(written.width, w);
        EXPECT_GE(written.width, show.width);
        std::vector<BYTE> wanted(surface.size());
        if (written.width == w)
            ConvertYuv420ToDisplay(SURFACE_FMT_RGB32, wanted.data(), pitch, planes.y, planes.u, planes.v, w, w / 2, w, h);
        else
            ConvertYuv420ToDisplayScaled(SURFACE_FMT_RGB32, wanted.data(), pitch, planes.y, planes.u, planes.v, w,
                                         w / 2, w, h, written.width, written.height);
        for (int row = 0; row < written.height; ++row)
            ASSERT_TRUE(std::equal(surface.begin() + row * pitch, surface.begin() + row * pitch + written.width * 4,
                                   wanted.begin() + row * pitch))
                << "row " << row;
    }

    std::vector<BYTE> jpeg;
    ASSERT_GT(channel->EncodeCurrentJpeg(&jpeg), 0);
    TYUV_PICTURE current{};
    std::vector<BYTE> out(kWidth * kHeight * 3 / 2);
    ASSERT_EQ(DecodeJpegToPicture(out.data(), out.size(), jpeg.data(), jpeg.size(), &current), 1);
    EXPECT_EQ(current.width, kWidth);
    EXPECT_EQ(current.height, kHeight);
    EXPECT_EQ(ClosestPicture(jpeg, pictures), 0u);
    EXPECT_GT(LumaDifference(jpeg, pictures[0], 0, 30), 2 * LumaDifference(jpeg, pictures[0]))
        << "the current picture carries the channel's name";

    // The full size whenever the pane shows the picture at its size, or the recording is transcoded.
    const auto fedAtFullSize = [&](const std::vector<BYTE>& picture) {
        const int slot = A::CaptureSlot(*channel);
        Feed(picture);
        const TFRAME_SLOT& decoded = A::Slot(*channel, slot);
        const bool full = decoded.scaleShift == 0 && decoded.width == kWidth;
        render(TPANE_SHOW_SIZE{80, 60});
        return full;
    };
    render(TPANE_SHOW_SIZE{});
    EXPECT_TRUE(fedAtFullSize(jpegs[1]));
    A::SetVideoTranscodeTarget(*channel, 10);
    EXPECT_TRUE(fedAtFullSize(jpegs[2]));
    A::SetVideoTranscodeTarget(*channel, 0);
    EXPECT_FALSE(fedAtFullSize(jpegs[3]));
}

// A pane at the picture's size or larger shows the JPEG library's full decode where players (and
// the decoder session) show libavcodec's: shown by the same conversion, no colour byte more than
// 6 levels in 255 apart and a mean difference under 0.1, at the bench cameras' quality and at
// the finest a camera sends (on this machine: at most 4 levels, means 0.002 to 0.003; the two
// decoders differ by a level in about one sample in 260).
TEST_F(ChannelProcessing, AJpegPictureAtFullSizeShowsAsTheDecoderSessionShowsIt)
{
    for (const auto& [w, h, quality] : {std::tuple{640, 480, "5"}, {640, 480, "2"}, {352, 288, "2"}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " at -q:v " << quality);
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        const std::string text = RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=" + size,
                                          "-frames:v", "1", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", quality,
                                          "-f", "image2pipe", "-"});
        ASSERT_GT(text.size(), 100u);
        const std::vector<BYTE> jpeg(text.begin(), text.end());
        const TDECODER_SETTINGS settings = DecoderSettings(10, 0, w, h);
        TMEDIA_SESSION* session = MediaOpenDecoder(&settings);
        ASSERT_NE(session, nullptr);
        TDECODED_PICTURE byPlayers{};
        ASSERT_EQ(MediaDecodeVideo(session, jpeg.data(), int(jpeg.size()), &byPlayers), 1);
        std::vector<BYTE> ours(size_t(w) * h * 3 / 2);
        BYTE* y = ours.data();
        ASSERT_EQ(JpegDecompressScaled(jpeg.data(), jpeg.size(), w, h, 0,
                                       TJPEG_PLANES{y, y + w * h, y + w * h * 5 / 4, w, w / 2}),
                  0);
        std::vector<BYTE> shown(size_t(w) * h * 4);
        std::vector<BYTE> wanted(shown.size());
        ConvertYuv420ToDisplay(SURFACE_FMT_RGB32, shown.data(), w * 4, y, y + w * h, y + w * h * 5 / 4, w, w / 2, w, h);
        ConvertYuv420ToDisplay(SURFACE_FMT_RGB32, wanted.data(), w * 4, byPlayers.yPlane, byPlayers.uPlane,
                               byPlayers.vPlane, byPlayers.yStride, byPlayers.uStride, w, h);
        MediaCloseSession(session);
        double total = 0;
        int worst = 0;
        for (size_t i = 0; i < shown.size(); ++i) {
            if (i % 4 == 3)
                continue; // alpha
            const int error = std::abs(shown[i] - wanted[i]);
            total += error;
            worst = std::max(worst, error);
        }
        const double mean = total / double(shown.size() / 4 * 3);
        RecordProperty(size + "_q" + quality + "_worst", worst);
        RecordProperty(size + "_q" + quality + "_mean_x1000", int(mean * 1000));
        EXPECT_LE(worst, 6) << "mean " << mean;
        EXPECT_LT(mean, 0.1) << "worst " << worst;
    }
}
