/*
 * Runs a table of strings through SaturatingAtoi, which reads like atoi except that a number past
 * either end of int32_t comes back as that end.
 */
#include "core/DecimalText.h"

#include <gtest/gtest.h>

#include <climits>

TEST(SidePanelSaturatingParse, ReadsAsAtoiAndStopsAtTheLimits)
{
    const struct
    {
        const char* text;
        int32_t value;
    } cases[] = {
        {"", 0},           {"abc", 0},          {"12", 12},       {"  7x", 7},       {"+5", 5},
        {"-3", -3},        {"05", 5},           {"1,2", 1},       {"-", 0},          {"\t\n9", 9},
        {"2147483647", INT32_MAX},   {"2147483648", INT32_MAX},   {"99999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},  {"-2147483649", INT32_MIN},  {"-99999999999999999999", INT32_MIN},
    };
    // Printing the text names the failing row, since all rows share one check.
    for (const auto& c : cases)
        EXPECT_EQ(SaturatingAtoi(c.text), c.value) << '"' << c.text << '"';
}
