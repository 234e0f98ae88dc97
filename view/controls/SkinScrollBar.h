// What the two bitmap scroll bars of the skinned list share: the list they drive, and the thumb
// arithmetic. Positions and limits are in the list's scroll units: rows vertically, pixels
// horizontally. A bar whose list cannot scroll its way (limit 0), or that is too short to carry a
// thumb track, keeps its thumb at its first position and scrolls nothing.
#pragma once

#include "platform/WinTypes.h"
#include "platform/ui/Window.h"

#include <QWidget>

constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
// Scroll requests, as WM_HSCROLL and WM_VSCROLL carry them.
constexpr int SB_LINEUP = 0;
constexpr int SB_LINELEFT = 0;
constexpr int SB_LINEDOWN = 1;
constexpr int SB_LINERIGHT = 1;
constexpr int SB_PAGEUP = 2;
constexpr int SB_PAGELEFT = 2;
constexpr int SB_PAGEDOWN = 3;
constexpr int SB_PAGERIGHT = 3;

// The list a bar scrolls.
class ISkinScrollTarget
{
public:
    virtual ~ISkinScrollTarget() = default;
    virtual int GetScrollPos(int bar) = 0;
    virtual int GetScrollLimit(int bar) = 0;
    // WM_HSCROLL (SB_HORZ) or WM_VSCROLL (SB_VERT) with a SB_ request.
    virtual void SendScroll(int bar, int request) = 0;
    // LVM_SCROLL: dx in pixels, dy in pixels of 13 per row.
    virtual void Scroll(int dx, int dy) = 0;
};

constexpr int kHThumbFirst = 25;
constexpr int kVThumbFirst = 50;
constexpr int kThumbLength = 26;
constexpr int kArrowLength = 26;
constexpr int kScrollRowPixels = 13;

// (W - 75) / limit and (H - 118) / limit; 0 (no scrolling) for a limit of 0 or a bar too short.
double HScrollPixelsPerUnit(int width, int limit);
double VScrollPixelsPerUnit(int height, int limit);
// The thumb kept inside 25 .. W - 51 and 50 .. H - 68 (the first position wins on a short bar).
int HScrollClampThumb(int thumb, int width);
int VScrollClampThumb(int thumb, int height);
// Where UpdateThumb puts the thumb for the list's position.
int HScrollThumbPos(int width, int pos, int limit);
int VScrollThumbPos(int height, int pos, int limit);
// What a drag that put the thumb at T scrolls: columns of pixels, and pixels (13 per row).
int HScrollDragAmount(int thumb, double pixelsPerUnit, int pos);
int VScrollDragAmount(int thumb, double pixelsPerUnit, int pos);

// The window both bars are: the list it drives, its thumb and the thumb's drag; each bar draws
// itself and keeps its own rules for a press and a release elsewhere.
class CSkinScrollBar : public QWidget, public CWnd
{
public:
    // A child of parent at rect, id 0xFFFF, scrolling list.
    BOOL Create(const QRect& rect, QWidget* parent, ISkinScrollTarget* list);
    // Follows the list's position and redraws.
    void UpdateThumb();
    // A SB_ request to the list; the thumb follows.
    void Step(int request);
    void Draw() { update(); }
    int GetThumb() const { return m_nThumb; }

protected:
    explicit CSkinScrollBar(int bar);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    virtual void OnLButtonDown(QPoint point) = 0;
    virtual void OnLButtonUp(QPoint point) = 0;
    // The thumb centred on the cursor along the bar, the list scrolled to match.
    void DragTo(QPoint point);

    // Rectangles of the hit table, (left, top, right, bottom) with right and bottom outside.
    static QRect Edges(int left, int top, int right, int bottom);
    // The top left width x height of a pack bitmap at (x, y); nothing when the pack lacks it.
    static void DrawPiece(QPainter& dc, int x, int y, int width, int height, UINT bitmap);

    const int m_bar; // SB_HORZ or SB_VERT
    BYTE m_bThumbPressed = 0;
    int m_nThumb;
    double m_dPixelsPerUnit = 0.0;
    ISkinScrollTarget* m_pList = nullptr;
};
