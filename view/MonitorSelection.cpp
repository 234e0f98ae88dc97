/*
 * Finds out which monitor a window is on and creates the DirectDraw object for it. The lookups run
 * through enumeration callbacks that fill a structure passed in by address.
 * CreateDirectDrawForWindow joins the two halves: the monitor's device name from GetWindowMonitor
 * is the key for the search among DirectDraw drivers.
 */
#include "view/MonitorSelection.h"

#include "platform/ui/Monitors.h"
#include "platform/ui/ScreenSource.h"
#include "platform/ui/SurfaceHost.h"

#include <strings.h>

#include <cstring>

BOOL OnEnumSingleMonitor(HMONITOR monitor, void*, RECT*, LPARAM data)
{
    // The first monitor is stored, a second turns the result into -1, and further ones keep it
    // there. The caller must start with 0.
    auto* found = reinterpret_cast<HMONITOR*>(data);
    *found = *found == 0 ? monitor : -1;
    return TRUE;
}

HMONITOR MonitorFromWindowClient(HWND window)
{
    RECT client{};
    if (window != nullptr)
        GetClientScreenRect(window, &client);
    HMONITOR found = 0;
    EnumDisplayMonitors(nullptr, &client, OnEnumSingleMonitor, reinterpret_cast<LPARAM>(&found));
    return found;
}

HMONITOR GetWindowMonitor(HWND window, char* deviceName, RECT* rect)
{
    const HMONITOR monitor = MonitorFromWindowClient(window);
    // Without output pointers the raw result is returned, so -1 for a window on several monitors
    // is visible only here; the path below turns it into 0.
    if (deviceName == nullptr && rect == nullptr)
        return monitor;
    MONITORINFOEX info{};
    info.cbSize = sizeof(info);
    if (monitor <= 0 || !GetMonitorInfo(monitor, &info)) {
        if (rect != nullptr)
            *rect = RECT{};
        if (deviceName != nullptr)
            deviceName[0] = '\0';
        return 0;
    }
    if (rect != nullptr)
        *rect = info.rcMonitor;
    // Copies a fixed 32 bytes whatever the length of the name, so the buffer must have that full
    // size.
    if (deviceName != nullptr)
        std::memcpy(deviceName, info.szDevice, MONITOR_DEVICE_NAME_SIZE);
    return monitor;
}

namespace {

struct TMonitorTable
{
    HMONITOR handles[MAX_MONITORS];
};

} // namespace

BOOL OnEnumCollectMonitors(HMONITOR monitor, void*, RECT*, LPARAM data)
{
    auto* table = reinterpret_cast<TMonitorTable*>(data);
    for (HMONITOR& slot : table->handles) {
        // Zero marks a free slot, so the table must start cleared. Monitors beyond MAX_MONITORS
        // are dropped.
        if (slot == 0) {
            slot = monitor;
            break;
        }
    }
    return TRUE;
}

int GetMonitorRects(RECT* rects)
{
    TMonitorTable table{};
    EnumDisplayMonitors(nullptr, nullptr, OnEnumCollectMonitors, reinterpret_cast<LPARAM>(&table));
    int count = 0;
    for (HMONITOR monitor : table.handles) {
        MONITORINFOEX info{};
        info.cbSize = sizeof(info);
        // Skipped entries leave no gap in rects, so a position there need not match the one in the
        // table.
        if (monitor == 0 || !GetMonitorInfo(monitor, &info))
            continue;
        rects[count++] = info.rcMonitor;
    }
    return count;
}

BOOL OnEnumDDrawDevice(GUID* guid, char*, char* driverName, void* context, HMONITOR)
{
    auto* search = static_cast<TDDRAW_DEVICE_SEARCH*>(context);
    if (driverName == nullptr || strcasecmp(driverName, search->wantedName) != 0)
        return DDENUMRET_OK;
    // The GUID is copied because the pointer is only good during the callback. Since guid then
    // points into the structure itself, the structure must not be copied afterwards.
    if (guid != nullptr) {
        search->guidSpace = *guid;
        search->guid = &search->guidSpace;
    }
    search->found = TRUE;
    return DDENUMRET_CANCEL;
}

IDirectDraw* CreateDirectDrawForDevice(const char* deviceName)
{
    TDDRAW_DEVICE_SEARCH search{deviceName, nullptr, GUID{}, FALSE};
    if (FAILED(DirectDrawEnumerateEx(OnEnumDDrawDevice, &search,
                                     DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES)))
        return nullptr;
    // A null guid can also belong to a match, the default device, so only `found` tells whether
    // the name turned up.
    if (!search.found)
        return nullptr;
    IDirectDraw* device = nullptr;
    if (FAILED(DirectDrawCreate(search.guid, &device, nullptr)))
        return nullptr;
    return device;
}

IDirectDraw* CreateDirectDrawForWindow(HWND window)
{
    char name[MONITOR_DEVICE_NAME_SIZE] = {};
    // A window on several monitors gives 0 here and gets the default device. If the name search
    // fails, however, the result is null, with no fallback.
    if (GetSystemMetrics(SM_CMONITORS) > 1 && GetWindowMonitor(window, name, nullptr) > 0)
        return CreateDirectDrawForDevice(name);
    IDirectDraw* device = nullptr;
    if (FAILED(DirectDrawCreate(nullptr, &device, nullptr)))
        return nullptr;
    return device;
}
