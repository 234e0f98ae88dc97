/*
 * Draws on one YUV 4:2:0 picture in memory and converts it for display. DrawZoneGrid and
 * ShadeActiveZones change the luma plane in place, and both take their zone sizes from
 * ZoneGeometry, so borders, diamonds and shading line up. ConvertPreview only reads the planes, so
 * the drawing shows on the surface only if it is done before the conversion.
 */
#include "settings/MotionZoneOverlay.h"

#include "core/ColorConvert.h"
#include "core/OsdText.h"

namespace {

// The black diamond of the font's symbol rows.
const char kZoneGlyph[] = "\xA1\xF4";

using Converter = void (*)(BYTE*, int, const BYTE*, const BYTE*, const BYTE*, int, int, int, int);
struct TPreviewConverter
{
    UINT packedFormat;
    Converter convert;
};
const TPreviewConverter kConverters[] = {
    {0x102, Yuv420ToYuy2},   {0x204, Yuv420ToRgb32},  {0x303, Yuv420ToRgb24},
    {0x402, Yuv420ToRgb565}, {0x502, Yuv420ToRgb555},
};

// Centres a 16-pixel glyph: a 44-pixel zone gives 22 - 8 = 14, which leaves 14 on both sides. In a
// zone of 16 or less the glyph starts at the border.
int GlyphOffset(int zoneSize)
{
    return zoneSize > 16 ? zoneSize / 2 - 8 : 0;
}

} // namespace

TZONE_GEOMETRY ZoneGeometry(int width, int height)
{
    TZONE_GEOMETRY g{};
    // Whole-number division: 352 x 288 gives zones of 44 x 36, while a width of 100 gives 12 and
    // leaves the last 4 columns in no zone.
    g.zoneWidth = width / ZONE_COLUMNS;
    g.zoneHeight = height / ZONE_ROWS;
    g.glyphX = GlyphOffset(g.zoneWidth);
    g.glyphY = GlyphOffset(g.zoneHeight);
    return g;
}

void DrawZoneGrid(BYTE* luma, int pitch, int width, int height, const BYTE regions[ZONE_ROWS][ZONE_COLUMNS])
{
    if (luma == nullptr || width <= 0 || height <= 0)
        return;
    const TZONE_GEOMETRY g = ZoneGeometry(width, height);
    // Starts at 1, so the seven inner borders are drawn and the picture's outer edge stays free.
    for (int i = 1; i < ZONE_ROWS; ++i) {
        BYTE* line = luma + static_cast<size_t>(i * g.zoneHeight) * static_cast<size_t>(pitch);
        for (int x = 0; x < width; ++x)
            line[x] = 0;
    }
    for (int row = 0; row < height; ++row) {
        BYTE* line = luma + static_cast<size_t>(row) * static_cast<size_t>(pitch);
        for (int i = 1; i < ZONE_COLUMNS; ++i)
            line[i * g.zoneWidth] = 0;
    }
    for (int r = 0; r < ZONE_ROWS; ++r) {
        for (int c = 0; c < ZONE_COLUMNS; ++c) {
            if (regions[r][c] != 0)
                DrawOsdTextGb2312(luma, kZoneGlyph, c * g.zoneWidth + g.glyphX, r * g.zoneHeight + g.glyphY, pitch,
                                  width, height);
        }
    }
}

void ShadeActiveZones(BYTE* luma, int pitch, int width, int height, const BYTE values[ZONE_ROWS * ZONE_COLUMNS],
                      UINT sensitivity)
{
    if (luma == nullptr)
        return;
    const TZONE_GEOMETRY g = ZoneGeometry(width, height);
    for (int r = 0; r < ZONE_ROWS; ++r) {
        for (int c = 0; c < ZONE_COLUMNS; ++c) {
            // Strictly above: a value equal to the sensitivity leaves its zone unshaded.
            if (values[r * ZONE_COLUMNS + c] <= sensitivity)
                continue;
            for (int y = r * g.zoneHeight; y < (r + 1) * g.zoneHeight; ++y) {
                BYTE* line = luma + static_cast<size_t>(y) * static_cast<size_t>(pitch);
                for (int x = c * g.zoneWidth; x < (c + 1) * g.zoneWidth; ++x)
                    line[x] = static_cast<BYTE>(line[x] >> 1);
            }
        }
    }
}

bool ConvertPreview(UINT packedFormat, BYTE* dst, int pitchBytes, const BYTE* y, const BYTE* u, const BYTE* v,
                    int yPitch, int uvPitch, int width, int height)
{
    const int bytesPerPixel = static_cast<int>(packedFormat & 0xFF);
    for (const TPreviewConverter& entry : kConverters) {
        if (entry.packedFormat == packedFormat && bytesPerPixel > 0) {
            // The converters take the pitch in pixels: 1408 bytes at 4 bytes per pixel become 352.
            entry.convert(dst, pitchBytes / bytesPerPixel, y, u, v, yPitch, uvPitch, width, height);
            return true;
        }
    }
    return false;
}
