// What the grid draws on its window, sampled from its frame store: frames in the gaps, the red
// selection, captions from the status codes, the frame rates, and nothing but the key in the
// video-only single view.
#include "GridTestSupport.h"

#include "platform/LangStrings.h"
#include "view/GridLayouts.h"

#include <QImage>
#include <QPainter>

#include <cstring>
#include <functional>

namespace {

// Fills a pane's inside wherever nothing has been drawn over it. Like the other colours it comes
// from qRgb and so has alpha 255, which is why pixel readers set the alpha byte before comparing.
const QRgb kKey = qRgb(8, 0, 8);
const QRgb kGreen = qRgb(0, 250, 0);
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kCaption = qRgb(38, 138, 220);

// Treats r as half-open, right and bottom excluded, and clips it to the image, so a rectangle
// reaching past the window is counted only where pixels exist and one wholly outside gives 0.
int CountPixels(const QImage& image, const RECT& r, const std::function<bool(QRgb)>& match)
{
    int count = 0;
    for (int y = std::max<int>(0, r.top); y < std::min<int>(image.height(), r.bottom); ++y)
        for (int x = std::max<int>(0, r.left); x < std::min<int>(image.width(), r.right); ++x)
            count += match(image.pixel(x, y) | 0xFF000000) ? 1 : 0;
    return count;
}

// Needs all three channels above 128, so the plain red, green, blue, key and caption colours don't
// count: the caption's 38, 138, 220 already fails on red.
bool Bright(QRgb p)
{
    return qRed(p) > 128 && qGreen(p) > 128 && qBlue(p) > 128;
}

class GridDraw : public GridFixture
{
protected:
    // Drops any string table a test installed before the base fixture is torn down, also when an
    // expectation failed, so captions in later tests don't depend on it.
    void TearDown() override
    {
        ResetLangStrings();
        GridFixture::TearDown();
    }

    QRgb At(const QImage& image, int x, int y) const { return image.pixel(x, y) | 0xFF000000; }
};

TEST_F(GridDraw, PaneModeFramesInTheGapsAndATwoPixelRedSelection)
{
    owner.selected = 1;
    Make(4, GRID_LAYOUT_2X2);
    grid->RedrawDecorations();
    const QImage store = grid->GrabStore();
    // Pane 1 is (513, 1, 1023, 299): its frame lies at x = 512, its red outline covers 511-512.
    struct Sample
    {
        int x, y;
        QRgb colour;
    };
    // Rows 299 and 300 are the two frame lines between the upper and lower panes, and columns 511
    // and 512 those between left and right. The red outline covers both lines of a gap, but at the
    // window's edge only one of its pixels fits: row 0 at the top, column 1023 at the right.
    for (const Sample& s : {Sample{0, 150, kGreen}, Sample{150, 0, kGreen}, Sample{150, 299, kGreen},
                            Sample{150, 300, kGreen}, Sample{0, 450, kGreen}, Sample{700, 599, kGreen},
                            Sample{511, 450, kGreen}, Sample{512, 450, kGreen}, Sample{511, 150, kRed},
                            Sample{512, 150, kRed}, Sample{700, 0, kRed}, Sample{700, 299, kRed},
                            Sample{700, 300, kRed}, Sample{1023, 150, kRed}, Sample{150, 150, kKey}})
        EXPECT_EQ(At(store, s.x, s.y), s.colour) << s.x << "," << s.y;
    EXPECT_NE(At(store, 513, 150), kRed) << "two pixels, not three";
    EXPECT_NE(At(store, 700, 1), kRed);
    EXPECT_NE(At(store, 510, 150), kRed);

    // A render pass's frames-only redraw leaves the pane insides alone.
    grid->DrawStore([](QPainter& p) { p.fillRect(0, 0, 1024, 600, Qt::blue); });
    grid->RedrawFrames();
    const QImage frames = grid->GrabStore();
    EXPECT_EQ(At(frames, 0, 150), kGreen);
    EXPECT_EQ(At(frames, 512, 150), kRed);
    EXPECT_EQ(At(frames, 150, 150), qRgb(0, 0, 255));
}

// The render pass redraws the frames only where they changed or were drawn over: a selection
// that moved between two passes still shows where it went, and nowhere else.
TEST_F(GridDraw, FramesOfARenderPassFollowTheSelectionAndComeBackWhereDrawnOver)
{
    owner.selected = 1;
    Make(4, GRID_LAYOUT_2X2);
    grid->RedrawDecorations();
    grid->RedrawFrames();
    EXPECT_EQ(At(grid->GrabStore(), 700, 0), kRed);
    // Only the owner's field changes and the grid isn't told, so the next RedrawFrames has to
    // notice the move by itself.
    owner.selected = 0;
    grid->RedrawFrames();
    QImage frames = grid->GrabStore();
    EXPECT_EQ(At(frames, 700, 0), kGreen) << "the old selection stays";
    EXPECT_EQ(At(frames, 700, 299), kGreen);
    // Columns 511 and 512 lie between panes 0 and 1 and belong to both outlines, so they stay red
    // when the selection moves from 1 to 0, while row 0 at x = 700 touches only pane 1 and turns
    // green.
    EXPECT_EQ(At(frames, 511, 150), kRed);
    EXPECT_EQ(At(frames, 150, 299), kRed);

    // A pass with nothing changed must leave the existing frames in place.
    grid->RedrawFrames();
    EXPECT_EQ(At(grid->GrabStore(), 511, 150), kRed);
    // The list names the area painted over. It takes edges where fillRect takes a size, so 500,
    // 100, 30, 100 becomes 500, 100, 530, 200, a patch that crosses the gap at 511-512 and reaches
    // into pane 1.
    grid->DrawStore([](QPainter& p) { p.fillRect(500, 100, 30, 100, Qt::blue); }, {RECT{500, 100, 530, 200}});
    grid->RedrawFrames();
    frames = grid->GrabStore();
    EXPECT_EQ(At(frames, 511, 150), kRed) << "drawn over, not drawn again";
    EXPECT_EQ(At(frames, 512, 150), kRed);
    EXPECT_EQ(At(frames, 520, 150), qRgb(0, 0, 255)) << "the pane's inside is left alone";
}

TEST_F(GridDraw, VideoOnlySingleViewDrawsOnlyTheKey)
{
    owner.videoOnly = true;
    Make(4, GRID_LAYOUT_SINGLE);
    // Gives the pane a caption to draw, so the check for key-only pixels also shows that captions
    // are held back.
    grid->SetPaneStatus(0, 1, "Door");
    grid->RedrawDecorations();
    grid->RedrawFrames();
    QApplication::processEvents();
    const QImage store = grid->GrabStore();
    EXPECT_EQ(CountPixels(store, RECT{0, 0, 1024, 600}, [](QRgb p) { return p != kKey; }), 0);
    owner.videoOnly = false;
    grid->RedrawDecorations();
    EXPECT_EQ(At(grid->GrabStore(), 0, 300), kRed) << "the selected frame comes back without the video-only view";
}

TEST_F(GridDraw, OverlayFramesFollowTheDenseLayoutCorrections)
{
    for (int layout : {GRID_LAYOUT_5X5, GRID_LAYOUT_6X6}) {
        owner.selected = 255; // no selection over the frames
        // Overlay mode, with more than enough panes to reach the corrected rows and columns. Panes
        // the layout doesn't show are skipped below.
        Make(32, layout, TRUE);
        ASSERT_TRUE(grid->IsOverlayFormat());
        grid->RedrawDecorations();
        const QImage store = grid->GrabStore();
        int corrected = 0;
        for (int i = 0; i < 32; ++i) {
            if (!grid->IsPaneVisible(i))
                continue;
            const RECT plain = PaneRect(i);
            RECT r = plain;
            grid->AdjustFrameRect(i, &r);
            corrected += std::memcmp(&r, &plain, sizeof r) != 0 ? 1 : 0;
            // One pixel larger on each side than the corrected pane. Right and bottom are
            // exclusive, so the last frame pixels are at right - 1 and bottom - 1: a pane of 513,
            // 1, 1023, 299 has its frame at columns 512 and 1023 and rows 0 and 299.
            const RECT f{r.left - 1, r.top - 1, r.right + 1, r.bottom + 1};
            const int midX = (f.left + f.right) / 2;
            const int midY = (f.top + f.bottom) / 2;
            for (const POINT p : {POINT{f.left, midY}, POINT{midX, f.top}, POINT{midX, f.bottom - 1},
                                  POINT{f.right - 1, midY}}) {
                // The corrections may push the last row's frames off the window.
                if (store.valid(p.x, p.y)) {
                    EXPECT_EQ(At(store, p.x, p.y), kGreen) << layout << " pane " << i << " at " << p.x << "," << p.y;
                }
            }
        }
        // Without at least one corrected pane the samples would only prove the plain rectangles.
        EXPECT_GT(corrected, 0) << layout;
    }
}

TEST_F(GridDraw, StatusCodesSetAndClearCaptions)
{
    InstallLangStrings("321\tT321:%s\n");
    Make(4, GRID_LAYOUT_2X2);
    grid->SetPaneStatus(3, 1, "Door");
    EXPECT_EQ(grid->GetCaption(3), "T321:Door");
    const RECT pane = PaneRect(3);
    const LONG half = (pane.bottom - pane.top) / 2;
    // Sixteen rows around the pane's middle. A pane here is 298 high, so half is 149 and the strip
    // runs from 141 to 157 rows below the pane's top.
    const RECT strip{pane.left + 5, pane.top + half - 8, pane.right - 5, pane.top + half + 8};
    QImage store = grid->GrabStore();
    EXPECT_GT(CountPixels(store, strip, [](QRgb p) { return p == kCaption; }), 20);
    EXPECT_EQ(CountPixels(store, RECT{pane.left, pane.top, pane.right, strip.top}, [](QRgb p) { return p == kCaption; }),
              0);

    // A stream that names no part boundary shows what a stream without a picture shows.
    grid->SetPaneStatus(3, 13, "Door");
    const std::string noPicture = grid->GetCaption(3);
    grid->SetPaneStatus(3, 14, "Door");
    EXPECT_EQ(grid->GetCaption(3), noPicture);

    for (BYTE code : {10, 12, 16, 21, 34, 38, 255}) {
        // Sets a caption anew before each code, so an empty result proves that this code cleared
        // it.
        grid->SetPaneStatus(3, 1, "Door");
        grid->SetPaneStatus(3, code, "Door");
        EXPECT_EQ(grid->GetCaption(3), "") << int(code);
    }
    store = grid->GrabStore();
    EXPECT_EQ(CountPixels(store, strip, [](QRgb p) { return p == kCaption; }), 0) << "the strip is cleared";

    grid->SetPaneStatus(0, 7, "Gate");
    EXPECT_EQ(grid->GetCaption(0), LoadLangString(328)) << "a code without the name";
    grid->SetPaneStatus(0, 15, "Gate");
    EXPECT_EQ(grid->GetCaption(0), "Gate: pictures dropped") << "frames dropped at intake";
    grid->SetPaneStatus(0, 20, "Gate");
    EXPECT_EQ(grid->GetCaption(0), "Gate: not recording") << "nothing it encodes can be recorded";
    grid->SetPaneStatus(4, 1, "Yard");
    EXPECT_EQ(grid->GetCaption(4), "") << "a channel past the pane count";
}

// Panes of a 2x2 grid 40 pixels high are 18 high: half 9, no strip.
TEST_F(GridDraw, NoCaptionStripInLowPanes)
{
    Make(4, GRID_LAYOUT_2X2, FALSE, 400, 40);
    // Blue occurs in nothing the grid draws here, so even a strip cleared to the key colour
    // without text would be noticed.
    grid->DrawStore([](QPainter& p) { p.fillRect(0, 0, 400, 40, Qt::blue); });
    grid->SetPaneStatus(0, 1, "Door");
    EXPECT_EQ(CountPixels(grid->GrabStore(), RECT{0, 0, 400, 40}, [](QRgb p) { return p != qRgb(0, 0, 255); }), 0);
}

struct FpsCase
{
    int gridHeight; // 2x2: panes are (height - 4) / 2 high
    BYTE rate;
    bool shown;
};

TEST_F(GridDraw, FrameRatesBelow36InPanesTallerThan29)
{
    // The heights test the limit from both sides: 62 gives panes of 29, too low, and 64 gives 30,
    // just enough. Likewise 35 is the last rate shown and 36 the first left out, while 0 counts as
    // a rate.
    for (const FpsCase& c : {FpsCase{600, 35, true}, FpsCase{600, 36, false}, FpsCase{600, 255, false},
                             FpsCase{600, 0, true}, FpsCase{62, 20, false}, FpsCase{64, 20, true}}) {
        Make(4, GRID_LAYOUT_2X2, TRUE, 400, c.gridHeight);
        // Covers the tallest case; on a lower grid the painter clips the rest.
        grid->DrawStore([](QPainter& p) { p.fillRect(0, 0, 400, 600, Qt::blue); });
        const BYTE rates[4] = {c.rate, c.rate, c.rate, c.rate};
        grid->DrawFpsOverlay(4, rates);
        const RECT pane = PaneRect(0);
        const RECT box{pane.left + 3, pane.bottom - 20, pane.left + 38, pane.bottom - 5};
        const QImage store = grid->GrabStore();
        EXPECT_EQ(CountPixels(store, box, Bright) > 0, c.shown) << c.gridHeight << " " << int(c.rate);
        // The store was blue before, so key pixels in the box can only be the background drawn
        // behind the number.
        EXPECT_EQ(CountPixels(store, box, [](QRgb p) { return p == kKey; }) > 0, c.shown);
        EXPECT_EQ(CountPixels(store, RECT{0, 0, 400, 600}, [](QRgb p) { return p == kKey; }) > 0, c.shown)
            << "nothing else drawn";
    }
}

} // namespace
