#include "channel/Channel.h"

#include "channel/ChannelCameraFixture.h"
#include "channel/ChannelTestAccess.h"
#include "core/IniSettings.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "platform/ui/Window.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using A = CChannelTestAccess;

namespace {

// Stands in for the main window: keeps what was posted to it.
class RecordingWindow : public CWnd
{
public:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        posts.push_back({msg, static_cast<UINT>(wParam), static_cast<UINT>(lParam)});
        return 0;
    }
    std::vector<std::vector<UINT>> posts;
};

TEST(ChannelCamera, PresetTourVisitsTheListAndCountsCyclesDown)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    RecordingWindow mainWindow;
    theApp.SetMainWnd(&mainWindow);
    FakeCamera camera;
    const int index = 6;
    CChannel channel(index);
    ConnectTo(channel, 5, camera.port);
    TRECORD_CONFIG& record = g_RecordConfig[index];
    const TRECORD_CONFIG saved = record;
    record = {};
    CManualClock clock;
    channel.PresetTourTimerTick(); // off until now
    record.nAutoPTZGap = 10;
    record.nAutoPTZCycles = 2;
    record.nAutoPTZList[0] = 3;
    record.nAutoPTZList[1] = 5;
    std::vector<int> stepSeconds;
    for (int second = 1; second <= 30; ++second)
    {
        clock.Advance(1000);
        if (channel.PresetTourTimerTick())
        {
            stepSeconds.push_back(second);
            EXPECT_EQ(channel.PresetTourStep(), 1);
        }
    }
    EXPECT_EQ(stepSeconds, (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(Targets(camera), (std::vector<std::string>{"/decoder_control.cgi?command=35",
                                                         "/decoder_control.cgi?command=39",
                                                         "/decoder_control.cgi?command=35"}));
    EXPECT_EQ(record.nAutoPTZCycles, 1); // the cycle ended at preset 5
    EXPECT_EQ(A::TourPosition(channel), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(mainWindow.posts, (std::vector<std::vector<UINT>>{{UM_PRESET_TOUR_STEP, UINT(index), 0}}));

    // 31 ends the list like 0; gap 0 and 1 step every second; the last cycle stops the tour.
    record.nAutoPTZList[1] = 31;
    for (WORD gap : {0, 1})
    {
        record.nAutoPTZGap = gap;
        record.nAutoPTZCycles = 1;
        clock.Advance(1000);
        EXPECT_TRUE(channel.PresetTourTimerTick());
        EXPECT_EQ(channel.PresetTourStep(), 1);
        EXPECT_FALSE(channel.PresetTourTimerTick());
    }
    EXPECT_EQ(A::TourPosition(channel), 0);

    // A full list of 32 wraps: with entry 0 above 30 as well the cycle ends twice in one step.
    for (BYTE& entry : record.nAutoPTZList)
        entry = 2;
    record.nAutoPTZCycles = 5;
    for (int step = 0; step < 31; ++step)
        channel.PresetTourStep();
    EXPECT_EQ(record.nAutoPTZCycles, 5);
    record.nAutoPTZList[0] = 40;
    EXPECT_EQ(channel.PresetTourStep(), 1);
    EXPECT_EQ(record.nAutoPTZCycles, 3);

    // A preset beyond the model's highest sends nothing but the tour goes on; a model without
    // presets keeps its place.
    const size_t sent = Targets(camera).size();
    record.nAutoPTZList[0] = 16;
    EXPECT_EQ(channel.PresetTourStep(), 1);
    EXPECT_EQ(Targets(camera).size(), sent);
    A::Connection(channel).ipcammodel = 0x000A;
    EXPECT_EQ(channel.PresetTourStep(), 0);
    EXPECT_EQ(A::TourPosition(channel), 1);
    record = saved;
    theApp.SetMainWnd(nullptr);
}

// The dwell is kept by the clock: with the window's schedule passes coming late (every 4 s, or one
// after a long stall) a step is due at the first pass after the gap, not after as many passes as
// the gap has seconds.
TEST(ChannelCamera, PresetTourDwellsTheGapOnTheClockWhateverThePassesDo)
{
    CManualClock clock;
    const int index = 7;
    CChannel channel(index);
    TRECORD_CONFIG& record = g_RecordConfig[index];
    const TRECORD_CONFIG saved = record;
    record = {};
    channel.PresetTourTimerTick(); // off until now
    record.nAutoPTZGap = 10;
    record.nAutoPTZCycles = 3;
    struct Pass
    {
        DWORD after; // ms since the pass before
        bool steps;
    };
    const Pass passes[] = {{4000, false}, {4000, false}, {4000, true},  {4000, false}, {4000, false},
                           {4000, true},  {60000, true}, {9999, false}, {1, true},     {500, false}};
    for (const Pass& pass : passes)
    {
        clock.Advance(pass.after);
        EXPECT_EQ(channel.PresetTourTimerTick(), pass.steps) << pass.after;
    }
    // Off, the tour keeps no time: turned on again, it dwells the whole gap first.
    record.nAutoPTZCycles = 0;
    clock.Advance(30000);
    EXPECT_FALSE(channel.PresetTourTimerTick());
    record.nAutoPTZCycles = 1;
    clock.Advance(9000);
    EXPECT_FALSE(channel.PresetTourTimerTick());
    clock.Advance(1000);
    EXPECT_TRUE(channel.PresetTourTimerTick());
    record = saved;
}


} // namespace
