/*
 * Draws a drive's used and free space as a two-sector pie with size labels above it. SetDrive
 * reads the sizes through ReadDiskSpace, which also starts a timer that reads them again whenever
 * the drive source's answer count changes. Painting uses only the stored numbers and never queries
 * the drive; a total of 0 means there is nothing to show, and only the white area and its frame
 * are drawn. The free functions hold the geometry and the choice of units.
 */
#include "view/controls/DiskPieCtrl.h"

#include "platform/DriveMap.h"
#include "platform/LangStrings.h"
#include "view/controls/MemoryDC.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr uint64_t kGigabyte = uint64_t{1} << 30;
constexpr uint64_t kMegabyte = uint64_t{1} << 20;
constexpr double kPi = 3.141592; // the pie's own pi: end points truncate to the same pixels
const QColor kUsedColour(0, 0, 255);
const QColor kFreeColour(255, 20, 255);

// Screen y grows downwards, so it is subtracted the other way round to make angles count
// counter-clockwise, as drawPie expects.
double Degrees(QPoint centre, QPoint point)
{
    return std::atan2(static_cast<double>(centre.y() - point.y()), static_cast<double>(point.x() - centre.x())) *
           180.0 / M_PI;
}

// A sector from the radial through start to the one through end, counter-clockwise. When both lie
// on one radial the sector is the whole circle for a share of at least half, else nothing.
void DrawSector(QPainter& dc, const QRect& square, QPoint centre, QPoint start, QPoint end, double share,
                const QColor& colour)
{
    double span = Degrees(centre, end) - Degrees(centre, start);
    while (span < 0)
        span += 360.0;
    while (span >= 360.0)
        span -= 360.0;
    // Whole-pixel end points can put a tiny share and an almost full one on the same radial, so
    // the angle alone cannot tell them apart. At radius 50 a used share of 0.1% ends 0 pixels
    // above the start: it is skipped, and the free share of 99.9% fills the circle.
    if (span < 1e-9) {
        if (share < 0.5)
            return;
        span = 360.0;
    }
    dc.setPen(QPen(colour, 1));
    dc.setBrush(colour);
    // drawPie takes sixteenths of a degree, so a quarter of the circle is 90 * 16 = 1440.
    dc.drawPie(square, static_cast<int>(std::lround(Degrees(centre, start) * 16)),
               static_cast<int>(std::lround(span * 16)));
}

std::string SizeLine(uint64_t bytes, UINT gigabyteText)
{
    const TSIZE_TEXT line = DiskSizeText(bytes, gigabyteText);
    return FormatLangString(line.text, line.value);
}

} // namespace

// The megabyte and kilobyte texts must follow the gigabyte text's id directly. The limits are
// exclusive: exactly 1 GB is shown as 1024 in the megabyte text.
TSIZE_TEXT DiskSizeText(uint64_t bytes, UINT gigabyteText)
{
    const double size = static_cast<double>(bytes);
    if (bytes > kGigabyte)
        return {gigabyteText, size / 1024 / 1024 / 1024};
    if (bytes > kMegabyte)
        return {gigabyteText + 1, size / 1024 / 1024};
    return {gigabyteText + 2, size / 1024};
}

// A client of 200 x 150 gives h = 152, so the top is -1 + 60 + 5 = 64 and the rectangle is 192 x
// 82 from (4, 64). The centre is (100, 89) and the radius 41; raising the centre by 16 leaves room
// for the percentage below the circle.
TDISK_PIE DiskPieGeometry(int clientWidth, int clientHeight)
{
    // Edges as left, top, right, bottom (right and bottom outside), grown by one pixel.
    int left = -1, top = -1, right = clientWidth + 1, bottom = clientHeight + 1;
    const int h = bottom - top;
    top += h * 2 / 5 + 5;
    left += 5;
    right -= 5;
    bottom -= 5;
    const int width = right - left, height = bottom - top;
    TDISK_PIE pie;
    pie.rect = QRect(left, top, width, height);
    pie.centre = QPoint(left + width / 2, top + height / 2 - 16);
    pie.radius = std::min(height, width) / 2;
    return pie;
}

// angleSum counts in whole turns from three o'clock. The casts cut towards zero: 0.25 at radius 40
// ends 39 pixels above the centre, not 40.
QPoint DiskPieEndPoint(QPoint centre, int radius, double angleSum)
{
    const double angle = angleSum * 2 * kPi;
    return QPoint(centre.x() + static_cast<int>(std::cos(angle) * radius),
                  centre.y() - static_cast<int>(std::sin(angle) * radius));
}

CDiskPieCtrl::CDiskPieCtrl(QWidget* parent, IDriveInfo& drives) : QWidget(parent), m_drives(drives)
{
    // The sizes are the drive's last answer: a newer one is shown when it comes.
    constexpr int kAnswerWatchMs = 250;
    m_pAnswerWatch = new QTimer(this);
    m_pAnswerWatch->setInterval(kAnswerWatchMs);
    connect(m_pAnswerWatch, &QTimer::timeout, this, [this] {
        if (m_drives.AnswerCount() == m_nAnswersSeen)
            return;
        ReadDiskSpace();
        update();
    });
}

CDiskPieCtrl::~CDiskPieCtrl() = default;

void CDiskPieCtrl::SetDrive(const std::string& root)
{
    m_strRoot = root;
    ReadDiskSpace();
    update();
}

void CDiskPieCtrl::ReadDiskSpace()
{
    // The count is taken before the query, so an answer that arrives in between still differs at
    // the next tick and is read then.
    m_nAnswersSeen = m_drives.AnswerCount();
    if (!m_pAnswerWatch->isActive())
        m_pAnswerWatch->start();
    // Cleared first, so that each early return leaves a total of 0 and no sizes of the previous
    // drive remain.
    m_nUsed = m_nTotal = m_nFree = 0;
    const UINT type = m_drives.GetDriveType(m_strRoot);
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE)
        return;
    uint64_t total = 0, free = 0;
    if (!m_drives.GetDiskFreeSpaceEx(m_strRoot, &total, &free))
        return;
    m_nTotal = total;
    m_nFree = free;
    m_nUsed = total - free;
}

double CDiskPieCtrl::FreeSharePercent() const
{
    return m_nTotal == 0 ? 0.0 : static_cast<double>(m_nFree) / static_cast<double>(m_nTotal) * 100;
}

void CDiskPieCtrl::paintEvent(QPaintEvent*)
{
    QPainter target(this);
    CMemoryDC dc(&target, rect());
    dc->fillRect(rect(), Qt::white);
    dc->setFont(parentWidget() != nullptr ? parentWidget()->font() : font());
    // The test for 0 also protects DrawPie, which divides by the total.
    if (!m_strRoot.empty() && m_nTotal != 0) {
        DrawPie(dc.Painter());
        DrawLabels(dc.Painter());
    }
    dc->setPen(QPen(Qt::black, 1));
    dc->setBrush(Qt::NoBrush);
    dc->drawRect(rect().adjusted(0, 0, -1, -1));
}

void CDiskPieCtrl::DrawPie(QPainter& dc)
{
    const TDISK_PIE pie = DiskPieGeometry(width(), height());
    const QRect square(pie.centre.x() - pie.radius, pie.centre.y() - pie.radius, 2 * pie.radius, 2 * pie.radius);
    const double total = static_cast<double>(m_nTotal);
    const double shares[2] = {static_cast<double>(m_nUsed) / total, static_cast<double>(m_nFree) / total};
    const QColor colours[2] = {kUsedColour, kFreeColour};
    QPoint start(pie.centre.x() + pie.radius, pie.centre.y());
    double sum = 0;
    for (int i = 0; i < 2; ++i) {
        sum += shares[i];
        const QPoint end = DiskPieEndPoint(pie.centre, pie.radius, sum);
        DrawSector(dc, square, pie.centre, start, end, shares[i], colours[i]);
        // The free sector starts at the very pixel where the used one ended, so rounding leaves no
        // gap between them.
        start = end;
    }
    dc.setPen(QPen(Qt::black, 1));
    dc.setBrush(Qt::NoBrush);
    dc.drawEllipse(square);
    dc.drawText(pie.rect, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine,
                QString::fromStdString(FormatLangString(kFreeShareText, FreeSharePercent())));
}

void CDiskPieCtrl::DrawLabels(QPainter& dc)
{
    // Edges as left, top, right, bottom.
    const int left = 5, top = 5, right = width() - 5;
    // The labels take about the upper two fifths, above the pie: at a height of 150, bottom is 150
    // - (87 + 5) = 58, a third is 17, and the rows start at 10, 22 and 36.
    const int bottom = height() - ((height() - 5) * 3 / 5 + 5);
    const int third = (bottom - top) / 3;
    const int row2Top = top + third, row3Top = bottom - third;
    const int rowWidth = right - left;
    const auto text = [&](int x, int y, const std::string& line) {
        dc.drawText(QRect(x, y, std::max(1, right - x), 200), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    QString::fromStdString(line));
    };
    dc.setPen(Qt::black);
    text(left + 5, top + 5, SizeLine(m_nTotal, kTotalSizeText));
    text(left + rowWidth / 5 + 5, row2Top, SizeLine(m_nUsed, kUsedSizeText));
    text(left + rowWidth / 5 + 5, row3Top - 5, SizeLine(m_nFree, kFreeSizeText));
    // The squares are the legend, so they must use the same colours as the sectors in DrawPie.
    dc.fillRect(QRect(left + 10, row2Top, 13, 13), kUsedColour);
    dc.fillRect(QRect(left + 10, row3Top - 5, 13, 13), kFreeColour);
}
