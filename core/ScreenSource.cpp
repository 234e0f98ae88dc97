/*
 * Reports the primary screen's size and the monitors' rectangles, asking Qt afresh on each call.
 * GetScreenSource hands out whatever SetScreenSource last stored, or the Qt source while that is
 * null. The stored pointer is not owned, so its object must outlive its use here.
 */
#include "core/ScreenSource.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

RECT DeviceRect(const QScreen* screen)
{
    const QRect g = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    auto scale = [ratio](int v) { return static_cast<LONG>(std::lround(v * ratio)); };
    // The edges are scaled, not the width: at ratio 1.5, x 101 and width 101 give 152 and 303, so
    // 151 wide.
    return RECT{scale(g.x()), scale(g.y()), scale(g.x() + g.width()), scale(g.y() + g.height())};
}

// Without a GUI application there is no screen: 0 x 0 and no monitors.
class QtScreenSource : public IScreenSource
{
public:
    void PrimaryScreenSize(int& width, int& height) override
    {
        width = height = 0;
        // Null both without an application object and with one that is not a GUI application.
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
        for (const QScreen* screen : QGuiApplication::screens())
        {
            // The caller's array needs room for MAX_MONITORS entries; further screens are left
            // out.
            if (count == MAX_MONITORS)
                break;
            rects[count++] = DeviceRect(screen);
        }
        return count;
    }
};

QtScreenSource g_QtScreens;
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
