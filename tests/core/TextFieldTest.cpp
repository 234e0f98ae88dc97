/*
 * Checks that text cut to a byte limit never ends inside a UTF-8 character.
 */
#include "core/TextField.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(TextField, CutsOnlyOnCharacterBoundaries)
{
    const std::string_view mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; // a é € 😀
    // A limit of 5 falls inside the three-byte euro sign, so the cut goes back to 3.
    const size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
    for (size_t max = 0; max < std::size(expected); ++max)
        EXPECT_EQ(Utf8CutLength(mixed, max), expected[max]) << max;

    char field[5];
    std::memset(field, 'x', sizeof field);
    CopyTextField(field, mixed);
    EXPECT_STREQ(field, "a\xC3\xA9");
    EXPECT_EQ(field[4], '\0');

    char name[8] = "abc\0xyz";
    CutTextField(name, sizeof name, 5); // already short: the bytes after the NUL stay
    EXPECT_EQ(std::memcmp(name, "abc\0xyz", 8), 0);
}
