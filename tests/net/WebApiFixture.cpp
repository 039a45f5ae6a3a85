#include "tests/net/WebApiFixture.h"

#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QSettings>
#include <QUuid>

WebApiFixture::WebApiFixture(const QVariantMap &settings)
{
    const QString folder =
        TestEnvironment::makeDir(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString confPath = folder + QStringLiteral("/Conf.ini");
    {
        QSettings file(confPath, QSettings::IniFormat);
        file.setValue(QStringLiteral("debug/master_domain"), host());
        for (auto it = settings.begin(); it != settings.end(); ++it)
            file.setValue(it.key(), it.value());
    }
    conf = Conf::create();
    conf->setConfFile(confPath);
    logPath = folder + QStringLiteral("/corvane.txt");
    logger = std::make_unique<Logger>(logPath);
}

QString WebApiFixture::host() const
{
    return QStringLiteral("localhost:%1").arg(server.port());
}

QString WebApiFixture::logText() const
{
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

TestHttpServer::Reply xmlReply(int status, const QByteArray &body,
                               const TestHttpServer::HeaderList &headers)
{
    TestHttpServer::Reply reply = TestHttpServer::Reply::text(status, body);
    reply.contentType = "application/xml";
    reply.headers = headers;
    return reply;
}

QByteArray formPart(const TestHttpServer::Request &request, const char *name)
{
    const TestHttpServer::Part *found = request.part(name);
    return found ? found->content : QByteArray("<missing>");
}

const QString RoomClientTest::SessionCookie =
    QStringLiteral("localhost\tFALSE\t/\tFALSE\t0\tsession\tabc");

RoomClientTest::RoomClientTest(const QVariantMap &settings)
    : peer(settings)
    , connection(peer.logger.get(), peer.conf.get(), &peer.paths, peer.host(), true)
{
    signIn();
}
