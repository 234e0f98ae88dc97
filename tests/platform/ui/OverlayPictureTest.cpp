/*
 * Checks the pixel path of an overlay picture at three levels: gathering bytes of a row by column,
 * drawing a YV12 picture into a YUY2 overlay buffer shown on screen, and cutting rectangles out of
 * areas. The draw tests recompute every screen pixel independently, mapping screen to buffer and
 * then buffer to picture, and compare the result with what the overlay holds. Gathering and
 * drawing run once with shuffles allowed and once without, through a static switch that is set
 * before the objects are made and turned back on afterwards.
 */
#include "DirectDrawTestSupport.h"

#include "platform/ui/OverlayPicture.h"
#include "platform/ui/RectMath.h"
#include "platform/ui/RowGather.h"

#include <QRegion>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct GatherCase
{
    const char* name;
    int rowLength;
    std::vector<int> columns;
};

// Spaces count columns evenly over the half-open range from..to, rounding down, so the last one
// stays below to. Spread(21, 0, 16) ends at 20 * 16 / 21 = 15, the last byte of a 16-byte row.
std::vector<int> Spread(int count, int from, int to)
{
    std::vector<int> columns(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        columns[static_cast<size_t>(i)] = from + static_cast<int>(static_cast<int64_t>(i) * (to - from) / count);
    return columns;
}

void PrintTo(const GatherCase& c, std::ostream* os)
{
    *os << c.name;
}

class RowGatherColumns : public ::testing::TestWithParam<GatherCase>
{
};

// The row is exactly as long as the columns reach: a window that read past it would show under
// the address sanitizer.
TEST_P(RowGatherColumns, PicksEachColumnWithinTheRow)
{
    const GatherCase& c = GetParam();
    std::vector<BYTE> row(static_cast<size_t>(c.rowLength));
    // The step 7 is odd, so values repeat only every 256 columns and a pick that is off by a few
    // bytes shows up.
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<BYTE>(i * 7 + 3);
    for (const bool shuffles : {true, false}) {
        CRowGather::AllowShuffles(shuffles);
        CRowGather gather;
        gather.Plan(c.columns.data(), static_cast<int>(c.columns.size()));
        // Written() may exceed the number of columns, so the output is sized by it and not by the
        // column count.
        std::vector<BYTE> out(static_cast<size_t>(gather.Written()), 0);
        gather.Gather(row.data(), out.data());
        for (size_t i = 0; i < out.size(); ++i) {
            // Bytes written beyond the last column must repeat that column's value; the index is
            // held at the last one for them.
            const int column = c.columns[std::min(i, c.columns.size() - 1)];
            ASSERT_EQ(out[i], row[static_cast<size_t>(column)]) << "byte " << i << (shuffles ? ", shuffled" : "");
        }
    }
    CRowGather::AllowShuffles(true);
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// hold only letters, digits or underscores. The cases vary the step between columns:
// FiveWindowsABlock goes 0, 5, 10 up to 75, ShorterThanAWindow repeats each of 12 bytes three or
// four times, and OneColumn reads just the last byte of its row.
INSTANTIATE_TEST_SUITE_P(
    Columns, RowGatherColumns,
    ::testing::Values(GatherCase{"Doubled", 640, Spread(1280, 0, 640)}, GatherCase{"OddCount", 320, Spread(611, 0, 320)},
                      GatherCase{"WindowLongRow", 16, Spread(21, 0, 16)}, GatherCase{"JustOverAWindow", 17, Spread(16, 0, 17)},
                      GatherCase{"FourWindowsABlock", 64, Spread(16, 0, 64)},
                      GatherCase{"FiveWindowsABlock", 80, Spread(16, 0, 80)},
                      GatherCase{"ShorterThanAWindow", 12, Spread(40, 0, 12)},
                      GatherCase{"ReducedFromTheMiddle", 700, Spread(279, 100, 700)},
                      GatherCase{"OneColumn", 300, {299}}),
    [](const auto& info) { return std::string(info.param.name); });

// One placement and one draw. Right and bottom edges are exclusive in all four rectangles. The
// buffer area placed is stretched to screen, and the picture area s is stretched to d, so a screen
// pixel is found by going through both scalings.
struct DrawCase
{
    const char* name;
    int bufferWidth, bufferHeight; // the overlay buffer (YUY2)
    RECT placed;                   // the buffer area shown
    RECT screen;                   // where
    POINT clientOrigin;            // of the window the pixel pairs start in
    int pictureWidth, pictureHeight;
    RECT s; // of the picture
    RECT d; // in the buffer
};

void PrintTo(const DrawCase& c, std::ostream* os)
{
    *os << c.name;
}

class OverlayPictureDraw : public ::testing::TestWithParam<DrawCase>
{
protected:
    // The overlay converts with the same function that Converted() calls, so a mismatch points to
    // the wrong source pixel being chosen and not to the colour formula.
    void SetUp() override { SetDirectDrawColorConverter(StationConverter); }

    // The patterns stay within 16 to 235 for luma and 16 to 239 for chroma, and mix x and y so
    // that a neighbouring column or row normally gives another value. Luma(3, 2) is 16 + (111 + 22
    // + 6) % 220 = 155.
    static BYTE Luma(int x, int y) { return static_cast<BYTE>(16 + (x * 37 + y * 11 + x * y) % 220); }
    static BYTE ChromaU(int x, int y) { return static_cast<BYTE>(16 + (x * 53 + y * 29) % 224); }
    static BYTE ChromaV(int x, int y) { return static_cast<BYTE>(16 + (x * 19 + y * 71 + x * y) % 224); }

    // Maps a destination position to its source position, rounding down, and holds the result
    // inside the source range. With 0..768 showing 2..638, position 767 gives 2 + 767 * 636 / 768
    // = 637, the last valid column. The destination range must not be empty, since its length is
    // the divisor.
    static int Sample(int at, LONG dstFrom, LONG dstTo, LONG srcFrom, LONG srcTo)
    {
        const int64_t v = srcFrom + (static_cast<int64_t>(at) - dstFrom) * (srcTo - srcFrom) / (dstTo - dstFrom);
        return static_cast<int>(std::clamp<int64_t>(v, srcFrom, srcTo - 1));
    }

    // One pixel through the converter alone.
    static uint32_t Converted(BYTE y, BYTE u, BYTE v)
    {
        BYTE luma[8];
        BYTE cu[4];
        BYTE cv[4];
        std::fill(std::begin(luma), std::end(luma), y);
        std::fill(std::begin(cu), std::end(cu), u);
        std::fill(std::begin(cv), std::end(cv), v);
        uint32_t out[2][8];
        // Every source byte of a plane has the same value, so out[0][0] depends on y, u and v
        // alone, whichever source pixel the converter reads for it.
        StationConverter(32, 0xFF0000, 0, reinterpret_cast<BYTE*>(out), sizeof out[0], luma, cu, cv, 0, 0, 8, 2);
        return out[0][0];
    }
};

// Every drawn pixel is the picture's pixel the sampling names, converted by itself; every other
// pixel keeps what it showed.
TEST_P(OverlayPictureDraw, ConvertsEachSampledPixel)
{
    const DrawCase& c = GetParam();
    CPixelBuffer buffer(EPixelLayout::Yuy2, c.bufferWidth, c.bufferHeight);
    CPixelBuffer picture(EPixelLayout::Yv12, c.pictureWidth, c.pictureHeight);
    const TYv12Planes planes = Yv12Planes(picture);
    for (int y = 0; y < c.pictureHeight; ++y)
        for (int x = 0; x < c.pictureWidth; ++x) {
            // The planes are handed out as pointers to const, hence the casts. Four luma pixels
            // share one chroma sample, so each chroma byte is written up to four times with the
            // same value.
            const_cast<BYTE*>(planes.y)[y * planes.yPitch + x] = Luma(x, y);
            const_cast<BYTE*>(planes.u)[(y / 2) * planes.uvPitch + x / 2] = ChromaU(x / 2, y / 2);
            const_cast<BYTE*>(planes.v)[(y / 2) * planes.uvPitch + x / 2] = ChromaV(x / 2, y / 2);
        }
    const int width = c.screen.right - c.screen.left;
    const int height = c.screen.bottom - c.screen.top;
    std::vector<int> columns(static_cast<size_t>(width));
    std::vector<int> rows(static_cast<size_t>(height));
    // From here on, columns and rows translate a pixel's offset within the screen rectangle into
    // the buffer column and row it shows.
    for (int x = 0; x < width; ++x)
        columns[static_cast<size_t>(x)] = Sample(x, 0, width, c.placed.left, c.placed.right);
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = Sample(y, 0, height, c.placed.top, c.placed.bottom);
    // What can change on screen is d cut to the buffer and to the placed area. For PartlyPlaced, d
    // covers the whole 768 x 576 buffer and the cut leaves 100..700 by 50..500.
    const RECT area{std::max({c.d.left, LONG{0}, c.placed.left}), std::max({c.d.top, LONG{0}, c.placed.top}),
                    std::min({c.d.right, LONG{c.bufferWidth}, c.placed.right}),
                    std::min({c.d.bottom, LONG{c.bufferHeight}, c.placed.bottom})};
    auto drawn = [&](int x, int y) {
        const int column = columns[static_cast<size_t>(x)];
        const int row = rows[static_cast<size_t>(y)];
        return column >= area.left && column < area.right && row >= area.top && row < area.bottom;
    };
    // The columns never decrease from left to right, so the first one at or past the area's left
    // edge marks where drawing starts.
    const int firstDrawn = static_cast<int>(std::find_if(columns.begin(), columns.end(), [&](int column) {
                                                return column >= area.left;
                                            }) - columns.begin());

    for (const bool shuffles : {true, false}) {
        SCOPED_TRACE(shuffles ? "shuffled" : "byte by byte");
        CRowGather::AllowShuffles(shuffles);
        // A new object for each pass, placed and refreshed before anything is drawn, so nothing
        // converted in the other mode carries over.
        COverlayPicture shown;
        ASSERT_TRUE(shown.Place(c.placed, c.screen, c.clientOrigin));
        ASSERT_TRUE(shown.Refresh(buffer));
        std::vector<uint32_t> before(static_cast<size_t>(width) * static_cast<size_t>(height));
        // ScreenRow takes a row in screen coordinates, and its pointer starts at the left edge of
        // the placement, so x counts from screen.left. The snapshot is taken anew in each pass
        // because the first pass leaves bytes written into the buffer.
        for (int y = 0; y < height; ++y)
            std::copy_n(shown.ScreenRow(c.screen.top + y), width, before.begin() + static_cast<ptrdiff_t>(y) * width);
        ASSERT_TRUE(shown.DrawYv12(buffer, picture, c.s, c.d, nullptr));
        int wrong = 0;
        // Checking stops after five wrong pixels; the count goes up inside the failure message.
        // The later checks share it, so they are skipped once it is full.
        for (int y = 0; y < height && wrong < 5; ++y) {
            const uint32_t* row = shown.ScreenRow(c.screen.top + y);
            for (int x = 0; x < width && wrong < 5; ++x) {
                uint32_t expected = before[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
                if (drawn(x, y)) {
                    // Sampling uses d as given and not the cut area; otherwise the picture would
                    // shift where its edge is cut off. For PartlyPlaced, buffer column 100 shows
                    // picture column 2 + 100 * 316 / 768 = 43, not column 2.
                    const int pictureRow = Sample(rows[static_cast<size_t>(y)], c.d.top, c.d.bottom, c.s.top, c.s.bottom);
                    const int lumaColumn = Sample(columns[static_cast<size_t>(x)], c.d.left, c.d.right, c.s.left, c.s.right);
                    // The pair's first pixel, or the first drawn one where the pair straddles the edge.
                    const int first = std::max(x - static_cast<int>((c.screen.left + x - c.clientOrigin.x) & 1), firstDrawn);
                    // Both pixels of a pair take their chroma from one even buffer column, held
                    // inside the drawn area. In ReducedOddCell the first drawn pixel is x = 42, at
                    // screen column 43, the second of its pair; its buffer column 101 would round
                    // down to 100, left of the area, so 101 is used.
                    const int pair = std::max<int>(std::min<int>(columns[static_cast<size_t>(first)], area.right - 1) & ~1,
                                                   area.left);
                    const int chromaColumn = Sample(pair, c.d.left, c.d.right, c.s.left, c.s.right) / 2;
                    expected = Converted(Luma(lumaColumn, pictureRow), ChromaU(chromaColumn, pictureRow / 2),
                                         ChromaV(chromaColumn, pictureRow / 2));
                }
                if (row[x] != expected)
                    ADD_FAILURE() << "at " << x << ", " << y << (drawn(x, y) ? " (drawn)" : "") << ": " << std::hex
                                  << row[x] << " for " << expected << std::dec << " (" << ++wrong << ")";
            }
        }

        // The same draw again (an enlargement is held until its pixels are read), then YUY2 written
        // over its middle: what was written last shows, the draw around it.
        std::vector<uint32_t> drawnPixels(before.size());
        for (int y = 0; y < height; ++y)
            std::copy_n(shown.ScreenRow(c.screen.top + y), width, drawnPixels.begin() + static_cast<ptrdiff_t>(y) * width);
        ASSERT_TRUE(shown.DrawYv12(buffer, picture, c.s, c.d, nullptr));
        // Covers the second quarter of the area in each direction, with even left and right edges
        // so that whole YUY2 pairs are written. Enlarged gives columns 192..384 and rows 144..288.
        // For areas one column wide or one row high it is empty: nothing is written, and the
        // checks below then only confirm that the drawing is still there.
        const RECT part{((area.left * 3 + area.right) / 4) & ~1, (area.top * 3 + area.bottom) / 4,
                        ((area.left + area.right) / 2) & ~1, (area.top + area.bottom) / 2};
        for (int y = part.top; y < part.bottom; ++y)
            for (int x = part.left; x < part.right; x += 2) {
                BYTE* p = buffer.bytes.data() + static_cast<ptrdiff_t>(y) * buffer.pitch + x * 2;
                // A YUY2 pair is four bytes: two lumas at 0 and 2, with the U and V they share at
                // 1 and 3.
                p[0] = p[2] = 235;
                p[1] = p[3] = 128;
            }
        // The bytes went straight into the buffer without passing through the overlay, so the
        // changed area has to be reported before Refresh.
        shown.MarkStale(part);
        ASSERT_TRUE(shown.Refresh(buffer));
        const uint32_t white = Converted(235, 128, 128);
        for (int y = 0; y < height && wrong < 5; ++y) {
            const uint32_t* row = shown.ScreenRow(c.screen.top + y);
            for (int x = 0; x < width && wrong < 5; ++x) {
                const int column = columns[static_cast<size_t>(x)];
                const int line = rows[static_cast<size_t>(y)];
                const bool insideRows = line >= part.top && line < part.bottom;
                // A pixel pair next to the edge takes its chroma from either side.
                if (insideRows && column >= part.left + 2 && column < part.right - 2 && row[x] != white)
                    ADD_FAILURE() << "written at " << x << ", " << y << " (" << ++wrong << ")";
                // Rows are checked exactly, but two columns on either side of the left and right
                // edges are left out. For Enlarged, the written rows must be white in columns 194
                // to 381 and must keep the drawing below 190 and from 386 on.
                if ((!insideRows || column < part.left - 2 || column >= part.right + 2) &&
                    row[x] != drawnPixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)])
                    ADD_FAILURE() << "drawn at " << x << ", " << y << " (" << ++wrong << ")";
            }
        }
    }
    CRowGather::AllowShuffles(true);
}

// Among the cases are enlargements, reductions, odd edges and client origins, and drawn areas only
// one row or one column in size. ReducedFar steps about 19 picture columns for each buffer column,
// while ZoomedCrop enlarges the middle of the picture with pixel pairs starting at an odd screen
// column.
INSTANTIATE_TEST_SUITE_P(
    Placements, OverlayPictureDraw,
    ::testing::Values(
        // The station's single pane: a 640 x 480 picture less its edges, twice as large.
        DrawCase{"Enlarged", 768, 576, {0, 0, 768, 576}, {0, 0, 1277, 958}, {0, 0}, 640, 480, {2, 2, 638, 478}, {0, 0, 768, 576}},
        DrawCase{"EnlargedFromAnOddColumn", 768, 576, {0, 0, 768, 576}, {33, 17, 1034, 768}, {0, 0}, 640, 480,
                 {2, 2, 638, 478}, {5, 3, 763, 571}},
        DrawCase{"ThreeRowsARow", 768, 576, {0, 0, 768, 576}, {0, 0, 768, 576}, {0, 0}, 320, 96, {0, 0, 320, 96}, {0, 0, 768, 576}},
        DrawCase{"ReducedCell", 768, 576, {0, 0, 768, 576}, {0, 0, 400, 300}, {0, 0}, 640, 480, {2, 2, 638, 478},
                 {384, 288, 768, 576}},
        DrawCase{"ReducedOddCell", 768, 576, {0, 0, 768, 576}, {1, 0, 318, 211}, {0, 0}, 320, 240, {2, 2, 318, 238},
                 {101, 77, 389, 301}},
        DrawCase{"ReducedFar", 768, 576, {0, 0, 768, 576}, {0, 0, 768, 576}, {0, 0}, 1920, 1080, {0, 0, 1920, 1080},
                 {10, 20, 110, 80}},
        DrawCase{"ZoomedCrop", 768, 576, {0, 0, 768, 576}, {0, 0, 1000, 700}, {1, 0}, 320, 240, {81, 61, 241, 181},
                 {256, 192, 512, 384}},
        DrawCase{"PartlyPlaced", 768, 576, {100, 50, 700, 500}, {3, 2, 903, 677}, {0, 0}, 320, 240, {2, 2, 318, 238},
                 {0, 0, 768, 576}},
        DrawCase{"NarrowPicture", 768, 576, {0, 0, 768, 576}, {0, 0, 768, 576}, {0, 0}, 12, 10, {0, 0, 12, 10}, {10, 10, 40, 31}},
        DrawCase{"OneRowFewColumns", 768, 576, {0, 0, 768, 576}, {0, 0, 768, 576}, {1, 0}, 320, 240, {0, 0, 320, 240},
                 {3, 100, 12, 101}},
        DrawCase{"OneColumn", 768, 576, {0, 0, 768, 576}, {0, 0, 768, 576}, {0, 0}, 320, 240, {0, 0, 320, 240},
                 {7, 0, 8, 576}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// Cutting a rectangle out of areas leaves pieces that do not overlap and cover exactly what the
// areas held outside it, for cuts inside, across an edge or corner, over all and beside the areas.
TEST(RectMath, SubtractLeavesExactlyTheRest)
{
    const RECT area{10, 20, 110, 80};
    // The fourth cut swallows the area, leaving no pieces and zero pixels. The fifth only touches
    // its right edge, which is exclusive, so all 6000 pixels remain. The last is a slit one pixel
    // wide that splits the area in two.
    const RECT cuts[] = {{30, 40, 60, 50},  {0, 30, 40, 60},  {90, 70, 200, 200}, {0, 0, 300, 300},
                         {110, 20, 150, 80}, {10, 20, 110, 21}, {50, 0, 51, 300}};
    const auto region = [](const RECT& r) { return QRegion(int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top)); };
    for (const RECT& cut : cuts) {
        // Twice: the second cut goes over pieces the first one left.
        std::vector<RECT> pieces{area};
        rect_math::Subtract(pieces, cut);
        // The same size as the first cut, moved right and up by 5, so it usually overlaps the hole
        // already made as well as what is left around it.
        const RECT again{cut.left + 5, cut.top - 5, cut.right + 5, cut.bottom - 5};
        rect_math::Subtract(pieces, again);
        QRegion covered;
        int pixels = 0;
        for (const RECT& p : pieces) {
            ASSERT_FALSE(rect_math::IsEmpty(p));
            covered += region(p);
            pixels += int((p.right - p.left) * (p.bottom - p.top));
        }
        // Qt's region arithmetic supplies the answer independently. For the first cut, both cuts
        // take 300 pixels and share 25 * 5 = 125, so 6000 - 475 = 5525 must remain.
        const QRegion expected = region(area) - region(cut) - region(again);
        EXPECT_EQ(covered, expected) << cut.left << "," << cut.top << " " << cut.right << "," << cut.bottom;
        int expectedPixels = 0;
        for (const QRect& r : expected)
            expectedPixels += r.width() * r.height();
        // A region merges overlapping pieces, so the comparison above cannot notice them; the sum
        // of the piece sizes would come out too large.
        EXPECT_EQ(pixels, expectedPixels) << "pieces overlap";
    }
}
