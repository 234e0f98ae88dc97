/*
 * Polls a caller's view of a stream every 10 ms until it gives an answer or time runs out.
 */
#include "core/LiveSoundStart.h"

#include <chrono>
#include <thread>

namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(10);

} // namespace

bool WaitForLiveFrame(const std::function<ELiveFrame()>& look, int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        // Asked before the deadline is checked, so even a waitMs of 0 looks once.
        const ELiveFrame seen = look();
        if (seen != ELiveFrame::NotYet)
            return seen == ELiveFrame::Shown;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kLookEvery);
    }
}
