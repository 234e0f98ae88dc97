// The station's push button. It paints itself with one of four bitmaps of the language pack
// chosen by its state, shows a given cursor, highlights while hovered, opens a balloon tip when the
// mouse rests on it, and may call a press and a release function of its owner (the PTZ buttons
// move the camera while they are held).
//
// The button delivers its click to its parent window as WM_COMMAND with its control id, after the
// release function has run. "Holding the mouse capture" is the button's hover tracking: Qt tells
// it when the mouse leaves, so no real grab is taken.
#pragma once

#include "platform/WinTypes.h"
#include "platform/ui/Window.h"
#include "view/controls/BalloonHelp.h"

#include <QAbstractButton>
#include <QCursor>
#include <QPixmap>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>

constexpr UINT_PTR TIMER_HOVER = 16;
constexpr UINT kHoverPeriodMs = 250;
// A balloon opens on the fifth hover tick without a mouse move.
constexpr int kHoverTicksBeforeTip = 4;
constexpr UINT kBalloonTitleText = 361;
constexpr UINT kBalloonTimeoutMs = 3500;
constexpr UINT kButtonBalloonOptions = 0x7F | BALLOON_SHADED_EDGE;

class CSkinButton : public QAbstractButton, public CWnd
{
public:
    using Callback = std::function<void(CSkinButton*)>;

    explicit CSkinButton(QWidget* parent = nullptr);
    ~CSkinButton() override;

    // Stores the four bitmap numbers (0 = none for disabled), gives the button the normal bitmap's
    // size at its top-left corner and enables drawing. Until then the button draws nothing.
    void SetBitmaps(UINT normal, UINT hover, UINT pressed, UINT disabled);
    // Only stores the numbers; the caller repaints.
    void ChangeBitmaps(UINT normal, UINT hover, UINT pressed, UINT disabled);
    // A null cursor leaves the parent's.
    void SetCursorAndTip(const QCursor* cursor, UINT tipText);
    void SetCallbacks(Callback release, Callback press);
    // Ends hovering without a repaint, so no balloon follows a command that opened a window.
    void CancelHover();
    void StartHoverTimer();
    void StopHoverTimer();

    // The bitmap numbers: normal, hover, pressed, disabled.
    UINT GetNormalBitmap() const { return m_nNormal; }
    UINT GetHoverBitmap() const { return m_nHoverBitmap; }
    UINT GetPressedBitmap() const { return m_nPressedBitmap; }
    UINT GetDisabledBitmap() const { return m_nDisabledBitmap; }
    bool IsHover() const { return m_bHover; }
    bool IsHoverTimerRunning() const { return m_nHoverTimer != 0; }
    CBalloonHelp* Balloon() const { return m_pBalloon; }

    // UM_BALLOON_CLOSED: the balloon's display time ended.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // TIMER_HOVER: counts the ticks the mouse rests and opens the balloon.
    void OnTimer(UINT_PTR timerId) override;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    UINT ChooseBitmap() const;
    // The language pack's bitmap, decoded at its first use.
    const QPixmap& Pixmap(UINT id);
    void MouseLeft(bool leftButtonDown);
    void OnCaptureChanged();
    void CloseBalloon();
    void DeliverClick();

    BOOL m_bDrawEnabled = FALSE;
    BOOL m_bPressed = FALSE;
    UINT m_nNormal = 0;
    UINT m_nHoverBitmap = 0;
    UINT m_nPressedBitmap = 0;
    UINT m_nDisabledBitmap = 0;
    std::map<UINT, QPixmap> m_pixmaps;
    std::optional<QCursor> m_cursor;
    BOOL m_bHover = FALSE;
    UINT_PTR m_nHoverTimer = 0;
    UINT m_nTipText = 0;
    int m_nHoverTicks = 0;
    QPoint m_ptMouse;
    BOOL m_bSelected = FALSE;
    BOOL m_bFocused = FALSE;
    BOOL m_bDisabled = FALSE;
    QPointer<CBalloonHelp> m_pBalloon;
    Callback m_pfnRelease;
    Callback m_pfnPress;
    bool m_bCapture = false; // tracking the mouse: set while hovering and while pressed
};
