/*
 * Answers start-up questions about the processor, screen, network address and display mode. Most
 * probes ask a hook in g_Hooks first and fall back to the real source when that member is empty,
 * so the hooks have to be installed before the first probe runs.
 */
#include "core/SystemProbes.h"

#include "core/AppState.h"
#include "core/IniSettings.h"
#include "platform/ui/ScreenSource.h"
#include "platform/Sockets.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

TSystemProbeHooks g_Hooks;

} // namespace

void SetSystemProbeHooks(TSystemProbeHooks hooks)
{
    // Replaces the whole set: a member left empty here goes back to the real source even if an
    // earlier call had filled it.
    g_Hooks = std::move(hooks);
}

std::string GetProcessorVendor()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0)
        return {};
    // The vendor text is spelt by EBX, EDX, ECX in that order.
    char vendor[12];
    // On an AMD processor the three copies are "Auth", "enti" and "cAMD". There is no NUL after
    // them, so the string is built with an explicit length.
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    return std::string(vendor, sizeof vendor);
#else
    return {};
#endif
}

BOOL IsDpnhpastAvailable()
{
    return TRUE;
}

BOOL IsScreenLargeEnough()
{
    int width = 0, height = 0;
    GetScreenSource().PrimaryScreenSize(width, height);
    // Both sides must reach their limit: 800 x 1280 fails on the width alone.
    return width >= 1024 && height >= 600 ? TRUE : FALSE;
}

BOOL IsAmdProcessor()
{
    std::string vendor = g_Hooks.processorVendor ? g_Hooks.processorVendor() : GetProcessorVendor();
    return vendor == "AuthenticAMD" ? TRUE : FALSE;
}

BOOL GetLocalIpAddress(BYTE* address)
{
    std::vector<in_addr> adapters = g_Hooks.networkAdapters ? g_Hooks.networkAdapters()
                                                            : GetLocalIPv4Addresses(LoopbackAddresses::Skipped);
    if (!adapters.empty())
        std::memcpy(address, &adapters.front().s_addr, 4);
    return (address[0] | address[1] | address[2] | address[3]) != 0 ? TRUE : FALSE;
}

BOOL RunDisplayModeProbe()
{
    // Overlay flag first, YUY2 flag second, from the most demanding mode to the plainest; the
    // first one confirmed ends the search.
    static constexpr BYTE kModes[3][2] = {{1, 1}, {0, 1}, {0, 0}};
    if (!g_Hooks.confirmDisplayMode)
        return FALSE;
    for (const auto& mode : kModes) {
        // A trial ended by the program's end is no refusal of the mode: no other is offered.
        if (g_EndRequested.load() != 0)
            return FALSE;
        if (g_Hooks.confirmDisplayMode(mode[0], mode[1])) {
            if (g_Hooks.setDisplayMode)
                g_Hooks.setDisplayMode(mode[0], mode[1]);
            else
                SetDisplayMode(mode[0], mode[1]);
            return TRUE;
        }
    }
    return FALSE;
}

void DeleteVirtualStoreCopies()
{
}
