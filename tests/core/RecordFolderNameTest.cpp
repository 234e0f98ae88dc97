/*
 * Feeds sample names to SanitizeRecordFolderName, which rewrites the buffer in place, and compares
 * the results with the expected text.
 */
#include "core/RecordFolderName.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(RecordFolderName, CleanedForUseAsAFolderOnEveryDrive)
{
    // The limit is 24 bytes but never splits a letter: nine ASCII bytes plus eight two-byte
    // letters make 25, so the last letter goes whole and 23 remain. Dots are replaced only in a
    // name that holds nothing else.
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "BraMo_Rec"},
        {"My:Recordings/2024", "My_Recordings_2024"},
        {"a\\b/c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"0123456789012345678901234567890123456789", "012345678901234567890123"},
        {".", "_"},
        {"...", "___"},
        {"./..", "._.."},
        {".hidden", ".hidden"},
        {". .", ". ."},
        {"Aufnahme_\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6", // 24 cuts the last
         "Aufnahme_\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4"},
    };
    for (const Case& c : cases)
    {
        char name[160] = {};
        std::strcpy(name, c.in);
        SanitizeRecordFolderName(name);
        EXPECT_STREQ(name, c.out) << "from \"" << c.in << "\"";
    }
}
