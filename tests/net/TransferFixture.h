#pragma once

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "net/api/VNetworkConnection.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"
#include "tools/peers/TestCertificateAuthority.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

// A connection of the room client signed in against a scripted API server
// over https, with a second https server standing for the storage that the
// API redirects downloads to. Both trust the test's own authority.
class TransferFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    // The S3 service domain the connection is set up with (the setting
    // "debug/s3_domain"); the default one when empty.
    virtual QString s3Domain() const { return QString(); }

    // https://api.localhost:PORT/corvane/ + path
    QUrl apiUrl(const QString &path) const;
    QString logText() const;
    // A folder of the test holding doc.txt with content (no file when null).
    QString targetIn(const QString &folder, const QByteArray *content) const;
    // The names in the target's folder, hidden ones included.
    static QStringList entriesBeside(const QString &path);

    static constexpr int UserId = 17;
    static constexpr char Cookie[] =
        "api.localhost\tFALSE\t/\tTRUE\t0\t_session\tsecret-session-value";

    // The authority behind the application's CA bundle, which the
    // connection trusts.
    const TestCertificateAuthority *authority = nullptr;
    std::unique_ptr<TestHttpServer> api;
    std::unique_ptr<TestHttpServer> storage;
    QString logPath;
    std::unique_ptr<Logger> logger;
    std::unique_ptr<Conf> conf;
    std::unique_ptr<VPath> paths;
    QString apiHost;
    std::unique_ptr<VNetworkConnection> connection;
};
