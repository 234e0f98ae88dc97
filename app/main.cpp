// The station's executable: the application object runs start-up, the main window and exit.
#include "core/MainApp.h"
#include "core/WatchdogHeartbeat.h"
#include "mainwnd/StartupHooks.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/TerminationSignals.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

// Run by the dynamic loader before any initialiser of the program or of its libraries: a
// termination signal that comes while they set up (seconds on a loaded machine) waits for the
// handler instead of killing the station with nothing logged. Only the loader's own loading and
// relocation come before this.
void HoldTerminationSignalsAtLoad(int, char**, char**)
{
    HoldTerminationSignals();
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const g_holdSignalsAtLoad)(int, char**, char**) =
    &HoldTerminationSignalsAtLoad;

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Halcyonwatch %s\n", HW_VERSION);
        return 0;
    }
    // Held already since the load; again in case the loader ran no pre-initialiser.
    HoldTerminationSignals();
    QApplication application(argc, argv);
    theApp.SetCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    theApp.SetHeartbeatPort(HeartbeatPortFromEnvironment());
    InstallMainWindowStartup(theApp);
    WatchTerminationSignals(&EndStationOnSignal);
    const int code = theApp.Run();
    CloseQueuedMessageBoxes();
    return code;
}
