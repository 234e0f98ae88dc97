#include "core/Base64.h"

#include <gtest/gtest.h>

#include <string>

TEST(Base64, StandardVectorsBothWays)
{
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
        std::string decoded = "stale";
        EXPECT_FALSE(Base64Decode(text, decoded)) << text;
        EXPECT_TRUE(decoded.empty());
    }
}
