#pragma once

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "net/api/VNetworkConnection.h"
#include "tests/support/TestHttpServer.h"
#include "tools/peers/TestCertificateAuthority.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <memory>

// What the web API tests share: an HTTPS test server that the application's
// CA bundle trusts, settings that point at it, and a log file the tests read.
class WebApiFixture
{
public:
    explicit WebApiFixture(const QVariantMap &settings = QVariantMap());

    QString host() const;
    QString logText() const;
    bool logContains(const QString &text) const { return logText().contains(text); }

    // The application's own CA bundle trusts this authority's certificates.
    const TestCertificateAuthority &authority = TestCertificateAuthority::applicationAuthority();
    TestHttpServer server{authority};
    VPath paths;
    std::unique_ptr<Conf> conf;
    QString logPath;
    std::unique_ptr<Logger> logger;
};

// An XML answer of the scripted server.
TestHttpServer::Reply xmlReply(int status, const QByteArray &body,
                               const TestHttpServer::HeaderList &headers = {});
// The content of the named form part of a recorded request; "<missing>" when absent.
QByteArray formPart(const TestHttpServer::Request &request, const char *name);

// A room client whose clock the test moves.
class ClockedConnection : public VNetworkConnection
{
public:
    using VNetworkConnection::VNetworkConnection;
    QDateTime now = QDateTime::currentDateTimeUtc();

protected:
    QDateTime currentTime() const override { return now; }
};

// A room client with a session, talking to a scripted HTTPS server.
class RoomClientTest : public ::testing::Test
{
protected:
    static constexpr int UserId = 42;
    // The session cookie in libcurl's cookie-list form; it goes out as session=abc.
    static const QString SessionCookie;

    explicit RoomClientTest(const QVariantMap &settings = QVariantMap());
    void signIn(int userId = UserId) { connection.setAuth(SessionCookie, true, userId); }

    WebApiFixture peer;
    ClockedConnection connection;
};
