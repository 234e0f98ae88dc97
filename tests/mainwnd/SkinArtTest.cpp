// The language pack's skin as the main window and its side panels need it: every look at its size,
// pieces that cover the largest window without seams, the key colour only where the window is cut,
// readable title and clock, one colour per channel-button look.
#include "mainwnd/GuiLayout.h"
#include "mainwnd/SkinButtonTable.h"
#include "mainwnd/SkinRegion.h"
#include "platform/ui/LanguagePack.h"

#include <QCryptographicHash>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace {

// The colours the window writes its title and clock in.
const QRgb kTitleColour = qRgb(40, 90, 160);
const QRgb kClockColour = qRgb(160, 160, 160);

// These are bitmap numbers in the pack. Layout index 0 takes kRightPanelCompact for its right
// panel and the other indexes take kRightPanel, so both must pass the seam and corner tests below.
constexpr UINT kLeftBorder = 130, kTopStrip = 262, kRightPanel = 250, kRightPanelCompact = 264, kRightFiller = 263,
               kBottomBar = 265, kBottomFiller = 266, kBottomRight = 267, kClock = 275;

// WCAG relative luminance: each channel is turned from its sRGB value into linear light, then the
// three are summed by weight. The weights add up to 1, so black gives 0 and white gives 1.
double Luminance(QRgb c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        // The sRGB curve has a straight piece near black. A channel value of 10 gives 0.0392 and
        // takes the division, while 11 gives 0.0431 and takes the power.
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double Contrast(QRgb a, QRgb b)
{
    const double la = Luminance(a), lb = Luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
    // give 1, and black with white gives 1.05 / 0.05 = 21, the highest ratio possible.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool IsKey(QRgb c)
{
    // The alpha byte is forced to opaque before comparing, so only red, green and blue decide the
    // match.
    return (c | 0xFF000000u) == SKIN_KEY_COLOUR;
}

QImage Bitmap(UINT id)
{
    // One 32-bit format for every picture, whatever depth its file has. The tests rely on it to
    // compare pieces with each other, to read scan lines as QRgb and to hash the raw pixel bytes.
    return LoadLangBitmap(id).convertToFormat(QImage::Format_RGB32);
}

class SkinArt : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed load is fatal here, so the test body is skipped instead of reporting every
        // bitmap as absent. The layouts are set up as well because several tests walk
        // g_GuiLayouts.
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        InitGuiLayouts();
    }
    void ExpectSize(UINT id, int w, int h, const char* what)
    {
        const QImage image = LoadLangBitmap(id);
        // Both checks are non-fatal, so one run lists every wrong bitmap. A missing one fails
        // twice, since a null image has size 0 x 0.
        EXPECT_FALSE(image.isNull()) << what << " " << id;
        EXPECT_EQ(image.size(), QSize(w, h)) << what << " " << id;
    }
};

TEST_F(SkinArt, EveryLookOfTheButtonsAndPanelsIsInThePackAtItsSize)
{
    for (const TSKIN_BUTTON& row : kSkinButtons) {
        for (UINT id : {row.normal, row.hover, row.pressed, row.disabled}) {
            // Number 0 marks a look the button does not have, so there is no bitmap to check.
            if (id != 0)
                ExpectSize(id, row.cx, row.cy, "button look");
        }
    }
    for (const auto& looks : kGroupLook)
        for (UINT id : looks)
            ExpectSize(id, 24, 16, "group look");
    for (const auto& looks : kMuteLooks)
        for (UINT id : looks)
            ExpectSize(id, 28, 28, "mute look");
    for (const TCHANNEL_LOOKS& looks : kChannelLooks)
        for (UINT id : {looks.normal, looks.recording, looks.motion, looks.scheduled, looks.disabled})
            ExpectSize(id, 24, 24, "channel look");

    // Side panels: minus and plus, reset, the preset panel's set and refresh, the slider pieces.
    for (UINT id : {156u, 157u, 158u, 159u, 160u, 161u})
        ExpectSize(id, 8, 16, "image panel step");
    for (UINT id : {252u, 253u, 254u})
        ExpectSize(id, 47, 13, "image panel reset");
    for (UINT id : {350u, 351u, 352u, 353u, 354u, 355u})
        ExpectSize(id, 40, 10, "preset panel button");
    ExpectSize(312, 93, 17, "slider fill");
    ExpectSize(313, 93, 17, "slider track");
    ExpectSize(314, 6, 17, "slider thumb");
    // The panels' ground covers the panel place at every size.
    const QImage ground = LoadLangBitmap(349);
    // Only a lower bound: the same ground serves all layouts and may be larger than the panel
    // place in some of them.
    for (const TGUI_LAYOUT& layout : g_GuiLayouts) {
        EXPECT_GE(ground.width(), layout.rcSidePanel.cx);
        EXPECT_GE(ground.height(), layout.rcSidePanel.cy);
    }
}

TEST_F(SkinArt, PiecesCoverTheirPlacesUpToTheLargestWindowAndTheFillersAreOneLine)
{
    for (const TGUI_LAYOUT& layout : g_GuiLayouts) {
        // Pairs a bitmap with the place it has to fill in this layout, so that one loop can check
        // all six.
        struct Piece
        {
            UINT id;
            TLAYOUT_RECT place;
        };
        const Piece pieces[] = {
            {kLeftBorder, layout.rcLeftBorder},
            {kTopStrip, layout.rcTopStrip},
            {layout.nIndex == 0 ? kRightPanelCompact : kRightPanel, layout.rcRightPanel},
            {kBottomBar, layout.rcBottomStrip},
            {kBottomRight, layout.rcBottomRight},
            {kClock, layout.rcClock},
        };
        for (const Piece& piece : pieces) {
            const QImage image = LoadLangBitmap(piece.id);
            // A piece may exceed its place but not fall short of it, as that would leave a strip
            // of the window unpainted.
            EXPECT_GE(image.width(), piece.place.cx) << piece.id << " at size " << layout.nIndex;
            EXPECT_GE(image.height(), piece.place.cy) << piece.id << " at size " << layout.nIndex;
        }
    }
    // The right filler is a single row, repeated downwards, and the bottom filler a single column,
    // repeated sideways. Their other dimension has to match the neighbours, which the next test
    // compares pixel by pixel.
    EXPECT_EQ(LoadLangBitmap(kRightFiller).size(), QSize(213, 1));
    EXPECT_EQ(LoadLangBitmap(kBottomFiller).size(), QSize(1, 104));
}

TEST_F(SkinArt, GrowingPiecesAreUniformAlongTheirGrowthAndTheFillersContinueTheirNeighbours)
{
    // The left border grows downwards, the top strip to the right (after its rounded corner).
    const QImage left = Bitmap(kLeftBorder);
    // Every row must equal row 0, so the border can be cut at any height without a visible step.
    // The assertion is fatal to stop at the first bad row instead of reporting each one after it.
    for (int y = 1; y < left.height(); ++y)
        ASSERT_EQ(left.copy(0, y, left.width(), 1), left.copy(0, 0, left.width(), 1)) << "row " << y;
    const QImage top = Bitmap(kTopStrip);
    // Column 8 is the reference because columns 0 to 7 may hold the rounded corner, which the key
    // colour test confines to x + y < 8.
    const QImage column = top.copy(8, 0, 1, top.height());
    for (int x = 8; x < top.width(); ++x)
        ASSERT_EQ(top.copy(x, 0, 1, top.height()), column) << "column " << x;

    // No seam where a filler meets the pieces around it.
    const QImage rightFill = Bitmap(kRightFiller);
    for (UINT id : {kRightPanel, kRightPanelCompact}) {
        const QImage panel = Bitmap(id);
        // The filler continues below the panel, so the panel's last row must be the filler's row.
        // Image equality includes the size, so this also requires both panels to be 213 pixels
        // wide.
        EXPECT_EQ(panel.copy(0, panel.height() - 1, panel.width(), 1), rightFill) << id;
    }
    // The bottom right piece sits below the filler, so here it is the first row that has to match.
    EXPECT_EQ(Bitmap(kBottomRight).copy(0, 0, 213, 1), rightFill);
    const QImage bar = Bitmap(kBottomBar);
    // The bottom filler carries on from the bar's right edge, so it must equal the bar's last
    // column, height included.
    EXPECT_EQ(bar.copy(bar.width() - 1, 0, 1, bar.height()), Bitmap(kBottomFiller));
}

TEST_F(SkinArt, KeyColourLiesOnlyInTheRoundedOuterCornersOfTheFiveCornerPieces)
{
    // Piece, and which corner of it is the window's outer corner (0 left/top, 1 right/bottom).
    const std::map<UINT, std::pair<int, int>> corners = {
        {kTopStrip, {0, 0}},   {kRightPanel, {1, 0}},  {kRightPanelCompact, {1, 0}},
        {kBottomBar, {0, 1}}, {kBottomRight, {1, 1}},
    };
    // Limits both each distance from the outer corner and their sum, which leaves a triangle: a
    // key pixel at distance (7, 0) is accepted, one at (4, 4) is not, because 4 + 4 reaches 8.
    constexpr int kCornerBox = 8;
    const QStringList files = QDir(":/lang/bitmaps").entryList({"*.png"});
    // Without this an empty listing would let the loop below pass without looking at a single
    // picture.
    ASSERT_GT(files.size(), 300);
    for (const QString& file : files) {
        // The file name up to its first dot is the bitmap number.
        const UINT id = file.section('.', 0, 0).toUInt();
        const QImage image = Bitmap(id);
        const auto corner = corners.find(id);
        int keys = 0;
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (!IsKey(row[x]))
                    continue;
                ++keys;
                // Has to be fatal and come before the next lines, which dereference the iterator:
                // for a bitmap outside the map it is the end iterator.
                ASSERT_NE(corner, corners.end()) << "key colour in bitmap " << id << " at " << x << "," << y;
                // Distances are counted inwards from the window's outer corner. For a right-hand
                // piece 213 wide, x 212 gives dx 0 and x 205 gives dx 7.
                const int dx = corner->second.first == 0 ? x : image.width() - 1 - x;
                const int dy = corner->second.second == 0 ? y : image.height() - 1 - y;
                ASSERT_TRUE(dx < kCornerBox && dy < kCornerBox && dx + dy < kCornerBox)
                    << "key colour off the corner of " << id << " at " << x << "," << y;
            }
        }
        if (corner != corners.end()) {
            // The reverse check: a corner piece needs at least three key pixels, and the outermost
            // pixel must be one of them, or the window would keep a square corner.
            EXPECT_GT(keys, 2) << id << " has no rounded corner";
            EXPECT_TRUE(IsKey(image.pixel(corner->second.first == 0 ? 0 : image.width() - 1,
                                          corner->second.second == 0 ? 0 : image.height() - 1)))
                << id;
        }
    }
}

TEST_F(SkinArt, TitleAndClockReadOnTheirGroundAtWcagContrast)
{
    // The title is written from x 10 over the strip's whole height; the clock anywhere on its well.
    const QImage top = Bitmap(kTopStrip);
    // Starts above the highest possible ratio of 21, so the first pixel replaces it. The least
    // readable pixel decides the result, not an average.
    double worst = 100;
    for (int y = 0; y < top.height(); ++y)
        for (int x = 10; x < top.width(); ++x)
            worst = std::min(worst, Contrast(kTitleColour, top.pixel(x, y)));
    EXPECT_GE(worst, 4.5) << "title on the top strip";

    const QImage clock = Bitmap(kClock);
    worst = 100;
    for (int y = 0; y < clock.height(); ++y)
        for (int x = 0; x < clock.width(); ++x)
            worst = std::min(worst, Contrast(kClockColour, clock.pixel(x, y)));
    EXPECT_GE(worst, 4.5) << "clock on its well";
}

TEST_F(SkinArt, EachChannelLookHasOneColourForAllChannelsAndTheLooksDiffer)
{
    // A point of the face beside the number.
    auto face = [](UINT id) { return Bitmap(id).pixel(4, 12); };
    // Pointers to members let the same loop run over the five looks of any channel.
    const UINT TCHANNEL_LOOKS::*looks[] = {&TCHANNEL_LOOKS::normal, &TCHANNEL_LOOKS::recording, &TCHANNEL_LOOKS::motion,
                                           &TCHANNEL_LOOKS::scheduled, &TCHANNEL_LOOKS::disabled};
    std::vector<QRgb> colours;
    for (auto look : looks) {
        const QRgb first = face(kChannelLooks[0].*look);
        for (const TCHANNEL_LOOKS& channel : kChannelLooks)
            EXPECT_EQ(face(channel.*look), first) << channel.*look;
        // Only the colours of earlier looks are in the list at this point, so a match means that
        // two different looks would be indistinguishable.
        EXPECT_EQ(std::count(colours.begin(), colours.end(), first), 0) << "two looks share a colour";
        colours.push_back(first);
    }
    // The number tells the buttons of one look apart.
    for (int k = 1; k < CHANNEL_BUTTON_COUNT; ++k)
        EXPECT_NE(Bitmap(kChannelLooks[k].normal), Bitmap(kChannelLooks[0].normal)) << k;
}

TEST_F(SkinArt, NoTwoNumbersDrawTheSamePicture)
{
    std::map<QByteArray, UINT> seen;
    for (const QString& file : QDir(":/lang/bitmaps").entryList({"*.png"})) {
        const UINT id = file.section('.', 0, 0).toUInt();
        const QImage image = Bitmap(id);
        QCryptographicHash hash(QCryptographicHash::Sha1);
        // The pixel bytes alone do not tell the shape: plain pictures of 2 x 8 and 4 x 4 in one
        // colour have the same 64 bytes. Hashing the size first keeps them apart.
        hash.addData(QByteArray::number(image.width()) + "x" + QByteArray::number(image.height()));
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
        // emplace leaves an existing entry alone, so on a duplicate it->second is the number that
        // had the picture first and the message can name both.
        const auto [it, added] = seen.emplace(hash.result(), id);
        EXPECT_TRUE(added) << "bitmaps " << it->second << " and " << id << " are the same picture";
    }
}

} // namespace
