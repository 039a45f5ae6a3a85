/*
 * Checks that HttpDate::format always writes RFC 1123 in GMT; for example 01:30 on 1 March at
 * +02:00 becomes 23:30 on 28 February.
 */
#include "tools/webcontent/HttpDate.h"

#include <QTimeZone>

#include <gtest/gtest.h>

TEST(HttpDate, IsRfc1123InGmtWhateverTheZone)
{
    const QDateTime utc(QDate(2026, 12, 2), QTime(10, 0, 5), QTimeZone::utc());
    EXPECT_EQ(HttpDate::format(utc), QStringLiteral("Wed, 02 Dec 2026 10:00:05 GMT"));
    const QDateTime plusTwo(QDate(2026, 3, 1), QTime(1, 30, 0), QTimeZone(7200));
    EXPECT_EQ(HttpDate::format(plusTwo), QStringLiteral("Sat, 28 Feb 2026 23:30:00 GMT"));
}
