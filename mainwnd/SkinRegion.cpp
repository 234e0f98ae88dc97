/*
 * Turns the key-coloured pixels of the corner images into one-row rectangles in window
 * coordinates, then cuts these out of the window rectangle to make its mask. The scan emits rows
 * from top to bottom and runs from left to right, and the mask code relies on that order.
 */
#include "mainwnd/SkinRegion.h"

namespace {

// False once the store is full.
bool AddRun(std::vector<TSKIN_RECT>& rects, const TSKIN_CORNER& corner, int y, int start, int end)
{
    // Two neighbouring picture pixels leave an empty run between them, which must not end the
    // scan.
    if (end <= start)
        return true;
    // Right and bottom are exclusive: columns 2 to 4 of a corner at x 100 give left 102 and right
    // 105.
    rects.push_back({static_cast<WORD>(corner.x + start), static_cast<WORD>(corner.y + y),
                     static_cast<WORD>(corner.x + end), static_cast<WORD>(corner.y + y + 1)});
    return rects.size() < static_cast<size_t>(MAX_SKIN_RECTS);
}

} // namespace

std::vector<TSKIN_RECT> ScanSkinCorners(const std::array<TSKIN_CORNER, 4>& corners)
{
    std::vector<TSKIN_RECT> rects;
    rects.reserve(MAX_SKIN_RECTS);
    for (const TSKIN_CORNER& corner : corners) {
        if (corner.image == nullptr || corner.image->isNull())
            continue;
        const QImage image = corner.image->convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            int start = 0;
            for (int x = 0; x < image.width(); ++x) {
                // The alpha byte is forced to FF, so only the colour decides.
                if ((row[x] | 0xFF000000u) == SKIN_KEY_COLOUR)
                    continue;
                // A picture pixel closes the run before it: with key, key, picture, key, the pixel
                // at x 2 closes run 0 to 2, and the next run starts at 3.
                if (!AddRun(rects, corner, y, start, x))
                    return rects;
                start = x + 1;
            }
            // Closes a run that reaches the right edge, where no picture pixel ends it.
            if (!AddRun(rects, corner, y, start, image.width()))
                return rects;
        }
    }
    return rects;
}

QRegion SkinRegionMask(const QRect& window, const std::vector<TSKIN_RECT>& rects)
{
    // Each piece's rows come in y-x order, which a region takes in one go.
    QRegion cut;
    std::vector<QRect> band;
    auto flush = [&]() {
        QRegion piece;
        piece.setRects(band.data(), static_cast<int>(band.size()));
        cut += piece;
        band.clear();
    };
    for (size_t i = 0; i < rects.size(); ++i) {
        const TSKIN_RECT& r = rects[i];
        // A step back up, or back left in the same row, means another corner piece has begun;
        // setRects needs its rectangles sorted and apart, so the band is closed first.
        if (!band.empty() && (r.top < band.back().top() || (r.top == band.back().top() && r.left < band.back().right())))
            flush();
        band.emplace_back(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
    flush();
    // The exclusive or cuts only what lies inside the window; a rectangle outside it would be
    // added to the mask.
    return QRegion(window).xored(cut);
}
