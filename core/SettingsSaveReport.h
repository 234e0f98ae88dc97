// Saves of a settings file that fail are never silent: the first failure is logged (the process's
// own log and the event log) and shown in a box naming the file, queued to the window's event loop
// so that no caller waits for the operator; later failures of the same file
// stay quiet until one of its saves succeeds again, so a full disk raises one box, not one per save.
#pragma once

// Reports the outcome of one save of the settings file at `path`; returns `saved`.
bool ReportSettingsSave(const char* path, bool saved);

// Routes what the settings files' writer thread finds later (a replacement that fails after the
// save returned, and the file written again after such failures) to the report above.
void ReportBackgroundSettingsWrites();
