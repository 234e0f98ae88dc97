/*
 * Shows a speech-balloon tip in a frameless tooltip window, from measuring its text to fading it
 * out and deleting it. Create stores the texts and the owner; PositionWindow then measures the
 * client area, gets window, tail and body from ComputeBalloonShape and keeps the outline and
 * region that painting reuses. The same Draw methods measure and paint, so both follow one layout.
 * ShowBalloon starts the display time, and the timer and WM_CLOSE both end in HideBalloon, which
 * leads to FinishHide.
 */
#include "view/controls/BalloonHelp.h"

#include "core/Messages.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
#include <climits>

namespace {

constexpr int kBorder = 8;    // around the client area
constexpr int kTail = 20;     // height of the tail
constexpr int kGap = 8;       // between the header and the content, and after the icon
constexpr int kCorner = 24;   // the corner ellipse of the body
constexpr int kFadeMs = 200;

constexpr int kTextFlags = Qt::TextExpandTabs;

} // namespace

// Lays out the shape in window coordinates, places the window so that the tip falls on the anchor,
// then pushes it back towards the work area. A client of 184 x 64 gives W = 200, H = 100 and q =
// 45: an anchor in the left half puts the tip at x 45 and the far corner of the tail at 65, one in
// the right half at 155 and 135.
TBalloonShape ComputeBalloonShape(QPoint anchor, QSize clientSize, const QRect& workArea)
{
    const int W = clientSize.width() + 2 * kBorder;
    const int H = clientSize.height() + 2 * kBorder + kTail;
    const int left = workArea.x();
    const int top = workArea.y();
    const int right = workArea.x() + workArea.width();
    const int bottom = workArea.y() + workArea.height();

    TBalloonShape s;
    s.tailOnTop = anchor.y() < top + workArea.height() / 2;
    const bool onLeft = anchor.x() < left + workArea.width() / 2;
    const int q = (W - kTail) / 4;
    const int near = onLeft ? q : 3 * q + kTail;  // x of the tip
    const int far = onLeft ? q + kTail : 3 * q;   // x where the tail leaves the body
    // The base of the tail lies just inside the body (21 against a body starting at 20, H - 22
    // against one ending at H - 20), so that the two unite into one outline.
    if (s.tailOnTop) {
        s.tail[0] = QPoint(far, 21);
        s.tail[1] = QPoint(near, 1);
        s.tail[2] = QPoint(near, 21);
        s.body = QRect(0, kTail, W, H - kTail);
    } else {
        s.tail[0] = QPoint(far, H - 22);
        s.tail[1] = QPoint(near, H - 2);
        s.tail[2] = QPoint(near, H - 22);
        s.body = QRect(0, 0, W, H - kTail);
    }
    // A narrow client can put tail points outside the body: W = 16 makes q -1. The clamp needs W
    // to be at least 2 * kBorder, which holds for any client width from 0 up.
    for (QPoint& p : s.tail)
        p.setX(std::clamp(p.x(), kBorder, W - kBorder));

    QPoint origin = anchor - s.tail[1];
    // With W = 200, a work area from 0 to 1000 and an anchor at x 990, the origin is 990 - 155 =
    // 835 and the right edge 1035, so dx is -35: the window moves to 800 and the tip to 190, still
    // 990 on the screen.
    int dx = 0;
    if (origin.x() < left)
        dx = left - origin.x();
    else if (origin.x() + W >= right)
        dx = right - (origin.x() + W);
    origin.rx() += dx;
    s.tail[1].rx() -= dx; // the tip keeps pointing at the anchor's x
    int dy = 0;
    if (origin.y() + kTail < top)
        dy = top - (origin.y() + kTail);
    else if (origin.y() + H - kTail >= bottom)
        dy = bottom - (origin.y() + H - kTail);
    origin.ry() += dy;
    s.window = QRect(origin, QSize(W, H));
    return s;
}

CBalloonHelp::CBalloonHelp()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint),
      m_background(QToolTip::palette().color(QPalette::ToolTipBase)),
      m_text(QToolTip::palette().color(QPalette::ToolTipText))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

CBalloonHelp::~CBalloonHelp() = default;

// The icon is set before Create so that the first measurement already counts it. The balloon
// deletes itself after closing, so callers must not delete it or rely on the plain pointer for
// long.
CBalloonHelp* CBalloonHelp::Launch(const QString& title, const QString& content, QPoint anchor, UINT iconId,
                                   UINT options, QWidget* owner, UINT timeoutMs)
{
    auto* balloon = new CBalloonHelp;
    if (iconId == IDI_INFORMATION) {
        const QStyle* style = QApplication::style();
        const int size = std::max(style->pixelMetric(QStyle::PM_SmallIconSize),
                                  style->pixelMetric(QStyle::PM_TitleBarButtonIconSize));
        const QIcon icon = style->standardIcon(QStyle::SP_MessageBoxInformation);
        if (!icon.isNull())
            balloon->SetIconScaled(icon, size, size);
    }
    if (!balloon->Create(title, content, anchor, options | BALLOON_SELF_DELETE, owner, timeoutMs)) {
        // A balloon without a window would never be closed or deleted.
        delete balloon;
        return nullptr;
    }
    return balloon;
}

BOOL CBalloonHelp::Create(const QString& title, const QString& content, QPoint anchor, UINT options,
                          QWidget* owner, UINT timeoutMs)
{
    m_content = content;
    m_anchorWindow = owner;
    m_anchor = anchor;
    m_options = options;
    m_timeout = timeoutMs;
    m_notify = owner;
    // Null when the owner is no CWnd, and then nobody is notified. This raw pointer does not
    // notice the owner's destruction, so OnTimer tests the QPointer m_notify first.
    m_notifyWnd = dynamic_cast<CWnd*>(owner);
    if (owner == nullptr || owner->window() == nullptr)
        return FALSE;

    m_contentFont = QApplication::font();
    m_titleFont = m_contentFont;
    m_titleFont.setBold(true);

    const bool fading = QApplication::isEffectEnabled(Qt::UI_AnimateTooltip) &&
                        QApplication::isEffectEnabled(Qt::UI_FadeTooltip);
    if (!fading)
        m_options |= BALLOON_NO_FADE_IN | BALLOON_NO_FADE_OUT;

    // As the owner's child the balloon is destroyed with it at the latest.
    setParent(owner, windowFlags());
    // From here on SetIconScaled and SetTimeout act on the window instead of only storing values.
    // The title has to be set before PositionWindow, because DrawHeader measures windowTitle().
    m_created = true;
    setWindowTitle(title);
    PositionWindow();
    ShowBalloon();
    return TRUE;
}

// Paints the icon over the background at its first available size and scales the result, so
// transparent edges blend into the balloon's colour. An icon that reports no sizes is painted at
// cx x cy directly.
void CBalloonHelp::SetIconScaled(const QIcon& icon, int cx, int cy)
{
    const QList<QSize> sizes = icon.availableSizes();
    const QSize own = sizes.isEmpty() ? QSize(cx, cy) : sizes.first();
    QPixmap canvas(own);
    canvas.fill(m_background);
    {
        QPainter p(&canvas);
        icon.paint(&p, QRect(QPoint(0, 0), own));
    }
    m_icon = canvas.scaled(cx, cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (m_created)
        PositionWindow();
}

void CBalloonHelp::SetTimeout(UINT ms)
{
    m_timeout = ms;
    if (!m_created)
        return;
    if (ms == 0) {
        if (m_timerId != 0)
            KillTimer(m_timerId);
        m_timerId = 0;
    } else {
        m_timerId = SetTimer(TIMER_BALLOON, ms);
    }
}

void CBalloonHelp::ShowBalloon()
{
    if ((m_options & BALLOON_NO_FADE_IN) == 0) {
        // Set before show(), or the balloon would flash up at full strength before fading in.
        setWindowOpacity(0.0);
        show();
        auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
        fade->setDuration(kFadeMs);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        show();
    }
    // The fade runs on its own from the event loop, so the display time includes the fade-in.
    SetTimeout(m_timeout);
}

void CBalloonHelp::HideBalloon()
{
    // The timer, WM_CLOSE and direct calls can all arrive during a fade-out; the flag keeps them
    // from starting a second fade or reaching FinishHide twice.
    if (m_closing)
        return;
    m_closing = true;
    if (m_timerId != 0)
        KillTimer(m_timerId);
    m_timerId = 0;
    if ((m_options & BALLOON_NO_FADE_OUT) == 0 && isVisible()) {
        auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
        fade->setDuration(kFadeMs);
        // Starting at the current opacity avoids a jump when the fade-in is still under way.
        fade->setStartValue(windowOpacity());
        fade->setEndValue(0.0);
        QObject::connect(fade, &QPropertyAnimation::finished, this, [this] { FinishHide(); });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    FinishHide();
}

void CBalloonHelp::FinishHide()
{
    hide();
    DestroyHandle();
    // This may run inside the animation's signal or this object's own timer handler, so the
    // deletion waits for the event loop.
    if (m_options & BALLOON_SELF_DELETE)
        deleteLater();
}

QRect CBalloonHelp::WorkAreaAt(QPoint screenPoint) const
{
    // A point on no monitor falls back to the primary one. With no screen at all the rectangle is
    // empty, and DrawContent then wraps at a width of 1.
    const QScreen* screen = QGuiApplication::screenAt(screenPoint);
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

QRect CBalloonHelp::ClientRect() const
{
    const int w = m_shape.window.width() - 2 * kBorder;
    const int h = m_shape.window.height() - 2 * kBorder - kTail;
    return QRect(kBorder, m_shape.tailOnTop ? kBorder + kTail : kBorder, std::max(w, 0), std::max(h, 0));
}

void CBalloonHelp::PositionWindow()
{
    const QPoint anchor = m_anchorWindow ? m_anchorWindow->mapToGlobal(m_anchor) : m_anchor;
    // The text wraps at half the work area's width, so take the work area before measuring.
    m_screenRect = WorkAreaAt(anchor);
    m_shape = ComputeBalloonShape(anchor, CalcClientSize(), m_screenRect);
    setGeometry(m_shape.window);

    QPainterPath body;
    body.addRoundedRect(QRectF(m_shape.body), kCorner / 2.0, kCorner / 2.0);
    QPainterPath tail;
    tail.addPolygon(QPolygonF(QList<QPointF>{m_shape.tail[0], m_shape.tail[1], m_shape.tail[2]}));
    tail.closeSubpath();
    m_outline = body.united(tail);
    const QRegion region(m_outline.toFillPolygon().toPolygon());
    if (region != m_region) {
        m_region = region;
        setMask(m_region);
        update();
    }
}

QSize CBalloonHelp::CalcClientSize()
{
    const QSize header = DrawHeader(nullptr, false);
    const QSize content = DrawContent(nullptr, 0, false);
    // The height includes kGap even without content, matching the offset that DrawClientArea gives
    // the content.
    return QSize(std::max(header.width(), content.width()), header.height() + content.height() + kGap);
}

QSize CBalloonHelp::DrawHeader(QPainter* painter, bool draw)
{
    QSize size(0, 0);
    if (!m_icon.isNull()) {
        size.rwidth() += m_icon.width();
        size.rheight() = std::max(size.height(), m_icon.height());
        if (draw)
            painter->drawPixmap(0, 0, m_icon);
    }
    const QString title = windowTitle();
    if (!title.isEmpty()) {
        if (size.width() > 0)
            size.rwidth() += kGap;
        const QFontMetrics metrics(m_titleFont);
        const QRect measured = metrics.boundingRect(QRect(0, 0, INT_MAX / 2, INT_MAX / 2),
                                                    kTextFlags | Qt::TextSingleLine, title);
        if (draw) {
            painter->setFont(m_titleFont);
            painter->setPen(m_text);
            // The size does not yet include the title here, so its width is the title's left edge:
            // a 16-pixel icon and the gap give 24. The title is centred in what remains.
            const QRect client = ClientRect();
            painter->drawText(QRect(size.width(), 0, client.width() - size.width(), client.height()),
                              kTextFlags | Qt::TextSingleLine | Qt::AlignHCenter | Qt::AlignTop, title);
        }
        size.rwidth() += measured.width();
        size.rheight() = std::max(size.height(), measured.height());
    }
    return size;
}

QSize CBalloonHelp::DrawContent(QPainter* painter, int top, bool draw)
{
    if (m_content.isEmpty())
        return QSize(0, 0);
    // Long texts wrap at half the width of the work area.
    const int width = m_screenRect.width() - m_screenRect.width() / 2;
    const QFontMetrics metrics(m_contentFont);
    const QRect measured =
        metrics.boundingRect(QRect(0, top, std::max(width, 1), INT_MAX / 2), kTextFlags | Qt::TextWordWrap, m_content);
    if (draw) {
        painter->setFont(m_contentFont);
        painter->setPen(m_text);
        painter->drawText(QRect(0, top, measured.width(), measured.height()), kTextFlags | Qt::TextWordWrap,
                          m_content);
    }
    return measured.size();
}

void CBalloonHelp::DrawNonClientArea(QPainter& painter)
{
    painter.fillRect(rect(), m_background);
    painter.save();
    painter.setClipRegion(m_region);
    // A stroke of twice the frame's width, clipped to the shape, frames it from the inside.
    if (m_options & BALLOON_SHADED_EDGE) {
        const QColor tint(m_background.red() / 3 + 170, m_background.green() / 3 + 170,
                          m_background.blue() / 3 + 170);
        const QColor blend(m_text.red() / 3 + (m_background.red() / 3) * 2,
                           m_text.green() / 3 + (m_background.green() / 3) * 2,
                           m_text.blue() / 3 + (m_background.blue() / 3) * 2);
        // Shifted one pixel each way, the tint shows along the inner top and left edges and the
        // blend along the bottom and right ones. The frame is drawn last, over both.
        painter.strokePath(m_outline.translated(1, 1), QPen(tint, 4));
        painter.strokePath(m_outline.translated(-1, -1), QPen(blend, 4));
    }
    painter.strokePath(m_outline, QPen(m_text, 2));
    painter.restore();
}

void CBalloonHelp::DrawClientArea(QPainter& painter)
{
    const QSize header = DrawHeader(&painter, true);
    DrawContent(&painter, header.height() + kGap, true);
}

void CBalloonHelp::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawNonClientArea(painter);
    const QRect client = ClientRect();
    // The clip is in window coordinates, so it must be set before the translation, after which the
    // Draw methods count from the client area's corner.
    painter.setClipRect(client);
    painter.translate(client.topLeft());
    DrawClientArea(painter);
}

LRESULT CBalloonHelp::WindowProc(UINT msg, WPARAM, LPARAM)
{
    if (msg == WM_CLOSE)
        HideBalloon();
    return 0;
}

void CBalloonHelp::OnTimer(UINT_PTR timerId)
{
    if (timerId != TIMER_BALLOON)
        return;
    KillTimer(timerId);
    m_timerId = 0;
    // The owner is told while the balloon still exists. If it answers with WM_CLOSE, the
    // HideBalloon below returns at once.
    if (m_notify && m_notifyWnd != nullptr)
        m_notifyWnd->WindowProc(UM_BALLOON_CLOSED, 0, 0);
    HideBalloon();
}
