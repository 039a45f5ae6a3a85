#include "tools/webcontent/S3Signer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

TEST(S3Signer, SignsTheDocumentedSignatureVersion2Example)
{
    const S3Signer signer(QStringLiteral("AKIAIOSFODNN7EXAMPLE"),
                          QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"));
    EXPECT_EQ(signer.sign("GET\n\n\nTue, 27 Mar 2007 19:36:42 +0000\n/johnsmith/photos/puppy.jpg"),
              QStringLiteral("bWq2s1WEIj+Ydj0vQ697zp+IXMU="));
}

TEST(S3Signer, PartAuthorizationSignsMethodDateAndPartResource)
{
    const S3Signer signer(QStringLiteral("S3RVER"), QStringLiteral("S3RVER"));
    const QString date = QStringLiteral("Wed, 02 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(S3Signer::partStringToSign(date, QStringLiteral("corvane-up"),
                                         QStringLiteral("uploads/42"), 3, QStringLiteral("abc")),
              QStringLiteral("PUT\n\n\nWed, 02 Dec 2026 10:00:00 GMT\n"
                             "/corvane-up/uploads/42?partNumber=3&uploadId=abc"));
    // Expected value computed with `openssl dgst -sha1 -hmac S3RVER -binary | base64`.
    EXPECT_EQ(signer.partAuthorization(date, QStringLiteral("corvane-up"),
                                       QStringLiteral("uploads/42"), 3, QStringLiteral("abc")),
              QStringLiteral("AWS S3RVER:KYWtYjwLtj1rhHz/IVEsbYM7hNg="));
}

TEST(S3Signer, PostPolicyNamesBucketKeyAndTheFilenameField)
{
    const S3Signer signer(QStringLiteral("S3RVER"), QStringLiteral("S3RVER"));
    const QDateTime expiration(QDate(2026, 12, 14), QTime(12, 0), QTimeZone::utc());
    const S3Signer::PostPolicy signed_ =
        signer.postPolicy(QStringLiteral("corvane-up"), QStringLiteral("uploads/7"), expiration);

    const QJsonObject policy =
        QJsonDocument::fromJson(QByteArray::fromBase64(signed_.policy.toLatin1())).object();
    EXPECT_EQ(policy.value(QStringLiteral("expiration")).toString(),
              QStringLiteral("2026-12-14T12:00:00.000Z"));
    const QJsonArray conditions = policy.value(QStringLiteral("conditions")).toArray();
    const auto has = [&](const QJsonValue &wanted) { return conditions.contains(wanted); };
    EXPECT_TRUE(has(QJsonObject{{QStringLiteral("bucket"), QStringLiteral("corvane-up")}}));
    EXPECT_TRUE(has(QJsonObject{{QStringLiteral("key"), QStringLiteral("uploads/7")}}));
    EXPECT_TRUE(has(QJsonObject{{QStringLiteral("acl"), QStringLiteral("private")}}));
    EXPECT_TRUE(has(QJsonObject{{QStringLiteral("success_action_status"), QStringLiteral("201")}}));
    EXPECT_TRUE(
        has(QJsonArray{QStringLiteral("starts-with"), QStringLiteral("$Filename"), QString()}));
    EXPECT_EQ(signed_.signature, signer.sign(signed_.policy.toLatin1()));
    EXPECT_NE(signed_.signature, S3Signer(QStringLiteral("S3RVER"), QStringLiteral("other"))
                                     .sign(signed_.policy.toLatin1()));
}
