/*
 * Gives the DirectDraw layer a converter that picks the YUV 4:2:0 routine from the target's bit
 * count and colour masks.
 */
#include "view/DirectDrawConverter.h"

#include "core/ColorConvert.h"
#include "core/SurfaceFormats.h"
#include "platform/ui/DirectDraw.h"

namespace {

void ConvertForDirectDraw(int bitCount, DWORD redMask, DWORD alphaMask, BYTE* dst, int dstPitch, const BYTE* y,
                          const BYTE* u, const BYTE* v, int yStride, int uvStride, int width, int height)
{
    if (bitCount == 32 && alphaMask == 0xFF000000u) {
        ConvertYuv420ToOpaqueRgb32(dst, dstPitch, y, u, v, yStride, uvStride, width, height);
        return;
    }
    // At 16 bits a red mask of 0xF800 means 5-6-5 and any other 5-5-5; 32 bits without the full
    // alpha mask keeps RGB32.
    UINT format = SURFACE_FMT_RGB32;
    if (bitCount == 24)
        format = SURFACE_FMT_RGB24;
    else if (bitCount == 16)
        format = redMask == 0xF800 ? SURFACE_FMT_RGB16 : SURFACE_FMT_RGB15;
    ConvertYuv420ToDisplay(format, dst, dstPitch, y, u, v, yStride, uvStride, width, height);
}

} // namespace

void UseStationColorConverter()
{
    SetDirectDrawColorConverter(ConvertForDirectDraw);
}
