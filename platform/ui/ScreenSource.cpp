/*
 * Reports the size, position and names of the screens from Qt, unless another source has been
 * installed in its place. Each query reads Qt's current screens anew, so nothing is cached between
 * calls. Rectangles and names go through the same ordering, so an index means the same screen in
 * both as long as the screens do not change in between.
 */
#include "platform/ui/ScreenSource.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

RECT DeviceRect(const QScreen* screen)
{
    const QRect g = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    auto scale = [ratio](int v) { return static_cast<LONG>(std::lround(v * ratio)); };
    // The edges are rounded, not the size: x 1 and width 3 at ratio 1.5 give edges 2 and 6, so 4
    // pixels wide, where rounding 4.5 would give 5.
    return RECT{scale(g.x()), scale(g.y()), scale(g.x() + g.width()), scale(g.y() + g.height())};
}

// The primary screen first, then the others in Qt's order.
QList<QScreen*> OrderedScreens()
{
    QList<QScreen*> screens = QGuiApplication::screens();
    // Taken out before it is put in front, so the primary screen is listed once; without one, Qt's
    // order stands.
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screens.removeAll(primary);
        screens.prepend(primary);
    }
    return screens;
}

// Without a GUI application there is no screen: 0 x 0 and no monitors.
class QtScreenSource : public IScreenSource
{
public:
    void PrimaryScreenSize(int& width, int& height) override
    {
        // Set first, so that both ways out without a screen leave 0 x 0.
        width = height = 0;
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
            return;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
        {
            const RECT r = DeviceRect(screen);
            width = r.right - r.left;
            height = r.bottom - r.top;
        }
    }

    int GetMonitorRects(RECT* rects) override
    {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
            return 0;
        int count = 0;
        for (const QScreen* screen : OrderedScreens())
        {
            // The caller's array needs room for up to MAX_MONITORS entries; further screens are
            // left out.
            if (count == MAX_MONITORS)
                break;
            rects[count++] = DeviceRect(screen);
        }
        return count;
    }

    // The primary screen comes first, so enumeration order matches GetMonitorRects.
    std::string MonitorDeviceName(int index) override
    {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
            return IScreenSource::MonitorDeviceName(index);
        const QList<QScreen*> screens = OrderedScreens();
        // An index without a screen, or a screen Qt has no name for, falls back to the base
        // class's name.
        if (index < 0 || index >= screens.size() || screens[index]->name().isEmpty())
            return IScreenSource::MonitorDeviceName(index);
        return screens[index]->name().toStdString();
    }
};

QtScreenSource g_QtScreens;
// Not owned: an installed source has to outlive its use here, and null brings the Qt source back.
IScreenSource* g_Source = nullptr;

} // namespace

void SetScreenSource(IScreenSource* source)
{
    g_Source = source;
}

IScreenSource& GetScreenSource()
{
    return g_Source != nullptr ? *g_Source : g_QtScreens;
}
