#include "channel/CameraRequestQueue.h"

#include "core/CameraCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using EKind = TCAMERA_REQUEST::EKind;

TCAMERA_REQUEST Ptz(BYTE command, DWORD parameter = 0)
{
    return {EKind::Ptz, command, parameter};
}

std::vector<TCAMERA_REQUEST> Drain(CCameraRequestQueue& queue, DWORD now, std::vector<TCAMERA_REQUEST>* aged = nullptr)
{
    std::vector<TCAMERA_REQUEST> out, dropped;
    TCAMERA_REQUEST r;
    while (queue.Pop(&r, now, &dropped))
        out.push_back(r);
    if (aged != nullptr)
        *aged = dropped;
    return out;
}

// The camera takes `move` at `now`: it moves that way until it gets its stop.
void MoveWent(CCameraRequestQueue& queue, BYTE move, DWORD now = 0)
{
    std::vector<TCAMERA_REQUEST> aged;
    TCAMERA_REQUEST taken;
    ASSERT_EQ(queue.Push(Ptz(move), now), ECameraQueued::Added);
    ASSERT_TRUE(queue.Pop(&taken, now, &aged));
    ASSERT_EQ(taken, Ptz(move));
}

// Clicks while the camera is busy, and its turns between them: the newest move replaces the one
// waiting and goes behind the stops, a stop is kept for a move that went out or waits (merging
// with a waiting twin unless its move waits behind that twin), a twin of the last request is that
// request again, and a panel's requests are all answered.
TEST(CameraRequestQueue, NewestMoveReplacesWaitingOnesAndOnlyMovesThatWentAreStopped)
{
    CCameraRequestQueue queue;
    const HWND panel = reinterpret_cast<HWND>(0x10);
    const TCAMERA_REQUEST turn{EKind::Ptz, 0xFF}; // the camera takes the next request
    const struct
    {
        TCAMERA_REQUEST request;
        ECameraQueued queued; // for a turn: Added when the next request is `taken`
        TCAMERA_REQUEST taken;
    } steps[] = {
        {Ptz(PTZ_LEFT), ECameraQueued::Added},
        {Ptz(PTZ_LEFT), ECameraQueued::Folded},
        {Ptz(PTZ_STOP, PTZ_LEFT), ECameraQueued::Added},  // behind its move
        {Ptz(PTZ_UP), ECameraQueued::Folded},             // LEFT gives way, and its stop with it
        {Ptz(PTZ_STOP, PTZ_LEFT), ECameraQueued::Folded}, // LEFT never went
        {turn, ECameraQueued::Added, Ptz(PTZ_UP)},
        {Ptz(PTZ_STOP, PTZ_UP), ECameraQueued::Added},
        {Ptz(PTZ_STOP, PTZ_UP), ECameraQueued::Folded},
        {Ptz(PTZ_HOME), ECameraQueued::Added},
        {Ptz(PTZ_HOME), ECameraQueued::Folded},
        {Ptz(PTZ_UP), ECameraQueued::Added},           // behind its stop
        {Ptz(PTZ_STOP, PTZ_UP), ECameraQueued::Added}, // its move waits behind the first stop
        {Ptz(PTZ_ZOOM_IN), ECameraQueued::Folded},     // UP goes: its two stops become one
        {Ptz(PTZ_STOP, PTZ_ZOOM_IN), ECameraQueued::Added},
        {{EKind::TourStep}, ECameraQueued::Added},
        {{EKind::ImageSetting, IMAGE_PARAM_HUE, 9, panel}, ECameraQueued::Added},
        {{EKind::ImageSetting, IMAGE_PARAM_HUE, 9, panel}, ECameraQueued::Added},
        {{EKind::PresetNames, 0, 0, panel}, ECameraQueued::Added},
        {{EKind::PresetNames, 0, 0, panel}, ECameraQueued::Added},
    };
    DWORD now = 1000;
    std::vector<TCAMERA_REQUEST> aged;
    for (const auto& step : steps) {
        now += 10;
        if (step.request == turn) {
            TCAMERA_REQUEST taken;
            ASSERT_TRUE(queue.Pop(&taken, now, &aged));
            EXPECT_EQ(taken, step.taken);
            continue;
        }
        EXPECT_EQ(queue.Push(step.request, now), step.queued)
            << int(step.request.kind) << " " << int(step.request.command) << " " << step.request.parameter;
    }
    EXPECT_TRUE(aged.empty());
    EXPECT_EQ(Drain(queue, now), (std::vector<TCAMERA_REQUEST>{
                                     Ptz(PTZ_STOP, PTZ_UP), Ptz(PTZ_HOME), Ptz(PTZ_ZOOM_IN),
                                     Ptz(PTZ_STOP, PTZ_ZOOM_IN), {EKind::TourStep},
                                     {EKind::ImageSetting, IMAGE_PARAM_HUE, 9, panel},
                                     {EKind::ImageSetting, IMAGE_PARAM_HUE, 9, panel},
                                     {EKind::PresetNames, 0, 0, panel}, {EKind::PresetNames, 0, 0, panel}}));
    EXPECT_EQ(queue.Size(), 0u);
    // UP was stopped and ZOOM_IN went and was stopped: a stop of either tells the camera nothing.
    EXPECT_EQ(queue.Push(Ptz(PTZ_STOP, PTZ_UP), now), ECameraQueued::Folded);
    EXPECT_EQ(queue.Push(Ptz(PTZ_STOP, PTZ_ZOOM_IN), now), ECameraQueued::Folded);
    EXPECT_EQ(queue.Size(), 0u);
}

// A request that waited longer than kMaxAgeMs is dropped when its turn comes (N-1, N, N+1 ms, the
// tick count wrapping meanwhile), a panel's among the dropped to be told; a stop never is. A
// repeat of the last request makes it young again.
TEST(CameraRequestQueue, RequestsThatWaitedTooLongAreDroppedButNoStop)
{
    constexpr DWORD kMax = CCameraRequestQueue::kMaxAgeMs;
    const HWND panel = reinterpret_cast<HWND>(0x10);
    const TCAMERA_REQUEST asked[] = {Ptz(PTZ_LEFT), Ptz(PTZ_GOTO_PRESET_NUMBER, 3), {EKind::TourStep},
                                     {EKind::PresetNames, 0, 0, panel}};
    for (const DWORD waited : {kMax - 1, kMax, kMax + 1}) {
        for (const TCAMERA_REQUEST& request : asked) {
            const DWORD since = 0xFFFFFF00u; // wraps before the turn comes
            CCameraRequestQueue queue;
            MoveWent(queue, PTZ_DOWN, since);
            ASSERT_EQ(queue.Push(Ptz(PTZ_STOP, PTZ_DOWN), since), ECameraQueued::Added);
            ASSERT_EQ(queue.Push(request, since), ECameraQueued::Added);
            std::vector<TCAMERA_REQUEST> aged;
            const std::vector<TCAMERA_REQUEST> sent = Drain(queue, since + waited, &aged);
            SCOPED_TRACE(std::to_string(waited) + " ms, kind " + std::to_string(int(request.kind)));
            if (waited > kMax) {
                EXPECT_EQ(sent, (std::vector<TCAMERA_REQUEST>{Ptz(PTZ_STOP, PTZ_DOWN)}));
                EXPECT_EQ(aged, (std::vector<TCAMERA_REQUEST>{request}));
            } else {
                EXPECT_EQ(sent, (std::vector<TCAMERA_REQUEST>{Ptz(PTZ_STOP, PTZ_DOWN), request}));
                EXPECT_TRUE(aged.empty());
            }
        }
    }
    // A stop keeps however long it waited; a repeated preset is as young as its repeat.
    CCameraRequestQueue queue;
    MoveWent(queue, PTZ_LEFT);
    queue.Push(Ptz(PTZ_STOP, PTZ_LEFT), 0);
    queue.Push(Ptz(PTZ_GOTO_PRESET_NUMBER, 2), 0);
    EXPECT_EQ(queue.Push(Ptz(PTZ_GOTO_PRESET_NUMBER, 2), 60000), ECameraQueued::Folded);
    EXPECT_EQ(Drain(queue, 60000 + kMax),
              (std::vector<TCAMERA_REQUEST>{Ptz(PTZ_STOP, PTZ_LEFT), Ptz(PTZ_GOTO_PRESET_NUMBER, 2)}));
}

// A camera that answers each command 4 s late is not silent: what waits for it keeps however long
// it waited, so a tap on a button (a move and its stop, both waiting behind a move's stop) still
// moves it and then stops it; a silent camera's turn drops the tap's move (the stops still go).
TEST(CameraRequestQueue, ACameraThatAnswersLateGetsATapHoweverLongItWaited)
{
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "answering late");
        CCameraRequestQueue queue;
        MoveWent(queue, PTZ_DOWN);
        queue.Push(Ptz(PTZ_STOP, PTZ_DOWN), 100);
        queue.Push(Ptz(PTZ_LEFT), 200);
        queue.Push(Ptz(PTZ_STOP, PTZ_LEFT), 500);
        std::vector<TCAMERA_REQUEST> sent, aged;
        TCAMERA_REQUEST r;
        for (DWORD turn = 4000; queue.Pop(&r, turn, &aged, silent); turn += 4000)
            sent.push_back(r);
        if (silent) {
            EXPECT_EQ(sent, (std::vector<TCAMERA_REQUEST>{Ptz(PTZ_STOP, PTZ_DOWN), Ptz(PTZ_STOP, PTZ_LEFT)}));
            EXPECT_EQ(aged, (std::vector<TCAMERA_REQUEST>{Ptz(PTZ_LEFT)}));
        } else {
            EXPECT_EQ(sent, (std::vector<TCAMERA_REQUEST>{Ptz(PTZ_STOP, PTZ_DOWN), Ptz(PTZ_LEFT),
                                                          Ptz(PTZ_STOP, PTZ_LEFT)}));
            EXPECT_TRUE(aged.empty());
        }
    }
}

struct TSent
{
    DWORD at;
    TCAMERA_REQUEST request;
};

// A minute of clicks on every button (a press, repeats every 400 ms while held, the release; the
// last one a move held 3 s) to a camera whose worker takes the next request once the one before
// has had its wait: the first wait `firstMs`, each later one `laterMs`. What reached the camera,
// and when the last click was.
std::vector<TSent> AMinuteOfClicks(DWORD firstMs, DWORD laterMs, DWORD* lastClick, size_t* most)
{
    const BYTE buttons[] = {PTZ_LEFT, PTZ_RIGHT, PTZ_UP, PTZ_DOWN, PTZ_ZOOM_IN, PTZ_ZOOM_OUT, PTZ_HOME,
                            PTZ_GOTO_PRESET_NUMBER, PTZ_AUX_ON, PTZ_AUX_OFF};
    CCameraRequestQueue queue;
    std::vector<TSent> sent;
    std::vector<TCAMERA_REQUEST> aged;
    DWORD now = 0, nextTurn = 0;
    auto work = [&](DWORD until) {
        for (TCAMERA_REQUEST r; nextTurn <= until && queue.Pop(&r, nextTurn, &aged);) {
            sent.push_back({nextTurn, r});
            nextTurn += sent.size() == 1 ? firstMs : laterMs;
        }
        nextTurn = std::max(nextTurn, until);
    };
    auto push = [&](const TCAMERA_REQUEST& r) {
        work(now);
        queue.Push(r, now);
        *most = std::max(*most, queue.Size());
    };
    *most = 0;
    for (int click = 0; now < 60000; ++click) {
        const BYTE button = buttons[click % std::size(buttons)];
        const bool move = button <= PTZ_ZOOM_OUT;
        const int presses = move ? 1 + click % 4 : 1;
        for (int repeat = 0; repeat < presses; ++repeat, now += 400)
            push(Ptz(button, button == PTZ_GOTO_PRESET_NUMBER ? DWORD(click % 5) : 0));
        if (move)
            push(Ptz(PTZ_STOP, button));
    }
    for (int repeat = 0; repeat < 8; ++repeat, now += 400)
        push(Ptz(PTZ_UP));
    push(Ptz(PTZ_STOP, PTZ_UP));
    *lastClick = now;
    work(now + 600000);
    return sent;
}

// A camera that never answers (the first command waits the whole 6 s, the later ones the short
// wait): what waits stays a handful, and after the last click only stops reach it, within a few
// seconds. A camera that answers each command late (2 s) gets the last move and then every stop.
TEST(CameraRequestQueue, AMinuteOfClicksOnEveryButtonEndsWithTheLastMoveAndEveryStop)
{
    DWORD lastClick = 0;
    size_t most = 0;
    std::vector<TSent> sent = AMinuteOfClicks(6000, 500, &lastClick, &most);
    EXPECT_LE(most, 12u);
    ASSERT_FALSE(sent.empty());
    EXPECT_LE(sent.back().at, lastClick + 3000);
    for (const TSent& s : sent)
        if (s.at > lastClick + CCameraRequestQueue::kMaxAgeMs)
            EXPECT_EQ(s.request.command, PTZ_STOP) << s.at - lastClick << " ms after the last click";

    sent = AMinuteOfClicks(2000, 2000, &lastClick, &most);
    const auto lastMove = std::find_if(sent.rbegin(), sent.rend(), [](const TSent& s) {
        return s.request.command >= PTZ_LEFT && s.request.command <= PTZ_ZOOM_OUT;
    });
    ASSERT_NE(lastMove, sent.rend());
    EXPECT_EQ(lastMove->request, Ptz(PTZ_UP));
    EXPECT_EQ(sent.back().request, Ptz(PTZ_STOP, PTZ_UP)) << "the last move's stop ends it";
    // Every move that reached the camera was stopped after it.
    for (auto it = sent.begin(); it != sent.end(); ++it)
        if (it->request.command >= PTZ_LEFT && it->request.command <= PTZ_ZOOM_OUT)
            EXPECT_NE(std::find_if(it, sent.end(), [&](const TSent& s) {
                          return s.request == Ptz(PTZ_STOP, it->request.command);
                      }), sent.end()) << "the move at " << it->at;
}

// The bound: kMaxWaiting requests besides the stops, at N-1, N and N+1, filled by one asker (a
// remote viewer sending presets) while the owner's stop and newest move still get through.
TEST(CameraRequestQueue, BeyondTheBoundRequestsAreRefusedButNoStopIsDropped)
{
    CCameraRequestQueue queue;
    for (BYTE move = PTZ_LEFT; move <= PTZ_ZOOM_OUT; ++move)
        MoveWent(queue, move);
    constexpr size_t kMax = CCameraRequestQueue::kMaxWaiting;
    for (size_t i = 0; i + 1 < kMax; ++i)
        ASSERT_EQ(queue.Push(Ptz(PTZ_GOTO_PRESET_NUMBER, DWORD(i % 2)), 0), ECameraQueued::Added) << i;
    EXPECT_EQ(queue.Push(Ptz(PTZ_LEFT), 0), ECameraQueued::Added);                    // N
    EXPECT_EQ(queue.Push(Ptz(PTZ_RIGHT), 0), ECameraQueued::Folded);                  // the owner's newest move
    EXPECT_EQ(queue.Push(Ptz(PTZ_GOTO_PRESET_NUMBER, 7), 0), ECameraQueued::Refused); // N + 1
    EXPECT_EQ(queue.Push(Ptz(PTZ_HOME), 0), ECameraQueued::Refused);
    for (BYTE move = PTZ_LEFT; move <= PTZ_ZOOM_OUT; ++move) {
        EXPECT_EQ(queue.Push(Ptz(PTZ_STOP, move), 0), ECameraQueued::Added) << int(move);
        EXPECT_EQ(queue.Push(Ptz(PTZ_STOP, move), 0), ECameraQueued::Folded) << int(move);
    }
    EXPECT_EQ(queue.Size(), kMax + 6);
    const std::vector<TCAMERA_REQUEST> out = Drain(queue, 0);
    EXPECT_EQ(out[kMax - 1], Ptz(PTZ_RIGHT));
    EXPECT_EQ(out[kMax], Ptz(PTZ_STOP, PTZ_LEFT));
    EXPECT_EQ(out.back(), Ptz(PTZ_STOP, PTZ_ZOOM_OUT));
    // Taken out, the room is there again.
    EXPECT_EQ(queue.Push(Ptz(PTZ_HOME), 0), ECameraQueued::Added);
}

} // namespace
