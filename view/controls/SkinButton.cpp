#include "view/controls/SkinButton.h"

#include "core/Messages.h"
#include "platform/LangStrings.h"
#include "platform/ui/DlgItem.h"
#include "platform/ui/LanguagePack.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

CSkinButton::CSkinButton(QWidget* parent) : QAbstractButton(parent)
{
    // Moves without a pressed button must reach the button for the hover tracking.
    setMouseTracking(true);
    connect(this, &QAbstractButton::clicked, this, [this] { DeliverClick(); });
}

CSkinButton::~CSkinButton()
{
    CloseBalloon();
}

void CSkinButton::SetBitmaps(UINT normal, UINT hover, UINT pressed, UINT disabled)
{
    ChangeBitmaps(normal, hover, pressed, disabled);
    const QImage image = LoadLangBitmap(normal);
    if (!image.isNull()) {
        setGeometry(x(), y(), image.width(), image.height());
        update();
    }
    m_bDrawEnabled = TRUE;
}

void CSkinButton::ChangeBitmaps(UINT normal, UINT hover, UINT pressed, UINT disabled)
{
    m_nNormal = normal;
    m_nHoverBitmap = hover;
    m_nPressedBitmap = pressed;
    m_nDisabledBitmap = disabled;
}

void CSkinButton::SetCursorAndTip(const QCursor* cursor, UINT tipText)
{
    if (cursor != nullptr) {
        m_cursor = *cursor;
        setCursor(*cursor);
    } else {
        m_cursor.reset();
        unsetCursor();
    }
    m_nTipText = tipText;
}

void CSkinButton::SetCallbacks(Callback release, Callback press)
{
    m_pfnRelease = std::move(release);
    m_pfnPress = std::move(press);
}

void CSkinButton::CancelHover()
{
    m_bHover = FALSE;
    m_bCapture = false;
    StopHoverTimer();
}

void CSkinButton::StartHoverTimer()
{
    if (m_nHoverTimer != 0 || m_bDisabled)
        return;
    m_nHoverTimer = SetTimer(TIMER_HOVER, kHoverPeriodMs);
}

void CSkinButton::StopHoverTimer()
{
    if (m_nHoverTimer == 0)
        return;
    KillTimer(m_nHoverTimer);
    m_nHoverTimer = 0;
}

QSize CSkinButton::sizeHint() const
{
    return size();
}

UINT CSkinButton::ChooseBitmap() const
{
    if (m_bDisabled && m_nDisabledBitmap != 0)
        return m_nDisabledBitmap;
    if (m_bSelected)
        return m_nPressedBitmap;
    if (m_bFocused || m_bHover)
        return m_nHoverBitmap;
    return m_nNormal;
}

void CSkinButton::paintEvent(QPaintEvent*)
{
    m_bSelected = isDown() ? TRUE : FALSE;
    m_bFocused = hasFocus() ? TRUE : FALSE;
    m_bDisabled = isEnabled() ? FALSE : TRUE;
    if (!m_bDrawEnabled)
        return;
    const QPixmap& pixmap = Pixmap(ChooseBitmap());
    if (pixmap.isNull())
        return;
    // The bitmap tiles from the button's top-left corner, like a pattern brush.
    QPainter painter(this);
    painter.fillRect(rect(), QBrush(pixmap));
}

const QPixmap& CSkinButton::Pixmap(UINT id)
{
    // Hover and press repaint often: each bitmap is decoded once, not on every paint.
    auto it = m_pixmaps.find(id);
    if (it == m_pixmaps.end()) {
        const QImage image = LoadLangBitmap(id);
        it = m_pixmaps.emplace(id, image.isNull() ? QPixmap() : QPixmap::fromImage(image)).first;
    }
    return it->second;
}

void CSkinButton::mouseMoveEvent(QMouseEvent* event)
{
    QAbstractButton::mouseMoveEvent(event);
    m_nHoverTicks = 0;
    m_ptMouse = event->position().toPoint();
    const bool leftDown = (event->buttons() & Qt::LeftButton) != 0;
    // A drag that enters the button does not start hovering.
    if (leftDown && !m_bHover)
        return;
    if (!m_bCapture && parentWidget() != nullptr) {
        m_bHover = TRUE;
        m_bCapture = true;
        update();
        StartHoverTimer();
        return;
    }
    if (rect().contains(m_ptMouse))
        return;
    MouseLeft(leftDown);
}

void CSkinButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    // Only a button that tracks the mouse learns that it left; after a click it does not.
    if (m_bCapture && !m_bPressed)
        MouseLeft((QGuiApplication::mouseButtons() & Qt::LeftButton) != 0);
}

void CSkinButton::MouseLeft(bool leftButtonDown)
{
    if (m_bHover) {
        m_bHover = FALSE;
        update();
    }
    if (!leftButtonDown) {
        m_bCapture = false;
        StopHoverTimer();
    }
    CloseBalloon();
}

void CSkinButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractButton::mousePressEvent(event);
        return;
    }
    m_bPressed = TRUE;
    m_nHoverTicks = 0;
    CloseBalloon();
    if (m_pfnPress)
        m_pfnPress(this);
    m_bCapture = true; // the button keeps the mouse until the button goes up
    QAbstractButton::mousePressEvent(event);
}

void CSkinButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractButton::mouseReleaseEvent(event);
        return;
    }
    if (m_pfnRelease)
        m_pfnRelease(this);
    m_bPressed = FALSE;
    // The click handler may close the window that holds the button.
    const QPointer<CSkinButton> alive(this);
    QAbstractButton::mouseReleaseEvent(event);
    if (!alive)
        return;
    // Releasing the button gives up the mouse.
    if (m_bCapture) {
        m_bCapture = false;
        OnCaptureChanged();
    }
}

void CSkinButton::OnCaptureChanged()
{
    // Hover stays set: the next move over the button tracks again and restarts the timer.
    if (m_bHover) {
        update();
        StopHoverTimer();
    }
}

void CSkinButton::OnTimer(UINT_PTR timerId)
{
    if (timerId != TIMER_HOVER || m_bPressed)
        return;
    if (++m_nHoverTicks <= kHoverTicksBeforeTip)
        return;
    if (!m_bDisabled) {
        const QString title = QString::fromStdString(LoadLangString(kBalloonTitleText));
        const QString text = QString::fromStdString(LoadLangString(m_nTipText));
        m_pBalloon = CBalloonHelp::Launch(title, text, m_ptMouse, IDI_INFORMATION, kButtonBalloonOptions, this,
                                          kBalloonTimeoutMs);
    }
    StopHoverTimer();
}

LRESULT CSkinButton::WindowProc(UINT msg, WPARAM, LPARAM)
{
    if (msg == UM_BALLOON_CLOSED)
        m_pBalloon = nullptr;
    return 0;
}

void CSkinButton::CloseBalloon()
{
    if (m_pBalloon)
        m_pBalloon->WindowProc(WM_CLOSE, 0, 0);
    m_pBalloon = nullptr;
}

void CSkinButton::DeliverClick()
{
    // As a button tells its dialog: WM_COMMAND with the control id and BN_CLICKED (0).
    if (auto* owner = dynamic_cast<CWnd*>(parentWidget())) {
        const auto id = static_cast<WPARAM>(GetDlgCtrlID(this) & 0xFFFF);
        owner->WindowProc(WM_COMMAND, id, reinterpret_cast<LPARAM>(GetSafeHwnd()));
    }
}
