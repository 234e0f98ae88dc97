/*
 * Holds one process-wide set of entries; until it is set, every entry is null.
 */
#include "mainwnd/AlarmThreadEntries.h"

namespace {

TALARM_THREAD_ENTRIES g_AlarmThreadEntries;

} // namespace

void SetAlarmThreadEntries(const TALARM_THREAD_ENTRIES& entries)
{
    g_AlarmThreadEntries = entries;
}

const TALARM_THREAD_ENTRIES& GetAlarmThreadEntries()
{
    return g_AlarmThreadEntries;
}
