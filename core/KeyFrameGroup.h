// A channel's pictures since its last key frame, so that a viewer who joins starts there at once
// instead of waiting for the camera's next key frame (which a camera may send every 100 s), and a
// player's description has the parameter sets at once. Held within a bound of bytes: a group that
// outgrows it is let go, and viewers who join then wait for the next key frame as before. Each
// picture is shared with the viewers who joined (no copy each); its memory goes back once the
// group moved on and they sent it.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A 100 s group of a 1080p camera at 4 Mbit/s is 48 MiB.
constexpr int64_t kKeyFrameGroupBytes = 64 * 1024 * 1024;
// A player learns the camera's rate from the times of its first pictures, and waits for this many
// before it shows one (ffmpeg's probe over FLV, whose times are in ms; 20 over RTP): a shorter
// group (2 s at 10 a second) keeps the groups before it, within the bound, until the newer ones
// hold as many, and a viewer starts at the older key frame instead of waiting for live pictures
// (a stream of key frames alone keeps its last one only).
constexpr size_t kKeyFrameGroupLeastPictures = 40;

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
    // A video frame in the channel's order: a key frame begins a new group, another picture joins
    // the group while it fits, one of another codec or size than the group's key frame ends it.
    void Put(const BYTE* data, int32_t length, DWORD word, DWORD tick);
    // Lets the group go, its list's memory included.
    void Clear();
    // The group's pictures, key frame first (none while there is no whole group); with the groups
    // before it while it is short of kKeyFrameGroupLeastPictures.
    const TKeptPictures& Pictures() const { return m_pictures; }
    int64_t Bytes() const { return m_bytes; }

private:
    void DropOldestGroup();

    TKeptPictures m_pictures;
    std::vector<size_t> m_keys; // where each group begins in m_pictures
    int64_t m_bytes = 0;
};
