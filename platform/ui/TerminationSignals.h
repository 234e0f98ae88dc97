// The signals that end a desktop program from outside (SIGTERM at a system shutdown, SIGHUP at a
// logout, SIGINT from Ctrl+C), delivered as a call on the GUI thread, so that the program can end
// the way its own Exit does. The signal handler only writes the signal's number to a pipe; a
// socket notifier of the GUI thread reads it.
#pragma once

#include <functional>

// Blocks the three signals in the calling thread (and the threads it starts) until
// WatchTerminationSignals lets them through: called first thing, a signal that comes while the
// window system is being set up waits for the handler instead of killing the program.
void HoldTerminationSignals();

// Installs the handlers (once per process; a second call only replaces the callback), then lets
// held signals through; a signal the process was started with ignored (nohup) stays ignored. The
// callback runs on the GUI thread with the signal's number. False when the pipe or a handler
// cannot be set up; the signals then keep their default action.
bool WatchTerminationSignals(std::function<void(int)> onSignal);
