#pragma once

#include <QMetaType>
#include <QString>

// The result of every server, file and session operation: a code from one
// table shared by the whole program, the transfer library's own result code
// when the status comes from a failed transfer, and a short text for the log.
class VStatus
{
public:
    enum Code : int
    {
        Ok = 0,
        NetworkError = 1,
        CertificateError = 2,
        ServerError = 3,
        ServerOverload = 4,
        NoLocalSpace = 5,
        NotEnoughSpace = 6,
        InvalidName = 7,
        NameUsed = 8, // reserved, never produced
        NotFound = 9,
        ConflictingRevision = 10,
        QuotaExceeded = 11,
        RemoteQuotaExceeded = 12,
        NotSupported = 13,
        AuthLost = 14,
        LocalFileError = 15,
        InternalError = 16,
        UnknownError = 17,
        Aborted = 18,
        WrongCredentials = 19,
        ClientTooOld = 20,
        EventsUnavailable = 21,
        EmailTaken = 22,
        RegistrationRefused = 23,
        IncorrectInformation = 24,
        CouponExpired = 25,
        CouponInvalid = 26,
        ParkingFailed = 27,
        ListingChanged = 28,
        Reserved29 = 29, // reserved, never produced
        PartSent = 30,
    };

    VStatus() = default;
    VStatus(int code, const QString &message)
        : code_(code)
        , message_(message)
    {}
    // A status made from a failed transfer keeps the transfer's own result.
    VStatus(int code, int detail, const QString &message)
        : code_(code)
        , detail_(detail)
        , message_(message)
    {}

    int code() const { return code_; }
    int detail() const { return detail_; }
    const QString &message() const { return message_; }

    // Success is code 0 and nothing else.
    bool isOk() const { return code_ == Ok; }
    // A multipart upload that sent a part and wants to be called again: not a
    // failure, but not finished either.
    bool isInProgress() const { return code_ == PartSent; }
    // Neither success nor a transfer still under way.
    bool isError() const { return !isOk() && !isInProgress(); }

    bool operator==(const VStatus &other) const = default;

private:
    int code_ = Ok;
    int detail_ = 0;
    QString message_;
};

Q_DECLARE_METATYPE(VStatus)
