/*
 * Runs two Base64 interfaces over fixed tables. The free functions must round-trip the plain
 * vectors and refuse malformed text, while CBase64 decodes leniently and keeps its last result for
 * the getters. One CBase64 object serves all cases of a test, so a leftover from an earlier call
 * would show in a later one.
 */
#include "core/Base64.h"

#include <gtest/gtest.h>

#include <string>

TEST(Base64, StandardVectorsBothWays)
{
    // The last vector reaches both symbols: FB FF 00 splits into 62, 63, 60 and 0, which is
    // "+/8A". Its explicit length keeps the trailing zero byte.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\x00", 3), "+/8A"},
    };
    for (const auto& [plain, coded] : vectors)
    {
        EXPECT_EQ(Base64Encode(plain), coded);
        std::string decoded;
        EXPECT_TRUE(Base64Decode(coded, decoded)) << coded;
        EXPECT_EQ(decoded, plain);
    }
}

TEST(Base64, AnythingElseIsNotBase64)
{
    for (const char* text : {"Zm9", "Zm9vY", "Zm9v!!!!", "Zm=v", "Z===", "====", "Zg=", "Zm9v\r\n",
                             " Zm9v", "Zm9v-_==", "Zg==Zg=="})
    {
        // Filled beforehand, so the check below proves that a refusal clears the output.
        std::string decoded = "stale";
        EXPECT_FALSE(Base64Decode(text, decoded)) << text;
        EXPECT_TRUE(decoded.empty());
    }
}

TEST(CBase64, EncodesOnOneLineWithPads)
{
    // 57 bytes make 19 groups of three, hence 76 characters.
    const std::pair<size_t, std::string> cases[] = {
        {0, ""}, {1, "AA=="}, {2, "AAA="}, {3, "AAAA"}, {57, std::string(76, 'A')}};
    CBase64 coder;
    for (const auto& [length, text] : cases)
    {
        coder.Encode(std::string(length, '\0').data(), length);
        EXPECT_STREQ(coder.GetEncoded(), text.c_str()) << length;
    }
    coder.Encode(static_cast<const char*>(nullptr)); // a null text changes nothing
    EXPECT_EQ(std::string(coder.GetEncoded()), std::string(76, 'A'));
}

TEST(CBase64, DecodesLenientlyAsMailServersNeed)
{
    struct Case
    {
        std::string text;
        std::string bytes;
    };
    // In "Q!==" the expected bytes fit a value of 62 for "!": 16 * 4 + 62 / 16 gives 67, "C", and
    // the low four bits of 62 give E0.
    const Case cases[] = {
        {"VXNlcm5hbWU6", "Username:"},
        {"VXNl\tcm5h\r\nbWU6 \x0B", "Username:"},             // codes 7-13 and blanks are skipped
        {"QQ==", std::string("A\0\0", 3)},                     // pads count: 3 bytes, 1 real
        {"QQ", std::string("A\0", 2)},                         // a last group gives its length
        {"\xD1\xD1==", std::string("A\0\0", 3)},               // top-bit twins of "QQ"
        {"QUJD\xBD", std::string("ABC\0", 4)},                 // "=" with the top bit set
        {"Q!==", std::string("C\xE0\0", 3)},                   // an outsider enters the arithmetic
        {"", ""},
    };
    CBase64 coder;
    for (const auto& c : cases)
    {
        coder.Decode(c.text.c_str(), c.text.size());
        EXPECT_EQ(coder.Decoded(), c.bytes) << c.text;
    }
    // A longer result before leaves nothing behind.
    coder.Decode("VXNlcm5hbWU6VXNlcm5hbWU6");
    coder.Decode("QUI=");
    // The C string ends at the zero byte the pad left; the size still counts it.
    EXPECT_STREQ(coder.GetDecoded(), "AB");
    EXPECT_EQ(coder.Decoded().size(), 3u);
}
