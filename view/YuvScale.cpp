/*
 * Resamples the three planes one after another with a shared pair of steps, then turns the
 * descriptor over to the new planes.
 */
#include "view/YuvScale.h"

#include <cstddef>

namespace {

void ScalePlane(const BYTE* src, int srcStride, BYTE* dst, int width, int height, uint32_t stepX, uint32_t stepY)
{
    for (int i = 0; i < height; ++i) {
        const BYTE* row = src + static_cast<ptrdiff_t>((static_cast<uint32_t>(i) * stepY) >> 16) * srcStride;
        BYTE* out = dst + static_cast<ptrdiff_t>(i) * width;
        for (int j = 0; j < width; ++j)
            out[j] = row[(static_cast<uint32_t>(j) * stepX) >> 16];
    }
}

} // namespace

BOOL ScaleYuv420(TYUV_PICTURE* picture, int width, int height, BYTE* y, BYTE* u, BYTE* v)
{
    // Width and height must not be 0. Halving 288 rows gives a step of 131073, so row 143 reads
    // source row 286. Chroma uses the same steps, as both its sides are halved.
    const uint32_t stepY = (static_cast<uint32_t>(picture->height) << 16) / static_cast<uint32_t>(height) + 1;
    const uint32_t stepX = (static_cast<uint32_t>(picture->width) << 16) / static_cast<uint32_t>(width) + 1;
    ScalePlane(picture->y, picture->yStride, y, width, height, stepX, stepY);
    ScalePlane(picture->u, picture->uStride, u, width / 2, height / 2, stepX, stepY);
    ScalePlane(picture->v, picture->vStride, v, width / 2, height / 2, stepX, stepY);
    // Changed only now: the scaling above still reads the old pointers and strides.
    picture->width = width;
    picture->height = height;
    picture->yStride = width;
    picture->uStride = width / 2;
    picture->vStride = width / 2;
    picture->y = y;
    picture->u = u;
    picture->v = v;
    return TRUE;
}
