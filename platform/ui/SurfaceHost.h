// A window that video is drawn into from any thread: the Qt widget holds an RGB32 frame store under
// a lock, which stands for the screen under the window. DirectDraw Blts through a clipper bound to
// the window (or to one of its virtual child windows) and drawing of the window's own land in the
// store; the GUI thread only paints the store, with the emulated overlay's front buffer shown
// where the store holds the overlay's colour key.
//
// Child windows are virtual: plain objects with a rectangle in the host's client area, which any
// thread may move and show (Qt widgets belong to the GUI thread alone). A window's WM_PAINT runs
// on the GUI thread, into the store, after it was invalidated, moved with repaint or shown.
//
// The mouse is routed as the desktop routes it to child windows: a message goes to the topmost
// shown child under the point (in its client coordinates), else to the host; there is no implicit
// grab, so a button pressed over one child and released over another reaches the other, and a
// point outside the host reaches nobody. The wheel goes to the top-level window (the main window),
// which reads its screen position.
#pragma once

#include "platform/ui/KeyMask.h"
#include "platform/ui/Window.h"

#include <QImage>
#include <QRegion>
#include <QWidget>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

class QPainter;
class CPixelBuffer;
class CVirtualWindow;
struct TRACKMOUSEEVENT;

// A draw a window keeps until it shows: it writes the part `part` (store coordinates) of what it
// draws into 32-bit rows, `rows` at store column 0 of row part.top, `pitch` pixels apart.
using HeldDraw = std::function<void(const RECT& part, uint32_t* rows, size_t pitch)>;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;

class CSurfaceHost : public QWidget, public CWnd
{
    Q_OBJECT

public:
    explicit CSurfaceHost(QWidget* parent = nullptr);
    ~CSurfaceHost() override;

    // Client rectangle in virtual-screen coordinates (kept for other threads when the widget moves
    // or resizes).
    void GetClientScreenRect(RECT* rect) const;

    // Draws into the store under its lock, from any thread, and asks for a repaint of the whole
    // window, or only of `changed` (client coordinates) when the drawing stays inside it. The
    // painter is in client coordinates; `draw` must not call back into this host.
    void DrawStore(const std::function<void(QPainter&)>& draw);
    void DrawStore(const std::function<void(QPainter&)>& draw, const std::vector<RECT>& changed);
    // Like DrawStore(draw, changed) for a drawing repeated as it stands (`same`): drawn and shown
    // again only where something else was drawn into the areas since the last such drawing, so an
    // unchanged one costs neither a draw nor a paint. Whether it drew.
    bool RedrawStore(const std::function<void(QPainter&)>& draw, const std::vector<RECT>& areas, bool same);
    // The window's own WM_PAINT runs on the GUI thread at the next paint.
    void Invalidate();
    // Asks the GUI thread to show the store again: all of it, or the area (client coordinates).
    // The requests of any thread gather until the GUI thread takes them.
    void RequestRepaint();
    void RequestRepaint(const RECT& area);
    void RequestRepaint(std::span<const RECT> areas);

    // A copy of the store, and of what the window shows (store and overlay).
    QImage GrabStore() const;
    QImage ComposeFrame() const;

protected:
    // WM_PAINT of the host: by default the client area black.
    virtual void OnPaint(QPainter& painter);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

public:
    // What the emulated overlay shows in this window; placed by the DirectDraw stand-in.
    struct Overlay
    {
        std::shared_ptr<CPixelBuffer> front;
        RECT src{};
        RECT dst{}; // virtual-screen coordinates
        bool keyed = false;
        DWORD key = 0; // in the screen layout
        BYTE screenLayout = 0;
    };

private:
    friend class CVirtualWindow;
    friend struct DrawWindowAccess;
    friend BOOL TrackMouseEvent(TRACKMOUSEEVENT* event);

    // The queued half of RequestRepaint, on the GUI thread.
    Q_INVOKABLE void RepaintRequested();

    // Mouse routing, GUI thread only.
    void RouteMouse(UINT msg, WPARAM keys, const QPoint& at);
    void TrackLeave(HWND window);
    void DeliverLeave();
    CWnd* FindOwnWindow(HWND window);

    void UpdateScreenOrigin();
    // Store lock held. A window's paint runs on the GUI thread after it was asked for, but stands
    // where it was asked: what was drawn into the window in between lies over it, not under it.
    void RunPendingPaints();
    // Store lock held: `area` was drawn into; the paints still pending leave it alone.
    void Drawn(const QRegion& area);
    // Store lock held: a held draw lands at `area`, over what was held there before.
    void Hold(const RECT& area, HeldDraw draw);
    // Store lock held: the held draws within `area` (all of them without one) written into the
    // store, which then holds what the window shows there.
    void WriteHeld(const QRegion& area) const;
    // Store lock held: the held draws within `area` into 32-bit rows whose client pixel (0, 0) is
    // at `origin`, `pitch` bytes a row; where they drew. They stay held.
    QRegion DrawHeld(const QRegion& area, uchar* origin, size_t pitch) const;
    void WriteHeld() const;
    // Store lock held: the store is about to be drawn into in `area`: the held draws there are
    // written first and the key mask told.
    void ToDraw(const QRegion& area);
    // The overlay into `part` (client coordinates) of `frame`, which holds the client area's
    // pixels from `at` on.
    void Compose(QImage& frame, QPoint at, const QRect& part) const;
    // The two ways a paint shows the store and the overlay: straight into the raster image under
    // the paint (client position + offset), or through a copy drawn by the painter.
    void PaintInto(QImage& target, QPoint offset, const QRegion& region);
    void PaintThroughCopy(QPainter& painter, const QRegion& region);

    mutable std::mutex m_storeMutex;
    // What the window shows, but for the held draws: written into it as late as possible, so the
    // readers that see the store whole (const ones too) write them first.
    mutable QImage m_store;
    struct Held
    {
        HeldDraw draw;
        QRegion where; // where it still shows and is not in the store
    };
    mutable std::vector<Held> m_held; // oldest first
    // Where the store holds the overlay's key; told of every change to the store.
    mutable CKeyMask m_keyMask;
    // What the last RedrawStore drew, less whatever was drawn into the store there since.
    QRegion m_redrawn;
    QImage m_painted; // GUI thread: the parts a paint copies, kept between paints
    POINT m_origin{}; // client origin in virtual-screen coordinates
    bool m_shown = false;
    bool m_paintPending = true;
    QRegion m_drawnSincePaintAsked; // store coordinates; what the pending paint leaves alone
    std::vector<CVirtualWindow*> m_children; // in creation order
    std::shared_ptr<Overlay> m_overlay;
    std::mutex m_dirtyMutex; // around the two below; taken with or without the store lock
    bool m_repaintQueued = false;
    QRegion m_dirty; // client coordinates
    HWND m_mouseOver = nullptr;    // the window the last mouse message went to
    HWND m_leaveTracked = nullptr; // the window that asked for WM_MOUSELEAVE
};

// A child window of a host, without a widget of its own.
class CVirtualWindow : public CWnd
{
public:
    CVirtualWindow();
    ~CVirtualWindow() override;

    // Joins the host (hidden, empty rectangle); on the GUI thread.
    BOOL CreateIn(CSurfaceHost* host);

    // Any thread. Client coordinates of the host.
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void ShowWindow(int command);
    BOOL IsWindowVisible() const;
    // In virtual-screen coordinates.
    void GetWindowRect(RECT* rect) const;
    // (0, 0, width, height).
    void GetClientRect(RECT* rect) const;
    // In the host's client coordinates.
    void GetHostRect(RECT* rect) const;
    void Invalidate();

protected:
    // WM_PAINT: the painter is clipped to the window and its origin is the window's top-left.
    virtual void OnPaint(QPainter& painter);

private:
    friend class CSurfaceHost;
    friend struct DrawWindowAccess;

    CSurfaceHost* m_host = nullptr;
    RECT m_rect{}; // host client coordinates; guarded by the host's store lock
    bool m_visible = false;
    bool m_paintPending = false;
    QRegion m_drawnSincePaintAsked; // host client coordinates, as the host's
};

// The window's client rectangle in virtual-screen coordinates, for a host or a virtual window;
// an empty rectangle and FALSE for any other handle.
BOOL GetClientScreenRect(HWND window, RECT* rect);

// What the DirectDraw stand-in does with windows. `draw` runs under the store lock with the store,
// the window's clip rectangle in store coordinates and the store's origin in virtual-screen
// coordinates, and returns the part of the store it changed, which alone is shown again; FALSE
// when the window is gone or hidden.
using DrawWindowFn = std::function<RECT(QImage& store, const RECT& clip, POINT storeOrigin)>;
BOOL DrawIntoWindow(HWND window, const DrawWindowFn& draw);
// Like DrawIntoWindow, but `place` only says where the draw lands (store coordinates, within the
// clip) and hands it over: a paint writes it straight into what the window shows, and it is
// written into the store only where something else draws there or reads the store.
using PlaceDrawFn = std::function<RECT(const RECT& clip, POINT storeOrigin, HeldDraw* draw)>;
BOOL HoldDrawInWindow(HWND window, const PlaceDrawFn& place);
// Shows an overlay in the host of `window` at dst (virtual-screen coordinates), replacing the one
// shown there; HideWindowOverlay takes it away again if it still shows `front`.
BOOL PlaceWindowOverlay(HWND window, const std::shared_ptr<CPixelBuffer>& front, const RECT& src, const RECT& dst,
                        bool keyed, DWORD key, BYTE screenLayout);
void HideWindowOverlay(HWND window, const CPixelBuffer* front);
// The client area's top-left corner, in virtual-screen coordinates, of the host of `window`.
BOOL GetHostClientOrigin(HWND window, POINT* origin);
void RepaintWindow(HWND window);
// Shows again only the areas (virtual-screen coordinates) of the window's host, in one request:
// asked one by one, a paint could run between them and paint twice what one paint shows.
void RepaintWindowAreas(HWND window, const std::vector<RECT>& areas);

constexpr DWORD TME_LEAVE = 0x00000002;

struct TRACKMOUSEEVENT
{
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
};

// TME_LEAVE: one WM_MOUSELEAVE when the mouse leaves the window's own area (a child window under
// the point is outside it); at once when the mouse is not over the window. GUI thread.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* event);
