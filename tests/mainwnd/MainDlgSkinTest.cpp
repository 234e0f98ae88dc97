/*
 * Checks how the main window gets its shape, its button looks and its background. The first tests
 * run the corner scan and the mask on small images built in memory, without a window. The others
 * build a window over test channels and read back button places, looks and states, the cut corners
 * and painted pixels. The layout index and the mute flag are globals that must be set before the
 * window is laid out. The fixture saves both and puts them back, and it clears the channels after
 * each test.
 */
#include "mainwnd/MainDlg.h"

#include "channel/ChannelTestAccess.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/TickState.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainDlgTestAccess.h"
#include "mainwnd/MainWindowGlobals.h"
#include "mainwnd/SkinButtonTable.h"
#include "mainwnd/SkinRegion.h"
#include "mainwnd/threads/TickTestSupport.h"
#include "platform/ui/LanguagePack.h"
#include "view/controls/SkinButton.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr QRgb kOpaque = 0xFF203040;

// Format_RGB32 carries no transparency, so a key pixel differs from the others by its colour
// alone.
QImage Filled(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// ---- the corner scan ----

TEST(SkinRegion, ScanFindsTheKeyRunsOfEachPieceAtItsPlace)
{
    QImage top = Filled(6, 2, kOpaque);
    top.setPixel(0, 0, SKIN_KEY_COLOUR);
    top.setPixel(1, 0, SKIN_KEY_COLOUR);
    top.setPixel(5, 0, SKIN_KEY_COLOUR);
    top.setPixel(3, 1, 0xFF070708); // one step from the key is opaque
    const QImage allKey = Filled(4, 1, SKIN_KEY_COLOUR);
    // A piece without an image, whether a null QImage or a null pointer, adds no rectangles and
    // must not stop the scan.
    const QImage none;
    const auto rects = ScanSkinCorners({{{&top, 0, 0}, {&none, 100, 0}, {&allKey, 10, 50}, {nullptr, 0, 0}}});
    ASSERT_EQ(rects.size(), 3u);
    // Right and bottom are exclusive. Key pixels 0 and 1 of the first row join into 0 to 2, pixel
    // 5 stands alone as 5 to 6, and the strip of four placed at (10, 50) ends at 14.
    const TSKIN_RECT expected[] = {{0, 0, 2, 1}, {5, 0, 6, 1}, {10, 50, 14, 51}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rects[i].left, expected[i].left) << i;
        EXPECT_EQ(rects[i].top, expected[i].top) << i;
        EXPECT_EQ(rects[i].right, expected[i].right) << i;
        EXPECT_EQ(rects[i].bottom, expected[i].bottom) << i;
    }
}

TEST(SkinRegion, ScanStopsAtTheStoreSizeAndTheRestStaysOpaque)
{
    // Every other pixel is key: 50 runs a row, 100 rows.
    QImage striped = Filled(100, 100, kOpaque);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; x += 2)
            striped.setPixel(x, y, SKIN_KEY_COLOUR);
    const QImage more = Filled(3, 3, SKIN_KEY_COLOUR);
    const auto rects = ScanSkinCorners({{{&striped, 0, 0}, {&more, 200, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}}});
    ASSERT_EQ(rects.size(), static_cast<size_t>(MAX_SKIN_RECTS));
    // The second piece begins at x = 200, so a last rectangle left of it shows that the first
    // piece alone filled the store and the scan went no further.
    EXPECT_LT(rects.back().left, 200);
}

TEST(SkinRegion, MaskCutsExactlyTheRows)
{
    const std::vector<TSKIN_RECT> rects = {{0, 0, 3, 1}, {0, 1, 1, 2}, {97, 0, 100, 1}, {98, 99, 100, 100}};
    const QRegion mask = SkinRegionMask(QRect(0, 0, 100, 100), rects);
    struct Case
    {
        // The points lie on both sides of the edges: with 97 to 100 cut from row 0, x = 99 is out
        // and x = 96 stays. Row 1 loses only x = 0, so (1, 1) stays although (1, 0) is cut.
        int x, y;
        bool inside;
    } cases[] = {{0, 0, false}, {2, 0, false}, {3, 0, true}, {0, 1, false}, {1, 1, true},
                 {99, 0, false}, {96, 0, true}, {99, 99, false}, {97, 99, true}, {50, 50, true}};
    for (const Case& c : cases)
        EXPECT_EQ(mask.contains(QPoint(c.x, c.y)), c.inside) << c.x << "," << c.y;
}

// ---- the window ----

class MainDlgSkin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        ResetTickWorld();
        InitGuiLayouts();
        savedSize = g_GuiSizeIndex;
        savedMute = bMuteAudOut;
    }
    void TearDown() override
    {
        channels.reset();
        ResetTickWorld();
        g_GuiSizeIndex = savedSize;
        bMuteAudOut = savedMute;
        g_ChannelCount = 0;
    }
    // Builds a window in the order the layout needs: size index, window, channels, group, geometry
    // and bitmaps, and LayoutControls last, since it uses what was set before. The window is
    // returned to the test, while the fixture keeps the channels.
    std::unique_ptr<CMainDlg> MakeWindow(BYTE guiSize, int channelCount, DWORD group = 0)
    {
        g_GuiSizeIndex = guiSize;
        auto dlg = std::make_unique<CMainDlg>();
        channels = std::make_unique<CChannelSet>(channelCount);
        CMainDlgTestAccess::LayoutGroup(*dlg) = group;
        const TGUI_LAYOUT& layout = g_GuiLayouts[guiSize];
        dlg->setGeometry(0, 0, layout.wWidth, layout.wHeight);
        CMainDlgTestAccess::LoadSkinBitmaps(*dlg);
        dlg->LayoutControls();
        return dlg;
    }
    std::unique_ptr<CChannelSet> channels;
    BYTE savedSize = 0;
    DWORD savedMute = 0;
};

TEST_F(MainDlgSkin, ChannelButtonsBeyondTheCountAreDisabledWithTheirLook)
{
    auto dlg = MakeWindow(1, 4);
    for (int k = 0; k < CHANNEL_BUTTON_COUNT; ++k) {
        const TCHANNEL_BUTTON& record = dlg->ChannelButton(k);
        ASSERT_NE(record.button, nullptr);
        EXPECT_EQ(record.button->isEnabled(), k < 4) << k;
        // The disabled look is checked on every button, including the enabled ones, which need it
        // once they are switched off.
        EXPECT_EQ(record.button->GetDisabledBitmap(), kChannelLooks[k].disabled) << k;
        EXPECT_EQ(record.controlId, ChannelButtonId(k));
        EXPECT_EQ(record.button->size(), QSize(24, 24));
        // isHidden asks about the button itself, whatever the state of its window; MakeWindow does
        // not call show, so isVisible would be no use here.
        EXPECT_FALSE(record.button->isHidden()) << k;
    }
    // Fixed numbers, taken from the far parts of the button row, back up the loop, which compares
    // with the look table itself.
    EXPECT_EQ(dlg->ChannelButton(7).recordingLook, 200u);
    EXPECT_EQ(dlg->ChannelButton(31).tipText, 507u);
}

TEST_F(MainDlgSkin, GroupAndMuteLooksFollowTheStartState)
{
    struct Case
    {
        // The start state decides which look each button gets: unmuted, button 1128 has 151 and
        // 153 when pressed; muted, it has 153 and 152.
        DWORD group;
        DWORD mute;
        UINT group0Look, group1Look, muteNormal, mutePressed;
    } cases[] = {{0, 0, 476, 475, 151, 153}, {1, 1, 477, 478, 153, 152}};
    for (const Case& c : cases) {
        // Must come before MakeWindow, because the looks are chosen while the window is laid out.
        bMuteAudOut = c.mute;
        auto dlg = MakeWindow(1, 4, c.group);
        EXPECT_EQ(dlg->Button(1125)->GetPressedBitmap(), c.group0Look);
        EXPECT_EQ(dlg->Button(1126)->GetNormalBitmap(), c.group1Look);
        EXPECT_EQ(dlg->Button(1128)->GetNormalBitmap(), c.muteNormal);
        EXPECT_EQ(dlg->Button(1128)->GetPressedBitmap(), c.mutePressed);
        // This button belongs to neither group and stays visible in both.
        EXPECT_FALSE(dlg->Button(1074)->isHidden());
        // Exactly one of the two groups is shown: with group 1 every button of the first list is
        // hidden and every one of the second is not.
        for (UINT id : kGroup0Buttons)
            EXPECT_EQ(dlg->Button(id)->isHidden(), c.group != 0) << id;
        for (UINT id : kGroup1Buttons)
            EXPECT_EQ(dlg->Button(id)->isHidden(), c.group == 0) << id;
        // Assigning the next set would construct it before the old one is destroyed, and both work
        // on the same g_Channels; the old set therefore goes first.
        channels.reset();
    }
}

TEST_F(MainDlgSkin, ButtonsStandAtTheirTableSizeAndPlace)
{
    auto dlg = MakeWindow(1, 1);
    // These literal values catch a wrong table row; the loop below takes its expected places from
    // the same table and could not.
    EXPECT_EQ(dlg->Button(1220)->geometry(), QRect(947, 0, 14, 14));
    EXPECT_EQ(dlg->Button(1218)->size(), QSize(14, 15));
    for (const TSKIN_BUTTON& row : kSkinButtons) {
        const POINT at = SkinButtonPoint(g_GuiLayouts[1], row);
        EXPECT_EQ(dlg->Button(row.controlId)->geometry(), QRect(at.x, at.y, row.cx, row.cy)) << row.controlId;
    }
}

TEST_F(MainDlgSkin, RegionCutsThePackCornersAtEachSize)
{
    for (BYTE size : {BYTE(0), BYTE(1), BYTE(15)}) {
        auto dlg = MakeWindow(size, 1);
        const TGUI_LAYOUT& layout = g_GuiLayouts[size];
        // Key pixels in the pack's right-panel corner piece, found the same way the window does.
        const QImage right = LoadLangBitmap(size == 0 ? 264 : 250);
        dlg->BuildSkinRegion();
        // Scans only the right piece, whose left edge stands 213 pixels from the window's right
        // edge. The window's own list may hold runs of other pieces too, so each expected run is
        // searched for in it.
        const auto expected = ScanSkinCorners({{{nullptr, 0, 0}, {&right, layout.wWidth - 213, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}}});
        const auto& rects = dlg->SkinRects();
        for (const TSKIN_RECT& r : expected) {
            const bool found = std::any_of(rects.begin(), rects.end(), [&](const TSKIN_RECT& s) {
                return s.left == r.left && s.top == r.top && s.right == r.right;
            });
            EXPECT_TRUE(found) << int(size) << ": " << r.left << "," << r.top;
        }
        dlg->ApplySkinRegion(TRUE);
        for (const TSKIN_RECT& r : rects)
            EXPECT_FALSE(dlg->mask().contains(QPoint(r.left, r.top))) << int(size);
        // An empty mask would pass the loop above as well, so the middle of the window must still
        // be inside.
        EXPECT_TRUE(dlg->mask().contains(QPoint(layout.wWidth / 2, layout.wHeight / 2)));
        dlg->ApplySkinRegion(FALSE);
        // In Qt an empty mask means no mask at all, so the window is a full rectangle again.
        EXPECT_TRUE(dlg->mask().isEmpty());
        channels.reset();
    }
}

TEST_F(MainDlgSkin, VideoOnlyPaintsBlackAndTheClockOnlyClearsItsCounter)
{
    auto dlg = MakeWindow(1, 1);
    CMainDlgTestAccess::VideoOnly(*dlg) = 1;
    // With the child widgets hidden, the grabbed image shows only what the window paints itself.
    for (auto* child : dlg->findChildren<QWidget*>())
        child->hide();
    // Starting from 2 tells clearing from counting down, which would leave 1.
    g_ClockMsgPending.store(2);
    dlg->Dispatch(UM_UPDATE_CLOCK, 0, 0);
    EXPECT_EQ(g_ClockMsgPending.load(), 0);
    const QImage shot = dlg->grab().toImage();
    for (QPoint p : {QPoint(0, 0), QPoint(20, 5), QPoint(shot.width() - 1, shot.height() - 1)})
        EXPECT_EQ(shot.pixel(p) & 0xFFFFFF, 0u);
    // The same point (20, 5) is no longer black once the flag is off, so the flag caused the
    // black.
    CMainDlgTestAccess::VideoOnly(*dlg) = 0;
    const QImage skinned = dlg->grab().toImage();
    EXPECT_NE(skinned.pixel(20, 5) & 0xFFFFFF, 0u); // the top strip
}

TEST_F(MainDlgSkin, UpdateControlsFollowsTheSelectedChannelAndSkipsAnEmptySlot)
{
    auto dlg = MakeWindow(1, 3);
    // Empties slot 2 while the channel count stays 3, which gives a selectable channel that does
    // not exist.
    delete g_Channels[2].exchange(nullptr);
    CChannelTestAccess::SetSourceType((*channels)[1], SOURCE_LOCAL_DEVICE);
    const UINT ptz[] = {1248, 1249, 1246, 1247, 1252, 1250, 1251, 1265, 1266};
    struct Case
    {
        // The order of the cases matters. Channel 0 disables the buttons and channel 1 enables
        // them; slots 2 and 3 hold no channel, so the update leaves the enabled state from channel
        // 1. Placed after channel 0, they would expect false.
        BYTE selected;
        bool enabled; // the PTZ buttons after the update
    } cases[] = {{0, false}, {1, true}, {2, true}, {3, true}};
    for (const Case& c : cases) {
        g_SelectedChannel.store(c.selected);
        dlg->Dispatch(UM_UPDATE_CONTROLS, 0, 0);
        for (UINT id : ptz)
            EXPECT_EQ(dlg->Button(id)->isEnabled(), c.enabled) << int(c.selected) << " " << id;
        EXPECT_FALSE(dlg->Button(1254)->isEnabled());
        EXPECT_TRUE(dlg->Button(1267)->isEnabled());
    }
}

} // namespace
