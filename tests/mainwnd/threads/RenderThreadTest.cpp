/*
 * Drives the render thread's message handler against a fake grid that writes down its calls, and
 * checks which grid operations a message leads to and in which order. Most tests hand messages
 * straight to a CRenderThread on the test's own thread; the last two start RenderThreadProc and
 * end it by message or by the running flag. A picture travels from a channel slot filled by
 * PutPicture through a render pass into the fake's pane surfaces, where single bytes are compared.
 * The counters, settings and channel table are process-wide, so the fixture resets them around a
 * test and CChannelSet creates and deletes the channels.
 */
#include "mainwnd/RenderThread.h"

#include "core/Messages.h"
#include "core/SurfaceFormats.h"
#include "mainwnd/threads/FakeVideoGrid.h"
#include "mainwnd/threads/TickTestSupport.h"
#include "platform/KernelObject.h"
#include "platform/Threads.h"

#include "channel/ChannelTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// A grey picture (luma 200) in the channel's next slot, ready for the render thread.
void PutPicture(CChannel& channel, int slot, int32_t width, int32_t height)
{
    // Sized before the buffer is touched: luma and chroma together take width * height * 3 / 2
    // bytes, 115200 for 320 x 240, with luma rows width bytes apart.
    CChannelTestAccess::ResizeSlot(channel, slot, width, height, width * height * 3 / 2, width);
    TFRAME_SLOT& s = CChannelTestAccess::Slot(channel, slot);
    // Neutral chroma everywhere first; the next call overwrites the leading width * height bytes,
    // the luma, with 200.
    std::memset(s.buffer, 128, size_t(width) * height * 3 / 2);
    std::memset(s.buffer, 200, size_t(width) * height);
    // The state is stored last and with release order, so that a reader that acquires it as ready
    // also sees the filled buffer.
    s.state.store(FRAME_SLOT_READY, std::memory_order_release);
}

class RenderThread : public ::testing::Test
{
protected:
    void SetUp() override { ResetTickWorld(); }
    // Runs before the fixture's members are destroyed, so g_VideoGrid is null again by the time
    // the grid it may point to is gone.
    void TearDown() override { ResetTickWorld(); }

    // A channel that delivers decoded pictures.
    static void MakeNetworkSource(CChannel& channel) { CChannelTestAccess::SetSourceType(channel, SOURCE_HTTP_JPEG); }

    // Declared before the renderer, which is built on it and has to be destroyed first.
    CFakeVideoGrid grid{SURFACE_FMT_YUY2};
    CRenderThread renderer{grid};
};

TEST_F(RenderThread, StartReadsTheFormatAndOpensTheTicksRequests)
{
    renderer.Start();
    EXPECT_EQ(renderer.DisplayFormat(), SURFACE_FMT_YUY2);
    // The reset left both render counters at 0, so this 1 comes from Start() alone, before a
    // request was posted.
    EXPECT_EQ(g_RenderMsgServed.load(), 1u);
    EXPECT_TRUE(renderer.Dispatch(UM_RENDER_FRAME, 0, 0));
    EXPECT_TRUE(renderer.Dispatch(1849, 0, 0)) << "other messages are taken and ignored";
    // One from Start() and one from UM_RENDER_FRAME; the ignored message 1849 adds nothing.
    EXPECT_EQ(g_RenderMsgServed.load(), 2u);
    // False is the handler's answer that tells its caller to stop the message loop.
    EXPECT_FALSE(renderer.Dispatch(UM_QUIT_THREAD, 0, 0));
}

// The reset leaves the channel count at 0, so no pane is visited. What remains is the end of the
// pass, and RedrawFrames belongs to pane mode only.
TEST_F(RenderThread, WithoutChannelsThePassOnlyFinishesTheFrame)
{
    renderer.Dispatch(UM_RENDER_FRAME, 0, 0);
    EXPECT_EQ(grid.Calls(), (Calls{"FinishFrame", "RedrawFrames"}));
    grid.ClearCalls();
    grid.overlay = true;
    renderer.Dispatch(UM_RENDER_FRAME, 0, 0);
    EXPECT_EQ(grid.Calls(), (Calls{"FinishFrame"}));
}

TEST_F(RenderThread, PaneModePresentsDeliveringChannelsOverlayModeEveryPane)
{
    CChannelSet channels(4, {2});
    for (int i : {0, 1, 3})
        MakeNetworkSource(channels[i]);
    // A zoomed channel has a crop other than the full one, so the present call below shows that
    // the channel's own window reaches the grid.
    channels[0].ZoomIn(10);
    PutPicture(channels[0], 0, 320, 240);
    renderer.Start();
    renderer.Dispatch(UM_RENDER_FRAME, 0, 0);
    BYTE zoom[4];
    channels[0].GetZoomWindow(zoom);
    char present0[48];
    // The fake prints the crop as one number with zoom[0] in the lowest byte. The full window 0,
    // 0, 100, 100 gives 64640000, as 100 is 0x64; that is the value expected for the unzoomed
    // panes further down.
    std::snprintf(present0, sizeof present0, "PresentPane 0 %08X",
                  zoom[0] | zoom[1] << 8 | zoom[2] << 16 | unsigned(zoom[3]) << 24);
    // Channels 1 and 3 have no picture waiting: their panes are locked and unlocked but not
    // presented. Pane 0 is unlocked before it is presented.
    EXPECT_EQ(grid.Calls(), (Calls{"LockPane 0", "UnlockPane 0", present0, "LockPane 1", "UnlockPane 1",
                                   "LockPane 3", "UnlockPane 3", "FinishFrame", "RedrawFrames"}))
        << "the empty entry 2 is skipped";
    EXPECT_EQ(grid.surfaces[0][0], 200) << "the picture was written into the locked surface";

    grid.ClearCalls();
    grid.overlay = true;
    // Only channel 1 gets a new picture for this pass, yet panes 0 and 3 must be presented too.
    PutPicture(channels[1], 0, 320, 240);
    renderer.Dispatch(UM_RENDER_FRAME, 0, 0);
    const Calls calls = grid.Calls();
    // Counted rather than compared as a whole list, so the order of the panes among the lock calls
    // is left open here.
    for (const std::string expected : {std::string(present0), std::string("PresentPane 1 64640000"), std::string("PresentPane 3 64640000")})
        EXPECT_EQ(std::count(calls.begin(), calls.end(), expected), 1) << expected;
    EXPECT_EQ(calls.back(), "FinishFrame") << "no frame redraw in overlay mode";
}

TEST_F(RenderThread, ANewPictureSizeResizesThePaneAndTheNextPictureIsDrawn)
{
    CChannelSet channels(1);
    MakeNetworkSource(channels[0]);
    renderer.Start();
    PutPicture(channels[0], 0, 640, 480);
    renderer.Dispatch(UM_RENDER_FRAME, 0, 0);
    EXPECT_EQ(grid.Count("ResizePaneSource 0 640x480"), 1);
    EXPECT_EQ(grid.surfaces[0][0], 0) << "the picture that showed the new size is not copied";

    // Slot 0 was used up by the pass that found the new size, so the next picture belongs in slot
    // 1.
    PutPicture(channels[0], 1, 640, 480);
    renderer.Dispatch(UM_RENDER_FRAME, 0, 0);
    // The fake's surface has 4 bytes a pixel of width: 640 * 4 * 480 = 1228800 bytes after the
    // resize.
    EXPECT_EQ(grid.surfaces[0].size(), size_t(640) * 4 * 480);
    EXPECT_EQ(grid.surfaces[0][0], 200);
    // Still 1: a second picture of the same size must not resize the pane again.
    EXPECT_EQ(grid.Count("ResizePaneSource 0 640x480"), 1);
}

// A pane blitted into its window gets the picture at the size it shows it: only that corner of the
// surface is written and the grid is told so. A zoomed channel keeps its full size, as the crop is
// taken from it; a pane off the page has its picture taken without a conversion or a lock.
TEST_F(RenderThread, APaneTakesItsPictureAtItsShowSizeUnlessZoomedAndNothingWhenHidden)
{
    CChannelSet channels(3);
    for (int i = 0; i < 3; ++i) {
        MakeNetworkSource(channels[i]);
        grid.shows[size_t(i)] = EPaneShow::Scaled;
        grid.showSizes[size_t(i)] = {160, 120};
        // A size no picture can have, so a pane whose content size was not reported can be told
        // from one that was.
        grid.contents[size_t(i)] = {-1, -1};
    }
    grid.shows[2] = EPaneShow::Hidden;
    // Channel 1 has the same show size as channel 0, so the zoom is the one thing that makes its
    // result differ.
    channels[1].ZoomIn(10);
    for (int i = 0; i < 3; ++i)
        PutPicture(channels[i], 0, 320, 240);
    renderer.Start();
    renderer.Dispatch(UM_RENDER_FRAME, 0, 0);

    // YUY2 surfaces of the fake, 320 x 4 bytes a row: luma at the even bytes.
    const std::vector<BYTE>& scaled = grid.surfaces[0];
    const size_t pitch = 320 * 4;
    EXPECT_EQ(scaled[0], 200);
    // Row 119, pixel 159: byte 119 * 1280 + 318 = 152638. The next pixel and the next row must
    // still hold the surface's initial 0.
    EXPECT_EQ(scaled[119 * pitch + 159 * 2], 200) << "the corner's last pixel holds the picture";
    EXPECT_EQ(scaled[119 * pitch + 160 * 2], 0) << "right of the show size: untouched";
    EXPECT_EQ(scaled[120 * pitch], 0) << "below the show size: untouched";
    EXPECT_EQ(grid.contents[0], (std::array<int32_t, 2>{160, 120}));

    // The last pixel of the full 320 x 240 picture, at byte 239 * 1280 + 638 = 306558.
    EXPECT_EQ(grid.surfaces[1][239 * pitch + 319 * 2], 200) << "zoomed: the whole picture";
    EXPECT_EQ(grid.contents[1], (std::array<int32_t, 2>{320, 240}));

    EXPECT_EQ(grid.Count("LockPane 2"), 0) << "hidden: no lock, nothing converted";
    EXPECT_EQ(CChannelTestAccess::Slot(channels[2], 0).state.load(), FRAME_SLOT_FREE) << "but the picture taken";
    EXPECT_EQ(grid.contents[2], (std::array<int32_t, 2>{-1, -1}));

    // A hidden pane still follows a new picture size, so it is ready when it comes on the page.
    PutPicture(channels[2], 1, 640, 480);
    renderer.Dispatch(UM_RENDER_FRAME, 0, 0);
    EXPECT_EQ(grid.Count("ResizePaneSource 2 640x480"), 1);
}

// Where panes take planar pictures, a pane gets the whole picture wherever the channel would not
// convert it at the pane's size: shown larger, unscaled, or at more than a third of its pixels
// (the YUY2 route converted all of it, scaled it into the store and copied that into the window).
// Only a pane small enough for the scaled conversion keeps its YUY2 source.
TEST_F(RenderThread, APaneTakesThePlanarPictureUnlessItIsConvertedAtThePanesSize)
{
    // Runs one channel through a list of show sizes, with the same 320 x 240 picture for each, and
    // reads from the lock call which route was taken: LockPanePicture for the planar picture,
    // LockPane for the conversion.
    CChannelSet channels(1);
    MakeNetworkSource(channels[0]);
    grid.planar = true;
    grid.shows[0] = EPaneShow::Scaled;
    renderer.Start();
    // The picture has 76800 pixels, a third of which is 25600. 161 x 160 is 25760, just above, and
    // stays planar; 160 x 160 is exactly 25600 and is converted, so the limit itself belongs to
    // the conversion. A show size of 0 x 0 gives nothing to scale to and takes the whole picture.
    const struct
    {
        std::array<int32_t, 2> show; // of a 320 x 240 picture
        bool planar;
    } cases[] = {{{640, 480}, true},  {{320, 240}, true},  {{318, 238}, true}, {{161, 160}, true},
                 {{160, 160}, false}, {{158, 118}, false}, {{0, 0}, true}};
    int slot = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "shown at " << c.show[0] << "x" << c.show[1]);
        grid.ClearCalls();
        grid.showSizes[0] = c.show;
        PutPicture(channels[0], slot, 320, 240);
        // Follows the channel's own walk through its slots, wrapping at kFrameSlotCount; a picture
        // put elsewhere would not be the next one read.
        slot = (slot + 1) % kFrameSlotCount;
        renderer.Dispatch(UM_RENDER_FRAME, 0, 0);
        EXPECT_EQ(grid.Count("LockPanePicture 0"), c.planar ? 1 : 0);
        EXPECT_EQ(grid.Count("LockPane 0"), c.planar ? 0 : 1);
        // Either route ends in one present with the full window as its crop.
        EXPECT_EQ(grid.Count("PresentPane 0 64640000"), 1);
        if (c.planar) {
            // The last luma byte, at 76799: a planar row is 320 bytes here, not the 1280 of the
            // YUY2 surface.
            EXPECT_EQ(grid.surfaces[0][239 * 320 + 319], 200) << "the whole picture, as decoded";
        }
    }
}

// The slot must be given back even though its picture has nowhere to go. A lock that failed is not
// followed by an unlock, and the pane is not presented.
TEST_F(RenderThread, AFailedLockStillTakesThePictureAndShowsNothing)
{
    CChannelSet channels(1);
    MakeNetworkSource(channels[0]);
    grid.lockFails[0] = true;
    PutPicture(channels[0], 0, 320, 240);
    renderer.Start();
    renderer.Dispatch(UM_RENDER_FRAME, 0, 0);
    EXPECT_EQ(CChannelTestAccess::Slot(channels[0], 0).state.load(), FRAME_SLOT_FREE);
    EXPECT_EQ(grid.Calls(), (Calls{"LockPane 0", "FinishFrame", "RedrawFrames"}));
}

// Needs neither channels nor Start(): a layout message goes from its code straight to one grid
// operation.
TEST_F(RenderThread, LayoutCodesCallTheirOperationThenRedraw)
{
    const std::pair<WPARAM, const char*> kCodes[] = {
        {1, "ArrangeSingle"},    {2, "ArrangePip"},      {3, "Arrange1Plus2"},   {4, "Arrange2x2"},
        {6, "Arrange1Plus5"},    {9, "Arrange3x3"},      {12, "Arrange4x3"},     {15, "Arrange1Plus14"},
        {16, "Arrange4x4"},      {20, "Arrange5x4"},     {25, "Arrange5x5"},     {30, "Arrange6x5"},
        {36, "Arrange6x6"},      {66, "Arrange3x2"},     {99, "Arrange1Plus8"},  {100, "PrevPage"},
        {101, "NextPage"},       {102, "NextLayout"},    {103, "NextPageWrap"},
    };
    for (const auto& [code, operation] : kCodes) {
        grid.ClearCalls();
        renderer.Dispatch(UM_SET_LAYOUT, code, 0);
        EXPECT_EQ(grid.Calls(), (Calls{operation, "RedrawDecorations"})) << code;
    }
    // 0x10001 has 1 in its low word but must not arrange a single pane: the layout code is
    // compared as a whole, unlike the channel numbers of the pane messages.
    for (WPARAM unknown : {WPARAM(0), WPARAM(5), WPARAM(104), WPARAM(0x10001)}) {
        grid.ClearCalls();
        renderer.Dispatch(UM_SET_LAYOUT, unknown, 0);
        EXPECT_EQ(grid.Calls(), (Calls{"RedrawDecorations"})) << unknown;
    }
    // In overlay mode ClearOverlay follows the decorations, also for an unknown code. The first
    // two expected calls come from code 5, the other four from UM_RELAYOUT.
    grid.overlay = true;
    grid.ClearCalls();
    renderer.Dispatch(UM_SET_LAYOUT, 5, 0);
    renderer.Dispatch(UM_RELAYOUT, 0, 0);
    EXPECT_EQ(grid.Calls(), (Calls{"RedrawDecorations", "ClearOverlay", "OnMonitorChanged", "Relayout",
                                   "RedrawDecorations", "ClearOverlay"}));
}

// Entry 3 is empty and 8 is the first number past the count, so both must be dropped. In
// UM_CHANNEL_STATUS, wParam is the status and lParam the channel: 0x10A and 0x107 reduce to status
// 10 on channel 7.
TEST_F(RenderThread, PaneMessagesStayInsideTheChannelCountAndSkipEmptyEntries)
{
    CChannelSet channels(8, {3});
    std::strcpy(g_RecordConfig[7].chname, "Gate");
    renderer.Dispatch(UM_CHANNEL_STATUS, 0x10A, 0x107); // only the low bytes count
    renderer.Dispatch(UM_CHANNEL_STATUS, 10, 3);
    renderer.Dispatch(UM_CHANNEL_STATUS, 10, 8);
    renderer.Dispatch(UM_CLEAR_PANE, 2, 0);
    renderer.Dispatch(UM_CLEAR_PANE, 8, 0);
    EXPECT_EQ(grid.Calls(), (Calls{"SetPaneStatus 7 10 Gate", "ClearPane 2"}));
    // The status is kept in the channel as well as sent to the grid.
    EXPECT_EQ(channels[7].GetLastPaneStatus(), 10);
}

// The caption that says why a connection ended is not hidden by that connection's own end
// ("disconnected", "Stopping"); the next connect's caption replaces it.
TEST_F(RenderThread, AConnectionsEndKeepsTheCaptionThatSaysWhy)
{
    CChannelSet channels(2, {});
    std::strcpy(g_RecordConfig[1].chname, "Gate");
    for (WPARAM why : {WPARAM(13), WPARAM(14)}) {
        grid.ClearCalls();
        // Codes 5 and 11 are the connection's own end and must leave no call behind; code 1, the
        // next connect, is drawn again. Four messages thus give two calls.
        for (WPARAM code : {why, WPARAM(5), WPARAM(11), WPARAM(1)})
            renderer.Dispatch(UM_CHANNEL_STATUS, code, 1);
        EXPECT_EQ(grid.Calls(), (Calls{"SetPaneStatus 1 " + std::to_string(why) + " Gate", "SetPaneStatus 1 1 Gate"}));
    }
    // The same for a connection that failed; progress is no reason to keep.
    for (WPARAM why : {WPARAM(4), WPARAM(7), WPARAM(8), WPARAM(17)}) {
        grid.ClearCalls();
        for (WPARAM code : {why, WPARAM(5), WPARAM(11), WPARAM(1)})
            renderer.Dispatch(UM_CHANNEL_STATUS, code, 1);
        EXPECT_EQ(grid.Calls(), (Calls{"SetPaneStatus 1 " + std::to_string(why) + " Gate", "SetPaneStatus 1 1 Gate"}));
    }
    // Code 6 is progress, so the end's captions 5 and 11 do replace it and all three are drawn.
    grid.ClearCalls();
    for (WPARAM code : {6, 5, 11})
        renderer.Dispatch(UM_CHANNEL_STATUS, code, 1);
    EXPECT_EQ(grid.Calls(), (Calls{"SetPaneStatus 1 6 Gate", "SetPaneStatus 1 5 Gate", "SetPaneStatus 1 11 Gate"}));
}

TEST_F(RenderThread, FrameRatesAreDrawnOnlyInOverlayModeButAlwaysCounted)
{
    CChannelSet channels(3, {1});
    MakeNetworkSource(channels[0]);
    CChannelTestAccess::AddFrames(channels[0], 25);
    channels[0].TakeFrameCount();
    renderer.Start();
    renderer.Dispatch(UM_SHOW_FPS, 0, 0);
    EXPECT_TRUE(grid.Calls().empty());
    EXPECT_EQ(g_RenderMsgServed.load(), 2u);
    grid.overlay = true;
    renderer.Dispatch(UM_SHOW_FPS, 0, 0);
    // The leading 3 is the channel count, followed by one rate per entry: 25 for channel 0, and
    // 255 both for the empty entry 1 and for channel 2, which was given no network source.
    EXPECT_EQ(grid.Calls(), (Calls{"DrawFpsOverlay 3 25 255 255"}));
    EXPECT_EQ(g_RenderMsgServed.load(), 3u);
}

TEST_F(RenderThread, ZoomMessagesReachTheirChannels)
{
    CChannelSet channels(3, {2});
    auto zoomOf = [&](int i) {
        BYTE z[4];
        channels[i].GetZoomWindow(z);
        return std::vector<int>{z[0], z[1], z[2], z[3]};
    };
    const std::vector<int> full{0, 0, 100, 100};
    // The low byte of 0x101 selects channel 1; channel 0 must stay at the full window.
    renderer.Dispatch(UM_ZOOM_IN, 0x101, 10);
    EXPECT_NE(zoomOf(1), full);
    EXPECT_EQ(zoomOf(0), full);
    renderer.Dispatch(UM_ZOOM_IN, 2, 10); // empty entry
    renderer.Dispatch(UM_ZOOM_IN, 5, 10); // beyond the count

    // The drag acts on the selected channel, whatever pane it started in.
    renderer.Dispatch(UM_ZOOM_IN, 0, 20);
    g_SelectedChannel.store(0);
    const std::vector<int> before = zoomOf(0);
    // wParam names pane 1, but channel 0 is selected and must move. Both words of lParam hold
    // 1005, written as 1000 plus 5.
    renderer.Dispatch(UM_ZOOM_PAN, 1, (1000 + 5) << 16 | (1000 + 5));
    EXPECT_NE(zoomOf(0), before);
    // The selected entry can be empty too; the drag must then be dropped without touching a
    // channel.
    g_SelectedChannel.store(2);
    renderer.Dispatch(UM_ZOOM_PAN, 1, (1000 + 5) << 16 | (1000 + 5));

    renderer.Dispatch(UM_ZOOM_OUT, 1, 100);
    // Leaves channel 1 zoomed again, so that the reset has something to undo on both channels
    // although its wParam is 0.
    renderer.Dispatch(UM_ZOOM_IN, 1, 10);
    renderer.Dispatch(UM_ZOOM_RESET, 0, 0);
    EXPECT_EQ(zoomOf(0), full);
    EXPECT_EQ(zoomOf(1), full);
    // Zooming changes the channel alone; the grid learns of it with the next present.
    EXPECT_TRUE(grid.Calls().empty());
}

TEST_F(RenderThread, QuitEndsTheThreadBeforeQueuedRenderRequests)
{
    // The thread is started without a parameter, so the grid is published here before it runs.
    g_VideoGrid.store(&grid);
    DWORD id = 0;
    // Set before the thread exists: if a render request were served ahead of the quit, the pass
    // would hang and the wait below would time out.
    grid.Stall(true); // a pass would not end
    HANDLE thread = CreateThread(nullptr, 0, RenderThreadProc, nullptr, 0, &id);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(PostThreadMessage(id, UM_QUIT_THREAD, 0, 0));
    // The results are not checked, as the thread may have taken the quit and ended already.
    for (int i = 0; i < 5; ++i)
        PostThreadMessage(id, UM_RENDER_FRAME, 0, 0);
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(grid.Count("FinishFrame"), 0);
    grid.Stall(false);
}

TEST_F(RenderThread, AClearRunningFlagEndsTheThreadAtItsNextWait)
{
    g_VideoGrid.store(&grid);
    // Cleared before the thread starts and with no message posted, so the flag alone has to end
    // it. TearDown sets it to 1 again.
    g_Running.store(0);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, RenderThreadProc, nullptr, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

} // namespace
