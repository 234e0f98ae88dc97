// Recording files in every container, read back by ffprobe.
#include "MuxerTestSupport.h"
#include "support/X264CameraClip.h"

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace {

struct TContainerCase
{
    const char* extension;
    BYTE videoType;
    BYTE audioType; // 0: video only
    const char* videoCodec;
    const char* audioCodec;
    bool bytesKept; // false where the container rewrites H.264 start codes as lengths
};

std::string CaseName(const TContainerCase& c)
{
    return std::string(c.extension + 1) + (c.audioType ? "_with_audio" : "_video_only");
}

class RecordMuxerTest : public MediaTest
{
protected:
    TMEDIA_SESSION* Open(BYTE video, BYTE audio = 0)
    {
        TENCODER_SETTINGS settings = EncoderSettings(video, audio);
        TMEDIA_SESSION* session = MediaOpenEncoder(&settings);
        EXPECT_NE(session, nullptr) << "video " << int(video) << " audio " << int(audio);
        return session;
    }

    static void WriteAll(TMEDIA_SESSION* session, const std::vector<TTestPacket>& packets)
    {
        for (const TTestPacket& p : packets)
            EXPECT_EQ(MediaWriteRecordPacket(session, p.bytes.data(), int(p.bytes.size()), p.video, p.key, p.ms), 1);
    }
};

class RecordContainerTest : public RecordMuxerTest, public ::testing::WithParamInterface<TContainerCase>
{
};

// 60 frames at 30 fps (2.0 s), plus 2 s of audio where the case has it.
TEST_P(RecordContainerTest, EveryFrameReadsBackWithTheRealDuration)
{
    const TContainerCase& c = GetParam();
    TMEDIA_SESSION* session = Open(c.videoType, c.audioType);
    ASSERT_NE(session, nullptr);
    const std::string file = CaseName(c) + c.extension;
    remove(file.c_str());
    ASSERT_EQ(MediaOpenRecordFile(session, file.c_str()), 1);

    const std::vector<TTestPacket> video = EncodeVideo(session, 60);
    std::vector<TTestPacket> audio = c.audioType ? EncodeAudio(session, 2000) : std::vector<TTestPacket>{};
    for (TTestPacket& p : audio)
        p.key = false; // audio is stored as key frames whatever the caller says
    WriteAll(session, Interleave(video, audio));
    EXPECT_EQ(MediaCloseRecordFile(session), 1);

    auto streams = ProbeFlat(file, {"-show_entries", "stream=codec_name,codec_type:format=duration"});
    std::map<std::string, std::string> codecByType;
    for (int i = 0; streams.count("streams.stream." + std::to_string(i) + ".codec_type"); ++i)
        codecByType[streams["streams.stream." + std::to_string(i) + ".codec_type"]] =
            streams["streams.stream." + std::to_string(i) + ".codec_name"];
    EXPECT_EQ(codecByType["video"], c.videoCodec);
    EXPECT_EQ(codecByType.count("audio"), c.audioType ? 1u : 0u);
    if (c.audioType) {
        EXPECT_EQ(codecByType["audio"], c.audioCodec);
    }

    // GStreamer reads them as well: its own demuxers (AVI, MP4, FLV, ASF; it has none for SWF).
    if (std::string(c.extension) != ".swf") {
        EXPECT_EQ(GstDecodedBuffers(file), 60) << file;
        if (c.audioType) {
            EXPECT_GT(GstDecodedBuffers(file, false), 0) << file;
        }
    }
    if (std::string(c.extension) == ".swf") {
        // SWF has no timestamps: its frames play at the stream's rate, so only the count is kept.
        auto frames = ProbeFlat(file, {"-count_frames", "-select_streams", "v", "-show_entries",
                                       "stream=nb_read_frames"});
        EXPECT_EQ(frames["streams.stream.0.nb_read_frames"], "60");
        return;
    }
    const std::vector<TProbedPacket> packets = ProbePackets(file);
    ASSERT_EQ(CountPackets(packets, "video"), 60);
    // H.264 in AVI carries its parameter sets in front of each key frame.
    std::vector<BYTE> sets(MEDIA_VIDEO_CONFIG_BYTES);
    sets.resize(std::string(c.extension) == ".avi" && c.videoType == 1
                    ? size_t(MediaGetVideoConfig(session, sets.data(), int(sets.size())))
                    : 0);
    int index = 0;
    for (const TProbedPacket& p : packets) {
        if (p.type != "video")
            continue;
        const TTestPacket& sent = video[size_t(index++)];
        if (c.bytesKept) {
            std::vector<BYTE> stored = sent.key ? sets : std::vector<BYTE>{};
            stored.insert(stored.end(), sent.bytes.begin(), sent.bytes.end());
            EXPECT_EQ(p.md5, Md5Hex(stored.data(), stored.size())) << "frame " << index - 1;
        }
        EXPECT_EQ(p.key, sent.key) << "frame " << index - 1;
    }
    if (c.audioType) {
        EXPECT_EQ(CountPackets(packets, "audio"), int(audio.size()));
        for (const TProbedPacket& p : packets)
            if (p.type == "audio") {
                EXPECT_TRUE(p.key);
            }
    }
    const double duration = std::atof(streams["format.duration"].c_str());
    EXPECT_NEAR(duration, 2.0, 0.1) << file;
}

const TContainerCase kContainers[] = {
    {".avi", 1, 0, "h264", "", true},        {".avi", 1, 1, "h264", "mp3", true},
    {".mp4", 1, 0, "h264", "", false},       {".mp4", 1, 4, "h264", "aac", false},
    {".mov", 4, 0, "mpeg4", "", true},       {".mov", 4, 4, "mpeg4", "aac", true},
    {".flv", 1, 0, "h264", "", false},       {".flv", 7, 1, "flv1", "mp3", true},
    {".swf", 7, 0, "flv1", "", true},        {".swf", 7, 1, "flv1", "mp3", true},
    {".asf", 12, 0, "msmpeg4v3", "", true},  {".asf", 12, 1, "msmpeg4v3", "mp3", true},
    {".wmv", 8, 0, "wmv2", "", true},        {".wmv", 8, 5, "wmv2", "wmav2", true},
};

INSTANTIATE_TEST_SUITE_P(Containers, RecordContainerTest, ::testing::ValuesIn(kContainers),
                         [](const auto& info) { return CaseName(info.param); });

// Every container plays a camera's pictures in the time they span, at every rate a camera sends:
// 12 s of pictures, a key frame every 10, stamped as they arrived (a few milliseconds of jitter).
TEST_F(RecordMuxerTest, EveryContainerAtEveryRateReadsBackInTheTimeItSpans)
{
    for (const TContainerCase& c : kContainers) {
        if (c.audioType != 0)
            continue;
        SCOPED_TRACE(c.extension);
        TMEDIA_SESSION* session = Open(c.videoType);
        ASSERT_NE(session, nullptr);
        const std::vector<TTestPacket> encoded = EncodeVideo(session, 360, 10);
        for (const int fps : {5, 10, 15, 25, 30}) {
            SCOPED_TRACE(testing::Message() << fps << " fps");
            const int count = 12 * fps;
            std::vector<TTestPacket> video(encoded.begin(), encoded.begin() + count);
            for (int i = 0; i < count; ++i)
                video[size_t(i)].ms = DWORD(i * 1000 / fps + (i * 7) % 5);
            const std::string file = "rate" + std::to_string(fps) + c.extension;
            remove(file.c_str());
            ASSERT_EQ(MediaOpenRecordFile(session, file.c_str()), 1);
            WriteAll(session, video);
            ASSERT_EQ(MediaCloseRecordFile(session), 1);

            auto probed =
                ProbeFlat(file, {"-count_frames", "-select_streams", "v", "-show_entries", "stream=nb_read_frames"});
            EXPECT_EQ(probed["streams.stream.0.nb_read_frames"], std::to_string(count));
            EXPECT_NEAR(PlayedSeconds(file), 12.0, 12.0 * 0.02) << file;
        }
        MediaCloseSession(session);
    }
}

// The channel skipped to the camera's next key frame (a decoder behind its camera): 2 s of pictures
// at 30 a second, 5 s of none, then the key frame and a third of a second more. Each container
// plays the time its pictures span, the last one its share: the key frame after the gap lasts as
// long as the camera's usual step, not the whole gap (an ASF file ending soon after a skip stated
// a duration too long by the skip).
TEST_F(RecordMuxerTest, AFileEndingSoonAfterASkipPlaysTheTimeItsPicturesSpan)
{
    for (const TContainerCase& c : kContainers) {
        if (c.audioType != 0 || std::string(c.extension) == ".swf") // SWF keeps no times
            continue;
        SCOPED_TRACE(c.extension);
        TMEDIA_SESSION* session = Open(c.videoType);
        ASSERT_NE(session, nullptr);
        std::vector<TTestPacket> video = EncodeVideo(session, 70, 10);
        constexpr DWORD kGapMs = 5000;
        for (size_t i = 0; i < video.size(); ++i)
            video[i].ms = DWORD(i * 1000 / 30) + (i >= 60 ? kGapMs : 0);
        ASSERT_TRUE(video[60].key);
        const std::string file = std::string("skip") + c.extension;
        remove(file.c_str());
        ASSERT_EQ(MediaOpenRecordFile(session, file.c_str()), 1);
        WriteAll(session, video);
        ASSERT_EQ(MediaCloseRecordFile(session), 1);
        const double spanned = (video.back().ms - video.front().ms + 1000.0 / 30) / 1000;
        EXPECT_NEAR(PlayedSeconds(file), spanned, 0.1) << file;
        MediaCloseSession(session);
    }
}

// The containers of one frame rate (SWF states one; AVI counts frames in ticks of one) play in the
// time their pictures span at every rate a camera sends, from one picture in five seconds to 60 a
// second: once closed, and also a file never closed (a crash), whatever rate it opened with: the
// camera's true one, none known yet, or one too fast (measured over a burst after a connect).
TEST_F(RecordMuxerTest, ConstantRateContainersPlayInRealTimeFromAFifthOfAPictureTo60ASecond)
{
    TMEDIA_SESSION* session = Open(7, 1);
    ASSERT_NE(session, nullptr);
    const std::vector<TTestPacket> encoded = EncodeVideo(session, 300, 10);
    for (const char* extension : {".swf", ".avi"}) {
        for (const double fps : {0.2, 0.5, 1.0, 5.0, 13.6, 15.0, 30.0, 60.0}) {
            for (const double opening : {fps, 0.0, fps * 1.57}) {
                if (opening != fps && std::string(extension) == ".avi")
                    continue; // AVI's frames keep their own times at any rate
                SCOPED_TRACE(testing::Message() << extension << " at " << fps << " fps, opened at " << opening);
                const int count = std::max(6, int(fps * 5));
                const double seconds = count / fps; // the last picture lasts its share too
                const std::string file =
                    "constant-rate" + std::to_string(int(fps * 10)) + "-" + std::to_string(int(opening * 10)) + extension;
                const std::string crashed = "crashed-" + file;
                remove(file.c_str());
                std::vector<TTestPacket> video(encoded.begin(), encoded.begin() + count);
                for (int i = 0; i < count; ++i)
                    video[size_t(i)].ms = DWORD(std::lround(i * 1000 / fps)) + DWORD((i * 7) % 5);
                TRECORD_FILE* recording = RecordFileDescribe(session, file.c_str(), opening);
                ASSERT_EQ(RecordFileOpen(recording, file.c_str()), 1);
                for (const TTestPacket& p : Interleave(video, EncodeAudio(session, int(seconds * 1000))))
                    ASSERT_EQ(RecordFileWrite(recording, p.bytes.data(), int(p.bytes.size()), p.video, p.key, p.ms), 1);
                // What a crash now would leave: the bytes flushed so far (at least once a second).
                std::filesystem::copy_file(file, crashed, std::filesystem::copy_options::overwrite_existing);
                ASSERT_EQ(RecordFileClose(recording), 1);

                EXPECT_NEAR(PlayedSeconds(file), seconds, seconds * 0.02) << file;
                auto frames = ProbeFlat(file, {"-count_frames", "-select_streams", "v", "-show_entries",
                                               "stream=nb_read_frames"});
                EXPECT_EQ(frames["streams.stream.0.nb_read_frames"], std::to_string(count));
                if (std::string(extension) == ".swf") {
                    // Unfinished: every picture but those of the last second, at the rate of its pictures
                    // up to its last flush.
                    const int kept = std::max(1, CountPackets(ProbePackets(crashed), "video"));
                    EXPECT_GE(kept, count - std::max(2, int(fps) + 1));
                    EXPECT_NEAR(PlayedSeconds(crashed), kept / fps, kept / fps * 0.02) << crashed;
                }
            }
        }
    }
    MediaCloseSession(session);
}

// SWF writes its sound beside its pictures. A coder gives its sound back after the pictures taken
// with it, here 0.3 s: the sound of the last pictures, handed in after them, still goes into the
// file, and the pictures keep their count. (It was left unwritten: 0.3 s lost at every file's end.)
TEST_F(RecordMuxerTest, SwfTakesTheSoundOfItsLastPicturesHandedInAfterThem)
{
    TMEDIA_SESSION* session = Open(7, 1);
    ASSERT_NE(session, nullptr);
    const std::string file = "late-sound.swf";
    remove(file.c_str());
    ASSERT_EQ(MediaOpenRecordFile(session, file.c_str()), 1);
    const std::vector<TTestPacket> video = EncodeVideo(session, 60, 30);
    const std::vector<TTestPacket> audio = EncodeAudio(session, 2000);
    std::vector<TTestPacket> handed = Interleave(video, audio);
    std::stable_sort(handed.begin(), handed.end(), [](const TTestPacket& a, const TTestPacket& b) {
        return a.ms + (a.video ? 0 : 300) < b.ms + (b.video ? 0 : 300);
    });
    WriteAll(session, handed);
    EXPECT_EQ(MediaCloseRecordFile(session), 1);
    const int beforeLastPicture = int(std::count_if(audio.begin(), audio.end(), [&](const TTestPacket& p) {
        return p.ms < video.back().ms;
    }));
    const std::vector<TProbedPacket> packets = ProbePackets(file);
    EXPECT_GE(CountPackets(packets, "audio"), beforeLastPicture);
    EXPECT_EQ(CountPackets(packets, "video"), 60);
    MediaCloseSession(session);
}

// A file begins at its first video key frame: the pictures and the sound handed in before it
// are left out, and the file's time starts at that key frame.
TEST_F(RecordMuxerTest, FileBeginsAtItsFirstKeyFrameWithTheSoundFromThere)
{
    TMEDIA_SESSION* session = Open(1, 4);
    ASSERT_NE(session, nullptr);
    const std::vector<TTestPacket> video = EncodeVideo(session, 60);
    ASSERT_TRUE(video[30].key);
    const std::vector<TTestPacket> all = Interleave(video, EncodeAudio(session, 2000));
    // Opened in the middle of the first second: from its tenth picture or so on.
    const std::vector<TTestPacket> written(all.begin() + 20, all.end());
    int audioFromKey = 0;
    bool keySeen = false;
    for (const TTestPacket& p : written) {
        keySeen = keySeen || (p.video && p.key);
        audioFromKey += keySeen && !p.video ? 1 : 0;
    }
    remove("late_key.mp4");
    ASSERT_EQ(MediaOpenRecordFile(session, "late_key.mp4"), 1);
    WriteAll(session, written);
    EXPECT_EQ(MediaCloseRecordFile(session), 1);

    const std::vector<TProbedPacket> packets = ProbePackets("late_key.mp4");
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets[0].type, "video");
    EXPECT_TRUE(packets[0].key);
    EXPECT_EQ(CountPackets(packets, "video"), 30);
    EXPECT_EQ(CountPackets(packets, "audio"), audioFromKey);
    auto info = ProbeFlat("late_key.mp4", {"-show_entries", "stream=start_time:format=duration"});
    EXPECT_NEAR(std::stod(info["streams.stream.0.start_time"]), 0.0, 0.01);
    EXPECT_NEAR(std::stod(info["streams.stream.1.start_time"]), 0.0, 0.1);
    EXPECT_NEAR(std::stod(info["format.duration"]), 1.0, 0.1);
}

// A camera's clock is coarse: frames that share a millisecond, or arrive faster than the
// container's time base ticks, must all be kept.
TEST_F(RecordMuxerTest, FramesWithCollidingTimestampsAreAllKept)
{
    for (const char* file : {"collide.avi", "collide.mp4", "collide.flv"}) {
        TMEDIA_SESSION* session = Open(1);
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(MediaOpenRecordFile(session, file), 1) << file;
        std::vector<TTestPacket> video = EncodeVideo(session, 40);
        for (size_t i = 0; i < video.size(); ++i)
            video[i].ms = DWORD(i / 2 * 10); // pairs share a millisecond, 100 frames/s
        WriteAll(session, video);
        MediaCloseRecordFile(session);
        EXPECT_EQ(CountPackets(ProbePackets(file), "video"), 40) << file;
        MediaCloseSession(session);
    }
}

// At 25 fps the AVI time base of 1/60 leaves gaps; the file still plays in real time.
TEST_F(RecordMuxerTest, AviAt25FpsKeepsRealTime)
{
    TMEDIA_SESSION* session = Open(1);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(MediaOpenRecordFile(session, "avi-at-25fps.avi"), 1);
    WriteAll(session, EncodeVideo(session, 50, 25));
    MediaCloseRecordFile(session);
    auto format = ProbeFlat("avi-at-25fps.avi", {"-show_entries", "format=duration"});
    EXPECT_NEAR(std::atof(format["format.duration"].c_str()), 2.0, 0.1);
    auto frames = ProbeFlat("avi-at-25fps.avi", {"-count_frames", "-select_streams", "v", "-show_entries",
                                           "stream=nb_read_frames"});
    EXPECT_EQ(frames["streams.stream.0.nb_read_frames"], "50");
}

TEST_F(RecordMuxerTest, SecondOpenFinishesTheFirstFile)
{
    TMEDIA_SESSION* session = Open(1, 4);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(MediaOpenRecordFile(session, "first.mp4"), 1);
    WriteAll(session, EncodeVideo(session, 30));
    ASSERT_EQ(MediaOpenRecordFile(session, "second.mp4"), 1);
    WriteAll(session, EncodeVideo(session, 30));
    MediaCloseRecordFile(session);
    // An MP4 without its trailer has no index: ffprobe would find no packets.
    EXPECT_EQ(CountPackets(ProbePackets("first.mp4"), "video"), 30);
    EXPECT_EQ(CountPackets(ProbePackets("second.mp4"), "video"), 30);
}

TEST_F(RecordMuxerTest, RecordingsAreTheUsersOwn)
{
    TMEDIA_SESSION* session = Open(1, 4);
    ASSERT_NE(session, nullptr);
    remove("private.mp4");
    const mode_t saved = umask(0);
    const int opened = MediaOpenRecordFile(session, "private.mp4");
    umask(saved);
    ASSERT_EQ(opened, 1);
    WriteAll(session, EncodeVideo(session, 10));
    MediaCloseRecordFile(session);
    struct stat info{};
    ASSERT_EQ(stat("private.mp4", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(CountPackets(ProbePackets("private.mp4"), "video"), 10);
}

TEST_F(RecordMuxerTest, RefusedOpensLeaveNothingBehindAndTheSessionUsable)
{
    TMEDIA_SESSION* h264 = Open(1, 1);
    ASSERT_NE(h264, nullptr);
    EXPECT_EQ(MediaOpenRecordFile(h264, "clip.mkv"), 0);
    EXPECT_EQ(MediaOpenRecordFile(h264, "noextension"), 0);
    EXPECT_EQ(MediaOpenRecordFile(h264, "missing-folder/clip.avi"), 0);
    EXPECT_FALSE(FileExists("clip.mkv"));

    // FFmpeg's SWF muxer takes no H.264; MP4 takes no MS-MPEG-4 v3.
    remove("h264.swf");
    EXPECT_EQ(MediaOpenRecordFile(h264, "h264.swf"), 0);
    EXPECT_FALSE(FileExists("h264.swf"));
    EXPECT_EQ(MediaWriteRecordPacket(h264, reinterpret_cast<const BYTE*>("x"), 1, 1, 1, 0), 0);
    EXPECT_EQ(h264->recordFile, nullptr);

    TMEDIA_SESSION* msmpeg4 = Open(12);
    ASSERT_NE(msmpeg4, nullptr);
    remove("msmpeg4.mp4");
    EXPECT_EQ(MediaOpenRecordFile(msmpeg4, "msmpeg4.mp4"), 0);
    EXPECT_FALSE(FileExists("msmpeg4.mp4"));

    // The next segment in another container works.
    ASSERT_EQ(MediaOpenRecordFile(h264, "h264.flv"), 1);
    WriteAll(h264, EncodeVideo(h264, 10));
    MediaCloseRecordFile(h264);
    EXPECT_EQ(CountPackets(ProbePackets("h264.flv"), "video"), 10);
}

TEST_F(RecordMuxerTest, WritesWithoutFileOrStreamAreRefused)
{
    TMEDIA_SESSION* session = Open(1);
    ASSERT_NE(session, nullptr);
    const BYTE byte = 0;
    EXPECT_EQ(MediaWriteRecordPacket(session, &byte, 1, 1, 1, 0), 0);
    EXPECT_EQ(MediaWriteRecordPacket(nullptr, &byte, 1, 1, 1, 0), 0);
    EXPECT_EQ(MediaCloseRecordFile(nullptr), 0);
    EXPECT_EQ(MediaCloseRecordFile(session), 1); // nothing open: still 1
    ASSERT_EQ(MediaOpenRecordFile(session, "videoonly.avi"), 1);
    EXPECT_EQ(MediaWriteRecordPacket(session, &byte, 1, 0, 1, 0), 0); // no audio stream
    MediaCloseRecordFile(session);
}

// A network channel records through its decoder session: the camera's own codec, or the
// transcoder's when the container needs another.
TEST_F(RecordMuxerTest, DecoderSessionRecordsItsSourceOrItsTranscoder)
{
    TMEDIA_SESSION* camera = Open(1);
    ASSERT_NE(camera, nullptr);
    const std::vector<TTestPacket> video = EncodeVideo(camera, 30);
    std::vector<BYTE> config(MEDIA_VIDEO_CONFIG_BYTES);
    const int configLength = MediaGetVideoConfig(camera, config.data(), int(config.size()));
    TDECODER_SETTINGS settings = DecoderSettings(1, 0, 352, 288, config.data(), WORD(configLength));
    TMEDIA_SESSION* session = MediaOpenDecoder(&settings);
    ASSERT_NE(session, nullptr);

    ASSERT_EQ(MediaOpenRecordFile(session, "camera.mp4"), 1);
    WriteAll(session, video);
    MediaCloseRecordFile(session);
    auto stream = ProbeFlat("camera.mp4", {"-select_streams", "v", "-show_entries", "stream=codec_name,width,height"});
    EXPECT_EQ(stream["streams.stream.0.codec_name"], "h264");
    EXPECT_EQ(stream["streams.stream.0.width"], "352");
    EXPECT_EQ(stream["streams.stream.0.height"], "288");
    EXPECT_EQ(CountPackets(ProbePackets("camera.mp4"), "video"), 30);

    ASSERT_EQ(MediaOpenVideoTranscoder(session, 7, 352, 288, 768), 1);
    ASSERT_EQ(MediaOpenRecordFile(session, "transcoded.swf"), 1);
    std::vector<BYTE> out(MEDIA_VIDEO_PACKET_BYTES);
    TDECODED_PICTURE picture{};
    for (const TTestPacket& p : video) {
        ASSERT_EQ(MediaDecodeVideo(session, p.bytes.data(), int(p.bytes.size()), &picture), 1);
        int key = 0;
        const int length = MediaEncodeVideo(session, nullptr, out.data(), p.key, &key);
        ASSERT_GT(length, 0);
        EXPECT_EQ(MediaWriteRecordPacket(session, out.data(), length, 1, key, p.ms), 1);
    }
    MediaCloseRecordFile(session);
    auto frames = ProbeFlat("transcoded.swf", {"-count_frames", "-select_streams", "v", "-show_entries",
                                                "stream=codec_name,nb_read_frames"});
    EXPECT_EQ(frames["streams.stream.0.codec_name"], "flv1");
    EXPECT_EQ(frames["streams.stream.0.nb_read_frames"], "30");
}

// A recording process killed outright (a crash, kill -9) leaves a file that reads back with all
// but about the last second: 6 s of pictures at 30 fps and sound, written as fast as possible,
// then the writer is killed with the file still open.
TEST_F(RecordMuxerTest, KilledWriterLosesAtMostAboutOneSecond)
{
    const struct
    {
        const char* file;
        BYTE video;
        BYTE audio;
    } cases[] = {
        {"killed.mp4", 1, 4}, {"killed.mov", 4, 4}, {"killed.avi", 1, 1},
        {"killed.flv", 7, 1}, {"killed.asf", 12, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TMEDIA_SESSION* session = Open(c.video, c.audio);
        ASSERT_NE(session, nullptr);
        const std::vector<TTestPacket> packets = Interleave(EncodeVideo(session, 180), EncodeAudio(session, 6000));
        remove(c.file);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int written = MediaOpenRecordFile(session, c.file);
            for (const TTestPacket& p : packets)
                written &= MediaWriteRecordPacket(session, p.bytes.data(), int(p.bytes.size()), p.video, p.key, p.ms);
            const char verdict = written ? 'y' : 'n';
            (void)!write(ready[1], &verdict, 1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char verdict = 0;
        EXPECT_EQ(read(ready[0], &verdict, 1), 1);
        close(ready[0]);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        EXPECT_EQ(verdict, 'y');

        const std::vector<TProbedPacket> probed = ProbePackets(c.file);
        EXPECT_GE(CountPackets(probed, "video"), 180 - 31);
        EXPECT_GE(GstDecodedBuffers(c.file), 180 - 31);
        // The time of the last picture read back (an unfinished file may state no duration; AVI
        // gives decoding times only).
        auto times = ProbeFlat(c.file, {"-select_streams", "v", "-show_entries", "packet=dts_time"});
        double last = 0;
        for (const auto& [key, value] : times)
            if (key.find("dts_time") != std::string::npos)
                last = std::max(last, std::atof(value.c_str()));
        EXPECT_GE(last, 4.9);
        MediaCloseSession(session);
        remove(c.file);
    }
}

// A full disk: every write to the file fails (its name is linked to /dev/full). The recording
// is reported failed, at the latest when it is closed, in our ASF writer as in FFmpeg's AVI.
TEST_F(RecordMuxerTest, FullDiskIsReportedForEveryContainer)
{
    TMEDIA_SESSION* session = Open(7, 8);
    ASSERT_NE(session, nullptr);
    const std::vector<TTestPacket> packets = Interleave(EncodeVideo(session, 30), EncodeAudio(session, 1000));
    for (const char* name : {"full-disk.asf", "full-disk.wmv", "full-disk.avi"}) {
        remove(name);
        ASSERT_EQ(symlink("/dev/full", name), 0) << name;
        bool failed = MediaOpenRecordFile(session, name) == 0;
        if (!failed) {
            for (const TTestPacket& p : packets)
                failed |= MediaWriteRecordPacket(session, p.bytes.data(), int(p.bytes.size()), p.video, p.key,
                                                 p.ms) == 0;
            failed |= MediaCloseRecordFile(session) == 0;
        }
        EXPECT_TRUE(failed) << name << " reported as written";
        EXPECT_EQ(session->recordFile, nullptr);
        remove(name);
    }
}

// SWF's pictures wait for their sound: a file whose sound stops after 0.5 s, or comes 1.5 s after
// its pictures (past the wait), still has every picture, and all the sound handed in before the
// close; one on a full disk is reported failed.
TEST_F(RecordMuxerTest, SwfPicturesWaitingForSoundAreAllWrittenOrReportedFailed)
{
    TMEDIA_SESSION* session = Open(7, 1);
    ASSERT_NE(session, nullptr);
    const std::vector<TTestPacket> video = EncodeVideo(session, 60, 30);
    const std::vector<TTestPacket> audio = EncodeAudio(session, 2000);
    for (const int lagMs : {0, 1500}) {
        for (const bool soundStops : {false, true}) {
            if (!soundStops && lagMs == 0)
                continue;
            SCOPED_TRACE(testing::Message() << "sound " << lagMs << " ms after its pictures"
                                            << (soundStops ? ", none after 0.5 s" : ""));
            std::vector<TTestPacket> sound;
            for (const TTestPacket& p : audio)
                if (!soundStops || p.ms < 500)
                    sound.push_back(p);
            std::vector<TTestPacket> handed = Interleave(video, sound);
            std::stable_sort(handed.begin(), handed.end(), [lagMs](const TTestPacket& a, const TTestPacket& b) {
                return a.ms + (a.video ? 0 : lagMs) < b.ms + (b.video ? 0 : lagMs);
            });
            const std::string file = "waiting-pictures.swf";
            remove(file.c_str());
            ASSERT_EQ(MediaOpenRecordFile(session, file.c_str()), 1);
            WriteAll(session, handed);
            EXPECT_EQ(MediaCloseRecordFile(session), 1);
            const std::vector<TProbedPacket> packets = ProbePackets(file);
            EXPECT_EQ(CountPackets(packets, "video"), 60);
            EXPECT_GE(CountPackets(packets, "audio"), int(sound.size()) - 1);
        }
    }
    const char* full = "full-disk.swf";
    remove(full);
    ASSERT_EQ(symlink("/dev/full", full), 0);
    bool failed = MediaOpenRecordFile(session, full) == 0;
    if (!failed) {
        for (const TTestPacket& p : Interleave(video, audio))
            failed |= MediaWriteRecordPacket(session, p.bytes.data(), int(p.bytes.size()), p.video, p.key, p.ms) == 0;
        failed |= MediaCloseRecordFile(session) == 0;
    }
    EXPECT_TRUE(failed) << "reported as written";
    EXPECT_EQ(session->recordFile, nullptr);
    remove(full);
    MediaCloseSession(session);
}

// Closing a session, or the whole media layer at exit, finishes its open recording: an MP4
// without its trailer has no index, and ffprobe would find no packets.
TEST_F(RecordMuxerTest, ClosingTheSessionOrTheMediaLayerFinishesTheRecording)
{
    TMEDIA_SESSION* first = Open(1, 4);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(MediaOpenRecordFile(first, "closed-session.mp4"), 1);
    WriteAll(first, EncodeVideo(first, 20));
    EXPECT_EQ(MediaCloseSession(first), 1);

    TMEDIA_SESSION* second = Open(1, 4);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(MediaOpenRecordFile(second, "media-exit.mp4"), 1);
    WriteAll(second, EncodeVideo(second, 20));
    MediaExit();
    MediaInit(); // for the fixture's own MediaExit

    EXPECT_EQ(CountPackets(ProbePackets("closed-session.mp4"), "video"), 20);
    EXPECT_EQ(CountPackets(ProbePackets("media-exit.mp4"), "video"), 20);
}

// The pictures of an x264 camera with three B-frames in a pyramid, in the order it sends them,
// each stamped with the time it is shown (a 'P' record before each 'V' record of the clip).
std::vector<TTestPacket> BFramePictures(const TX264CameraClip& clip, int fps)
{
    std::vector<TTestPacket> pictures;
    const std::vector<BYTE> records = ReadFileBytes(clip.file);
    for (size_t at = 0, i = 0; at + 5 <= records.size();) {
        const char kind = char(records[at]);
        const size_t length = size_t(records[at + 1]) | size_t(records[at + 2]) << 8 | size_t(records[at + 3]) << 16 |
                              size_t(records[at + 4]) << 24;
        const auto body = records.begin() + std::ptrdiff_t(at + 5);
        if (kind == 'V') {
            pictures.push_back({std::vector<BYTE>(body, body + std::ptrdiff_t(length)), true, bool(clip.keyPictures[i]),
                                DWORD(clip.displayNumbers[i] * 1000 / fps)});
            ++i;
        }
        at += 5 + length;
    }
    return pictures;
}

// A camera with B-frames recorded by a session whose decoder has not told how deep its stream
// reorders (none has decoded a picture yet, as when a file opens with the connection or after a
// format change; its configuration is the station's own guess): from each file's first key frame
// on, every picture is shown at its own time, none at the time of another, at 10 and 60 pictures
// a second.
TEST_F(RecordMuxerTest, BFramesFromEachFilesFirstKeyFrameOnKeepTheirOwnTimes)
{
    char folder[] = "/tmp/hw-bframes-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const TX264CameraClip clip = MakeX264CameraClip(folder, 60, 20, 3);
    ASSERT_FALSE(clip.file.empty()) << "ffmpeg made the camera's clip";
    ASSERT_FALSE(std::is_sorted(clip.displayNumbers.begin(), clip.displayNumbers.end()));
    for (const int fps : {10, 60}) {
        const std::vector<TTestPacket> pictures = BFramePictures(clip, fps);
        for (const char* extension : {".mp4", ".mov", ".flv", ".avi"}) {
            SCOPED_TRACE(testing::Message() << extension << " at " << fps << " fps");
            TDECODER_SETTINGS settings = DecoderSettings(1, 0, 320, 240, nullptr, 0);
            TMEDIA_SESSION* session = MediaOpenDecoder(&settings);
            ASSERT_NE(session, nullptr);
            // The second file opens between key frames and begins at the next one.
            for (const size_t from : {size_t(0), size_t(25)}) {
                const std::string file = std::string(folder) + "/from" + std::to_string(from) + "-" +
                                         std::to_string(fps) + extension;
                ASSERT_EQ(MediaOpenRecordFile(session, file.c_str()), 1);
                WriteAll(session, std::vector<TTestPacket>(pictures.begin() + std::ptrdiff_t(from), pictures.end()));
                ASSERT_EQ(MediaCloseRecordFile(session), 1);
                const std::vector<double> times = ShownTimes(file);
                // AVI keeps no presentation times: ffprobe gives none to the two pictures the
                // decoder still holds back at the file's end.
                const size_t pictureCount = from == 0 ? 60u : 20u;
                ASSERT_EQ(times.size(), std::string(extension) == ".avi" ? pictureCount - 2 : pictureCount) << file;
                EXPECT_EQ(NotAfterTheOneBefore(times), 0) << file << ": pictures not after the one shown before them";
                int moved = 0;
                for (size_t i = 0; i < times.size(); ++i)
                    moved += std::abs(times[i] - times[0] - double(i) / fps) > 0.0015 ? 1 : 0;
                EXPECT_EQ(moved, 0) << file << ": pictures not shown at their own time";
            }
            MediaCloseSession(session);
        }
    }
    std::filesystem::remove_all(folder);
}

// MP4 and MOV are written in fragments, cut at each key frame and once a stream of the file has a
// second in the fragment. A camera's sound in 2 s packets comes a packet at once, so its stream
// reaches the second first and cuts the fragment between two pictures: the fragment's last
// picture then lasts as long as its packet says, and a picture after it that decodes sooner (a
// 16 ms step after a 17 ms one at 60 pictures a second) was moved by FFmpeg to the fragment's end
// and shown at that time, before a picture of the group before it. Every picture keeps its own
// time, and the sound its continuity, whatever cuts the fragments.
TEST_F(RecordMuxerTest, BFramesKeepTheirTimesWhereTheSoundCutsTheFragments)
{
    char folder[] = "/tmp/hw-bframe-cuts-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const TX264CameraClip clip = MakeX264CameraClip(folder, 360, 60, 3);
    ASSERT_FALSE(clip.file.empty()) << "ffmpeg made the camera's clip";
    const std::vector<TTestPacket> pictures = BFramePictures(clip, 60);
    for (const char* extension : {".mp4", ".mov"}) {
        SCOPED_TRACE(extension);
        TDECODER_SETTINGS settings = DecoderSettings(1, 0, 320, 240, nullptr, 0);
        TMEDIA_SESSION* session = MediaOpenDecoder(&settings);
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(MediaOpenAudioTranscoder(session, 4, 22050, 1, 32), 1);
        const std::vector<TTestPacket> sound = EncodeAudio(session, 6000);
        // Each 2 s of sound goes out once the camera's packet of it is whole, after its pictures.
        std::vector<TTestPacket> sent;
        size_t soundAt = 0;
        DWORD latest = 0;
        for (const TTestPacket& picture : pictures) {
            latest = std::max(latest, picture.ms);
            for (; soundAt < sound.size() && sound[soundAt].ms < latest / 2000 * 2000; ++soundAt)
                sent.push_back(sound[soundAt]);
            sent.push_back(picture);
        }
        const std::string file = std::string(folder) + "/cuts" + extension;
        ASSERT_EQ(MediaOpenRecordFile(session, file.c_str()), 1);
        WriteAll(session, sent);
        ASSERT_EQ(MediaCloseRecordFile(session), 1);

        const std::vector<double> times = ShownTimes(file, true);
        ASSERT_EQ(times.size(), pictures.size()) << file;
        EXPECT_EQ(NotAfterTheOneBefore(times), 0) << file << ": pictures not after the one shown before them";
        int moved = 0;
        for (size_t i = 0; i < times.size(); ++i)
            moved += std::abs(times[i] - times[0] - double(i * 1000 / 60) / 1000) > 0.0015 ? 1 : 0;
        EXPECT_EQ(moved, 0) << file << ": pictures not shown at their own time";
        const TSoundSeams seams = SoundSeams(file);
        EXPECT_GT(seams.frames, 0);
        EXPECT_EQ(seams.gaps + seams.overlaps, 0) << file;
        MediaCloseSession(session);
    }
    std::filesystem::remove_all(folder);
}

} // namespace

