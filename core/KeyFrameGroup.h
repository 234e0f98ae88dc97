// A channel's pictures since its last key frame, so that a viewer who joins starts there at once
// instead of waiting for the camera's next key frame (which a camera may send every 100 s). Held
// within a bound: a group that outgrows it is let go, and viewers who join then wait for the next
// key frame as before. Its memory follows the groups of late (see CRecentPeak).
#pragma once

#include "core/RecentPeak.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int32_t kKeyFrameGroupBytes = 4 * 1024 * 1024;
constexpr int32_t kKeyFrameGroupPictures = 100;

class CKeyFrameGroup
{
public:
    struct TPicture
    {
        const BYTE* data;
        int32_t length;
        DWORD word;
        DWORD tick;
    };

    // A video frame in the channel's order: a key frame begins a new group, another picture joins
    // the group while it fits, one of another codec or size than the group's key frame ends it.
    void Put(const BYTE* data, int32_t length, DWORD word, DWORD tick);
    void Clear();
    // The group's pictures, key frame first (none while there is no whole group).
    template <typename Visit>
    void ForEach(Visit visit) const
    {
        for (const TEntry& e : m_entries)
            visit(TPicture{m_bytes.data() + e.offset, e.length, e.word, e.tick});
    }
    int32_t Pictures() const { return int32_t(m_entries.size()); }
    int64_t Bytes() const { return int64_t(m_bytes.size()); }
    // What the group's memory takes now.
    size_t Capacity() const { return m_bytes.capacity(); }

private:
    struct TEntry
    {
        size_t offset;
        int32_t length;
        DWORD word;
        DWORD tick;
    };
    std::vector<BYTE> m_bytes;
    std::vector<TEntry> m_entries;
    CRecentPeak m_recent;
};
