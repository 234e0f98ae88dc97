// What the motion settings dialog draws over its live picture: the 8 x 8 zone grid in black, a
// diamond in every enabled zone, and, during the motion test, the zones above the sensitivity
// darkened. All on the luma plane of a YUV 4:2:0 picture.
#pragma once

#include "platform/WinTypes.h"

constexpr int ZONE_ROWS = 8;
constexpr int ZONE_COLUMNS = 8;

struct TZONE_GEOMETRY
{
    int zoneWidth;
    int zoneHeight;
    int glyphX; // offset of the diamond inside a zone
    int glyphY;
};
TZONE_GEOMETRY ZoneGeometry(int width, int height);

// Grid lines of luma 0 at the zone borders, then the diamond in each zone whose region byte is set.
void DrawZoneGrid(BYTE* luma, int pitch, int width, int height, const BYTE regions[ZONE_ROWS][ZONE_COLUMNS]);
// Halves the luma of every zone whose value is above the sensitivity, enabled or not.
void ShadeActiveZones(BYTE* luma, int pitch, int width, int height, const BYTE values[ZONE_ROWS * ZONE_COLUMNS],
                      UINT sensitivity);
// Converts the picture into a surface of the packed format (code in the high byte, bytes per
// pixel in the low byte); false for a format it does not know, which is left untouched.
bool ConvertPreview(UINT packedFormat, BYTE* dst, int pitchBytes, const BYTE* y, const BYTE* u, const BYTE* v,
                    int yPitch, int uvPitch, int width, int height);
