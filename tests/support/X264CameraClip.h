// An x264 camera for the fake camera's RTP road, made by ffmpeg: 320x240 at 10 pictures a second,
// every picture different, a key frame every `keyInterval` pictures, `bFrames` B-frames at most in
// a row, and a tenth of a second of G.711 mu-law sound (22050 Hz) after each picture. Also the MD5
// of each picture as a station receives it: its NAL units, each behind a four-byte start code.
// With B-frames each picture's display number goes before it, which the camera stamps it with.
#pragma once

#include "core/Md5.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

struct TX264CameraClip
{
    std::string file; // records: 'V' or 'A', u32 little-endian length, bytes
    std::vector<std::string> pictureHashes; // in the order sent (decoding order)
    std::vector<size_t> pictureBytes;       // as received, which MP4, MOV and FLV keep as lengths
    std::vector<bool> keyPictures;
    std::vector<int> displayNumbers;        // of the pictures in the order sent
};

namespace x264clip {

inline std::string Run(const std::string& command)
{
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char block[65536];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, pipe)) > 0)
            out.append(block, n);
        pclose(pipe);
    }
    return out;
}

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void AppendRecord(std::string& out, char kind, const std::string& bytes)
{
    out.push_back(kind);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(char(bytes.size() >> shift));
    out += bytes;
}

// The picture's NAL units as the fake camera sends them and the receiver joins them.
inline std::string AsReceived(const std::string& unit)
{
    std::vector<size_t> starts;
    for (size_t at = 0; at + 3 <= unit.size(); ++at)
        if (unit[at] == 0 && unit[at + 1] == 0 && unit[at + 2] == 1) {
            starts.push_back(at + 3);
            at += 2;
        }
    std::string out;
    for (size_t i = 0; i < starts.size(); ++i) {
        size_t end = i + 1 < starts.size() ? starts[i + 1] - 3 : unit.size();
        while (i + 1 < starts.size() && end > starts[i] && unit[end - 1] == 0)
            --end;
        out += std::string("\0\0\0\1", 4) + unit.substr(starts[i], end - starts[i]);
    }
    return out;
}

} // namespace x264clip

// Made in `folder`; an empty file name when ffmpeg or ffprobe failed. With `sizes` ("WxH") the
// camera changes its picture size: `pictures` pictures at each size in turn, each run from a key
// frame with its own parameter sets, and every picture of the clip another.
inline TX264CameraClip MakeX264CameraClip(const std::string& folder, int pictures, int keyInterval, int bFrames = 0,
                                          const std::vector<std::string>& sizes = {"320x240"})
{
    using namespace x264clip;
    TX264CameraClip clip;
    const std::string video = folder + "/video.h264";
    const std::string audio = folder + "/audio.ulaw";
    const std::string key = std::to_string(keyInterval);
    std::string videoRuns;
    for (size_t run = 0; run < sizes.size(); ++run) {
        const std::string part = folder + "/part.h264";
        Run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=" + sizes[run] + ":rate=10 -ss " +
            std::to_string(double(run * size_t(pictures)) / 10.0) + " -frames:v " + std::to_string(pictures) +
            " -c:v libx264 -g " + key + " -keyint_min " + key + " -sc_threshold 0 -bf " + std::to_string(bFrames) +
            " -pix_fmt yuv420p -f h264 '" + part + "'");
        videoRuns += ReadAll(part);
    }
    std::ofstream(video, std::ios::binary) << videoRuns;
    pictures *= int(sizes.size());
    Run("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=22050:duration=" +
        std::to_string(pictures / 10 + 1) + " -f mulaw '" + audio + "'");
    const std::string videoBytes = ReadAll(video);
    const std::string audioBytes = ReadAll(audio);
    std::istringstream units(Run("ffprobe -v error -show_entries packet=pos,size,flags -of compact=p=0:nk=0 '" +
                                 video + "'"));
    // ffprobe hands out the decoded pictures in display order, each with its packet's position.
    std::vector<size_t> shown;
    std::istringstream frames(Run("ffprobe -v error -show_entries frame=pkt_pos -of csv=p=0 '" + video + "'"));
    for (std::string line; std::getline(frames, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
            shown.push_back(size_t(std::stoull(line)));
    std::string records;
    size_t audioAt = 0;
    constexpr size_t kTenthOfASecond = 2205;
    for (std::string line; std::getline(units, line);) {
        size_t size = 0, pos = 0;
        char flags[8] = {};
        if (std::sscanf(line.c_str(), "size=%zu|pos=%zu|flags=%7s", &size, &pos, flags) != 3 ||
            pos + size > videoBytes.size())
            return TX264CameraClip{};
        const std::string unit = videoBytes.substr(pos, size);
        const auto display = std::find(shown.begin(), shown.end(), pos);
        if (display == shown.end())
            return TX264CameraClip{};
        clip.displayNumbers.push_back(int(display - shown.begin()));
        if (bFrames > 0) {
            const uint32_t number = uint32_t(clip.displayNumbers.back());
            AppendRecord(records, 'P', std::string(reinterpret_cast<const char*>(&number), 4));
        }
        AppendRecord(records, 'V', unit);
        clip.pictureHashes.push_back(Md5Hex(AsReceived(unit)));
        clip.pictureBytes.push_back(AsReceived(unit).size());
        clip.keyPictures.push_back(flags[0] == 'K');
        if (audioAt + kTenthOfASecond <= audioBytes.size()) {
            AppendRecord(records, 'A', audioBytes.substr(audioAt, kTenthOfASecond));
            audioAt += kTenthOfASecond;
        }
    }
    if (int(clip.pictureHashes.size()) != pictures)
        return TX264CameraClip{};
    clip.file = folder + "/camera.rtpclip";
    std::ofstream(clip.file, std::ios::binary) << records;
    return clip;
}
