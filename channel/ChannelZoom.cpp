// The digital zoom window, in percent of the source picture; the render thread alone moves it.
#include "channel/Channel.h"

#include <cstring>

void CChannel::ResetZoom()
{
    m_zoomLeft = 0;
    m_zoomTop = 0;
    m_zoomWidth = 100;
    m_zoomHeight = 100;
    m_zoomSavedLeft = 0;
    m_zoomSavedTop = 0;
}

void CChannel::ZoomIn(int32_t step)
{
    const int32_t dw = m_zoomWidth > step + 2 ? step : m_zoomWidth - 2;
    const int32_t dh = m_zoomHeight > step + 2 ? step : m_zoomHeight - 2;
    m_zoomWidth = BYTE(m_zoomWidth - dw);
    m_zoomHeight = BYTE(m_zoomHeight - dh);
    m_zoomLeft = BYTE(m_zoomLeft + dw / 2);
    m_zoomTop = BYTE(m_zoomTop + dh / 2);
    m_zoomSavedLeft = m_zoomLeft;
    m_zoomSavedTop = m_zoomTop;
}

namespace {

// Grows one side by its step and keeps the window's origin inside the picture.
void GrowSide(BYTE& origin, BYTE& size, int32_t step)
{
    const int32_t delta = size > 100 - step ? 100 - size : step;
    size = BYTE(size + delta);
    origin = origin > delta / 2 ? BYTE(origin - delta / 2) : 0;
    if (origin + size > 100)
        origin = BYTE(100 - size);
}

// Moves one side's origin by a percentage of the window and clamps it into the picture.
BYTE PanSide(BYTE saved, BYTE size, int32_t delta)
{
    int32_t origin = saved + size * delta / 100;
    if (origin < 0)
        origin = 0;
    if (origin + size > 100)
        origin = 100 - size;
    return BYTE(origin);
}

} // namespace

void CChannel::ZoomOut(int32_t step)
{
    GrowSide(m_zoomLeft, m_zoomWidth, step);
    GrowSide(m_zoomTop, m_zoomHeight, step);
    m_zoomSavedLeft = m_zoomLeft;
    m_zoomSavedTop = m_zoomTop;
}

void CChannel::PanZoom(int start, DWORD packedOffset)
{
    const int32_t dx = int32_t(packedOffset >> 16 & 0xFFFF) - 1000;
    const int32_t dy = int32_t(packedOffset & 0xFFFF) - 1000;
    if (start != 0) {
        m_zoomSavedLeft = m_zoomLeft;
        m_zoomSavedTop = m_zoomTop;
    }
    m_zoomLeft = PanSide(m_zoomSavedLeft, m_zoomWidth, dx);
    m_zoomTop = PanSide(m_zoomSavedTop, m_zoomHeight, dy);
}

int CChannel::GetZoomWindow(BYTE out[4]) const
{
    out[0] = m_zoomLeft;
    out[1] = m_zoomTop;
    out[2] = m_zoomWidth;
    out[3] = m_zoomHeight;
    return 1;
}
