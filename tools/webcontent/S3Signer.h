#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Signs what the double hands to clients for S3: browser-form POST policies
// and the Authorization header of a multipart part PUT (signature version 2).
// The secret stays in the double; clients only ever see signatures.
class S3Signer
{
public:
    struct PostPolicy
    {
        QString policy;    // base64 of the policy document
        QString signature; // base64(HMAC-SHA1(secret, policy))
    };

    S3Signer(QString accessKeyId, QString secret);

    const QString &accessKeyId() const { return accessKeyId_; }

    // A policy that allows one private object at key in bucket, answered with
    // 201, with any "Filename" field, until expiration.
    PostPolicy postPolicy(const QString &bucket, const QString &key,
                          const QDateTime &expiration) const;
    // The same, valid for an hour from now: what the service hands out.
    PostPolicy postPolicy(const QString &bucket, const QString &key) const;
    static QByteArray postPolicyDocument(const QString &bucket, const QString &key,
                                         const QDateTime &expiration);

    static QString partStringToSign(const QString &date, const QString &bucket, const QString &key,
                                    int partNumber, const QString &uploadId);
    // "AWS <id>:<signature>" for the part PUT signed with that Date header value.
    QString partAuthorization(const QString &date, const QString &bucket, const QString &key,
                              int partNumber, const QString &uploadId) const;

    // base64(HMAC-SHA1(secret, text)).
    QString sign(const QByteArray &text) const;

private:
    QString accessKeyId_;
    QString secret_;
};
