/*
 * Counts each alert request atomically, but sounds it only when the application object is a
 * QApplication.
 */
#include "platform/ui/MessageBeep.h"

#include <QApplication>

#include <atomic>

namespace {
std::atomic<DWORD> g_beeps{0};
}

BOOL MessageBeep(UINT)
{
    g_beeps.fetch_add(1);
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
        QApplication::beep();
    return TRUE;
}

DWORD GetMessageBeepCount()
{
    return g_beeps.load();
}
