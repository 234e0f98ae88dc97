// Small looks at the PC the station runs on, made during start-up (the address lookup also later,
// for the remote-access panel and the recording-format dialog). All run on the main thread.
#pragma once

#include "platform/WinTypes.h"

#include <functional>
#include <string>
#include <vector>

#include <netinet/in.h>

// Always 1: the network helper library the station once required has no counterpart here.
BOOL IsDpnhpastAvailable();
// 1 when the primary screen is at least 1024 x 600 pixels.
BOOL IsScreenLargeEnough();
// 1 when the processor's vendor identification is "AuthenticAMD".
BOOL IsAmdProcessor();
// Fills address (4 bytes, network order) with the IPv4 address of the first network adapter,
// loopback left out. 1 when those bytes are not all zero afterwards; the buffer is left untouched
// when there is no address, so callers clear it first.
BOOL GetLocalIpAddress(BYTE* address);
// Shows the display test in up to three modes (overlay and YUY2, YUY2 only, neither) and stores the
// first one the user confirms. 1 when one was confirmed, 0 (nothing stored) otherwise.
BOOL RunDisplayModeProbe();
// Does nothing: there is no per-user virtual store of the station's files to clean up, and nothing
// outside the station's folder is ever deleted.
void DeleteVirtualStoreCopies();

// The 12-character vendor identification of CPUID function 0; empty on other processors.
std::string GetProcessorVendor();

// Where the probes look. Installed at start-up, before the probes run; an empty member means the
// real source.
struct TSystemProbeHooks
{
    std::function<std::string()> processorVendor;         // GetProcessorVendor
    std::function<std::vector<in_addr>()> networkAdapters; // the interfaces that are up, loopback left out
    // Runs the display test dialog modally in that mode; true when the user confirmed it with OK.
    // The display code installs it; with none installed no mode can be confirmed.
    std::function<bool(BOOL overlay, BOOL yuy2)> confirmDisplayMode;
    // Stores the confirmed mode in memory and in the INI file (SetDisplayMode).
    std::function<void(BYTE overlay, BYTE yuy2)> setDisplayMode;
};

void SetSystemProbeHooks(TSystemProbeHooks hooks);
