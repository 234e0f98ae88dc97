// Preloaded into the station: sends the process SIGTERM while the dynamic loader runs the
// libraries' initialisers, before the program's own initialisers and main.
#include <csignal>

#include <unistd.h>

[[gnu::constructor]] static void SignalWhileLoading()
{
    kill(getpid(), SIGTERM);
}
