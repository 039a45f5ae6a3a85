/*
 * Checks that a default VStatus reads as ok with no detail or message, and that PartSent counts as
 * in progress, neither ok nor error.
 */
#include "core/VStatus.h"

#include <gtest/gtest.h>

TEST(VStatus, DefaultIsOk)
{
    const VStatus status;
    EXPECT_TRUE(status.isOk());
    EXPECT_EQ(status.detail(), 0);
    EXPECT_TRUE(status.message().isEmpty());
}

TEST(VStatus, PartSentIsNeitherOkNorError)
{
    const VStatus status(VStatus::PartSent, QStringLiteral("part 2 sent"));
    EXPECT_FALSE(status.isOk());
    EXPECT_TRUE(status.isInProgress());
    EXPECT_FALSE(status.isError());
}
