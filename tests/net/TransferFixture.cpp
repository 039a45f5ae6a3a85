#include "tests/net/TransferFixture.h"

#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

void TransferFixture::SetUp()
{
    authority = &TestCertificateAuthority::applicationAuthority();
    ASSERT_TRUE(authority->isValid()) << authority->error().toStdString();
    api = std::make_unique<TestHttpServer>(*authority);
    storage = std::make_unique<TestHttpServer>(*authority);
    ASSERT_TRUE(api->isListening());
    ASSERT_TRUE(storage->isListening());
    const QString folder = TestEnvironment::makeDir(QStringLiteral("transfer-fixture"));
    logPath = folder + QStringLiteral("/corvane.txt");
    logger = std::make_unique<Logger>(logPath);
    // The HTTP trace too, so that the tests see everything that is logged.
    logger->setLevel(0);
    apiHost = QStringLiteral("api.localhost:%1").arg(api->port());
    const QString confPath = folder + QStringLiteral("/Conf.ini");
    {
        QSettings file(confPath, QSettings::IniFormat);
        file.setValue(QStringLiteral("debug/master_domain"), apiHost);
        if (!s3Domain().isEmpty())
            file.setValue(QStringLiteral("debug/s3_domain"), s3Domain());
    }
    conf = Conf::create();
    conf->setConfFile(confPath);
    paths = std::make_unique<VPath>();
    connection =
        std::make_unique<VNetworkConnection>(logger.get(), conf.get(), paths.get(), apiHost, true);
    connection->setAuth(QString::fromLatin1(Cookie), true, UserId);
}

QUrl TransferFixture::apiUrl(const QString &path) const
{
    return QUrl(QStringLiteral("https://%1/corvane/%2").arg(apiHost, path));
}

QString TransferFixture::logText() const
{
    QFile file(logPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString TransferFixture::targetIn(const QString &folder, const QByteArray *content) const
{
    const QString target = TestEnvironment::makeDir(folder) + QStringLiteral("/doc.txt");
    if (content)
        writeFile(target, *content);
    return target;
}

QStringList TransferFixture::entriesBeside(const QString &path)
{
    return QDir(QFileInfo(path).path())
        .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::Dirs, QDir::Name);
}
