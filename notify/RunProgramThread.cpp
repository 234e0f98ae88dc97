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

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

constexpr UINT kProgramOpened = 396;
constexpr UINT kProgramNotOpened = 397;
constexpr UINT kProgramHeld = 728;
constexpr UINT kProgramRefused = 729;

// A start that has not returned by then is left to return on its own: a program or folder on a
// drive that does not answer holds the start in the kernel for as long as the drive is away.
constexpr auto kStartWait = std::chrono::seconds(5);
// Starts left holding a thread each; past them an alarm's program is not started until one returns.
constexpr int kMostHeldStarts = 4;

struct TStart
{
    std::mutex lock;
    std::condition_variable returned;
    bool done = false;
    bool left = false;
};

std::mutex g_heldLock;
int g_heldStarts = 0;
bool g_refusalTold = false;

void HeldStartReturned()
{
    std::lock_guard<std::mutex> lock(g_heldLock);
    if (--g_heldStarts == 0)
        g_refusalTold = false;
}

std::string ProgramPath(int c)
{
    const TMOTION_CONFIG config = MotionConfigCopy(c);
    return std::string(FieldText(config.sRunProgPath));
}

// Runs the channel's start on a thread of its own and waits for it a while; the alarm line goes on
// without a start that does not return, telling it once for each run of held starts.
void StartAlarmProgram(int c)
{
    if (c < 0 || c >= g_ChannelCount || c >= MAX_CHANNELS || ProgramPath(c).empty())
        return;
    {
        std::lock_guard<std::mutex> lock(g_heldLock);
        if (g_heldStarts >= kMostHeldStarts) {
            if (!g_refusalTold) {
                g_refusalTold = true;
                WriteEventLog(EVENTLOG_ALARM, c + 1,
                              FormatLangString(kProgramRefused, c, g_heldStarts, ProgramPath(c)));
            }
            return;
        }
    }
    auto start = std::make_shared<TStart>();
    std::thread([c, start] {
        NameCurrentThread("alarm-program");
        RunAlarmProgram(c);
        std::lock_guard<std::mutex> lock(start->lock);
        start->done = true;
        if (start->left)
            HeldStartReturned();
        start->returned.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(start->lock);
    const auto until = std::chrono::steady_clock::now() + kStartWait;
    // Looked at every tenth of a second: the exit does not wait for a start either.
    while (!start->done && g_Running.load() && std::chrono::steady_clock::now() < until)
        start->returned.wait_for(lock, std::chrono::milliseconds(100));
    if (start->done)
        return;
    start->left = true;
    bool first = false;
    {
        std::lock_guard<std::mutex> held(g_heldLock);
        first = g_heldStarts++ == 0;
    }
    if (first && g_Running.load())
        WriteEventLog(EVENTLOG_ALARM, c + 1,
                      FormatLangString(kProgramHeld, c, int(kStartWait.count()), ProgramPath(c)));
}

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
            StartAlarmProgram(static_cast<int>(msg.wParam & 0xFF));
    }
    return 0;
}
