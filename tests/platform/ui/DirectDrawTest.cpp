#include "DirectDrawTestSupport.h"

#include "platform/ui/Monitors.h"

#include <string>

namespace {

class DirectDraw : public DirectDrawFixture
{
};

// One screen layout under test. The depth and red mask configure the device, while the format
// selects the converter that computes the expected bytes, so the three have to describe the same
// layout.
struct ConversionCase
{
    const char* name;
    int depth;
    DWORD redMask;
    UINT format;
};

class YuvBlt : public DirectDrawFixture, public ::testing::WithParamInterface<ConversionCase>
{
};

// 4x2 YUY2 doubled into 8x4 RGB must be what the station's converter makes of the same picture as
// 8x4 YUV 4:2:0, error carry of the 16-bit layouts included.
TEST_P(YuvBlt, DoubledYuy2MatchesTheStationConverter)
{
    const ConversionCase& c = GetParam();
    // The settings have to be in place before the RGB surface is made, since that surface takes
    // the screen's format.
    Settings(TDirectDrawSettings{c.depth, c.redMask, true, true});
    IDirectDraw* dd = Device();
    IDirectDrawSurface* src = Surface(dd, true, 4, 2);
    IDirectDrawSurface* dst = Surface(dd, false, 8, 4);
    // Lumas and chromas that leave low bits, so the carry shows.
    const BYTE luma[2][4] = {{17, 99, 181, 235}, {60, 61, 141, 203}};
    // One u,v pair serves two neighbouring pixels of a row, so a row of four pixels needs two
    // pairs.
    const BYTE chroma[2][2][2] = {{{90, 200}, {170, 37}}, {{128, 128}, {16, 240}}}; // [row][pair][u,v]
    {
        const Locked l = Lock(src);
        for (int r = 0; r < 2; ++r)
            for (int x = 0; x < 4; ++x) {
                l.bits[r * l.pitch + x * 2] = luma[r][x];
                // Even pixels carry u and odd ones v, both from the pair they share. For r = 0 and
                // x = 3 this writes byte 7 with chroma[0][1][1], which is 37.
                l.bits[r * l.pitch + x * 2 + 1] = chroma[r][x / 2][x & 1];
            }
        // A source that is still locked would make the Blt return DDERR_SURFACEBUSY.
        src->Unlock(nullptr);
    }
    ASSERT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr), DD_OK);

    // The same picture as separate planes: 8x4 lumas, and a 4x2 plane for each chroma, because
    // 4:2:0 keeps one sample per 2x2 block.
    BYTE y[4][8], u[2][4], v[2][4];
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 8; ++x)
            y[r][x] = luma[r / 2][x / 2];
    // A source pair covers four pixels once doubled, which is two chroma columns: x = 2 and x = 3
    // both take pair 1. Source row r fills target rows 2r and 2r + 1, and these share chroma row
    // r, so no vertical averaging is needed.
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 4; ++x) {
            u[r][x] = chroma[r][x / 2][0];
            v[r][x] = chroma[r][x / 2][1];
        }
    const Locked l = Lock(dst);
    // The buffer uses the surface's own pitch, so one row offset fits both sides of the
    // comparison.
    std::vector<BYTE> expected(static_cast<size_t>(l.pitch) * 4, 0);
    ConvertYuv420ToDisplay(c.format, expected.data(), l.pitch, &y[0][0], &u[0][0], &v[0][0], 8, 4, 8, 4);
    // Only rowBytes of each row are compared, as the surface's padding does not hold what the
    // zeroed buffer holds there.
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(std::vector<BYTE>(l.bits + r * l.pitch, l.bits + r * l.pitch + l.rowBytes),
                  std::vector<BYTE>(expected.begin() + r * l.pitch, expected.begin() + r * l.pitch + l.rowBytes))
            << "row " << r;
    dst->Unlock(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Layouts, YuvBlt,
                         ::testing::Values(ConversionCase{"Rgb565", 16, 0xF800, SURFACE_FMT_RGB16},
                                           ConversionCase{"Rgb555", 16, 0x7C00, SURFACE_FMT_RGB15},
                                           ConversionCase{"Rgb24", 24, 0xFF0000, SURFACE_FMT_RGB24},
                                           ConversionCase{"Rgb32", 32, 0xFF0000, SURFACE_FMT_RGB32}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectDraw, Rgb565CarryReachesTheNextPixel)
{
    // One flat colour whose exact value lies between two 5-6-5 steps: the carry makes neighbours
    // differ, which a converter without it would not.
    Settings(TDirectDrawSettings{16, 0xF800, true, true});
    IDirectDraw* dd = Device();
    IDirectDrawSurface* src = Surface(dd, true, 4, 2);
    IDirectDrawSurface* dst = Surface(dd, false, 8, 4);
    FillYuy2(src, 100, 140, 110);
    ASSERT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    const Locked l = Lock(dst);
    // Joins the two bytes of a 16-bit pixel, low byte first.
    const auto word = [&](int x) { return l.bits[x * 2] | (l.bits[x * 2 + 1] << 8); };
    bool differs = false;
    // Comparing the first row with its own pixel 0 is enough: for a flat source, a difference can
    // only come from the carry.
    for (int x = 1; x < 8; ++x)
        differs = differs || word(x) != word(0);
    EXPECT_TRUE(differs);
    dst->Unlock(nullptr);
}

// One Blt from a 6x5 source into a 21x13 target. The rectangle may reach past the target's edges,
// in which case the Blt has to clip it.
struct PaddingCase
{
    const char* name;
    bool srcYuy2;
    bool dstYuy2;
    RECT dst;
};

class BltPadding : public DirectDrawFixture, public ::testing::WithParamInterface<PaddingCase>
{
};

// Whatever the target rectangle, a Blt writes only the target's pixels inside it: the row padding
// and the pixels outside stay as they were (and, under ASan, nothing outside the buffer is touched).
TEST_P(BltPadding, TargetPaddingAndOutsidePixelsSurvive)
{
    const PaddingCase& c = GetParam();
    // On a 16-bit screen RGB and YUY2 both take two bytes per pixel, so the x * 2 offsets below
    // suit either kind of target.
    Settings(TDirectDrawSettings{16, 0xF800, true, true});
    IDirectDraw* dd = Device();
    IDirectDrawSurface* src = Surface(dd, c.srcYuy2, 6, 5);
    // The odd width leaves the last YUY2 pixel without a partner, an edge where code that works in
    // pairs could write too far.
    IDirectDrawSurface* dst = Surface(dd, c.dstYuy2, 21, 13);
    Fill(src, 0x11);
    // The target's fill differs from the source's, so a stray write outside the rectangle shows up
    // as a changed byte.
    Fill(dst, 0xEE);
    RECT target = c.dst;
    ASSERT_EQ(dst->Blt(&target, src, nullptr, DDBLT_WAIT, nullptr), DD_OK);

    const Locked l = Lock(dst);
    // At least 64 spare bytes follow each row, so a write past its end lands in checked padding
    // and not in the next row.
    EXPECT_GE(l.pitch, l.rowBytes + 64);
    // The target rectangle cut to the surface, right and bottom exclusive. For example {-3, -2, 9,
    // 7} becomes {0, 0, 9, 7}, which is 63 pixels.
    const RECT inside{std::max(0, c.dst.left), std::max(0, c.dst.top), std::min(21, int(c.dst.right)),
                      std::min(13, int(c.dst.bottom))};
    // Counts the pixels that lie in the clipped rectangle, so the check at the end makes sure that
    // a case really overlaps the target.
    int written = 0;
    for (int y = 0; y < l.height; ++y) {
        const BYTE* row = l.bits + y * l.pitch;
        for (int b = l.rowBytes; b < l.pitch; ++b)
            ASSERT_EQ(row[b], kPitchPadding) << "row " << y << " byte " << b;
        for (int x = 0; x < 21; ++x) {
            const bool in = x >= inside.left && x < inside.right && y >= inside.top && y < inside.bottom;
            // Both bytes have to keep the fill. In YUY2 the second one is chroma shared with the
            // neighbour, so this also catches a write that spills over from the other half of a
            // pair.
            const bool untouched = row[x * 2] == 0xEE && row[x * 2 + 1] == 0xEE;
            if (in)
                ++written;
            else
                ASSERT_TRUE(untouched) << "pixel " << x << "," << y;
        }
    }
    EXPECT_GT(written, 0);
    dst->Unlock(nullptr);
}

// Odd edges matter because they split a YUY2 pair. {11, 5, 40, 30} starts at pixel 11, the second
// half of pair 10-11, and pixel 10 must still keep both its bytes.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, BltPadding,
    ::testing::Values(PaddingCase{"Yuy2Inside", true, true, RECT{2, 1, 15, 9}},
                      PaddingCase{"Yuy2OddLeftOutside", true, true, RECT{-3, -2, 9, 7}},
                      PaddingCase{"Yuy2OddRightOutside", true, true, RECT{11, 5, 40, 30}},
                      PaddingCase{"Yuy2ToRgbPastRightAndBottom", true, false, RECT{5, 6, 60, 44}},
                      PaddingCase{"Yuy2ToRgbOddEdges", true, false, RECT{-7, 3, 14, 12}},
                      PaddingCase{"RgbPastEveryEdge", false, false, RECT{-10, -10, 40, 40}},
                      PaddingCase{"RgbShrunk", false, false, RECT{3, 3, 6, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectDraw, BltRefusesBadRectanglesAndUnsupportedPairs)
{
    IDirectDraw* dd = Device();
    IDirectDrawSurface* yuy2 = Surface(dd, true, 8, 8);
    IDirectDrawSurface* rgb = Surface(dd, false, 8, 8);
    // The right edge, 12, lies beyond the 8-pixel source. A source rectangle is refused in that
    // case, whereas a target rectangle is clipped.
    RECT outside{4, 4, 12, 8};
    EXPECT_EQ(rgb->Blt(nullptr, yuy2, &outside, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    // Right is less than left, which is an error even though every coordinate lies on the surface.
    RECT inverted{5, 5, 2, 8};
    EXPECT_EQ(rgb->Blt(&inverted, yuy2, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    // RGB never becomes YUY2.
    EXPECT_EQ(yuy2->Blt(nullptr, rgb, nullptr, DDBLT_WAIT, nullptr), DDERR_UNSUPPORTED);
    // Without a converter a YUY2 picture cannot reach RGB.
    SetDirectDrawColorConverter(nullptr);
    // The converter can stay cleared here, since SetUp installs it again before the next test.
    EXPECT_EQ(rgb->Blt(nullptr, yuy2, nullptr, DDBLT_WAIT, nullptr), DDERR_UNSUPPORTED);
}

// Chroma belongs to a pair of pixels, so scaling has to take u and v from the same source pair and
// not copy single pixels with whichever chroma byte they carry.
TEST_F(DirectDraw, ScaledYuy2KeepsPairsWhole)
{
    IDirectDraw* dd = Device();
    IDirectDrawSurface* src = Surface(dd, true, 4, 1);
    IDirectDrawSurface* dst = Surface(dd, true, 8, 2);
    {
        const Locked l = Lock(src);
        const BYTE row[8] = {10, 100, 20, 200, 30, 110, 40, 210};
        std::copy_n(row, 8, l.bits);
        src->Unlock(nullptr);
    }
    ASSERT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    const Locked l = Lock(dst);
    // Lumas 10, 20, 30, 40 are each doubled. Target pairs 0 and 1 both show source pair 0 and
    // carry 100, 200; pairs 2 and 3 carry 110, 210. Both target rows repeat the single source row.
    const std::vector<BYTE> expected = {10, 100, 10, 200, 20, 100, 20, 200, 30, 110, 30, 210, 40, 110, 40, 210};
    for (int y = 0; y < 2; ++y)
        EXPECT_EQ(std::vector<BYTE>(l.bits + y * l.pitch, l.bits + y * l.pitch + 16), expected);
    dst->Unlock(nullptr);
}

TEST_F(DirectDraw, LostSurfacesFailUntilRestored)
{
    IDirectDraw* dd = Device();
    IDirectDrawSurface* src = Surface(dd, true, 8, 4);
    IDirectDrawSurface* dst = Surface(dd, true, 8, 4);
    Fill(src, 0);
    LoseDirectDrawSurfaces();
    EXPECT_EQ(src->IsLost(), DDERR_SURFACELOST);
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof(desc);
    EXPECT_EQ(src->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DDERR_SURFACELOST);
    // Both surfaces are lost at this point, and the Blt reports that instead of copying.
    EXPECT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);

    SetDirectDrawFailures(TDirectDrawFailures{.restore = true});
    // A refused Restore leaves the surface lost, so a caller can simply try again later.
    EXPECT_NE(src->Restore(), DD_OK);
    EXPECT_EQ(src->IsLost(), DDERR_SURFACELOST);
    SetDirectDrawFailures(TDirectDrawFailures{});
    EXPECT_EQ(src->Restore(), DD_OK);
    EXPECT_EQ(src->IsLost(), DD_OK);
    // A restored surface holds no picture: whoever restores must clear it.
    const Locked l = Lock(src);
    EXPECT_EQ(l.bits[0], kUndefinedPixels);
    src->Unlock(nullptr);
    // Restoring works per surface: src is back, but dst is still lost and the Blt keeps failing.
    EXPECT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);
}

TEST_F(DirectDraw, LockBelongsToOneUserAtATime)
{
    IDirectDraw* dd = Device();
    IDirectDrawSurface* s = Surface(dd, true, 8, 4);
    IDirectDrawSurface* other = Surface(dd, true, 8, 4);
    const Locked l = Lock(s);
    (void)l;
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof(desc);
    // The wait flags do not make Lock or Blt wait for the holder here; both return busy at once.
    EXPECT_EQ(s->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
    EXPECT_EQ(other->Blt(nullptr, s, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACEBUSY);
    EXPECT_EQ(s->Unlock(nullptr), DD_OK);
    // Locks do not nest: the first Unlock ends the lock and a second one is an error.
    EXPECT_EQ(s->Unlock(nullptr), DDERR_NOTLOCKED);
}

TEST_F(DirectDraw, CapsAndScreenFormatFollowTheSettings)
{
    // Settings and what a device made under them has to report: capability bits, number of FOURCC
    // codes, screen depth and red mask.
    struct Case
    {
        TDirectDrawSettings settings;
        DWORD caps;
        DWORD codes;
        DWORD bits;
        DWORD redMask;
    };
    const Case cases[] = {
        {TDirectDrawSettings{}, DDCAPS_OVERLAY | DDCAPS_BLTFOURCC, 1, 32, 0xFF0000},
        {TDirectDrawSettings{16, 0x7C00, true, true}, DDCAPS_OVERLAY | DDCAPS_BLTFOURCC, 1, 16, 0x7C00},
        {TDirectDrawSettings{16, 0xF800, false, true}, DDCAPS_BLTFOURCC, 1, 16, 0xF800},
        {TDirectDrawSettings{24, 0xFF0000, true, false}, DDCAPS_OVERLAY, 0, 24, 0xFF0000},
        {TDirectDrawSettings{8, 0, false, false}, 0, 0, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        Settings(c.settings);
        // Devices of earlier rounds stay alive until TearDown, so each round needs a new one made
        // after its settings.
        IDirectDraw* dd = Device();
        DDCAPS caps{};
        caps.dwSize = sizeof(caps);
        ASSERT_EQ(dd->GetCaps(&caps, nullptr), DD_OK);
        EXPECT_EQ(caps.dwCaps, c.caps);
        DWORD count = 0;
        // Without an array the call only reports how many codes there are; the second call passes
        // room for that many.
        ASSERT_EQ(dd->GetFourCCCodes(&count, nullptr), DD_OK);
        EXPECT_EQ(count, c.codes);
        if (count == 1) {
            DWORD code = 0;
            dd->GetFourCCCodes(&count, &code);
            EXPECT_EQ(code, FOURCC_YUY2);
        }
        DDSURFACEDESC desc{};
        desc.dwSize = sizeof(desc);
        ASSERT_EQ(Primary(dd)->GetSurfaceDesc(&desc), DD_OK);
        EXPECT_EQ(desc.ddpfPixelFormat.dwRGBBitCount, c.bits);
        EXPECT_EQ(desc.ddpfPixelFormat.dwRBitMask, c.redMask);
        // Off-screen RGB surfaces take the screen's format.
        desc = DDSURFACEDESC{};
        desc.dwSize = sizeof(desc);
        ASSERT_EQ(Surface(dd, false, 4, 4)->GetSurfaceDesc(&desc), DD_OK);
        EXPECT_EQ(desc.ddpfPixelFormat.dwRGBBitCount, c.bits);
        IDirectDrawSurface* back = nullptr;
        // The flip pair can be created exactly when the settings offer an overlay.
        EXPECT_EQ(Overlay(dd, &back) != nullptr, c.settings.overlay);
    }
}

TEST_F(DirectDraw, SettingsComeFromText)
{
    const TDirectDrawSettings s = ParseDirectDrawSettings("depth=16,redmask=0x7c00,overlay=0,yuy2=0");
    EXPECT_EQ(s.screenDepth, 16);
    EXPECT_EQ(s.redMask, 0x7C00u);
    EXPECT_FALSE(s.overlay);
    EXPECT_FALSE(s.yuy2Blt);
    const TDirectDrawSettings d = ParseDirectDrawSettings("");
    EXPECT_EQ(d.screenDepth, 32);
    EXPECT_TRUE(d.overlay);
    EXPECT_TRUE(d.yuy2Blt);
    // A 16-bit depth without a mask means 5-6-5.
    EXPECT_EQ(ParseDirectDrawSettings("depth=16").redMask, 0xF800u);
    // A depth that is not supported falls back to 32, and an unknown word does not stop the
    // parsing.
    EXPECT_EQ(ParseDirectDrawSettings("depth=12,bogus").screenDepth, 32);
}

TEST_F(DirectDraw, FailureHooksRefuseWhatTheyName)
{
    IDirectDraw* dd = Device();
    HRESULT hr = DD_OK;
    SetDirectDrawFailures(TDirectDrawFailures{.videoMemory = true});
    // Passing &hr hands the failure to the test; without it the helper itself would report an
    // error.
    EXPECT_EQ(Surface(dd, false, 8, 8, DDSCAPS_VIDEOMEMORY, &hr), nullptr);
    EXPECT_EQ(hr, DDERR_OUTOFVIDEOMEMORY);
    EXPECT_NE(Surface(dd, false, 8, 8, DDSCAPS_SYSTEMMEMORY), nullptr);
    SetDirectDrawFailures(TDirectDrawFailures{.fourccSurface = true});
    // System memory keeps the video memory hook out of the picture, so the refusal is due to the
    // FOURCC format.
    EXPECT_EQ(Surface(dd, true, 8, 8, DDSCAPS_SYSTEMMEMORY, &hr), nullptr);
    // This surface asks for video memory again and succeeds: each call replaces the whole set of
    // hooks, so the earlier refusal is gone.
    EXPECT_NE(Surface(dd, false, 8, 8), nullptr);
    SetDirectDrawFailures(TDirectDrawFailures{.create = true});
    IDirectDraw* none = nullptr;
    EXPECT_TRUE(FAILED(DirectDrawCreate(nullptr, &none, nullptr)));
    EXPECT_EQ(none, nullptr);
}

TEST_F(DirectDraw, OverlayFlipSwapsFrontAndBack)
{
    IDirectDraw* dd = Device();
    IDirectDrawSurface* back = nullptr;
    IDirectDrawSurface* front = Overlay(dd, &back);
    ASSERT_NE(front, nullptr);
    ASSERT_NE(back, nullptr);
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof(desc);
    back->GetSurfaceDesc(&desc);
    EXPECT_EQ(desc.dwWidth, 768u);
    EXPECT_EQ(desc.dwHeight, 576u);
    EXPECT_EQ(desc.ddpfPixelFormat.dwFourCC, FOURCC_YUY2);
    FillYuy2(front, 16, 128, 128);
    FillYuy2(back, 200, 60, 70);
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    const Locked f = Lock(front);
    // The luma of the very last pixel, row 575 and column 767. The pointers keep their roles while
    // the pictures change places, so front now shows the 200 written through back.
    EXPECT_EQ(f.bits[575 * f.pitch + 767 * 2], 200);
    front->Unlock(nullptr);
    const Locked b = Lock(back);
    EXPECT_EQ(b.bits[0], 16);
    back->Unlock(nullptr);
    // Only the front surface of the pair can be flipped.
    EXPECT_EQ(back->Flip(nullptr, DDFLIP_WAIT), DDERR_NOTFLIPPABLE);
}

TEST_F(DirectDraw, EnumerationNamesThePrimaryDriverThenEachMonitor)
{
    // A copy of what one callback reported. The GUID and name are stored by value, so nothing
    // depends on the callback's pointers after it returns.
    struct Seen
    {
        bool nullGuid;
        std::string driver;
        HMONITOR monitor;
        GUID guid;
    };
    std::vector<Seen> seen;
    // The lambda captures nothing, so it can serve as a plain callback; the vector reaches it
    // through the context pointer.
    auto record = [](GUID* guid, char*, char* driver, void* ctx, HMONITOR monitor) -> BOOL {
        static_cast<std::vector<Seen>*>(ctx)->push_back(
            Seen{guid == nullptr, driver, monitor, guid != nullptr ? *guid : GUID{}});
        return DDENUMRET_OK;
    };
    ASSERT_EQ(DirectDrawEnumerateEx(record, &seen, 0), DD_OK);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].nullGuid);
    EXPECT_EQ(seen[0].driver, "display");

    // The callback appends, so the first run's entry has to go before counting again.
    seen.clear();
    ASSERT_EQ(DirectDrawEnumerateEx(record, &seen, DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES),
              DD_OK);
    // The primary driver comes first, followed by one entry per monitor.
    ASSERT_EQ(static_cast<int>(seen.size()), 1 + GetSystemMetrics(SM_CMONITORS));
    MONITORINFOEX info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfo(1, &info));
    EXPECT_FALSE(seen[1].nullGuid);
    EXPECT_EQ(seen[1].driver, info.szDevice);
    EXPECT_EQ(seen[1].monitor, 1);
    // A GUID from the enumeration opens that monitor's device, while no GUID opens the primary
    // one.
    EXPECT_EQ(GetDirectDrawDeviceName(Device(&seen[1].guid)), info.szDevice);
    EXPECT_EQ(GetDirectDrawDeviceName(Device()), "display");

    GUID unknown{99, 1, 2, {}};
    IDirectDraw* none = nullptr;
    EXPECT_EQ(DirectDrawCreate(&unknown, &none, nullptr), DDERR_INVALIDDIRECTDRAWGUID);
    SetDirectDrawFailures(TDirectDrawFailures{.enumerate = true});
    EXPECT_TRUE(FAILED(DirectDrawEnumerateEx(record, &seen, 0)));
}

} // namespace
