#include "core/SettingsPaths.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

char g_IniFilePath[SETTINGS_PATH_SIZE];
char g_TmpFilePath[SETTINGS_PATH_SIZE];

namespace {

bool Compose(char (&out)[SETTINGS_PATH_SIZE], const char* folder, const char* name)
{
    const int n = std::snprintf(out, sizeof out, "%s/%s", folder, name);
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
    return 1;
}
