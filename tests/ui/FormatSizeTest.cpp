/*
 * Checks formatSize on a table: values below 1000 print as whole bytes, larger ones step by 1000
 * up to PB with one decimal, so 999999 gives 1000.0KB.
 */
#include "ui/FormatSize.h"

#include <gtest/gtest.h>

TEST(FormatSizeTest, DividesByThousandsWithOneDecimalAndWholeBytes)
{
    const std::vector<std::pair<double, const char *>> rows = {
        {0, "0B"},
        {1, "1B"},
        {136, "136B"},
        {999, "999B"},
        {1000, "1.0KB"},
        {999999, "1000.0KB"},
        {1536000, "1.5MB"},
        {2e9, "2.0GB"},
        {3.5e12, "3.5TB"},
        {1e15, "1.0PB"},
        {2.5e18, "2500.0PB"},
    };
    for (const auto &[bytes, text] : rows)
        EXPECT_EQ(formatSize(bytes).toStdString(), text) << bytes;
}
