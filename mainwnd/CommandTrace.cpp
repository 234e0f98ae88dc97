/*
 * Writes one debug line per call, naming the control and its handler.
 */
#include "mainwnd/CommandTrace.h"

Q_LOGGING_CATEGORY(lcStationCommand, "station.command", QtWarningMsg)

void TraceCommand(UINT controlId, const char* handler)
{
    qCDebug(lcStationCommand, "command %u %s", controlId, handler);
}
