#include "notify/RunProgramThread.h"

#include "core/AppState.h"
#include "core/EventLog.h"
#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "core/TextField.h"
#include "core/WorkerThreadIds.h"
#include "platform/LangStrings.h"
#include "platform/ShellExecute.h"
#include "platform/Threads.h"

#include <string>
#include <sys/stat.h>

namespace {

constexpr UINT kProgramOpened = 396;
constexpr UINT kProgramNotOpened = 397;

} // namespace

void PostRunProgram(int channelIndex)
{
    const DWORD thread = g_RunProgramThreadId.load();
    if (thread != 0)
        PostThreadMessage(thread, UM_RUN_PROGRAM, static_cast<BYTE>(channelIndex), 0);
}

void RunAlarmProgram(int c)
{
    if (c < 0 || c >= g_ChannelCount || c >= MAX_CHANNELS)
        return;
    const TMOTION_CONFIG config = MotionConfigCopy(c);
    const std::string path(FieldText(config.sRunProgPath));
    if (path.empty())
        return;
    struct stat st{};
    UINT text = kProgramNotOpened;
    // A path that exists but cannot be started (a script whose interpreter is missing) is not
    // reported as opened.
    if (stat(path.c_str(), &st) == 0 && ShellExecute(nullptr, "Open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL) > 32)
        text = kProgramOpened;
    WriteEventLog(EVENTLOG_ALARM, c + 1, FormatLangString(text, c, path));
}

DWORD RunProgramThreadProc(void*)
{
    MSG msg{};
    while (g_Running.load() && GetMessage(&msg, nullptr, 0, 0) && msg.message != UM_QUIT_THREAD) {
        if (msg.message == UM_RUN_PROGRAM)
            RunAlarmProgram(static_cast<int>(msg.wParam & 0xFF));
    }
    return 0;
}
