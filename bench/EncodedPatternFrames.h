// H.264 frames of a moving test pattern for the benchmarks that serve a channel: encoded once,
// then sent again and again.
#pragma once

#include "channel/media/Media.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct TEncodedFrame
{
    std::vector<BYTE> bytes;
    bool key = false;
};

// An H.264 encoder of width x height at kbps (video only, unless an audio codec is named, at 22050 Hz
// mono); null when there is none.
inline TMEDIA_SESSION* OpenPatternEncoder(int width, int height, int kbps, BYTE audioCodec = 0)
{
    TENCODER_SETTINGS s{};
    s.videoCodec = 1;
    s.audioCodec = audioCodec;
    s.audioKbps = audioCodec != 0 ? 32 : 0;
    s.videoKbps = kbps;
    s.width = width;
    s.height = height;
    s.sampleRate = 22050;
    s.channels = 1;
    return MediaOpenEncoder(&s);
}

// `count` pictures of the pattern, a key frame asked for every `keyEvery`; a packet above
// `maxBytes` is left out.
inline std::vector<TEncodedFrame> EncodePatternFrames(TMEDIA_SESSION* session, int width, int height, int count,
                                                      int keyEvery, size_t maxBytes = SIZE_MAX)
{
    std::vector<TEncodedFrame> frames;
    std::vector<BYTE> picture(size_t(width) * height * 3 / 2, 128);
    std::vector<BYTE> packet(MEDIA_VIDEO_PACKET_BYTES);
    for (int f = 0; f < count; ++f) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture[size_t(y) * width + x] = BYTE((x ^ y) + f * 3);
        int key = 0;
        const int n = MediaEncodeVideo(session, picture.data(), packet.data(), f % keyEvery == 0, &key);
        if (n > 0 && size_t(n) <= maxBytes)
            frames.push_back({std::vector<BYTE>(packet.begin(), packet.begin() + n), key != 0});
    }
    return frames;
}
