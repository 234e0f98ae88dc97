/*
 * Narrows a rectangle to percentages of its own size, unpacked from one 32-bit value.
 */
#include "view/ZoomRect.h"

void ApplyZoomRect(RECT* rect, DWORD zoom)
{
    const LONG left = zoom & 0xFF;
    const LONG top = (zoom >> 8) & 0xFF;
    const LONG width = (zoom >> 16) & 0xFF;
    const LONG height = (zoom >> 24) & 0xFF;
    if (left > 100 || top > 100 || width > 100 || height > 100 || left + width > 100 || top + height > 100)
        return;
    const LONG w = rect->right - rect->left;
    const LONG h = rect->bottom - rect->top;
    // Right and bottom start from the moved edges: 25 % left and 50 % width of 0..720 give
    // 180..540.
    rect->left += left * w / 100;
    rect->right = rect->left + width * w / 100;
    rect->top += top * h / 100;
    rect->bottom = rect->top + height * h / 100;
    // Even edges keep YUY2 pixel pairs whole.
    rect->left &= ~1;
    rect->top &= ~1;
    rect->right &= ~1;
    rect->bottom &= ~1;
}
