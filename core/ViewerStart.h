// A joining viewer's first frames: the pictures its channel kept since the last key frame (shared,
// not copied), handed out before anything its ring took since it joined. A group may span minutes:
// sent at the times it was taken, a player would show the viewer the channel that far behind, so
// only the last second keeps its own times (from which a player learns the camera's rate) and the
// pictures before it are drawn up to 1 ms apart right before that second: a player shows the key
// frame at once and runs through the rest to the live pictures.
#pragma once

#include "core/KeyFrameGroup.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

constexpr DWORD kViewerStartOwnTimesMs = 1000;
constexpr DWORD kViewerStartSpacingMs = 1;

// The times the pictures are handed out with, in the pictures' order; their order in time is kept
// (a camera's B-frames come before pictures they are shown after).
std::vector<DWORD> DrawViewerStartTicks(const TKeptPictures& pictures);

class CViewerStart
{
public:
    // Writer: the frames to start with, instead of any not yet taken.
    void Set(const TKeptPictures& pictures);
    // Writer: a frame to go first (a stream header); false when there is nothing to start with.
    bool PutFront(const BYTE* data, DWORD word, int32_t length);
    // Writer, also while the reader takes.
    void Clear();

    // Reader. -1 when no frame is left; else the frame's length after copying it into `buffer`,
    // which grows to it up to `largest` bytes, or 0 when it is longer (removed all the same).
    int32_t Take(std::vector<BYTE>& buffer, DWORD* word, DWORD* tick, int32_t largest);
    int32_t Take(BYTE* buffer, DWORD* word, int32_t maximum);
    // Frames left, any thread.
    int32_t Count() const { return m_count.load(std::memory_order_acquire); }

private:
    struct TEntry
    {
        std::shared_ptr<const TKeptPicture> picture;
        DWORD tick;
    };
    template <typename Copy>
    int32_t TakeWith(Copy copy);

    std::mutex m_lock;
    std::deque<TEntry> m_left;
    std::atomic<int32_t> m_count{0};
};
