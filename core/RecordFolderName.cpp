/*
 * Rewrites a folder name in place so that it stays a single path component.
 */
#include "core/RecordFolderName.h"

#include "core/TextField.h"

#include <cstring>

void SanitizeRecordFolderName(char* name)
{
    if (name[0] == '\0')
    {
        std::strcpy(name, DEFAULT_RECORD_FOLDER_NAME);
        return;
    }
    CutTextField(name, std::strlen(name) + 1, RECORD_FOLDER_NAME_MAX);
    bool onlyDots = true;
    for (char* p = name; *p != '\0'; ++p)
    {
        if (std::strchr("\\/:*?\"<>|", *p) != nullptr)
            *p = '_';
        // Tested after the replacement: "..:" has become ".._" and stays so, while ".." ends as
        // "__".
        onlyDots = onlyDots && *p == '.';
    }
    if (onlyDots)
        for (char* p = name; *p != '\0'; ++p)
            *p = '_';
}
