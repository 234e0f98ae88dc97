// The trace of the main window's commands: each dispatched command and each press and release of
// a held move button, by handler name. Off by default; QT_LOGGING_RULES="station.command.debug=true"
// turns it on.
#pragma once

#include "platform/WinTypes.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStationCommand)

void TraceCommand(UINT controlId, const char* handler);
