#include "core/SettingsSaveReport.h"

#include "core/EventLog.h"
#include "platform/Ini.h"
#include "platform/LangStrings.h"
#include "platform/ui/MessageBox.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr UINT kErrorCaption = 179;
constexpr UINT kSettingsFileNotWrittenText = 644;

std::mutex g_failingLock;
std::vector<std::string> g_failing; // files whose last save failed and was reported

} // namespace

bool ReportSettingsSave(const char* path, bool saved)
{
    const std::string file = path != nullptr ? path : "";
    {
        std::lock_guard<std::mutex> lock(g_failingLock);
        const auto it = std::find(g_failing.begin(), g_failing.end(), file);
        if (saved) {
            if (it != g_failing.end()) {
                g_failing.erase(it);
                MessageBoxFailureEnded(kErrorCaption, FormatLangString(kSettingsFileNotWrittenText, file));
            }
            return saved;
        }
        if (it != g_failing.end())
            return saved;
        g_failing.push_back(file);
    }
    const std::string text = FormatLangString(kSettingsFileNotWrittenText, file);
    // Before the main window opens its event log only the process's own log hears of it.
    std::fprintf(stderr, "halcyonwatch: %s\n", text.c_str());
    WriteEventLog(EVENTLOG_SYSTEM, 0, text);
    // Queued, never modal inside the save: start-up, a timer or the exit goes on, and the station
    // records and serves while the operator has not read it yet.
    PostMessageBoxText(kErrorCaption, text);
    return saved;
}

void ReportBackgroundSettingsWrites()
{
    // The report logs and queues its box to the window's event loop: safe on the writer thread.
    SetIniWriteFailureHandler([](const std::string& path, bool failed) { ReportSettingsSave(path.c_str(), !failed); });
}
