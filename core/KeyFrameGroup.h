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
    // The group's pictures, key frame first (none while there is no whole group).
    const TKeptPictures& Pictures() const { return m_pictures; }
    int64_t Bytes() const { return m_bytes; }

private:
    TKeptPictures m_pictures;
    int64_t m_bytes = 0;
};
