// The 33 ms pacemaker: every call advances the frame clock and asks the render thread for a
// frame; every 30th call is a one-second step (clock, alarm and interval ticks, dynamic DNS, page
// tour, frame rates). It only counts and posts: it never waits, locks, allocates or draws.
#pragma once

#include "platform/WinTypes.h"

// Where the tick's messages go: thread queues and the main window. Tests record them.
class ITickPoster
{
public:
    // TRUE when the message was queued.
    virtual BOOL PostThread(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    virtual BOOL PostMainWindow(UINT msg, WPARAM wParam, LPARAM lParam) = 0;

protected:
    ~ITickPoster() = default;
};

// Posts with PostThreadMessage and to the application's main window.
class CTickPoster final : public ITickPoster
{
public:
    BOOL PostThread(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) override;
    BOOL PostMainWindow(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

constexpr int32_t kTicksPerSecondStep = 30;
constexpr int32_t kDdnsFirstStepCount = 285;
constexpr int32_t kDdnsStepPeriod = 300;

// The tick step. The counters other threads touch are process-wide (core/TickState.h,
// channel/ChannelGlobals.h); those only the tick uses are members.
class CMediaTick
{
public:
    explicit CMediaTick(ITickPoster& poster) : m_poster(poster) {}

    // One 33 ms tick.
    void Step();

    int32_t TickDivider() const { return m_TickDivider; }
    int32_t DdnsStepCount() const { return m_DdnsStepCount; }
    int32_t PageTourCount() const { return m_PageTourCount; }

private:
    void SecondStep();
    // Posts a render-thread message while fewer than kRenderMsgBudget are unanswered.
    void PostRenderMessage(UINT msg);

    ITickPoster& m_poster;
    int32_t m_TickDivider = 0;
    int32_t m_DdnsStepCount = kDdnsFirstStepCount;
    int32_t m_PageTourCount = 0;
};

// The multimedia-timer callback; `user` is the CMediaTick to step.
void OnMediaTimerTick(UINT timerId, UINT msg, uintptr_t user, uintptr_t reserved1, uintptr_t reserved2);
