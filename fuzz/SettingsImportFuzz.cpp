// A settings file chosen by the user for import: any bytes up to the import's size cap.
#include "core/IniSettings.h"
#include "settings/SettingsBackupFile.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kSettingsFileMaxBytes)
        return 0;
    nChConfigNum = 2;
    ImportSettingsText(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
