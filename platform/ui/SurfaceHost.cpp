/*
 * Keeps each window's picture in a 32-bit image, the store, which drawing functions change under
 * locks and a Qt paint copies to the screen with an optional overlay on top. Child windows are
 * rectangles within their host's store, found like the host through a registry of handles. A draw
 * can also be held as a callable and run later, into the store when its pixels are needed or
 * straight into the paint target. Locks go in the order registry, front buffer, store; the dirty
 * region has a lock of its own. Mouse input reaches the host, which passes it to the child under
 * the pointer.
 */
#include "platform/ui/SurfaceHost.h"

#include "platform/ui/OverlayPicture.h"
#include "platform/ui/RectMath.h"
#include "platform/ui/SurfacePixels.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QWheelEvent>
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

namespace {

// Neither pointer owns its window. The destructors erase their entries under g_windowsMutex, so
// both pointers are good for as long as that lock is held.
struct DrawWindow
{
    CSurfaceHost* host;
    CVirtualWindow* child; // null for the host itself
};

// Handles of the draw windows. Held while DirectDraw works in a window, so the window cannot go
// away under it; taken before any host's store lock.
std::mutex g_windowsMutex;
std::unordered_map<HWND, DrawWindow> g_windows;

using rect_math::Intersect;
using rect_math::IsEmpty;
using rect_math::SameRect;

// Follows moves of the top-level window, which a child widget is not told about.
class TopLevelMoveFilter : public QObject
{
public:
    TopLevelMoveFilter(QObject* parent, std::function<void()> moved) : QObject(parent), m_moved(std::move(moved)) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A resize counts too, since dragging a left or top edge changes the position along with
        // the size.
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            m_moved();
        // The base class returns false, so the watched window still handles the event itself.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_moved;
};

} // namespace

// The way for the free functions below to reach the internals of both window classes. Apart from
// StoreMutex, which names the lock to take, the members work on state the store lock guards, so
// the caller must already hold it.
struct DrawWindowAccess
{
    // Registry lock held. The window's clip rectangle in store coordinates, empty when hidden.
    static RECT Clip(const DrawWindow& w)
    {
        CSurfaceHost* host = w.host;
        if (!host->m_shown)
            return RECT{};
        RECT clip{0, 0, host->m_store.width(), host->m_store.height()};
        // A child may reach past the store: one spanning columns 600 to 900 in a store 800 wide is
        // clipped to 600 to 800.
        if (w.child != nullptr)
            clip = w.child->m_visible ? Intersect(clip, w.child->m_rect) : RECT{};
        return clip;
    }

    static POINT Origin(const DrawWindow& w) { return w.host->m_origin; }
    static std::mutex& StoreMutex(const DrawWindow& w) { return w.host->m_storeMutex; }
    static QImage& Store(const DrawWindow& w) { return w.host->m_store; }
    // For pixels already written to the store: the key bits there are stale and the area counts as
    // drawn. Drawn below leaves the key bits alone, because a held draw has not touched the store
    // yet.
    static void StoreChanged(const DrawWindow& w, const RECT& area)
    {
        const QRect changed(area.left, area.top, area.right - area.left, area.bottom - area.top);
        w.host->m_keyMask.Changed(changed);
        w.host->Drawn(changed);
    }
    static void WriteHeld(CSurfaceHost* host, const RECT& area)
    {
        host->WriteHeld(QRegion(area.left, area.top, area.right - area.left, area.bottom - area.top));
    }
    static void Hold(CSurfaceHost* host, const RECT& area, HeldDraw draw) { host->Hold(area, std::move(draw)); }
    static void Drawn(CSurfaceHost* host, const RECT& area)
    {
        host->Drawn(QRegion(area.left, area.top, area.right - area.left, area.bottom - area.top));
    }
    static void SetOverlay(CSurfaceHost* host, std::shared_ptr<CSurfaceHost::Overlay> overlay)
    {
        host->m_overlay = std::move(overlay);
    }
    static const CPixelBuffer* OverlayFront(CSurfaceHost* host)
    {
        return host->m_overlay ? host->m_overlay->front.get() : nullptr;
    }
};

CSurfaceHost::CSurfaceHost(QWidget* parent) : QWidget(parent)
{
    // A paint covers the whole area asked for, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt reports moves only while a button is down, and the windows would get no
    // WM_MOUSEMOVE from plain hovering.
    setMouseTracking(true);
    // One black pixel stands in until the first resize, so the store is a valid image to paint on
    // from the start.
    m_store = QImage(1, 1, QImage::Format_RGB32);
    m_store.fill(Qt::black);
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    g_windows[GetSafeHwnd()] = DrawWindow{this, nullptr};
}

CSurfaceHost::~CSurfaceHost()
{
    // Waits for a draw that is working in the window on another thread. Once the entries are gone,
    // no lookup by handle can reach this host.
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    g_windows.erase(GetSafeHwnd());
    for (CVirtualWindow* child : m_children) {
        g_windows.erase(child->GetSafeHwnd());
        // Children are not owned and may live longer. With a null host their methods return early,
        // and their destructors leave m_children alone.
        child->m_host = nullptr;
    }
}

void CSurfaceHost::GetClientScreenRect(RECT* rect) const
{
    // The size comes from the store, not the widget, so position and size are read together under
    // one lock.
    std::lock_guard<std::mutex> lock(m_storeMutex);
    *rect = RECT{m_origin.x, m_origin.y, m_origin.x + m_store.width(), m_origin.y + m_store.height()};
}

void CSurfaceHost::DrawStore(const std::function<void(QPainter&)>& draw)
{
    {
        std::lock_guard<std::mutex> lock(m_storeMutex);
        // The held draws go in before the painter opens: what `draw` leaves untouched keeps them,
        // and what it covers replaces them.
        ToDraw(QRegion(m_store.rect()));
        // Keeps a pending OnPaint from wiping this drawing out at the next paint.
        Drawn(QRegion(m_store.rect()));
        // `draw` runs with the store lock held, and the lock is not recursive, so it must not call
        // anything that takes it, such as Invalidate or GrabStore.
        QPainter painter(&m_store);
        draw(painter);
    }
    RequestRepaint();
}

void CSurfaceHost::DrawStore(const std::function<void(QPainter&)>& draw, const std::vector<RECT>& changed)
{
    QRegion where;
    for (const RECT& area : changed)
        if (!IsEmpty(area))
            where += QRect(area.left, area.top, area.right - area.left, area.bottom - area.top);
    {
        std::lock_guard<std::mutex> lock(m_storeMutex);
        ToDraw(where);
        Drawn(where);
        // Only the parts named change: the held draws around them stay held.
        QPainter painter(&m_store);
        // The clip enforces what the bookkeeping assumes: outside `where` the held draws were not
        // written and the key bits not marked, so no pixel there may change.
        painter.setClipRegion(where);
        draw(painter);
    }
    for (const RECT& area : changed)
        RequestRepaint(area);
}

// Skips the work when `same` says the picture is the one drawn last time and that drawing is still
// whole in the store. Returns true if it drew, false if it left the store as it was.
bool CSurfaceHost::RedrawStore(const std::function<void(QPainter&)>& draw, const std::vector<RECT>& areas, bool same)
{
    QRegion where;
    for (const RECT& area : areas)
        if (!IsEmpty(area))
            where += QRect(area.left, area.top, area.right - area.left, area.bottom - area.top);
    {
        std::lock_guard<std::mutex> lock(m_storeMutex);
        // m_redrawn is what is left of the last redraw after later draws took their areas out. If
        // it covered columns 0 to 100 and a draw then hit 90 to 100, asking again for 0 to 80 is
        // skipped, while asking for 0 to 100 draws the full area anew.
        if (same && (where - m_redrawn).isEmpty())
            return false;
        ToDraw(where);
        Drawn(where);
        QPainter painter(&m_store);
        painter.setClipRegion(where);
        draw(painter);
        // Set last, because ToDraw and Drawn have just taken this area out. It replaces the former
        // value, so a skip can rest on the latest redraw alone.
        m_redrawn = where;
    }
    RequestRepaint(std::span<const RECT>(areas));
    return true;
}

void CSurfaceHost::Invalidate()
{
    {
        std::lock_guard<std::mutex> lock(m_storeMutex);
        m_paintPending = true;
        // Draws made before this call will be painted over by OnPaint; those made from here on are
        // gathered and left standing.
        m_drawnSincePaintAsked = QRegion();
    }
    RequestRepaint();
}

void CSurfaceHost::RequestRepaint()
{
    // 32768 pixels each way stands for the whole window. RepaintRequested cuts it to the widget's
    // rectangle on the GUI thread, so the widget's size need not be read here.
    RequestRepaint(RECT{0, 0, 1 << 15, 1 << 15});
}

// One queued request at a time: a render pass asks once per Blt, and the areas gather until the
// GUI thread takes them. Called by name, so the queued call is Qt's own object: a functor would
// be made on this thread and read on the GUI thread across Qt's queue lock, which
// ThreadSanitizer cannot see (Qt is not instrumented).
void CSurfaceHost::RequestRepaint(const RECT& area)
{
    RequestRepaint(std::span<const RECT>(&area, 1));
}

void CSurfaceHost::RequestRepaint(std::span<const RECT> areas)
{
    {
        std::lock_guard<std::mutex> lock(m_dirtyMutex);
        bool added = false;
        for (const RECT& area : areas)
            if (!IsEmpty(area)) {
                m_dirty += QRect(area.left, area.top, area.right - area.left, area.bottom - area.top);
                added = true;
            }
        // With a call already queued there is nothing more to do: it has not taken m_dirty yet and
        // will find the areas just added.
        if (!added || m_repaintQueued)
            return;
        m_repaintQueued = true;
    }
    // The flag was set under the lock, so two threads asking at once cannot both get here for the
    // same batch.
    QMetaObject::invokeMethod(this, "RepaintRequested", Qt::QueuedConnection);
}

void CSurfaceHost::RepaintRequested()
{
    QRegion dirty;
    {
        std::lock_guard<std::mutex> lock(m_dirtyMutex);
        // The flag falls in the same locked step that takes the region. An area added later
        // therefore queues a new call; with two separate steps it could be left in m_dirty with
        // nobody coming for it.
        m_repaintQueued = false;
        dirty.swap(m_dirty);
    }
    update(dirty.intersected(rect()));
}

QImage CSurfaceHost::GrabStore() const
{
    std::lock_guard<std::mutex> lock(m_storeMutex);
    WriteHeld();
    // A deep copy, so later draws into the store do not show in the result, and the store does not
    // end up sharing its pixels.
    return m_store.copy();
}

// GrabStore and Compose each take the store lock themselves, so the caller must not hold it.
// Pending paints are not run here: an invalidated area shows the pixels it had.
QImage CSurfaceHost::ComposeFrame() const
{
    QImage frame = GrabStore();
    Compose(frame, QPoint(0, 0), frame.rect());
    return frame;
}

void CSurfaceHost::OnPaint(QPainter& painter)
{
    // The painter's window is the whole store. The clip set by RunPendingPaints limits the fill to
    // what has not been drawn since the paint was asked for.
    painter.fillRect(painter.window(), Qt::black);
}

// Store lock held by the caller, and still held while the OnPaint handlers run. A handler may use
// its painter but must not call methods that lock the store, such as Invalidate or GetClientRect,
// or it deadlocks.
void CSurfaceHost::RunPendingPaints()
{
    if (m_paintPending) {
        m_paintPending = false;
        // What was drawn after the request is newer than the paint and stays. If a draw has filled
        // the left half of an 800 x 600 store since then, OnPaint may touch only columns 400 to
        // 800.
        const QRegion area = QRegion(m_store.rect()) - std::exchange(m_drawnSincePaintAsked, QRegion());
        if (!area.isEmpty()) {
            ToDraw(area);
            QPainter painter(&m_store);
            painter.setClipRegion(area);
            OnPaint(painter);
        }
    }
    // After the host, so the children's paint lies over its background, and in order of creation,
    // so later children end up on top.
    for (CVirtualWindow* child : m_children) {
        // A hidden child keeps its request and paints once it is shown.
        if (!child->m_paintPending || !child->m_visible)
            continue;
        child->m_paintPending = false;
        const RECT& r = child->m_rect;
        // Worked out in store coordinates, as the gathered draws are. Only the painter handed to
        // the child is moved to the child's own origin.
        const QRegion area = QRegion(r.left, r.top, r.right - r.left, r.bottom - r.top) -
                             std::exchange(child->m_drawnSincePaintAsked, QRegion());
        if (area.isEmpty())
            continue;
        ToDraw(area);
        QPainter painter(&m_store);
        // Before the translate, because the region is in store coordinates; set after it, the clip
        // would be shifted by the child's position a second time.
        painter.setClipRegion(area);
        painter.translate(r.left, r.top);
        child->OnPaint(painter);
    }
}

// Store lock held. Records that `area` has new content, whether written or held: it no longer
// belongs to the last redraw, and paints asked for earlier must leave it alone.
void CSurfaceHost::Drawn(const QRegion& area)
{
    if (!m_redrawn.isEmpty())
        m_redrawn -= area;
    if (m_paintPending)
        m_drawnSincePaintAsked += area;
    // No test for overlap is needed, as RunPendingPaints subtracts the region from the child's own
    // rectangle and the rest has no effect.
    for (CVirtualWindow* child : m_children)
        if (child->m_paintPending)
            child->m_drawnSincePaintAsked += area;
}

// Store lock held. The new draw takes its area away from the older ones, so held regions do not
// overlap and may be run in any order. With one held for columns 0 to 100 and a new one for 50 to
// 150, the first keeps 0 to 50.
void CSurfaceHost::Hold(const RECT& area, HeldDraw draw)
{
    const QRegion where(area.left, area.top, area.right - area.left, area.bottom - area.top);
    for (Held& held : m_held)
        held.where -= where;
    // A draw covered completely by newer ones is dropped without having run, which saves the work
    // for pictures that were never shown.
    std::erase_if(m_held, [](const Held& held) { return held.where.isEmpty(); });
    m_held.push_back(Held{std::move(draw), where});
}

// Runs the held draws within `area` into an image whose client pixel (0, 0) is at `origin`, with
// `pitch` in bytes. Returns the region drawn. The draws stay in m_held; the caller decides whether
// they are done with.
QRegion CSurfaceHost::DrawHeld(const QRegion& area, uchar* origin, size_t pitch) const
{
    QRegion drawn;
    for (const Held& held : m_held) {
        const QRegion here = held.where & area;
        // QRect's right and bottom are inclusive, hence the + 1. The pointer is to column 0 of the
        // part's first row, not to its left edge, and the pitch passed on is in pixels: with 3200
        // bytes a row, a part at row 20 gets origin + 64000 and a pitch of 800.
        for (const QRect& part : here)
            held.draw(RECT{part.left(), part.top(), part.right() + 1, part.bottom() + 1},
                      reinterpret_cast<uint32_t*>(origin + static_cast<size_t>(part.top()) * pitch), pitch / 4);
        drawn += here;
    }
    return drawn;
}

// Store lock held. Const because it only brings the store up to what it already stands for: the
// held draws within `area` become real pixels.
void CSurfaceHost::WriteHeld(const QRegion& area) const
{
    const QRegion written = DrawHeld(area, m_store.bits(), static_cast<size_t>(m_store.bytesPerLine()));
    if (written.isEmpty())
        return;
    // Only now do the store's pixels change, so the key bits go stale here and not when the draw
    // was held.
    m_keyMask.Changed(written);
    // What has been written must not run again, or it would cover drawing that comes after it.
    for (Held& held : m_held)
        held.where -= written;
    std::erase_if(m_held, [](const Held& held) { return held.where.isEmpty(); });
}

void CSurfaceHost::WriteHeld() const
{
    WriteHeld(QRegion(m_store.rect()));
}

// Store lock held. To be called before pixels of `area` change. The key bits may be marked ahead
// of the write, since they are brought up to date later under the same lock.
void CSurfaceHost::ToDraw(const QRegion& area)
{
    if (!m_redrawn.isEmpty())
        m_redrawn -= area;
    WriteHeld(area);
    m_keyMask.Changed(area);
}

namespace {

// The overlay over the window's client area, its front buffer held while this lives: a row is the
// store's pixels, or the overlay's where they hold the colour key as the screen would hold it.
class COverlayRows
{
public:
    // The buffer is taken only when the overlay shows in `needed` (client coordinates). A render
    // pass holds it only briefly; a paint that cannot get it shows the store.
    COverlayRows(const CSurfaceHost::Overlay* overlay, POINT origin, const RECT& needed);
    ~COverlayRows()
    {
        if (m_front)
            m_front->Release();
    }
    COverlayRows(const COverlayRows&) = delete;
    COverlayRows& operator=(const COverlayRows&) = delete;

    // Where the overlay shows within `needed`; empty when nowhere.
    const RECT& Area() const { return m_area; }
    // Pixels [left, right) of client row y, inside Area(): `under` (the store's) with the overlay
    // over them, into `out`, which may be `under`.
    void Compose(int y, int left, int right, const uint32_t* under, uint32_t* out);
    // The same for the client area `part` inside Area(), from the store (whose key bits `keyed`
    // holds) into another image: `out` at client pixel (0, 0), rows `outPitch` pixels apart. A
    // held picture is converted straight into `out`.
    void ComposeInto(const RECT& part, const QImage& store, CKeyMask& keyed, uint32_t* out, size_t outPitch);

private:
    std::shared_ptr<CPixelBuffer> m_front; // held
    // Belongs to m_front, so it is good only while that buffer is held.
    COverlayPicture* m_picture = nullptr;
    std::optional<CScaledRows> m_rows; // without a picture: the buffer's rows made afresh
    // Scratch for one row of the overlay, as wide as m_area; used only together with m_rows.
    std::vector<uint32_t> m_row;
    RECT m_area{};
    POINT m_origin{};
    TKeyTest m_key{0, 0};
};

// Each early return leaves m_area empty, so callers looping over Area() do nothing and the store
// shows. Until m_front is set the destructor releases nothing, which is why the failures after
// Acquire release the buffer themselves.
COverlayRows::COverlayRows(const CSurfaceHost::Overlay* overlay, POINT origin, const RECT& needed) : m_origin(origin)
{
    if (overlay == nullptr || !overlay->front)
        return;
    // The overlay stays where it was placed on the screen, also when the window moves. Rows are
    // produced in client coordinates, so a part shows the pixels the whole window would.
    const RECT dst{overlay->dst.left - origin.x, overlay->dst.top - origin.y, overlay->dst.right - origin.x,
                   overlay->dst.bottom - origin.y};
    const RECT area = Intersect(dst, needed);
    if (IsEmpty(area) || IsEmpty(overlay->src) || IsEmpty(dst))
        return;
    CPixelBuffer& front = *overlay->front;
    if (!front.Acquire(100))
        return;
    COverlayPicture* picture = front.shown.get();
    if (picture != nullptr) {
        const RECT src = picture->Source();
        const RECT placed = picture->Destination();
        // A new place is needed only when the source or destination differs. A moved window alone
        // needs none, because Compose looks rows and columns up in screen coordinates.
        if (!picture->IsPlaced() || !SameRect(src, overlay->src) || !SameRect(placed, overlay->dst))
            picture->Place(overlay->src, overlay->dst, origin);
        if (!picture->Refresh(front) || !picture->IsPlaced()) {
            front.Release();
            return;
        }
    } else {
        m_rows.emplace(front, overlay->src, dst);
        if (!m_rows->CanProduce(EPixelLayout::Rgb32)) {
            front.Release();
            return;
        }
        // Sized for the clipped area and not for the whole overlay, so a column range given to
        // Compose must stay inside Area().
        m_row.resize(static_cast<size_t>(area.right - area.left));
    }
    // From here on the destructor releases the buffer.
    m_front = overlay->front;
    m_picture = picture;
    m_area = area;
    if (overlay->keyed)
        m_key = ScreenKeyTest(static_cast<EPixelLayout>(overlay->screenLayout), overlay->key);
}

void COverlayRows::Compose(int y, int left, int right, const uint32_t* under, uint32_t* out)
{
    const uint32_t* shown = nullptr;
    if (m_picture != nullptr) {
        // From client to screen coordinates: with the window's origin at y = 300, client row 20 is
        // the picture's screen row 320.
        shown = m_picture->ScreenRow(y + m_origin.y) + m_picture->ScreenColumn(left + m_origin.x);
    } else {
        // The row is written from the start of m_row, so pixel `left` is at index 0 and `shown`
        // needs no offset.
        m_rows->Produce(y, left, right, EPixelLayout::Rgb32, reinterpret_cast<BYTE*>(m_row.data()));
        shown = m_row.data();
    }
    KeyedCompose(out, under, shown, right - left, m_key.key, m_key.mask);
}

void COverlayRows::ComposeInto(const RECT& part, const QImage& store, CKeyMask& keyed, uint32_t* out,
                               size_t outPitch)
{
    const auto* under = reinterpret_cast<const uint32_t*>(store.constBits());
    const size_t underPitch = static_cast<size_t>(store.bytesPerLine()) / 4;
    if (m_picture != nullptr) {
        // Reads the store's pixels where they changed, so the caller must hold the store lock.
        keyed.Update(store, m_key);
        m_picture->ComposeInto(part, m_origin, under, underPitch, out, outPitch, keyed);
        return;
    }
    // Without a picture the key bits are not used; each row is produced and tested against the
    // store's pixels one at a time.
    for (int y = part.top; y < part.bottom; ++y)
        Compose(y, part.left, part.right, under + static_cast<size_t>(y) * underPitch + part.left,
                out + static_cast<size_t>(y) * outPitch + part.left);
}

// The image under a paint when the window's pixels can be written straight into it: Qt's raster
// backing store (or an image the window is rendered into), one device pixel a pixel, the painter
// only moved, 32-bit pixels. The store's pixels are opaque, so they are the same in all three.
QImage* RasterTarget(QPainter& painter, QPoint* offset)
{
    QPaintEngine* engine = painter.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster)
        return nullptr;
    QPaintDevice* device = engine->paintDevice();
    // This check is what makes the cast to QImage below valid.
    if (device == nullptr || device->devType() != QInternal::Image)
        return nullptr;
    auto* image = static_cast<QImage*>(device);
    const QImage::Format format = image->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied)
        return nullptr;
    // Shared pixels would be copied on the first write, away from what the engine draws into.
    if (image->devicePixelRatio() != 1.0 || !image->isDetached())
        return nullptr;
    const QTransform transform = painter.deviceTransform();
    // Transform types are ordered by complexity, so anything above a translation scales, rotates
    // or shears, and pixels could not be copied one to one.
    if (transform.type() > QTransform::TxTranslate)
        return nullptr;
    // A fractional move is refused: 10.5 is cut to 10, differs from the original, and the paint
    // goes through the copy instead.
    const QPoint moved(static_cast<int>(transform.dx()), static_cast<int>(transform.dy()));
    if (moved.x() != transform.dx() || moved.y() != transform.dy())
        return nullptr;
    *offset = moved;
    return image;
}

} // namespace

// Puts the overlay over `frame`, which already holds the store's pixels. `at` is the client
// position of the frame's top left pixel and `part` is in client coordinates.
void CSurfaceHost::Compose(QImage& frame, QPoint at, const QRect& part) const
{
    std::shared_ptr<Overlay> overlay;
    POINT origin{};
    {
        // The shared pointer keeps the overlay alive if another replaces it meanwhile. The lock is
        // let go before COverlayRows takes the front buffer, which has to come before the store
        // lock.
        std::lock_guard<std::mutex> lock(m_storeMutex);
        overlay = m_overlay;
        origin = m_origin;
    }
    const RECT within = Intersect(RECT{at.x(), at.y(), at.x() + frame.width(), at.y() + frame.height()},
                                  RECT{part.left(), part.top(), part.right() + 1, part.bottom() + 1});
    COverlayRows rows(overlay.get(), origin, within);
    const RECT area = rows.Area();
    for (int y = area.top; y < area.bottom; ++y) {
        // With `at` at (100, 50), client row 60 from column 120 is the frame's row 10 from column
        // 20.
        uint32_t* out = reinterpret_cast<uint32_t*>(frame.scanLine(y - at.y())) + (area.left - at.x());
        rows.Compose(y, area.left, area.right, out, out);
    }
}

// Only the parts asked for: a new picture in one pane shows without the rest of the window.
void CSurfaceHost::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    QPoint offset;
    QImage* target = RasterTarget(painter, &offset);
    if (target == nullptr) {
        PaintThroughCopy(painter, event->region());
        return;
    }
    QRegion region = event->region();
    // Writing straight into the image bypasses the painter's clipping, so the system clip is
    // applied by hand. It is in device coordinates and is moved back to client ones; an empty clip
    // means none is set.
    if (const QRegion clip = painter.paintEngine()->systemClip(); !clip.isEmpty())
        region &= clip.translated(-offset);
    PaintInto(*target, offset, region);
}

// Each pixel written once, the store's or the overlay's, into the image at client position + offset.
void CSurfaceHost::PaintInto(QImage& target, QPoint offset, const QRegion& region)
{
    std::shared_ptr<Overlay> overlay;
    POINT origin{};
    QRegion parts;
    {
        std::lock_guard<std::mutex> lock(m_storeMutex);
        // Before anything is copied, since OnPaint may still change the store.
        RunPendingPaints();
        overlay = m_overlay;
        origin = m_origin;
        // Cut to the store and to the target, so the raw pointers below stay inside both images.
        // The store cannot change size while the lock is let go, as resizeEvent runs on this same
        // thread.
        parts = region & m_store.rect() & target.rect().translated(-offset);
    }
    if (parts.isEmpty())
        return;
    const QRect bounds = parts.boundingRect();
    // The front buffer before the store lock, in the order of a Blt from the buffer into the window.
    COverlayRows rows(overlay.get(), origin,
                      RECT{bounds.left(), bounds.top(), bounds.right() + 1, bounds.bottom() + 1});
    const RECT shown = rows.Area();
    uchar* bits = target.bits();
    const qsizetype pitch = target.bytesPerLine();
    std::lock_guard<std::mutex> lock(m_storeMutex);
    // Held draws go straight into the target, each pixel written once. Under an overlay (whose key
    // is looked for in the store), or with the window partly left of or above the target, they are
    // written into the store first and copied from there.
    QRegion copied = parts;
    const bool inside = offset.x() >= 0 && offset.y() >= 0;
    // DrawHeld leaves its draws held, so a later paint of the same area can run them again and the
    // store can still receive them when its pixels are needed.
    if (!IsEmpty(shown) || !inside)
        WriteHeld(parts);
    else
        copied -= DrawHeld(parts, bits + offset.y() * pitch + offset.x() * 4, static_cast<size_t>(pitch));
    for (const QRect& part : copied) {
        const int left = part.left();
        const int right = part.right() + 1;
        // The overlay's columns within the part, [from, to), and its rows.
        const int from = std::clamp<int>(shown.left, left, right);
        // Clamped from `from` upwards, so the range cannot turn negative. In a part of columns 0
        // to 100, an overlay at 40 to 160 gives [40, 100); one at 200 to 300 gives [100, 100),
        // which is empty and counts as not overlaid.
        const int to = std::clamp<int>(shown.right, from, right);
        const int top = std::clamp<int>(shown.top, part.top(), part.bottom() + 1);
        const int bottom = std::clamp<int>(shown.bottom, top, part.bottom() + 1);
        const bool overlaid = from < to && top < bottom;
        for (int y = part.top(); y <= part.bottom(); ++y) {
            const auto* under = reinterpret_cast<const uint32_t*>(m_store.constScanLine(y));
            auto* out = reinterpret_cast<uint32_t*>(bits + (y + offset.y()) * pitch) + offset.x();
            if (!overlaid || y < top || y >= bottom) {
                std::memcpy(out + left, under + left, static_cast<size_t>(right - left) * 4);
                continue;
            }
            std::memcpy(out + left, under + left, static_cast<size_t>(from - left) * 4);
            // With the window inside the target these columns are left out here and filled for all
            // rows at once by ComposeInto after the loop.
            if (!inside)
                rows.Compose(y, from, to, under + from, out + from);
            std::memcpy(out + to, under + to, static_cast<size_t>(right - to) * 4);
        }
        if (overlaid && inside)
            rows.ComposeInto(RECT{from, top, to, bottom}, m_store, m_keyMask,
                             reinterpret_cast<uint32_t*>(bits + offset.y() * pitch) + offset.x(),
                             static_cast<size_t>(pitch) / 4);
    }
}

// Any other device: the parts copied into an image kept between paints (a new one each time costs
// more in fresh memory than its copy), the overlay put over them there, and the image drawn.
void CSurfaceHost::PaintThroughCopy(QPainter& painter, const QRegion& region)
{
    std::vector<QRect> parts;
    {
        std::lock_guard<std::mutex> lock(m_storeMutex);
        RunPendingPaints();
        WriteHeld(region);
        // The content need not carry over, because the parts to be drawn are copied in afresh at
        // each paint.
        if (m_painted.size() != m_store.size())
            m_painted = QImage(m_store.size(), QImage::Format_RGB32);
        for (const QRect& area : region) {
            const QRect inside = area.intersected(m_store.rect());
            if (inside.isEmpty())
                continue;
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                std::memcpy(m_painted.scanLine(y) + inside.left() * 4, m_store.constScanLine(y) + inside.left() * 4,
                            static_cast<size_t>(inside.width()) * 4);
            parts.push_back(inside);
        }
    }
    for (const QRect& part : parts) {
        // Compose takes the store lock itself, so it can only be called after the block above has
        // let go of it.
        Compose(m_painted, QPoint(0, 0), part);
        painter.drawImage(part.topLeft(), m_painted, part);
    }
}

void CSurfaceHost::UpdateScreenOrigin()
{
    // Asked for before the lock and kept in m_origin, so that threads drawing into the window can
    // read the position without calling the widget.
    const QPoint global = mapToGlobal(QPoint(0, 0));
    std::lock_guard<std::mutex> lock(m_storeMutex);
    m_origin = POINT{global.x(), global.y()};
    // While this is false the window's clip is empty, so DrawIntoWindow and HoldDrawInWindow
    // return FALSE.
    m_shown = isVisible();
}

void CSurfaceHost::resizeEvent(QResizeEvent* event)
{
    {
        std::lock_guard<std::mutex> lock(m_storeMutex);
        // Held draws are placed for the old store, so they become pixels there and are carried
        // over with the rest.
        WriteHeld();
        // At least 1 x 1, because an image of zero width or height is null and cannot be painted
        // on.
        QImage store(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
        store.fill(Qt::black);
        // The old picture stays at the top left, and any area gained is black until something
        // draws there.
        QPainter(&store).drawImage(0, 0, m_store);
        m_store = store;
        m_keyMask.ChangedAll();
        m_redrawn = QRegion();
        // The host's OnPaint is to cover the whole new store; draws from before the resize do not
        // hold it back.
        m_paintPending = true;
        m_drawnSincePaintAsked = QRegion();
    }
    // Outside the block, as it takes the store lock itself.
    UpdateScreenOrigin();
    QWidget::resizeEvent(event);
}

void CSurfaceHost::moveEvent(QMoveEvent* event)
{
    UpdateScreenOrigin();
    QWidget::moveEvent(event);
}

void CSurfaceHost::showEvent(QShowEvent* event)
{
    // Installed once: the filter is a direct child of this widget, so a later show finds it, and
    // it goes away with the host. A host that is itself the top-level window gets its own move
    // events and needs none.
    if (QWidget* top = window();
        top != this && findChild<TopLevelMoveFilter*>(QString(), Qt::FindDirectChildrenOnly) == nullptr)
        top->installEventFilter(new TopLevelMoveFilter(this, [this] { UpdateScreenOrigin(); }));
    UpdateScreenOrigin();
    QWidget::showEvent(event);
}

void CSurfaceHost::hideEvent(QHideEvent* event)
{
    UpdateScreenOrigin();
    QWidget::hideEvent(event);
}

// --- mouse routing ---

namespace {

// Only the left and right buttons have a flag here; others held down are left out of the result.
WPARAM KeyState(Qt::MouseButtons buttons)
{
    WPARAM keys = 0;
    if (buttons & Qt::LeftButton)
        keys |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        keys |= MK_RBUTTON;
    return keys;
}

} // namespace

void CSurfaceHost::RouteMouse(UINT msg, WPARAM keys, const QPoint& at)
{
    // What handlers of earlier input posted (a pane's press to the grid) goes first.
    DeliverPostedMessages();
    // Stays null when the pointer is outside the widget, as in a drag with a button held. The
    // message is then dropped, but a leave that was asked for is still delivered below.
    CWnd* target = nullptr;
    POINT local{at.x(), at.y()};
    if (rect().contains(at)) {
        target = this;
        std::lock_guard<std::mutex> lock(m_storeMutex);
        // The last made child lies on top.
        for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
            const RECT& r = (*it)->m_rect;
            if ((*it)->m_visible && at.x() >= r.left && at.x() < r.right && at.y() >= r.top && at.y() < r.bottom) {
                target = *it;
                // With a child at (100, 50), a pointer at (130, 60) becomes (30, 10).
                local = POINT{at.x() - r.left, at.y() - r.top};
                break;
            }
        }
    }
    // Children are made and destroyed on this thread, so the target outlives the lock.
    m_mouseOver = target != nullptr ? target->GetSafeHwnd() : nullptr;
    // The window left behind hears of it before the new one gets its message.
    if (m_leaveTracked != nullptr && m_leaveTracked != m_mouseOver)
        DeliverLeave();
    // The store lock is released by now, so a handler may draw, move windows or invalidate.
    if (target != nullptr)
        target->WindowProc(msg, keys, MAKELPARAM(local.x, local.y));
}

// Looks the handle up afresh each time, so a child destroyed since then gives null and not a stale
// pointer.
CWnd* CSurfaceHost::FindOwnWindow(HWND window)
{
    if (window == GetSafeHwnd())
        return this;
    std::lock_guard<std::mutex> lock(m_storeMutex);
    for (CVirtualWindow* child : m_children)
        if (child->GetSafeHwnd() == window)
            return child;
    return nullptr;
}

void CSurfaceHost::TrackLeave(HWND window)
{
    m_leaveTracked = window;
    // If the pointer is already elsewhere no later move would report it, so the leave is sent at
    // once.
    if (m_mouseOver != window)
        DeliverLeave();
}

// One leave per request: tracking ends with it.
void CSurfaceHost::DeliverLeave()
{
    const HWND window = m_leaveTracked;
    // Cleared before the handler runs, so a new request made from within WM_MOUSELEAVE is kept.
    m_leaveTracked = nullptr;
    if (CWnd* target = FindOwnWindow(window))
        target->WindowProc(WM_MOUSELEAVE, 0, 0);
}

void CSurfaceHost::mousePressEvent(QMouseEvent* event)
{
    const UINT msg = event->button() == Qt::LeftButton    ? WM_LBUTTONDOWN
                     : event->button() == Qt::RightButton ? WM_RBUTTONDOWN
                                                          : 0;
    // Other buttons have no message here and are ignored.
    if (msg != 0)
        RouteMouse(msg, KeyState(event->buttons()), event->position().toPoint());
}

void CSurfaceHost::mouseReleaseEvent(QMouseEvent* event)
{
    // By now the released button is no longer in buttons(), so its flag is not set in the message.
    const UINT msg = event->button() == Qt::LeftButton    ? WM_LBUTTONUP
                     : event->button() == Qt::RightButton ? WM_RBUTTONUP
                                                          : 0;
    if (msg != 0)
        RouteMouse(msg, KeyState(event->buttons()), event->position().toPoint());
}

// In place of the second press, as the desktop gives DOWN, UP, DBLCLK, UP.
void CSurfaceHost::mouseDoubleClickEvent(QMouseEvent* event)
{
    const UINT msg = event->button() == Qt::LeftButton    ? WM_LBUTTONDBLCLK
                     : event->button() == Qt::RightButton ? WM_RBUTTONDBLCLK
                                                          : 0;
    if (msg != 0)
        RouteMouse(msg, KeyState(event->buttons()), event->position().toPoint());
}

void CSurfaceHost::mouseMoveEvent(QMouseEvent* event)
{
    RouteMouse(WM_MOUSEMOVE, KeyState(event->buttons()), event->position().toPoint());
}

void CSurfaceHost::leaveEvent(QEvent* event)
{
    // First of all, so that a handler asking for a leave again gets it at once, the pointer being
    // outside.
    m_mouseOver = nullptr;
    if (m_leaveTracked != nullptr)
        DeliverLeave();
    QWidget::leaveEvent(event);
}

void CSurfaceHost::wheelEvent(QWheelEvent* event)
{
    QWidget* top = window();
    // Sending the event to itself would bring it straight back here without end.
    if (top == this) {
        event->ignore();
        return;
    }
    const QPointF global = event->globalPosition();
    QWheelEvent forwarded(top->mapFromGlobal(global), global, event->pixelDelta(), event->angleDelta(), event->buttons(),
                          event->modifiers(), event->phase(), event->inverted());
    // Delivered before the call returns, so an event on the stack is enough. Its position is given
    // anew in the top-level window's coordinates.
    QApplication::sendEvent(top, &forwarded);
    // Stops Qt from passing the original on to the parents, which would bring the same turn of the
    // wheel to the top-level window twice.
    event->accept();
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* event)
{
    if (event == nullptr || (event->dwFlags & TME_LEAVE) == 0)
        return FALSE;
    CSurfaceHost* host = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_windowsMutex);
        const auto it = g_windows.find(event->hwndTrack);
        if (it == g_windows.end())
            return FALSE;
        host = it->second.host;
    }
    // After the registry lock is released: the leave may be delivered at once, and its handler may
    // call functions that take that lock.
    host->TrackLeave(event->hwndTrack);
    return TRUE;
}

CVirtualWindow::CVirtualWindow() = default;

CVirtualWindow::~CVirtualWindow()
{
    // Waits for a draw in progress in this window. The registry lock comes before the store lock,
    // as elsewhere, so the two cannot block each other.
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    g_windows.erase(GetSafeHwnd());
    // Null when the window was never placed or its host was destroyed first.
    if (m_host != nullptr) {
        std::lock_guard<std::mutex> storeLock(m_host->m_storeMutex);
        auto& children = m_host->m_children;
        children.erase(std::remove(children.begin(), children.end(), this), children.end());
    }
}

BOOL CVirtualWindow::CreateIn(CSurfaceHost* host)
{
    // A child has one host at a time; it can be placed again only after that host has been
    // destroyed.
    if (host == nullptr || m_host != nullptr)
        return FALSE;
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    {
        std::lock_guard<std::mutex> storeLock(host->m_storeMutex);
        // Added at the end, which puts the new child above its siblings for both painting and the
        // mouse. The host does not own it.
        host->m_children.push_back(this);
    }
    m_host = host;
    g_windows[GetSafeHwnd()] = DrawWindow{host, this};
    return TRUE;
}

void CVirtualWindow::MoveWindow(int x, int y, int width, int height, BOOL repaint)
{
    if (m_host == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(m_host->m_storeMutex);
        // A negative size counts as zero: x = 10 with width -5 gives columns 10 to 10, an empty
        // rectangle that cannot be drawn into or hit by the mouse.
        m_rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
        // Only the rectangle moves, not the pixels in the store. The new place has the child's
        // picture once OnPaint or a draw has put it there.
        if (repaint) {
            m_paintPending = true;
            m_drawnSincePaintAsked = QRegion();
        }
    }
    if (repaint)
        m_host->RequestRepaint();
}

void CVirtualWindow::ShowWindow(int command)
{
    if (m_host == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(m_host->m_storeMutex);
        const bool show = command != SW_HIDE;
        // Only the change from hidden to shown asks for a paint; showing a visible window again
        // leaves its drawing in place.
        if (show && !m_visible) {
            m_paintPending = true;
            m_drawnSincePaintAsked = QRegion();
        }
        m_visible = show;
    }
    m_host->RequestRepaint();
}

BOOL CVirtualWindow::IsWindowVisible() const
{
    if (m_host == nullptr)
        return FALSE;
    std::lock_guard<std::mutex> lock(m_host->m_storeMutex);
    // Shown means both the child's own flag and a visible host.
    return m_visible && m_host->m_shown ? TRUE : FALSE;
}

void CVirtualWindow::GetWindowRect(RECT* rect) const
{
    *rect = RECT{};
    if (m_host == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_host->m_storeMutex);
    const POINT o = m_host->m_origin;
    *rect = RECT{m_rect.left + o.x, m_rect.top + o.y, m_rect.right + o.x, m_rect.bottom + o.y};
}

// The child's size with its corner at (0, 0), the coordinates its OnPaint and mouse messages use.
void CVirtualWindow::GetClientRect(RECT* rect) const
{
    *rect = RECT{};
    if (m_host == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_host->m_storeMutex);
    *rect = RECT{0, 0, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top};
}

void CVirtualWindow::GetHostRect(RECT* rect) const
{
    *rect = RECT{};
    if (m_host == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_host->m_storeMutex);
    *rect = m_rect;
}

void CVirtualWindow::Invalidate()
{
    if (m_host == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(m_host->m_storeMutex);
        m_paintPending = true;
        // The child's drawing so far will be painted over; what arrives after this call is kept.
        m_drawnSincePaintAsked = QRegion();
    }
    m_host->RequestRepaint();
}

// By default nothing is painted, so the store keeps what lies in the child's rectangle, unlike the
// host, whose default is black.
void CVirtualWindow::OnPaint(QPainter& /*painter*/)
{
}

BOOL GetClientScreenRect(HWND window, RECT* rect)
{
    *rect = RECT{};
    // Held over the calls below, so neither window can be destroyed during them. They take the
    // store lock themselves, which keeps the order registry before store.
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    const auto it = g_windows.find(window);
    if (it == g_windows.end())
        return FALSE;
    if (it->second.child != nullptr)
        it->second.child->GetWindowRect(rect);
    else
        it->second.host->GetClientScreenRect(rect);
    return TRUE;
}

namespace {

// Runs `use` with the window and its clip under the registry and store locks; FALSE when the
// window is gone or hidden.
template <class Use> BOOL WithShownWindow(HWND window, Use&& use)
{
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    const auto it = g_windows.find(window);
    if (it == g_windows.end())
        return FALSE;
    std::lock_guard<std::mutex> storeLock(DrawWindowAccess::StoreMutex(it->second));
    const RECT clip = DrawWindowAccess::Clip(it->second);
    if (IsEmpty(clip))
        return FALSE;
    // `use` runs under both locks, so it must not call anything that takes either of them.
    // RequestRepaint is fine, since it uses only the lock of the dirty region. TRUE means that
    // `use` ran, not that it drew.
    use(it->second, clip);
    return TRUE;
}

} // namespace

BOOL DrawIntoWindow(HWND window, const DrawWindowFn& draw)
{
    return WithShownWindow(window, [&](const DrawWindow& w, const RECT& clip) {
        // The held draws go in first: `draw` may cover only part of the clip, and written
        // afterwards they would hide its result.
        DrawWindowAccess::WriteHeld(w.host, clip);
        // `draw` returns the area it changed, in store coordinates. A pixel it writes outside that
        // area is neither repainted nor has its key bits brought up to date.
        const RECT changed = Intersect(draw(DrawWindowAccess::Store(w), clip, DrawWindowAccess::Origin(w)), clip);
        DrawWindowAccess::StoreChanged(w, changed);
        w.host->RequestRepaint(changed);
    });
}

// The store is left untouched. The draw that `place` fills in runs later, from a paint or when the
// store's pixels are needed, so whatever it refers to has to outlive this call.
BOOL HoldDrawInWindow(HWND window, const PlaceDrawFn& place)
{
    return WithShownWindow(window, [&](const DrawWindow& w, const RECT& clip) {
        HeldDraw draw;
        const RECT area = Intersect(place(clip, DrawWindowAccess::Origin(w), &draw), clip);
        // Leaves only the callback, so the function still returns TRUE when there was nothing to
        // draw.
        if (IsEmpty(area) || !draw)
            return;
        DrawWindowAccess::Hold(w.host, area, std::move(draw));
        DrawWindowAccess::Drawn(w.host, area);
        w.host->RequestRepaint(area);
    });
}

BOOL PlaceWindowOverlay(HWND window, const std::shared_ptr<CPixelBuffer>& front, const RECT& src, const RECT& dst,
                        bool keyed, DWORD key, BYTE screenLayout)
{
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    const auto it = g_windows.find(window);
    if (it == g_windows.end())
        return FALSE;
    CSurfaceHost* host = it->second.host;
    {
        std::lock_guard<std::mutex> storeLock(DrawWindowAccess::StoreMutex(it->second));
        // A new object each time, never a change to the one in place: a paint may be reading the
        // old one through its own shared pointer without the lock.
        auto overlay = std::make_shared<CSurfaceHost::Overlay>();
        overlay->front = front;
        overlay->src = src;
        overlay->dst = dst;
        overlay->keyed = keyed;
        overlay->key = key;
        overlay->screenLayout = screenLayout;
        // The overlay belongs to the host even when `window` is a child, so a host has one at most
        // and the newest replaces the one before.
        DrawWindowAccess::SetOverlay(host, std::move(overlay));
    }
    host->RequestRepaint();
    return TRUE;
}

void HideWindowOverlay(HWND window, const CPixelBuffer* front)
{
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    const auto it = g_windows.find(window);
    if (it == g_windows.end())
        return;
    CSurfaceHost* host = it->second.host;
    {
        std::lock_guard<std::mutex> storeLock(DrawWindowAccess::StoreMutex(it->second));
        // Only the buffer now showing can take the overlay down. A late call for an earlier buffer
        // leaves its successor up.
        if (DrawWindowAccess::OverlayFront(host) != front)
            return;
        DrawWindowAccess::SetOverlay(host, nullptr);
    }
    host->RequestRepaint();
}

// For a child this is still the origin of its host's client area. It is (0, 0) with FALSE when the
// handle is unknown.
BOOL GetHostClientOrigin(HWND window, POINT* origin)
{
    *origin = POINT{};
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    const auto it = g_windows.find(window);
    if (it == g_windows.end())
        return FALSE;
    std::lock_guard<std::mutex> storeLock(DrawWindowAccess::StoreMutex(it->second));
    *origin = DrawWindowAccess::Origin(it->second);
    return TRUE;
}

void RepaintWindow(HWND window)
{
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    const auto it = g_windows.find(window);
    if (it != g_windows.end())
        it->second.host->RequestRepaint();
}

// `areas` are in screen coordinates. With the origin at x = 480, columns 500 to 600 become client
// columns 20 to 120.
void RepaintWindowAreas(HWND window, const std::vector<RECT>& areas)
{
    if (areas.empty())
        return;
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    const auto it = g_windows.find(window);
    if (it == g_windows.end())
        return;
    POINT origin{};
    {
        std::lock_guard<std::mutex> storeLock(DrawWindowAccess::StoreMutex(it->second));
        origin = DrawWindowAccess::Origin(it->second);
    }
    std::vector<RECT> client;
    client.reserve(areas.size());
    for (const RECT& area : areas)
        client.push_back(RECT{area.left - origin.x, area.top - origin.y, area.right - origin.x, area.bottom - origin.y});
    // One call for the whole list, so the areas are added under a single lock; the registry lock
    // keeps the host alive meanwhile.
    it->second.host->RequestRepaint(client);
}
