// A tip shaped like a speech balloon: a body with rounded corners and a tail whose tip points at
// an anchor. It shows an icon, a bold one-line title and a word-wrapped text in the tooltip
// colours, and closes itself when its display time ends (telling its owner with
// UM_BALLOON_CLOSED) or when its owner sends it WM_CLOSE.
//
// The balloon is a Qt child of its owner, so it can never outlive the owner; owners keep a
// QPointer to it. It takes no mouse input and no mouse capture: the one control that opens
// balloons (the skinned button) holds the mouse while a balloon is up.
#pragma once

#include "platform/WinTypes.h"
#include "platform/ui/Window.h"

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QRegion>
#include <QString>
#include <QWidget>

class QIcon;
class QPainter;

// Option bits.
constexpr UINT BALLOON_CLOSE_ON_LEFT_UP = 0x0001;
constexpr UINT BALLOON_CLOSE_ON_MIDDLE_UP = 0x0002;
constexpr UINT BALLOON_CLOSE_ON_RIGHT_UP = 0x0004;
constexpr UINT BALLOON_CLOSE_ON_LEFT_DOWN = 0x0008;
constexpr UINT BALLOON_CLOSE_ON_MIDDLE_DOWN = 0x0010;
constexpr UINT BALLOON_CLOSE_ON_RIGHT_DOWN = 0x0020;
constexpr UINT BALLOON_CLOSE_ON_MOVE = 0x0040;
constexpr UINT BALLOON_SELF_DELETE = 0x0200;
constexpr UINT BALLOON_SHADED_EDGE = 0x0800;
constexpr UINT BALLOON_NO_FADE_IN = 0x4000;
constexpr UINT BALLOON_NO_FADE_OUT = 0x8000;

// The system icon a balloon may show.
constexpr UINT IDI_INFORMATION = 32516;

constexpr UINT_PTR TIMER_BALLOON = 1;

// Where a balloon goes: its window in screen coordinates, the three points of its tail (P0, the
// tip P1, P2) and its body, both in window coordinates.
struct TBalloonShape
{
    QRect window;
    QPoint tail[3];
    QRect body;
    bool tailOnTop = false; // the anchor lies in the upper half of the work area
};

// The shape of a balloon with the given client size anchored at a screen point, kept inside the
// work area (right and bottom edges exclusive) of the anchor's monitor.
TBalloonShape ComputeBalloonShape(QPoint anchor, QSize clientSize, const QRect& workArea);

class CBalloonHelp : public QWidget, public CWnd
{
public:
    CBalloonHelp();
    ~CBalloonHelp() override;

    // Opens a self-deleting balloon anchored at a point in the owner's client coordinates, with the
    // system icon iconId (0 for none). Null when no balloon could be made.
    static CBalloonHelp* Launch(const QString& title, const QString& content, QPoint anchor, UINT iconId,
                                UINT options, QWidget* owner, UINT timeoutMs);

    // Creates and shows the window; FALSE (and no window) without an owner.
    BOOL Create(const QString& title, const QString& content, QPoint anchor, UINT options, QWidget* owner,
                UINT timeoutMs);
    // The icon, drawn over the background colour and scaled to cx x cy.
    void SetIconScaled(const QIcon& icon, int cx, int cy);
    // 0 stops the display time; otherwise (re)starts it, once a window exists.
    void SetTimeout(UINT ms);
    void ShowBalloon();
    // Hides and destroys the window; a self-deleting balloon deletes itself afterwards.
    void HideBalloon();
    void PositionWindow();
    QSize CalcClientSize();

    UINT Options() const { return m_options; }
    // The client area in window coordinates.
    QRect ClientRect() const;

    // WM_CLOSE closes the balloon without telling the owner.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR timerId) override;

protected:
    virtual void DrawNonClientArea(QPainter& painter);
    virtual void DrawClientArea(QPainter& painter);
    // Measure (painter may be null) or draw; both return the size taken.
    virtual QSize DrawHeader(QPainter* painter, bool draw);
    virtual QSize DrawContent(QPainter* painter, int top, bool draw);

    void paintEvent(QPaintEvent* event) override;

private:
    void FinishHide();
    QRect WorkAreaAt(QPoint screenPoint) const;

    UINT m_options = 0;
    UINT m_timeout = 0;
    UINT_PTR m_timerId = 0;
    QString m_content;
    QPointer<QWidget> m_anchorWindow;
    QPoint m_anchor;
    QPixmap m_icon;
    QFont m_titleFont;
    QFont m_contentFont;
    QColor m_background;
    QColor m_text;
    QRect m_screenRect;
    TBalloonShape m_shape;
    QPainterPath m_outline;
    QRegion m_region;
    QPointer<QWidget> m_notify;
    CWnd* m_notifyWnd = nullptr;
    bool m_created = false; // the window exists
    bool m_closing = false;
};
