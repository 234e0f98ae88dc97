// The station's executable: the application object runs start-up, the main window and exit.
#include "core/MainApp.h"
#include "mainwnd/StartupHooks.h"
#include "platform/ui/TerminationSignals.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Halcyonwatch %s\n", HW_VERSION);
        return 0;
    }
    HoldTerminationSignals();
    QApplication application(argc, argv);
    theApp.SetCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    InstallMainWindowStartup(theApp);
    WatchTerminationSignals(&EndStationOnSignal);
    return theApp.Run();
}
