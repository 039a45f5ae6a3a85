/*
 * Maps HTTP answer codes and server error codes of the room and document calls to statuses through
 * fixed tables.
 */
#include "net/api/ApiStatus.h"

#include <QHash>

namespace ApiStatus {

bool isOverloadCode(int httpCode)
{
    switch (httpCode) {
    case 420:
    case 429:
    case 502:
    case 503:
    case 504:
    case 509:
    case 598:
    case 599:
        return true;
    default:
        return false;
    }
}

VStatus forHttpCode(int httpCode)
{
    // Checked before the switch, so every overload code gives ServerOverload with one message.
    if (isOverloadCode(httpCode))
        return VStatus(VStatus::ServerOverload, QStringLiteral("Server overload"));
    switch (httpCode) {
    case 200:
        return VStatus();
    case 401:
        return VStatus(VStatus::AuthLost, QStringLiteral("Authentication error"));
    // 403 becomes a ServerError, not AuthLost: only 401 means the session was lost.
    case 403:
        return VStatus(VStatus::ServerError, QStringLiteral("Permission denied"));
    case 404:
        return VStatus(VStatus::NotFound, QStringLiteral("Resource not found"));
    case 422:
        // No message here, because the reason of a 422 is the code in its error element, which
        // forServerCode reads.
        return VStatus(VStatus::UnknownError, QString());
    case 500:
        return VStatus(VStatus::ServerError, QStringLiteral("Server internal error"));
    default:
        return VStatus(VStatus::UnknownError, QStringLiteral("Unknown error"));
    }
}

VStatus forServerCode(const QString &serverCode)
{
    static const QHash<QString, int> codes = {
        {QStringLiteral("NotEnoughSpace"), VStatus::NotEnoughSpace},
        {QStringLiteral("ConflictingRevision"), VStatus::ConflictingRevision},
        {QStringLiteral("InvalidName"), VStatus::InvalidName},
        {QStringLiteral("QuotaExceeded"), VStatus::QuotaExceeded},
        {QStringLiteral("RemoteQuotaExceeded"), VStatus::RemoteQuotaExceeded},
        {QStringLiteral("FileUpdateNotSupported"), VStatus::NotSupported},
        {QStringLiteral("FileTypeNotSupported"), VStatus::NotSupported},
    };
    // The table is built once, on first use. A code that is not in it gives UnknownError, and so
    // does one that differs only in case: "invalidname" gives UnknownError.
    return VStatus(codes.value(serverCode, VStatus::UnknownError), QString());
}

} // namespace ApiStatus
