// Encoded packets from real codec sessions, and ffmpeg/ffprobe as the peers that judge what the
// muxers write and feed what the demuxers read.
#pragma once

#include "MediaTestSupport.h"
#include "channel/media/MediaMuxers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/md5.h>
}

extern char** environ;

struct TTestPacket
{
    std::vector<BYTE> bytes;
    bool video = true;
    bool key = false;
    DWORD ms = 0;
};

// Runs a program without a shell; its standard output, or "" when it could not run. Standard
// error is dropped, or with `withErrors` read in with the output.
inline std::string RunTool(const std::vector<std::string>& args, int* exitCode = nullptr, bool withErrors = false)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (withErrors)
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[65536];
    ssize_t n;
    while (spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(out[0]);
    int status = -1;
    if (spawned == 0)
        waitpid(pid, &status, 0);
    if (exitCode != nullptr)
        *exitCode = spawned == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
}

// ffprobe's "flat" output as key -> value (quotes removed).
inline std::map<std::string, std::string> ProbeFlat(const std::string& file,
                                                    const std::vector<std::string>& options)
{
    std::vector<std::string> args = {"ffprobe", "-v", "error"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-of", "flat", file});
    std::map<std::string, std::string> values;
    std::istringstream lines(RunTool(args));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        values[line.substr(0, eq)] = value;
    }
    return values;
}

struct TProbedPacket
{
    std::string type; // "video" or "audio"
    int size = 0;
    bool key = false;
    std::string md5;
};

// Every packet ffprobe reads from the file, in file order, with an MD5 of its bytes.
inline std::vector<TProbedPacket> ProbePackets(const std::string& file)
{
    auto values = ProbeFlat(file, {"-show_entries", "packet=codec_type,size,flags", "-show_data_hash", "MD5",
                                   "-show_packets"});
    std::vector<TProbedPacket> packets;
    for (int i = 0;; ++i) {
        const std::string prefix = "packets.packet." + std::to_string(i) + ".";
        auto type = values.find(prefix + "codec_type");
        if (type == values.end())
            break;
        TProbedPacket p;
        p.type = type->second;
        p.size = std::stoi(values[prefix + "size"]);
        p.key = values[prefix + "flags"].find('K') != std::string::npos;
        const std::string hash = values[prefix + "data_hash"];
        p.md5 = hash.rfind("MD5:", 0) == 0 ? hash.substr(4) : hash;
        packets.push_back(p);
    }
    return packets;
}

// How long the file plays as ffprobe reads it: its stated duration from its start (FLV, which
// stamps frames by decoding time, shows a stream with B-frames from a little after 0), or for a
// container that states none (SWF) the end of its last picture.
inline double PlayedSeconds(const std::string& file)
{
    auto format = ProbeFlat(file, {"-show_entries", "format=duration,start_time"});
    if (format.count("format.duration") && format["format.duration"] != "N/A")
        return std::atof(format["format.duration"].c_str()) - std::atof(format["format.start_time"].c_str());
    auto packets = ProbeFlat(file, {"-select_streams", "v", "-show_entries", "packet=pts_time,duration_time"});
    double end = 0;
    for (int i = 0; packets.count("packets.packet." + std::to_string(i) + ".pts_time"); ++i) {
        const std::string prefix = "packets.packet." + std::to_string(i) + ".";
        end = std::max(end, std::atof(packets[prefix + "pts_time"].c_str()) +
                                std::atof(packets[prefix + "duration_time"].c_str()));
    }
    return end;
}

// The GStreamer element that reads a container or a stream in these tests, and its package: known
// by the name ffprobe gives the container or codec, and by how the caps begin that gst-launch says
// it has no element for.
struct TGstReader
{
    const char* probed; // ffprobe's format_name or codec_name
    const char* caps;
    const char* element;
    const char* package;
};

inline constexpr TGstReader kGstReaders[] = {
    {"asf", "video/x-ms-asf", "asfdemux", "gstreamer1.0-plugins-ugly"},
    {"h264", "video/x-h264", "avdec_h264", "gstreamer1.0-libav"},
    {"mpeg4", "video/mpeg, mpegversion=(int)4", "avdec_mpeg4", "gstreamer1.0-libav"},
    {"msmpeg4v3", "video/x-msmpeg", "avdec_msmpeg4", "gstreamer1.0-libav"},
    {"wmv2", "video/x-wmv", "avdec_wmv2", "gstreamer1.0-libav"},
    {"flv1", "video/x-flash-video", "avdec_flv", "gstreamer1.0-libav"},
    {"aac", "audio/mpeg, mpegversion=(int)4", "avdec_aac", "gstreamer1.0-libav"},
    {"wmav2", "audio/x-wma", "avdec_wmav2", "gstreamer1.0-libav"},
    {"mp3", "audio/mpeg, mpegversion=(int)1", "mpg123audiodec", "gstreamer1.0-plugins-good"},
};

inline std::string GstLacks(const std::string& what, const TGstReader& r)
{
    return "GStreamer has no " + what + " reader: element " + r.element + " of package " + r.package +
           " is missing (scripts/install-deps installs it)";
}

// The reader GStreamer lacks for the file's container or for its streams of the kind asked for, as
// one line naming the element and its package; "" when it has them all (or ffprobe names none it
// knows). Asked before gst-launch runs: without the decoder of the stream it is asked to read,
// decodebin may wait for ever (FLV and ASF with sound did) instead of saying what it lacks.
inline std::string GstLackedReader(const std::string& file, bool video)
{
    std::istringstream lines(RunTool({"ffprobe", "-v", "error", "-select_streams", video ? "v" : "a", "-show_entries",
                                      "format=format_name:stream=codec_name", "-of", "default=nw=1", file}));
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = line.substr(equals + 1);
        for (const TGstReader& r : kGstReaders) {
            if (name != r.probed)
                continue;
            int exitCode = 0;
            RunTool({"gst-inspect-1.0", "--exists", r.element}, &exitCode);
            if (exitCode != 0)
                return GstLacks(name, r);
        }
    }
    return "";
}

// What gst-launch says it lacked to read a file ("Missing decoder: <name> (<caps>)" on its standard
// error), as one line naming the element and its package; "" when it lacked nothing.
inline std::string GstMissingReader(const std::string& output)
{
    const std::string marker = "Missing decoder: ";
    const size_t at = output.find(marker);
    if (at == std::string::npos)
        return "";
    const std::string line = output.substr(at + marker.size(), output.find('\n', at) - at - marker.size());
    // "<name, which may hold brackets itself> (<media type>, <fields>...)"
    size_t open = std::string::npos;
    for (const char* media : {" (video/", " (audio/", " (application/"})
        open = std::min(open, line.find(media));
    const std::string name = line.substr(0, open);
    const std::string caps = open == std::string::npos ? "" : line.substr(open + 2);
    for (const TGstReader& r : kGstReaders)
        if (caps.rfind(r.caps, 0) == 0)
            return GstLacks(name, r);
    return "GStreamer has no " + name + " reader for " + caps.substr(0, caps.find(',')) +
           " (gst-inspect-1.0 names the element)";
}

// Whether the file holds a stream of pictures (or of sound), as ffprobe reads it.
inline bool HasStreamOfKind(const std::string& file, bool video)
{
    return !RunTool({"ffprobe", "-v", "error", "-select_streams", video ? "v" : "a", "-show_entries",
                     "stream=index", "-of", "csv=p=0", file})
                .empty();
}

// How many buffers of decoded video (or sound) GStreamer's own demuxers and decoders make of the
// file, through decodebin. The file's other kind of stream, if it has one, is decoded into a sink
// of its own: a decodebin pad left unlinked can hold the demuxer back once its queue is full. A
// reader GStreamer lacks, or a read that does not end within two minutes, fails the test with one
// line that says so rather than with a count.
inline int GstDecodedBuffers(const std::string& file, bool video = true)
{
    const bool other = HasStreamOfKind(file, !video);
    for (const bool kind : {video, !video})
        if (kind == video || other)
            if (const std::string lacked = GstLackedReader(file, kind); !lacked.empty())
                throw std::runtime_error(file + ": " + lacked);
    std::vector<std::string> args = {"timeout", "120", "gst-launch-1.0", "-v", "filesrc", "location=" + file, "!",
                                     "decodebin", "name=d", "d.", "!", video ? "video/x-raw" : "audio/x-raw", "!",
                                     "queue", "!", "fakesink", "name=sink", "silent=false"};
    if (other)
        args.insert(args.end(), {"d.", "!", video ? "audio/x-raw" : "video/x-raw", "!", "queue", "!", "fakesink",
                                 "name=othersink", "sync=false"});
    int exitCode = 0;
    const std::string out = RunTool(args, &exitCode, true);
    if (const std::string missing = GstMissingReader(out); !missing.empty())
        throw std::runtime_error(file + ": " + missing);
    if (exitCode == 124)
        throw std::runtime_error(file + ": gst-launch-1.0 did not finish reading it in 120 s");
    int buffers = 0;
    for (size_t at = out.find("sink: last-message = chain"); at != std::string::npos;
         at = out.find("sink: last-message = chain", at + 1))
        ++buffers;
    return buffers;
}

// The times ffprobe gives a file's pictures as it decodes them, in the order they are shown: its
// best guess, or with `stored` the presentation times the file holds, which ffprobe's guess
// replaces where they go back (a player that shows them as stored does not).
inline std::vector<double> ShownTimes(const std::string& file, bool stored = false)
{
    std::istringstream lines(RunTool({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                      stored ? "frame=pts_time" : "frame=best_effort_timestamp_time", "-of",
                                      "csv=p=0", file}));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) // not a side data line
            times.push_back(std::atof(line.c_str()));
    return times;
}

// How many of the times are not after the one before them.
inline int NotAfterTheOneBefore(const std::vector<double>& times)
{
    int count = 0;
    for (size_t i = 1; i < times.size(); ++i)
        count += times[i] <= times[i - 1] ? 1 : 0;
    return count;
}

// Where a file's sound frames do not follow one another: a frame that begins more than `slack`
// seconds after the one before it ended (a gap), or before it ended (an overlap). A frame's end
// is its start plus its duration as ffprobe reads it, or the usual step where none is stored.
struct TSoundSeams
{
    int frames = 0;
    int gaps = 0;
    int overlaps = 0;
    double seconds = 0; // from the first frame's start to the last one's end
};

inline TSoundSeams SoundSeams(const std::string& file, double slack = 0.0015)
{
    std::istringstream lines(RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                      "packet=pts_time,duration_time", "-of", "csv=p=0", file}));
    std::vector<std::pair<double, double>> frames;
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))
            continue;
        const std::string duration = comma == std::string::npos ? "" : line.substr(comma + 1);
        frames.emplace_back(std::atof(line.c_str()), duration.empty() || !std::isdigit(static_cast<unsigned char>(duration[0]))
                                                          ? 0.0
                                                          : std::atof(duration.c_str()));
    }
    TSoundSeams seams;
    seams.frames = int(frames.size());
    if (frames.empty())
        return seams;
    std::vector<double> steps;
    for (size_t i = 1; i < frames.size(); ++i)
        steps.push_back(frames[i].first - frames[i - 1].first);
    std::vector<double> sorted = steps;
    std::sort(sorted.begin(), sorted.end());
    const double usual = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    for (size_t i = 1; i < frames.size(); ++i) {
        const double length = frames[i - 1].second > 0 ? frames[i - 1].second : usual;
        const double seam = frames[i].first - (frames[i - 1].first + length);
        seams.gaps += seam > slack ? 1 : 0;
        seams.overlaps += seam < -slack ? 1 : 0;
    }
    const double last = frames.back().second > 0 ? frames.back().second : usual;
    seams.seconds = frames.back().first + last - frames.front().first;
    return seams;
}

inline int CountPackets(const std::vector<TProbedPacket>& packets, const std::string& type)
{
    return int(std::count_if(packets.begin(), packets.end(),
                             [&](const TProbedPacket& p) { return p.type == type; }));
}

inline std::string Md5Hex(const BYTE* data, size_t length)
{
    uint8_t digest[16];
    av_md5_sum(digest, data, length);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (uint8_t b : digest) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

inline std::vector<BYTE> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::vector<BYTE>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline bool FileExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Milliseconds of video frame i at the given rate, as a channel would stamp it.
inline DWORD FrameMs(int i, int fps)
{
    return DWORD(i * 1000 / fps);
}

// count video packets encoded by the session at fps, a key frame every second.
inline std::vector<TTestPacket> EncodeVideo(TMEDIA_SESSION* session, int count, int fps = 30)
{
    std::vector<TTestPacket> packets;
    std::vector<BYTE> out(MEDIA_VIDEO_PACKET_BYTES);
    for (int i = 0; i < count; ++i) {
        const std::vector<BYTE> picture = MakePicture(i, session->width, session->height);
        int key = 0;
        const int length = MediaEncodeVideo(session, picture.data(), out.data(), i % fps == 0, &key);
        EXPECT_GT(length, 0) << "picture " << i;
        if (length <= 0)
            continue;
        packets.push_back({std::vector<BYTE>(out.begin(), out.begin() + length), true, key != 0, FrameMs(i, fps)});
    }
    return packets;
}

// Audio packets for `ms` milliseconds of a 1 kHz tone at the session's PCM format (22050 Hz
// mono), stamped by the samples handed in so far.
inline std::vector<TTestPacket> EncodeAudio(TMEDIA_SESSION* session, int ms)
{
    std::vector<TTestPacket> packets;
    const int frameBytes = MediaGetAudioFrameBytes(session);
    EXPECT_GT(frameBytes, 0);
    if (frameBytes <= 0)
        return packets;
    const int frameSamples = frameBytes / 2;
    const int total = 22050 * ms / 1000;
    const std::vector<int16_t> tone = MakeTone(1000, 22050, total + frameSamples);
    std::vector<BYTE> out(MEDIA_AUDIO_PACKET_BYTES);
    for (int at = 0; at + frameSamples <= total; at += frameSamples) {
        const int length = MediaEncodeAudio(session, reinterpret_cast<const BYTE*>(tone.data() + at), out.data());
        if (length > 0)
            packets.push_back({std::vector<BYTE>(out.begin(), out.begin() + length), false, true,
                               DWORD(int64_t(at) * 1000 / 22050)});
    }
    return packets;
}

// Both lists merged by timestamp (video first on a tie), as a channel hands them on.
inline std::vector<TTestPacket> Interleave(const std::vector<TTestPacket>& video,
                                           const std::vector<TTestPacket>& audio)
{
    std::vector<TTestPacket> all(video);
    all.insert(all.end(), audio.begin(), audio.end());
    std::stable_sort(all.begin(), all.end(),
                     [](const TTestPacket& a, const TTestPacket& b) { return a.ms < b.ms; });
    return all;
}

inline std::vector<BYTE> RandomBytes(std::mt19937& random, size_t length)
{
    std::vector<BYTE> bytes(length);
    for (BYTE& b : bytes)
        b = BYTE(random());
    return bytes;
}

// A read callback over a byte vector that hands out at most `step` bytes per call.
struct TByteSource
{
    std::vector<BYTE> bytes;
    size_t position = 0;
    int step = 1;
    int calls = 0;

    static int Read(void* opaque, BYTE* buffer, int size)
    {
        auto* source = static_cast<TByteSource*>(opaque);
        source->calls++;
        const size_t left = source->bytes.size() - source->position;
        const size_t n = std::min({left, size_t(size), size_t(source->step)});
        std::copy_n(source->bytes.begin() + std::ptrdiff_t(source->position), n, buffer);
        source->position += n;
        return int(n);
    }
};

struct TDemuxedPacket
{
    std::vector<BYTE> bytes;
    BYTE kind = 0;
    BYTE key = 0;
};

// Every packet the demuxer returns until the end of the stream.
inline std::vector<TDemuxedPacket> ReadAllPackets(TDEMUX_SESSION* demuxer, int capacity = 256000)
{
    std::vector<TDemuxedPacket> packets;
    std::vector<BYTE> buffer(static_cast<size_t>(capacity));
    for (;;) {
        TDemuxedPacket p;
        const int length = MediaReadDemuxPacket(demuxer, buffer.data(), capacity, &p.kind, &p.key);
        if (length < 0)
            break;
        p.bytes.assign(buffer.begin(), buffer.begin() + length);
        packets.push_back(std::move(p));
    }
    return packets;
}

// A peer that stalls: its callback blocks until the test releases it (a camera that stops
// sending, a client that stops reading).
struct TStalledPeer
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;

    void Stall()
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    void WaitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return entered; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    static int Read(void* opaque, BYTE*, int)
    {
        static_cast<TStalledPeer*>(opaque)->Stall();
        return 0; // then the stream ends
    }
    static int Write(void* opaque, const BYTE*, int)
    {
        static_cast<TStalledPeer*>(opaque)->Stall();
        return 0;
    }
};

// While `peer` holds a media call stalled on another thread, another channel opens an encoder
// and its next recording segment. True when that finished without waiting for the peer (within
// a generous minute; a stall that holds the media lock never lets it finish before the release).
inline bool OtherChannelOpensWhileStalled(TStalledPeer& peer, const std::function<void()>& stalledCall,
                                          const std::string& segmentName)
{
    std::thread stalled(stalledCall);
    peer.WaitEntered();
    auto other = std::async(std::launch::async, [segmentName] {
        const TENCODER_SETTINGS es = EncoderSettings(10, 0, 64, 48);
        TMEDIA_SESSION* s = MediaOpenEncoder(&es);
        const bool opened = s != nullptr && MediaOpenRecordFile(s, segmentName.c_str()) == 1;
        MediaCloseSession(s);
        return opened;
    });
    const bool inTime = other.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    peer.Release();
    stalled.join();
    const bool opened = other.get();
    EXPECT_TRUE(opened);
    return inTime;
}
