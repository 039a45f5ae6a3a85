/*
 * Produces what clients need to upload straight to S3 without ever holding the secret: a base64
 * POST policy with its signature, and a signature version 2 Authorization header for one multipart
 * part PUT. Both signatures go through sign, which uses HMAC-SHA1 keyed by the secret.
 */
#include "tools/webcontent/S3Signer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

S3Signer::S3Signer(QString accessKeyId, QString secret)
    : accessKeyId_(std::move(accessKeyId))
    , secret_(std::move(secret))
{}

QByteArray S3Signer::postPolicyDocument(const QString &bucket, const QString &key,
                                        const QDateTime &expiration)
{
    // Each condition pins one form field: the exact bucket and key, a private ACL and a 201
    // answer; the starts-with condition with an empty prefix lets Filename hold any value.
    const QJsonArray conditions{
        QJsonObject{{QStringLiteral("bucket"), bucket}},
        QJsonObject{{QStringLiteral("key"), key}},
        QJsonObject{{QStringLiteral("acl"), QStringLiteral("private")}},
        QJsonObject{{QStringLiteral("success_action_status"), QStringLiteral("201")}},
        // The client sends its own "filename" form field; S3 refuses fields
        // that no condition names.
        QJsonArray{QStringLiteral("starts-with"), QStringLiteral("$Filename"), QString()},
    };
    // The expiration is converted to UTC and written with milliseconds, whatever time zone the
    // caller's QDateTime is in.
    const QJsonObject policy{
        {QStringLiteral("expiration"),
         expiration.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))},
        {QStringLiteral("conditions"), conditions},
    };
    return QJsonDocument(policy).toJson(QJsonDocument::Compact);
}

S3Signer::PostPolicy S3Signer::postPolicy(const QString &bucket, const QString &key,
                                          const QDateTime &expiration) const
{
    // The signature covers the base64 text, not the JSON, so the client must send back exactly
    // this policy string.
    const QByteArray encoded = postPolicyDocument(bucket, key, expiration).toBase64();
    return {QString::fromLatin1(encoded), sign(encoded)};
}

S3Signer::PostPolicy S3Signer::postPolicy(const QString &bucket, const QString &key) const
{
    constexpr int lifetimeSeconds = 3600;
    return postPolicy(bucket, key, QDateTime::currentDateTimeUtc().addSecs(lifetimeSeconds));
}

QString S3Signer::partStringToSign(const QString &date, const QString &bucket, const QString &key,
                                   int partNumber, const QString &uploadId)
{
    // The lines are the verb, an empty Content-MD5, an empty Content-Type, the date, then the
    // resource with its subresources. For part 2 of upload u to key k in bucket b, dated D, this
    // is "PUT\n\n\nD\n/b/k?partNumber=2&uploadId=u". The client must send the same D as its Date
    // header, or the signature will not match.
    return QStringLiteral("PUT\n\n\n%1\n/%2/%3?partNumber=%4&uploadId=%5")
        .arg(date, bucket, key, QString::number(partNumber), uploadId);
}

QString S3Signer::partAuthorization(const QString &date, const QString &bucket, const QString &key,
                                    int partNumber, const QString &uploadId) const
{
    const QString toSign = partStringToSign(date, bucket, key, partNumber, uploadId);
    return QStringLiteral("AWS %1:%2").arg(accessKeyId_, sign(toSign.toUtf8()));
}

QString S3Signer::sign(const QByteArray &text) const
{
    const QByteArray mac =
        QMessageAuthenticationCode::hash(text, secret_.toUtf8(), QCryptographicHash::Sha1);
    return QString::fromLatin1(mac.toBase64());
}
