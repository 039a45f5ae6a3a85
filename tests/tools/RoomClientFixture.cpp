#include "tests/tools/RoomClientFixture.h"

#include "tests/support/TestFiles.h"

#include <QSettings>

void RoomClientFixture::SetUp()
{
    ASSERT_TRUE(peers.error().isEmpty()) << peers.error().toStdString();
    ASSERT_TRUE(files.isValid());
    folder = files.path();
    const QString confPath = folder + QStringLiteral("/Conf.ini");
    {
        QSettings file(confPath, QSettings::IniFormat);
        file.setValue(QStringLiteral("debug/master_domain"), host());
        file.setValue(QStringLiteral("debug/s3_domain"),
                      peers.content().s3().endpoint().clientDomain);
    }
    conf = Conf::create();
    conf->setConfFile(confPath);
    logger = std::make_unique<Logger>(folder + QStringLiteral("/corvane.txt"));
    connection = newConnection();
}

std::unique_ptr<VNetworkConnection> RoomClientFixture::newConnection()
{
    auto made =
        std::make_unique<VNetworkConnection>(logger.get(), conf.get(), &paths, host(), true);
    made->setAuth(sessionCookie(), true, peers.userId());
    return made;
}

QString RoomClientFixture::fileWith(const QString &name, const QByteArray &content) const
{
    const QString path = folder + QLatin1Char('/') + name;
    writeFile(path, content);
    return path;
}

std::optional<QByteArray> RoomClientFixture::storedObject(const std::string &documentId)
{
    const std::string key =
        peers.control().document(peers.roomId(), documentId).current().contentKey;
    return peers.storedObject(key);
}
