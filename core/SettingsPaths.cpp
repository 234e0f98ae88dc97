/*
 * Composes the settings file names from a folder and tests whether that folder takes new files.
 * InitSettingsPaths passes the working folder to InitSettingsPathsIn, which fills the three
 * globals only once both names fit. SettingsFolderWriteError probes g_SettingsFolder, so one of
 * the two must have succeeded before it.
 */
#include "core/SettingsPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

char g_IniFilePath[SETTINGS_PATH_SIZE];
char g_TmpFilePath[SETTINGS_PATH_SIZE];
char g_SettingsFolder[SETTINGS_PATH_SIZE];

namespace {

bool Compose(char (&out)[SETTINGS_PATH_SIZE], const char* folder, const char* name)
{
    const int n = std::snprintf(out, sizeof out, "%s/%s", folder, name);
    // snprintf returns the length it wanted, without the NUL: 319 fits the 320 bytes, 320 means
    // the name was cut.
    return n > 0 && n < SETTINGS_PATH_SIZE;
}

} // namespace

int InitSettingsPaths()
{
    char folder[SETTINGS_PATH_SIZE];
    if (::getcwd(folder, sizeof folder) == nullptr)
        return 0;
    return InitSettingsPathsIn(folder);
}

int InitSettingsPathsIn(const char* folder)
{
    if (folder == nullptr || std::strlen(folder) >= SETTINGS_PATH_SIZE)
        return 0;
    char ini[SETTINGS_PATH_SIZE];
    char tmp[SETTINGS_PATH_SIZE];
    if (!Compose(ini, folder, "Halcyonwatch.ini") || !Compose(tmp, folder, "Halcyonwatch.tmp"))
        return 0;
    std::memcpy(g_IniFilePath, ini, sizeof ini);
    std::memcpy(g_TmpFilePath, tmp, sizeof tmp);
    std::snprintf(g_SettingsFolder, sizeof g_SettingsFolder, "%s", folder);
    return 1;
}

int SettingsFolderWriteError()
{
    // Permissions alone do not tell (a read-only mount, a full disk, root): make a file and drop it.
    std::string probe = std::string(g_SettingsFolder) + "/.Halcyonwatch.XXXXXX";
    // mkostemp writes the name it chose over the X's in probe itself, which is how unlink below
    // finds the file.
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0)
        return errno != 0 ? errno : EIO;
    ::close(fd);
    ::unlink(probe.c_str());
    return 0;
}
