#include "core/LiveSoundStart.h"

#include <chrono>
#include <thread>

namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(10);

} // namespace

bool WaitForLiveSound(const std::function<ELiveSound()>& look, int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const ELiveSound seen = look();
        if (seen != ELiveSound::NotYet)
            return seen == ELiveSound::Shown;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kLookEvery);
    }
}
