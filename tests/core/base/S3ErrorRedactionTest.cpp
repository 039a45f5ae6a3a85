#include "core/base/LogRedaction.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <string>

// S3 answers every refused request with an <Error> document, and the
// program's trace logs answers as they come. Some of these documents quote
// the request's credentials: what was signed (the upload policy itself, or
// the canonical request and its key id), in text and as hex bytes, and the
// refused argument (the whole Authorization header). This test generates
// the error answer of every S3 error code with a secret in every field that
// can carry one, in the layouts an answer reaches the log in, and checks
// that no piece of any secret is left.
namespace {

const char *const ErrorCodes[] = {
    "AccessDenied",
    "AccountProblem",
    "AllAccessDisabled",
    "AmbiguousGrantByEmailAddress",
    "AuthorizationHeaderMalformed",
    "BadDigest",
    "BucketAlreadyExists",
    "BucketAlreadyOwnedByYou",
    "BucketNotEmpty",
    "CredentialsNotSupported",
    "CrossLocationLoggingProhibited",
    "EntityTooSmall",
    "EntityTooLarge",
    "ExpiredToken",
    "IllegalVersioningConfigurationException",
    "IncompleteBody",
    "IncorrectNumberOfFilesInPostRequest",
    "InlineDataTooLarge",
    "InternalError",
    "InvalidAccessKeyId",
    "InvalidAddressingHeader",
    "InvalidArgument",
    "InvalidBucketName",
    "InvalidBucketState",
    "InvalidDigest",
    "InvalidEncryptionAlgorithmError",
    "InvalidLocationConstraint",
    "InvalidObjectState",
    "InvalidPart",
    "InvalidPartOrder",
    "InvalidPayer",
    "InvalidPolicyDocument",
    "InvalidRange",
    "InvalidRequest",
    "InvalidSecurity",
    "InvalidSOAPRequest",
    "InvalidStorageClass",
    "InvalidTargetBucketForLogging",
    "InvalidToken",
    "InvalidURI",
    "KeyTooLongError",
    "MalformedACLError",
    "MalformedPOSTRequest",
    "MalformedXML",
    "MaxMessageLengthExceeded",
    "MaxPostPreDataLengthExceededError",
    "MetadataTooLarge",
    "MethodNotAllowed",
    "MissingAttachment",
    "MissingContentLength",
    "MissingRequestBodyError",
    "MissingSecurityElement",
    "MissingSecurityHeader",
    "NoLoggingStatusForKey",
    "NoSuchBucket",
    "NoSuchBucketPolicy",
    "NoSuchKey",
    "NoSuchLifecycleConfiguration",
    "NoSuchUpload",
    "NoSuchVersion",
    "NotImplemented",
    "NotSignedUp",
    "OperationAborted",
    "PermanentRedirect",
    "PreconditionFailed",
    "Redirect",
    "RequestIsNotMultiPartContent",
    "RequestTimeout",
    "RequestTimeTooSkewed",
    "RequestTorrentOfBucketError",
    "ServiceUnavailable",
    "SignatureDoesNotMatch",
    "SlowDown",
    "TemporaryRedirect",
    "TokenRefreshRequired",
    "TooManyBuckets",
    "UnexpectedContent",
    "UnresolvableGrantByEmailAddress",
    "UserKeyMustBeSpecified",
};

// Every piece of a secret carries this word: a piece that survives shows it.
const QString Marker = QStringLiteral("QZKSEKRETQZK");

QString hexBytes(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toHex(' '));
}

// The secrets as S3 quotes them: an upload policy (base64), a canonical
// request with the key id and the signed headers, signature-v2 and -v4
// Authorization headers, a bare key id or signature.
QList<QString> secretValues()
{
    const QByteArray policy = QStringLiteral("{\"expiration\":\"2030-01-01T00:00:00Z\","
                                             "\"conditions\":[{\"bucket\":\"%1\"}]}")
                                  .arg(Marker)
                                  .toUtf8();
    return {
        QString::fromLatin1(policy.toBase64()).replace(QLatin1String("fQ"), Marker),
        QStringLiteral("POST\n/bucket/key\nX-Amz-Credential=AKIA%1%%2F20300101\n"
                       "host:s3.example\nx-amz-security-token:%1\n\nhost\n%1")
            .arg(Marker),
        QStringLiteral("AWS AKIA%1:%1/sig+%1=").arg(Marker),
        QStringLiteral("AWS4-HMAC-SHA256 Credential=AKIA%1/20300101/us-east-1/s3/aws4_request, "
                       "SignedHeaders=host;x-amz-date, Signature=%1")
            .arg(Marker),
        Marker,
    };
}

struct Field
{
    const char *name;
    bool hexOfSecret; // the value is the secret's bytes in hex
};

// Fields of an error answer that can quote a credential.
const Field SecretFields[] = {
    {"AWSAccessKeyId", false},   {"StringToSign", false},     {"SignatureProvided", false},
    {"StringToSignBytes", true}, {"CanonicalRequest", false}, {"CanonicalRequestBytes", true},
    {"ArgumentValue", false},
};

QString escapedXml(const QString &text)
{
    return text.toHtmlEscaped();
}

QString errorAnswer(const QString &code, const Field &field, const QString &secret)
{
    const QString value = field.hexOfSecret ? hexBytes(secret) : escapedXml(secret);
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%1</Code>"
                          "<Message>The request was refused.</Message>"
                          "<ArgumentName>Authorization</ArgumentName><%2>%3</%2>"
                          "<Resource>/bucket/key</Resource><RequestId>4442587FB7D0A2F9</"
                          "RequestId></Error>")
        .arg(code, QString::fromLatin1(field.name), value);
}

// The layouts in which an answer reaches the log: as sent, pretty-printed,
// quoted inside another document, and after the trace's own prefix.
QList<QString> loggedForms(const QString &answer)
{
    QString pretty = answer;
    pretty.replace(QLatin1String("><"), QLatin1String(">\r\n  <"));
    return {
        answer,
        pretty,
        QStringLiteral("<answer>%1</answer>").arg(answer.toHtmlEscaped()),
        QStringLiteral("HttpConnection::fillAnswer: info answer: 403 ") + answer,
    };
}

std::string leakIn(const QString &logged)
{
    if (logged.contains(Marker, Qt::CaseInsensitive) ||
        logged.contains(hexBytes(Marker), Qt::CaseInsensitive))
        return logged.toStdString();
    return {};
}

} // namespace

// Each code and field takes the secrets in turn, so that every shape of
// secret meets every field over the codes.
TEST(S3ErrorRedaction, NoErrorAnswerOfAnyCodeCarriesASecretToTheLog)
{
    const QList<QString> secrets = secretValues();
    qsizetype turn = 0;
    for (const char *code : ErrorCodes) {
        for (const Field &field : SecretFields) {
            const QString &secret = secrets.at(turn++ % secrets.size());
            const QString answer = errorAnswer(QString::fromLatin1(code), field, secret);
            for (const QString &form : loggedForms(answer)) {
                ASSERT_EQ(leakIn(LogRedaction::redact(form)), std::string())
                    << code << " " << field.name;
            }
            ASSERT_EQ(leakIn(LogRedaction::redactAndCut(loggedForms(answer).last(), 1024)),
                      std::string())
                << code << " " << field.name;
        }
    }
}

TEST(S3ErrorRedaction, TheSessionCookieIsHiddenByItsOwnName)
{
    const QString logged = LogRedaction::redact(
        QStringLiteral("_corvane_session=%1; path=/\n{\"_corvane_session\":\"%1\"}").arg(Marker));
    EXPECT_FALSE(logged.contains(Marker)) << logged.toStdString();
    EXPECT_TRUE(LogRedaction::isSecretName(QStringLiteral("_corvane_session")));
}
