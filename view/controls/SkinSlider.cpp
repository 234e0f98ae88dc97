/*
 * Keeps a slider's thumb as a pixel offset along its track and converts between that offset and a
 * value of the range. SetPos goes from value to pixels, while a click or drag changes only the
 * pixels; the value is worked out again when the button is released and then handed to a release
 * function. SetBitmaps must precede Create, which measures the track. SetRange and Create must
 * both precede SetPos, because the offset depends on range and track length and neither call
 * recomputes it.
 */
#include "view/controls/SkinSlider.h"

#include "platform/ui/DlgItem.h"
#include "platform/ui/LanguagePack.h"
#include "view/controls/MemoryDC.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

SliderReleaseFunction& MainWindowHandler()
{
    // One handler shared by the sliders; as a local static it is constructed on first use, so it
    // can be installed at any point during start-up.
    static SliderReleaseFunction handler;
    return handler;
}

// An unscaled copy of the bitmap's top-left part into (x, 0, width, height), clipped to the
// bitmap: the plain source copy of the skin.
void CopyBitmap(QPainter& painter, int x, int width, int height, const QImage& bitmap)
{
    if (width <= 0 || bitmap.isNull())
        return;
    painter.drawImage(QPoint(x, 0), bitmap,
                      QRect(0, 0, std::min(width, bitmap.width()), std::min(height, bitmap.height())));
}

} // namespace

void SetMainWindowSliderHandler(SliderReleaseFunction handler)
{
    MainWindowHandler() = std::move(handler);
}

int SliderTrackLength(int clientWidth, int leftMargin, int rightMargin, int thumbWidth)
{
    // Width 115 with margins 4 and 5 and a thumb of 6 leaves 100, the farthest the thumb's left
    // edge can travel.
    return clientWidth - leftMargin - rightMargin - thumbWidth;
}

int SliderClickStep(int trackLength)
{
    return std::max(1, trackLength / 100);
}

std::optional<int> SliderOffsetForValue(int trackLength, int value, int range)
{
    if (range < 1)
        return std::nullopt;
    // The product is taken in 64 bits so a large value cannot overflow it. Track 100, value 128
    // and range 255 give 12800 / 255 = 50.
    const int64_t offset = static_cast<int64_t>(trackLength) * value / range;
    return static_cast<int>(std::min<int64_t>(offset, trackLength));
}

std::optional<int> SliderValueAtOffset(int offset, int range, int trackLength)
{
    if (trackLength <= 0)
        return std::nullopt;
    // Truncation means a value may not survive the round trip: offset 50 on a track of 100 with
    // range 255 gives 127, though 128 had put the thumb there.
    return static_cast<int>(static_cast<int64_t>(offset) * range / trackLength);
}

int SliderClickOffset(int offset, int d, int step, int trackLength)
{
    // Each side stops at its end when less than a step remains: with step 2 on a track of 100,
    // offset 1 goes to 0 and offset 99 to 100.
    if (d < offset)
        return offset < step ? 0 : offset - step;
    if (d > offset)
        return offset + step >= trackLength ? trackLength : offset + step;
    return offset;
}

int SliderDragOffset(int x, int leftMargin, int trackLength)
{
    // The inner max keeps the upper bound from falling below 0, since std::clamp requires ordered
    // bounds.
    return std::clamp(x - leftMargin, 0, std::max(0, trackLength));
}

CSkinSlider::CSkinSlider(QWidget* parent) : QWidget(parent)
{
    hide();
}

CSkinSlider::~CSkinSlider() = default;

void CSkinSlider::SetBitmaps(UINT track, UINT fill, UINT thumb, int leftMargin, int rightMargin)
{
    m_nTrackBitmap = track;
    m_nFillBitmap = fill;
    m_nThumbBitmap = thumb;
    m_nLeftMargin = leftMargin;
    m_nRightMargin = rightMargin;
}

void CSkinSlider::SetRange(int range)
{
    m_nRange = range;
}

void CSkinSlider::SetPos(int value)
{
    // The value is stored even when the range is below 1 and the thumb stays put.
    m_nValue = value;
    const std::optional<int> offset = SliderOffsetForValue(m_nTrackLength, value, m_nRange);
    if (!offset)
        return;
    m_nThumbOffset = *offset;
    update();
}

BOOL CSkinSlider::Create(const QRect& rect, QWidget* parent, UINT id)
{
    setParent(parent);
    // The geometry must be set before OnCreate, which derives the track length from width().
    setGeometry(rect);
    SetDlgCtrlID(this, static_cast<int>(id));
    if (!OnCreate()) {
        setParent(nullptr);
        return FALSE;
    }
    show();
    return TRUE;
}

void CSkinSlider::SetReleaseFunction(SliderReleaseFunction release)
{
    m_pfnRelease = std::move(release);
}

BOOL CSkinSlider::OnCreate()
{
    if (m_nTrackBitmap == 0 || m_nFillBitmap == 0 || m_nThumbBitmap == 0)
        return FALSE;
    m_bmpTrack = LoadLangBitmap(m_nTrackBitmap);
    m_bmpFill = LoadLangBitmap(m_nFillBitmap);
    m_bmpThumb = LoadLangBitmap(m_nThumbBitmap);
    // A bitmap that loads as a null image has width 0, so creation still succeeds and the track
    // takes up the thumb's share.
    m_nThumbWidth = m_bmpThumb.width();
    m_nTrackLength = SliderTrackLength(width(), m_nLeftMargin, m_nRightMargin, m_nThumbWidth);
    m_nClickStep = SliderClickStep(m_nTrackLength);
    return TRUE;
}

void CSkinSlider::paintEvent(QPaintEvent*)
{
    QPainter target(this);
    CMemoryDC dc(&target, rect());
    CopyBitmap(dc.Painter(), 0, width(), height(), m_bmpTrack);
    // The fill starts at x 0, so it covers the left margin too; the thumb is drawn last, starting
    // where the fill ends.
    CopyBitmap(dc.Painter(), 0, m_nLeftMargin + m_nThumbOffset, height(), m_bmpFill);
    CopyBitmap(dc.Painter(), m_nLeftMargin + m_nThumbOffset, m_nThumbWidth, height(), m_bmpThumb);
}

void CSkinSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(event->position().toPoint());
    QWidget::mousePressEvent(event);
}

void CSkinSlider::mouseMoveEvent(QMouseEvent* event)
{
    OnMouseMove(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void CSkinSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonUp(event->position().toPoint());
    QWidget::mouseReleaseEvent(event);
}

void CSkinSlider::OnLButtonDown(QPoint point)
{
    const int thumbLeft = m_nLeftMargin + m_nThumbOffset;
    // The thumb is tested first and over the full height, so pressing it starts a drag and never
    // counts as a click-step.
    if (point.x() >= thumbLeft && point.x() < thumbLeft + m_nThumbWidth) {
        m_bDragging = TRUE;
        return;
    }
    // QRect includes both corner points, hence the extra - 1; the top and bottom 3 pixel rows do
    // not react to clicks.
    const QRect track(QPoint(m_nLeftMargin, 3), QPoint(width() - m_nRightMargin - 1, height() - 3 - 1));
    if (!track.contains(point))
        return;
    m_nThumbOffset = SliderClickOffset(m_nThumbOffset, point.x() - track.left(), m_nClickStep, m_nTrackLength);
    update();
}

void CSkinSlider::OnMouseMove(QPoint point)
{
    if (!m_bDragging)
        return;
    m_nThumbOffset = SliderDragOffset(point.x(), m_nLeftMargin, m_nTrackLength);
    update();
}

void CSkinSlider::OnLButtonUp(QPoint point)
{
    const bool wasDragging = m_bDragging != 0;
    // Cleared before the release function runs, so IsDragging is already false inside it.
    m_bDragging = FALSE;
    // Without the capture a drag takes, a release off the slider never reached it.
    if (!wasDragging && !rect().contains(point))
        return;
    const std::optional<int> value = SliderValueAtOffset(m_nThumbOffset, m_nRange, m_nTrackLength);
    if (!value)
        return; // no track: no value to report
    m_nValue = *value;
    const SliderReleaseFunction& release = m_pfnRelease ? m_pfnRelease : MainWindowHandler();
    // The function gets only the low byte, while GetValue keeps the whole number: 300 arrives as
    // 44.
    if (release)
        release(this, static_cast<BYTE>(*value & 0xFF));
}
