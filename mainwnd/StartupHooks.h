// What start-up reaches of the main window's library: the layout table, the main window itself,
// the start login and the display test of the first start.
#pragma once

class CMainApp;

// Installs the main window's start-up hooks on the application and the display-mode hooks of the
// system probes.
void InstallMainWindowStartup(CMainApp& app);

// A termination signal: the main window shuts down as Exit does (without the exit login, which
// guards the window, not the process). Before the main window exists start-up ends where it is
// (g_EndRequested), and the program with exit code 0. For WatchTerminationSignals.
void EndStationOnSignal(int signal);

// The alarm side's threads, senders and FTP notice as start-up starts and installs them.
void InstallAlarmThreadEntries();
