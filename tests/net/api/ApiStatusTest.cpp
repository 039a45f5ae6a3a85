#include "net/api/ApiStatus.h"

#include <gtest/gtest.h>

TEST(ApiStatus, MapsEveryHttpCodeOfTheTable)
{
    const struct
    {
        int httpCode;
        int status;
        const char *message;
    } cases[] = {
        {200, 0, ""},
        {401, 14, "Authentication error"},
        {403, 3, "Permission denied"},
        {404, 9, "Resource not found"},
        {420, 4, "Server overload"},
        {429, 4, "Server overload"},
        {502, 4, "Server overload"},
        {503, 4, "Server overload"},
        {504, 4, "Server overload"},
        {509, 4, "Server overload"},
        {598, 4, "Server overload"},
        {599, 4, "Server overload"},
        {422, 17, ""},
        {500, 3, "Server internal error"},
        {201, 17, "Unknown error"},
        {204, 17, "Unknown error"},
        {304, 17, "Unknown error"},
        {400, 17, "Unknown error"},
        {501, 17, "Unknown error"},
        {600, 17, "Unknown error"},
        {0, 17, "Unknown error"},
    };
    for (const auto &c : cases) {
        const VStatus status = ApiStatus::forHttpCode(c.httpCode);
        EXPECT_EQ(status.code(), c.status) << c.httpCode;
        EXPECT_EQ(status.message(), QString::fromUtf8(c.message)) << c.httpCode;
        EXPECT_EQ(status.detail(), 0) << c.httpCode;
        EXPECT_EQ(ApiStatus::isOverloadCode(c.httpCode), c.status == VStatus::ServerOverload)
            << c.httpCode;
    }
}

TEST(ApiStatus, MapsServerErrorCodesCaseSensitively)
{
    const struct
    {
        const char *serverCode;
        int status;
    } cases[] = {
        {"NotEnoughSpace", 6},        {"InvalidName", 7},
        {"ConflictingRevision", 10},  {"QuotaExceeded", 11},
        {"RemoteQuotaExceeded", 12},  {"FileUpdateNotSupported", 13},
        {"FileTypeNotSupported", 13}, {"notenoughspace", 17},
        {"InvalidName ", 17},         {"", 17},
        {"SomethingElse", 17},
    };
    for (const auto &c : cases) {
        const VStatus status = ApiStatus::forServerCode(QString::fromUtf8(c.serverCode));
        EXPECT_EQ(status.code(), c.status) << c.serverCode;
        EXPECT_TRUE(status.message().isEmpty()) << c.serverCode;
    }
}
