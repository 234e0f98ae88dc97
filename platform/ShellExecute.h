// Opening a path as the desktop shell would, without a shell: an executable file runs with the
// path as its only argument, anything else goes to the desktop's opener (xdg-open). Children are
// reaped as they end.
#pragma once

#include "platform/WinTypes.h"

#include <string>

using HINSTANCE = intptr_t;

constexpr int SW_SHOWNORMAL = 1;
// Results at or below 32 are failures, as Windows reports them.
constexpr HINSTANCE SE_ERR_FNF = 2;
constexpr HINSTANCE SE_ERR_ACCESSDENIED = 5;
constexpr HINSTANCE SE_ERR_NOASSOC = 31;

// verb "open" (any case) or null. Above 32 when the program or opener was started; the opener's
// own later outcome is not known here. A program that cannot be started (its interpreter is
// missing, say) gives SE_ERR_FNF or SE_ERR_ACCESSDENIED.
HINSTANCE ShellExecute(HWND owner, const char* verb, const char* file, const char* parameters,
                       const char* directory, int show);

// Hands `url` to the desktop's opener (xdg-open) as its one argument, without a shell. The spawn
// shares the caller's memory until the child's exec instead of copying it, as a fork would: a fork
// of a large process stalls its other threads (its allocator's locks held, every page it writes
// next copied). False when the opener could not be started.
bool StartDesktopOpener(const std::string& url);
