#include "core/base/HexDigit.h"

#include <gtest/gtest.h>

#include <string>

TEST(HexDigit, ValuesOfBothCases)
{
    const std::u32string lower = U"0123456789abcdef";
    const std::u32string upper = U"0123456789ABCDEF";
    for (int value = 0; value < 16; ++value) {
        EXPECT_EQ(hexDigitValue(lower[value]), value);
        EXPECT_EQ(hexDigitValue(upper[value]), value);
    }
}

// The neighbours of each range, a full-width digit, and a byte above 0x7f
// as a signed char gives it.
TEST(HexDigit, EverythingElseIsNoDigit)
{
    const char32_t others[] = {U'/',  U':',      U'@',      U'G',
                               U'`',  U'g',      U' ',      U'%',
                               U'\0', U'\uFF10', U'\uFF41', char32_t(static_cast<char>(0xc3))};
    for (const char32_t c : others)
        EXPECT_EQ(hexDigitValue(c), -1) << static_cast<unsigned>(c);
}
