/*
 * Answers monitor queries from the screen source, reading the rectangles afresh on each call. A
 * handle is the index of a rectangle plus one, so a handle from the enumeration fits
 * GetMonitorInfo only while the source keeps its order.
 */
#include "platform/ui/Monitors.h"

#include "platform/ui/ScreenSource.h"

#include <algorithm>
#include <cstring>

namespace {

struct Monitors
{
    RECT rects[MAX_MONITORS];
    int count;
};

Monitors ReadMonitors()
{
    Monitors m{};
    // The clamp keeps later loops and handle checks inside the array, whatever count the source
    // returns.
    m.count = std::clamp(GetScreenSource().GetMonitorRects(m.rects), 0, MAX_MONITORS);
    return m;
}

} // namespace

BOOL EnumDisplayMonitors(void* hdc, const RECT* clip, MONITORENUMPROC callback, LPARAM data)
{
    if (hdc != nullptr || callback == nullptr)
        return FALSE;
    const Monitors m = ReadMonitors();
    for (int i = 0; i < m.count; ++i) {
        RECT r = m.rects[i];
        if (clip != nullptr) {
            // A monitor spanning 0 to 1920 with a clip from 1900 to 2500 is cut to 1900 to 1920; a
            // clip that starts at 1920 leaves no width, and the monitor is skipped.
            r.left = std::max(r.left, clip->left);
            r.top = std::max(r.top, clip->top);
            r.right = std::min(r.right, clip->right);
            r.bottom = std::min(r.bottom, clip->bottom);
            if (r.left >= r.right || r.top >= r.bottom)
                continue;
        }
        // Skipped monitors still use up their number, so a clipped enumeration may start with
        // handle 2.
        if (!callback(static_cast<HMONITOR>(i + 1), hdc, &r, data))
            break;
    }
    return TRUE;
}

BOOL GetMonitorInfo(HMONITOR monitor, MONITORINFOEX* info)
{
    if (info == nullptr || info->cbSize != sizeof(MONITORINFOEX))
        return FALSE;
    const Monitors m = ReadMonitors();
    if (monitor < 1 || monitor > m.count)
        return FALSE;
    const int index = static_cast<int>(monitor - 1);
    info->rcMonitor = m.rects[index];
    info->rcWork = m.rects[index];
    info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
    const std::string name = GetScreenSource().MonitorDeviceName(index);
    // Leaves one byte for the terminator: a name longer than 31 bytes is cut.
    const size_t n = std::min(name.size(), sizeof(info->szDevice) - 1);
    std::memcpy(info->szDevice, name.data(), n);
    info->szDevice[n] = '\0';
    return TRUE;
}

int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
        int width = 0;
        int height = 0;
        GetScreenSource().PrimaryScreenSize(width, height);
        return index == SM_CXSCREEN ? width : height;
    }
    case SM_CMONITORS:
        return ReadMonitors().count;
    default:
        return 0;
    }
}
