#include "net/api/ApiValues.h"

#include <gtest/gtest.h>

#include <limits>

TEST(ApiValues, UserIdHeadersOnlyForAKnownUser)
{
    EXPECT_TRUE(userIdHeaders(0).isEmpty());
    const QMap<QString, QString> headers = userIdHeaders(17);
    ASSERT_EQ(headers.size(), 1);
    EXPECT_EQ(headers.value(QStringLiteral("X-UserID")), QStringLiteral("17"));
    EXPECT_EQ(userIdHeaders(-5).value(QStringLiteral("X-UserID")), QStringLiteral("-5"));
}

TEST(ApiValues, StringToInt64ReadsBaseTenOrGivesTheDefault)
{
    const struct
    {
        const char *text;
        qint64 expected;
    } cases[] = {
        {"", -1},
        {"42", 42},
        {"4.2", -1},
        {"-7", -7},
        {"2147483648", 2147483648LL},
        {"0x10", -1},
        {"12abc", -1},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"9223372036854775808", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stringToInt64(QString::fromUtf8(c.text), -1), c.expected) << c.text;
}

TEST(ApiValues, ParseBoolNeedsTheExactText)
{
    const struct
    {
        const char *text;
        bool defaultValue;
        bool expected;
    } cases[] = {
        {"true", false, true}, {"True", false, false}, {"TRUE", false, false},  {"1", false, false},
        {"", false, false},    {"false", true, false}, {"False", true, true},   {"", true, true},
        {"no", true, true},    {"true", true, true},   {"false", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parseBool(QString::fromUtf8(c.text), c.defaultValue), c.expected)
            << c.text << " default " << c.defaultValue;
    }
}
