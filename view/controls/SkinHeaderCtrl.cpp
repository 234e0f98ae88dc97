/*
 * Paints the whole column header itself instead of leaving it to QHeaderView. Each repaint goes
 * through OnPaint, which builds the picture in a memory DC: the strip, then for each visible
 * column its separators, the DrawItem hook and the title. The finished picture reaches the
 * viewport when OnPaint returns.
 */
#include "view/controls/SkinHeaderCtrl.h"

#include "platform/ui/LanguagePack.h"
#include "view/controls/MemoryDC.h"

#include <QPainter>

#include <algorithm>

namespace {

constexpr UINT kStripBitmap = 137;
constexpr UINT kRightSeparatorBitmap = 136;
constexpr UINT kLeftSeparatorBitmap = 281;

// A one-pixel column of the bitmap's left edge at x.
void Separator(QPainter& dc, const QImage& bitmap, int x, int top, int stripHeight)
{
    if (bitmap.isNull())
        return;
    dc.drawImage(QPoint(x, top), bitmap, QRect(0, 0, 1, std::min(stripHeight, bitmap.height())));
}

} // namespace

QFont HeaderItemFont()
{
    QFont font(QStringLiteral("System"));
    font.setPixelSize(13);
    font.setWeight(QFont::Thin);
    return font;
}

QString HeaderItemText(const QFont& font, const QString& title, const QRect& itemRect)
{
    // An 80-pixel column leaves 76 for the text; one narrower than 4 pixels would give a negative
    // width, which is raised to 0.
    const int width = itemRect.adjusted(2, 2, -2, -2).width();
    return QFontMetrics(font).elidedText(title, Qt::ElideRight, std::max(0, width));
}

CSkinHeaderCtrl::CSkinHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

CSkinHeaderCtrl::~CSkinHeaderCtrl() = default;

// Empty here; what an override draws lies over the strip and separators but under the title.
void CSkinHeaderCtrl::DrawItem(QPainter*, int, const QRect&) {}

void CSkinHeaderCtrl::paintEvent(QPaintEvent*)
{
    OnPaint();
}

void CSkinHeaderCtrl::OnPaint()
{
    QPainter target(viewport());
    const QRect client = viewport()->rect();
    // Declared after target so that it is destroyed first and can still copy into a live painter.
    CMemoryDC dc(&target, client);
    // Stays visible below the strip when the header is higher than the strip bitmap or 24 pixels.
    dc->fillRect(client, QColor(200, 0, 0));
    const int strip = std::min(kHeaderStripHeight, client.height());

    const QImage stripBitmap = LoadLangBitmap(kStripBitmap);
    if (!stripBitmap.isNull())
        dc->drawImage(QRect(0, 0, client.width(), std::min(strip, stripBitmap.height())), stripBitmap,
                      QRect(0, 0, 1, std::min(strip, stripBitmap.height())));

    const QImage right = LoadLangBitmap(kRightSeparatorBitmap);
    const QImage left = LoadLangBitmap(kLeftSeparatorBitmap);
    const QFont font = HeaderItemFont();
    const int columns = count();
    for (int i = 0; i < columns; ++i) {
        if (isSectionHidden(i))
            continue;
        const QRect item(sectionViewportPosition(i), 0, sectionSize(i), client.height());
        const int itemRight = item.left() + item.width(); // outside, as an item rectangle's right
        // Tested before i == 0, so a lone column is drawn as the last one. A last column at 100,
        // 80 wide, has itemRight 180 and separators at 100, 179 and 178.
        if (i == columns - 1) {
            Separator(dc.Painter(), left, item.left(), item.top(), strip);
            Separator(dc.Painter(), left, itemRight - 1, item.top(), strip);
            Separator(dc.Painter(), right, itemRight - 2, item.top(), strip);
        } else if (i == 0) {
            Separator(dc.Painter(), right, itemRight - 1, item.top(), strip);
        } else {
            Separator(dc.Painter(), left, item.left(), item.top(), strip);
            Separator(dc.Painter(), right, itemRight - 1, item.top(), strip);
        }
        DrawItem(&dc.Painter(), i, item);
        const QString title = model() != nullptr ? model()->headerData(i, orientation()).toString() : QString();
        dc->setFont(font);
        dc->setPen(Qt::black);
        dc->drawText(item.adjusted(2, 2, -2, -2), Qt::AlignCenter | Qt::TextSingleLine,
                     HeaderItemText(font, title, item));
    }
}
