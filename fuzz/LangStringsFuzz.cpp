// A language pack's string table as a translator (or anyone who swaps the file) may write it: the
// strings used as formats must never reach printf with arguments they do not match.
#include "platform/LangStrings.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallLangStrings(std::string_view(reinterpret_cast<const char*>(data), size));
    LoadLangString(179);
    LoadLangString(482);
    GetLangIndex();
    FormatLangString(458, 3, 1, 192, 168, 1);
    FormatLangString(517, 50857);
    FormatLangString(458, "mismatched"); // a caller's slip comes back unformatted
    ResetLangStrings();
    return 0;
}
