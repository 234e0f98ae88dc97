// A channel's pictures since its last key frame, so that a viewer who joins starts there at once
// instead of waiting for the camera's next key frame (which a camera may send every 100 s), and a
// player's description has the parameter sets at once. Where the last group holds only a few
// pictures (short key intervals, slow cameras), the groups before it are kept too, up to
// kKeyFrameGroupPictures: a player learns an H.264 stream's rate from the first pictures it gets
// and shows nothing until it has them, so a start that holds them all lets it show the channel at
// once instead of a few seconds later. Held within a bound of bytes: the oldest groups go first, a
// last group that outgrows it is let go, and viewers who join then wait for the next key frame as
// before. Each picture is shared with the viewers who joined (no copy each); its memory goes back
// once the groups moved on and they sent it.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// A 100 s group of a 1080p camera at 4 Mbit/s is 48 MiB.
constexpr int64_t kKeyFrameGroupBytes = 64 * 1024 * 1024;
// FFmpeg's players look at 40 intervals between an H.264 stream's pictures stamped in ms (FLV),
// 20 in RTP's 90 kHz, before they show one, however the stream states its rate.
constexpr size_t kKeyFrameGroupPictures = 41;

struct TKeptPicture
{
    std::vector<BYTE> bytes;
    DWORD word;
    DWORD tick;
};
using TKeptPictures = std::vector<std::shared_ptr<const TKeptPicture>>;

class CKeyFrameGroup
{
public:
    // A video frame in the channel's order: a key frame begins a new group (the older ones stay
    // while the newer hold fewer than kKeyFrameGroupPictures), another picture joins the last group
    // while the bound holds, one of another codec or size than the key frames' ends them all.
    void Put(const BYTE* data, int32_t length, DWORD word, DWORD tick);
    // Lets the groups go, their list's memory included.
    void Clear();
    // The kept groups' pictures, a key frame first (none while there is no whole group).
    const TKeptPictures& Pictures() const { return m_pictures; }
    int64_t Bytes() const { return m_bytes; }

private:
    struct TGroup
    {
        size_t pictures;
        int64_t bytes;
    };
    void DropOldestGroup();

    TKeptPictures m_pictures;
    std::deque<TGroup> m_groups; // the kept groups in m_pictures, oldest first
    int64_t m_bytes = 0;
};
