/*
 * Checks VStatus. A default status is Ok, with detail 0 and an empty message. Each code is exactly
 * one of ok (0), in progress (PartSent) or error. The detail number survives copy and assignment
 * and takes part in equality.
 */
#include "core/base/VStatus.h"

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

TEST(VStatusCodes, OnlyCodeZeroIsOkAndOnlyThirtyIsInProgress)
{
    // The two-argument constructor always leaves detail at 0, whatever the code.
    for (int code = 0; code <= 30; ++code) {
        const VStatus status(code, QStringLiteral("message"));
        EXPECT_EQ(status.isOk(), code == 0) << code;
        EXPECT_EQ(status.isInProgress(), code == VStatus::PartSent) << code;
        EXPECT_EQ(status.isError(), code != 0 && code != VStatus::PartSent) << code;
        EXPECT_EQ(status.detail(), 0) << code;
    }
}

TEST(VStatusCodes, DetailTravelsWithCopies)
{
    const VStatus failed(VStatus::CertificateError, 60, QStringLiteral("peer certificate"));
    VStatus copy = failed;
    EXPECT_EQ(copy.detail(), 60);
    VStatus assigned;
    assigned = failed;
    EXPECT_EQ(assigned, failed);
    EXPECT_EQ(VStatus(VStatus::Ok, QStringLiteral("done")).isOk(), true);
    // Two statuses that differ only in detail, 60 against 61, compare unequal.
    EXPECT_FALSE(VStatus(VStatus::CertificateError, 60, QString()) ==
                 VStatus(VStatus::CertificateError, 61, QString()));
}
