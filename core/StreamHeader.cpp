/*
 * Packs a stream's description into bytes and reads it back. Writer and parser use the same
 * literal offsets and the same little-endian helpers, so a layout change has to be made in both.
 */
#include "core/StreamHeader.h"

#include <cstring>

namespace {

void PutWord(BYTE* p, WORD value)
{
    // Low byte first on any host: 1920 (0x0780) is stored as 80 07.
    p[0] = static_cast<BYTE>(value);
    p[1] = static_cast<BYTE>(value >> 8);
}

WORD GetWord(const BYTE* p)
{
    return static_cast<WORD>(p[0] | p[1] << 8);
}

bool HasMagic(const BYTE* frame, int length)
{
    // The size is cast to int because a comparison in size_t would turn a negative length into a
    // huge one and let it pass.
    return frame != nullptr && length >= static_cast<int>(sizeof STREAM_HEADER_MAGIC) &&
           std::memcmp(frame, STREAM_HEADER_MAGIC, sizeof STREAM_HEADER_MAGIC) == 0;
}

} // namespace

int WriteStreamHeader(const TSTREAM_HEADER& header, BYTE* out, int maximum)
{
    // A null configuration counts as empty even when its length is set. With 40 video and 2 audio
    // bytes the total is 65, and the audio bytes start at 63.
    const int videoLength = header.videoConfig != nullptr ? header.videoConfigLength : 0;
    const int audioLength = header.audioConfig != nullptr ? header.audioConfigLength : 0;
    const int total = kStreamHeaderFixedSize + videoLength + audioLength;
    if (out == nullptr || maximum < total)
        return 0;
    std::memcpy(out, STREAM_HEADER_MAGIC, sizeof STREAM_HEADER_MAGIC);
    out[9] = header.videoCodec;
    PutWord(out + 10, header.width);
    PutWord(out + 12, header.height);
    PutWord(out + 14, static_cast<WORD>(videoLength));
    out[16] = header.audioCodec;
    PutWord(out + 17, header.sampleRate);
    PutWord(out + 19, header.channels);
    PutWord(out + 21, static_cast<WORD>(audioLength));
    if (videoLength > 0)
        std::memcpy(out + kStreamHeaderFixedSize, header.videoConfig, videoLength);
    if (audioLength > 0)
        std::memcpy(out + kStreamHeaderFixedSize + videoLength, header.audioConfig, audioLength);
    return total;
}

int ParseStreamHeader(const BYTE* frame, int length, TSTREAM_HEADER* out)
{
    // The header comes from another station: every length it states must lie inside the frame.
    if (out == nullptr || length < kStreamHeaderFixedSize || !HasMagic(frame, length))
        return 0;
    const WORD videoLength = GetWord(frame + 14);
    const WORD audioLength = GetWord(frame + 21);
    // The sum is made in int, so the largest case, 23 + 65535 + 65535 = 131093, does not wrap.
    if (kStreamHeaderFixedSize + videoLength + audioLength > length)
        return 0;
    TSTREAM_HEADER h;
    h.videoCodec = frame[9];
    h.width = GetWord(frame + 10);
    h.height = GetWord(frame + 12);
    h.audioCodec = frame[16];
    h.sampleRate = GetWord(frame + 17);
    h.channels = GetWord(frame + 19);
    h.videoConfigLength = videoLength;
    h.videoConfig = videoLength > 0 ? frame + kStreamHeaderFixedSize : nullptr;
    h.audioConfigLength = audioLength;
    h.audioConfig = audioLength > 0 ? frame + kStreamHeaderFixedSize + videoLength : nullptr;
    *out = h;
    return 1;
}

bool IsStreamHeaderFrame(TFRAME_WORD word, const BYTE* frame, int length)
{
    // Looks at the magic but not at the stated lengths, so ParseStreamHeader can still return 0
    // for a frame accepted here.
    return IsVideoKeyFrame(word) && GetFrameKind(word) == 0 && HasMagic(frame, length);
}
