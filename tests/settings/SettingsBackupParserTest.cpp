/*
 * Checks the parsing functions on short texts, each starting where a value would begin. Numbers
 * come back as results, while lists, matrices and texts are written into buffers that the tests
 * fill beforehand, so an untouched slot can be told from one that was written. Every call gets the
 * rest of the text and has to find the end of its value itself.
 */
#include "settings/SettingsBackupParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(SettingsBackupParser, NumbersAreDigitRunsOfAtMost31Digits)
{
    const struct
    {
        const char* text;
        int64_t value;
        // Differs from value only for texts with a minus sign, which the unsigned reading turns
        // into 0.
        int64_t signedValue;
    } cases[] = {
        {"42\r\r\n", 42, 42},
        {"", 0, 0},
        {"x1", 0, 0},
        {"-5\r", 0, -5},
        {"-", 0, 0},
        {"4294967295", 4294967295, 4294967295},
        {"-2147483648", 0, -2147483648LL},
        {"0000000000000000000000000000007", 7, 7},            // 31 digits
        {"00000000000000000000000000000007", 0, 0},           // 32 digits
        {"0000000000000000000000000000000000000000", 0, 0},   // 40 digits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseConfigNumber(c.text), c.value) << c.text;
        EXPECT_EQ(ParseConfigSignedNumber(c.text), c.signedValue) << c.text;
    }
}

TEST(SettingsBackupParser, ListsAndMatricesStopWhereTheirItemsEnd)
{
    BYTE list[4] = {9, 9, 9, 9};
    // 258 is stored as its low byte 2. The third item lies behind the line end, so slots 2 and 3
    // keep their 9.
    ParseConfigNumberList("?????1?????258\r\r\n?????3", list, 4);
    EXPECT_EQ(std::vector<BYTE>(list, list + 4), (std::vector<BYTE>{1, 2, 9, 9})) << "low byte; the line end stops";
    ParseConfigNumberList("?????5?????6?????7", list, 2);
    EXPECT_EQ(list[2], 9) << "never more than n items";
    ParseConfigNumberList("?????", list, 4);
    EXPECT_EQ(list[0], 0) << "an item cut by the file's end reads as 0";

    BYTE matrix[3][4] = {};
    std::memset(matrix, 7, sizeof matrix);
    // Two items kept per group, the third read and skipped; rows are 4 bytes apart.
    ParseConfigNumberMatrix("?????&&&&&1&&&&&2&&&&&3?????&&&&&4\r\r\n", &matrix[0][0], 3, 2, 4);
    EXPECT_EQ(matrix[0][0], 1);
    EXPECT_EQ(matrix[0][1], 2);
    EXPECT_EQ(matrix[0][2], 7);
    EXPECT_EQ(matrix[1][0], 4);
    EXPECT_EQ(matrix[1][1], 7);
    EXPECT_EQ(matrix[2][0], 7);
}

TEST(SettingsBackupParser, TextsNeedTheirLineEndWithinTheLimit)
{
    char field[8];
    std::strcpy(field, "old");
    // The limit includes the line end: three letters and the CR make 4.
    EXPECT_EQ(ParseConfigString("abc\r\r\n", field, sizeof field, 4), 1);
    EXPECT_STREQ(field, "abc");
    EXPECT_EQ(ParseConfigString("abcd\r", field, sizeof field, 4), 0) << "4 characters need a limit of 5";
    EXPECT_STREQ(field, "abc");
    EXPECT_EQ(ParseConfigString("line\nnext", field, sizeof field, 8), 1);
    EXPECT_STREQ(field, "line");
    EXPECT_EQ(ParseConfigString("no end", field, sizeof field, 8), 0) << "the file's end is no line end";
    EXPECT_STREQ(field, "line");
    // The field has 8 bytes, so 7 letters and the terminator fit.
    EXPECT_EQ(ParseConfigString("abcdefghij\r", field, sizeof field, 20), 1) << "cut to the field";
    EXPECT_STREQ(field, "abcdefg");
    // The last two bytes form one UTF-8 character. Only its first byte would fit as the seventh,
    // so the cut falls after "abcdef".
    EXPECT_EQ(ParseConfigString("abcdef\xc3\xa9\r", field, sizeof field, 20), 1);
    EXPECT_STREQ(field, "abcdef") << "never half a character";
}

TEST(SettingsBackupParser, TextListsFillSlotsUntilAnItemHasNoLineEnd)
{
    char slots[3][6];
    std::memset(slots, 'x', sizeof slots);
    // Terminates the filler, so that an untouched slot reads as five x characters.
    for (auto& slot : slots)
        slot[5] = '\0';
    ParseConfigStringList("?????ab\r?????\r?????toolong\r", &slots[0][0], 3, 6);
    EXPECT_STREQ(slots[0], "ab");
    EXPECT_STREQ(slots[1], "");
    EXPECT_STREQ(slots[2], "xxxxx") << "no CR within the slot width";
    ParseConfigStringList("?????abc", &slots[0][0], 3, 6);
    EXPECT_STREQ(slots[0], "ab") << "an item cut by the file's end";
}
