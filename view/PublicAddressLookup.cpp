/*
 * Shares one address check among the windows that ask. The worker calls the host without the lock,
 * then posts the answer, empties the waiting list and clears `running` in one locked step, so a
 * request either joins the list in time or starts a new check.
 */
#include "view/PublicAddressLookup.h"

#include "platform/ui/Window.h"
#include "view/RemoteAccessHost.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct TLookupState
{
    std::mutex lock;
    bool running = false;
    std::vector<HWND> waiting;
    std::thread worker;

    ~TLookupState()
    {
        if (worker.joinable())
            worker.join();
    }
};

TLookupState& State()
{
    static TLookupState state;
    return state;
}

void LookupThread(IRemoteAccessHost* host)
{
    const DWORD address = host->GetPublicIpAddress();
    TLookupState& state = State();
    std::lock_guard guard(state.lock);
    for (HWND window : state.waiting)
        PostMessage(window, UM_PUBLIC_ADDRESS_FOUND, static_cast<WPARAM>(address), 0);
    state.waiting.clear();
    state.running = false;
}

} // namespace

void RequestPublicAddress(HWND window)
{
    TLookupState& state = State();
    std::thread finished;
    {
        std::lock_guard guard(state.lock);
        if (std::find(state.waiting.begin(), state.waiting.end(), window) == state.waiting.end())
            state.waiting.push_back(window);
        if (state.running)
            return;
        state.running = true;
        // Assigning to a std::thread that is still joinable ends the program, so the old worker is
        // moved out first and joined after the lock is released.
        finished = std::move(state.worker);
        state.worker = std::thread(LookupThread, &GetRemoteAccessHost());
    }
    // The previous worker has posted its answer and is leaving.
    if (finished.joinable())
        finished.join();
}

void WaitForPublicAddressLookup()
{
    TLookupState& state = State();
    std::thread worker;
    {
        std::lock_guard guard(state.lock);
        // Moved out and joined without the lock: the worker needs it to post its answer, so
        // waiting while holding it would deadlock.
        worker = std::move(state.worker);
    }
    if (worker.joinable())
        worker.join();
}
