#include "core/TmpSettings.h"

#include "core/RecordFolderName.h"
#include "core/SettingsPaths.h"
#include "core/SettingsRecords.h"
#include "core/SettingsSaveReport.h"
#include "core/TextField.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr DWORD MISSING_FILE_PAUSE_MS = 1200;
constexpr int START_TICK_TRIES = 168;
constexpr DWORD START_TICK_RETRY_MS = 10;
constexpr DWORD START_TICK_MIN_GAP_MS = 2500;
constexpr size_t STORED_FOLDER_NAME_MAX = 32;

void SetDefaultRecords()
{
    std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
    std::memset(g_MotionConfig, 0, sizeof g_MotionConfig);
    std::memset(&g_EmailFtpConfig, 0, sizeof g_EmailFtpConfig);
    g_EmailFtpConfig.ftp_gap = 1;
    g_EmailFtpConfig.smtp_port = 25;
    g_EmailFtpConfig.ftp_port = 21;
}

// A start within 2.5 s of the stored one waits until 2.5 s have passed (at most 1680 ms); when
// the tries run out the stored tick and the file stay as they were.
void RewriteStartTick()
{
    for (int i = 0; i < START_TICK_TRIES; ++i)
    {
        const DWORD now = GetTickCount();
        if (TickElapsed(now, g_SystemConfig.prog_starttick) > START_TICK_MIN_GAP_MS)
        {
            g_SystemConfig.prog_starttick = now;
            ReportSettingsSave(g_TmpFilePath, SaveTmpSettings() != 0);
            return;
        }
        Sleep(START_TICK_RETRY_MS);
    }
}

} // namespace

int LoadTmpSettings(int* error)
{
    int ignored = 0;
    if (error == nullptr)
        error = &ignored;
    *error = 0;
    SetDefaultRecords();
    std::FILE* file = std::fopen(g_TmpFilePath, "rbe");
    if (file == nullptr)
    {
        // Only a file that is not there is a fresh start; one we may not read holds the accounts.
        if (errno != ENOENT && errno != ENOTDIR)
        {
            *error = errno;
            return -1;
        }
        Sleep(MISSING_FILE_PAUSE_MS);
        return 0;
    }
    // Lay the file over the image of the defaults, so a short file fills only what it holds.
    std::vector<BYTE> image(SETTINGS_FILE_SIZE);
    WriteSettingsImage(image.data());
    errno = 0;
    std::fread(image.data(), 1, image.size(), file);
    if (std::ferror(file))
    {
        *error = errno != 0 ? errno : EIO;
        std::fclose(file);
        SetDefaultRecords();
        return -1;
    }
    std::fclose(file);
    ReadSettingsImage(image.data());

    RewriteStartTick();

    char* folder = g_SystemConfig.sRecSnapPath;
    CutTextField(folder, sizeof g_SystemConfig.sRecSnapPath, STORED_FOLDER_NAME_MAX);
    SanitizeRecordFolderName(folder);
    return 1;
}

int SaveTmpSettings()
{
    std::vector<BYTE> image(SETTINGS_FILE_SIZE);
    WriteSettingsImage(image.data());
    return WriteFileAtomically(g_TmpFilePath, image.data(), image.size()) ? 1 : 0;
}
