#include "view/controls/SkinScrollBar.h"

namespace {

double PixelsPerUnit(int span, int limit)
{
    if (limit <= 0 || span <= 0)
        return 0.0;
    return static_cast<double>(span) / limit;
}

} // namespace

double HScrollPixelsPerUnit(int width, int limit)
{
    return PixelsPerUnit(width - 75, limit);
}

double VScrollPixelsPerUnit(int height, int limit)
{
    return PixelsPerUnit(height - 118, limit);
}

int HScrollClampThumb(int thumb, int width)
{
    if (thumb + kThumbLength > width - kArrowLength)
        thumb = width - 51;
    if (thumb < kHThumbFirst)
        thumb = kHThumbFirst;
    return thumb;
}

int VScrollClampThumb(int thumb, int height)
{
    if (thumb > height - 68)
        thumb = height - 68;
    if (thumb < kVThumbFirst)
        thumb = kVThumbFirst;
    return thumb;
}

int HScrollThumbPos(int width, int pos, int limit)
{
    const double ppu = HScrollPixelsPerUnit(width, limit);
    const int thumb = ppu > 0 ? static_cast<int>(pos * ppu) + kHThumbFirst : kHThumbFirst;
    return HScrollClampThumb(thumb, width);
}

int VScrollThumbPos(int height, int pos, int limit)
{
    const double ppu = VScrollPixelsPerUnit(height, limit);
    const int thumb = ppu > 0 ? static_cast<int>(pos * ppu) + kVThumbFirst : kVThumbFirst;
    return VScrollClampThumb(thumb, height);
}

int HScrollDragAmount(int thumb, double pixelsPerUnit, int pos)
{
    if (pixelsPerUnit <= 0)
        return 0;
    return static_cast<int>((thumb - kHThumbFirst) / pixelsPerUnit) - pos;
}

int VScrollDragAmount(int thumb, double pixelsPerUnit, int pos)
{
    if (pixelsPerUnit <= 0)
        return 0;
    return (static_cast<int>((thumb - kVThumbFirst) / pixelsPerUnit) - pos) * kScrollRowPixels;
}
