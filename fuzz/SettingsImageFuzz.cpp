// "Halcyonwatch.tmp" as it may come back from a disk or an older station: any bytes. Read into the
// records and written out again, it reads back to the same records.
#include "core/RecordFolderName.h"
#include "core/SettingsRecords.h"
#include "core/TextField.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<BYTE> image(SETTINGS_FILE_SIZE, 0);
    std::memcpy(image.data(), data, std::min(size, image.size()));
    ReadSettingsImage(image.data());
    // What the load does to the stored recording folder name.
    char* folder = g_SystemConfig.sRecSnapPath;
    CutTextField(folder, sizeof g_SystemConfig.sRecSnapPath, 32);
    SanitizeRecordFolderName(folder);

    std::vector<BYTE> once(SETTINGS_FILE_SIZE), twice(SETTINGS_FILE_SIZE);
    WriteSettingsImage(once.data());
    ReadSettingsImage(once.data());
    WriteSettingsImage(twice.data());
    if (once != twice)
        abort();
    return 0;
}
