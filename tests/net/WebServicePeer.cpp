#include "tests/net/WebServicePeer.h"

#include "net/api/MasterConnection.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QSettings>
#include <QUuid>
#include <stdexcept>

WebServicePeer::WebServicePeer()
{
    if (!peers.isRunning())
        throw std::runtime_error(peers.error().toStdString());
    server = &peers.server();
    control = &peers.control();
    webservice::Account account;
    account.email = email;
    account.password = password;
    account.firstName = "Ada";
    account.lastName = "Lovelace";
    userId = control->addAccount(account);

    const QString folder =
        TestEnvironment::makeDir(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString confPath = folder + QStringLiteral("/Conf.ini");
    {
        QSettings file(confPath, QSettings::IniFormat);
        file.setValue(QStringLiteral("debug/master_domain"), host());
    }
    conf = Conf::create();
    conf->setConfFile(confPath);
    logPath = folder + QStringLiteral("/corvane.txt");
    logger = std::make_unique<Logger>(logPath);
}

QString WebServicePeer::host() const
{
    return peers.host();
}

QString WebServicePeer::logText() const
{
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

std::unique_ptr<ClockedConnection> WebServicePeer::signedInConnection()
{
    MasterConnection master(&paths, logger.get(), conf.get());
    if (!master.login(QString::fromUtf8(email), QString::fromUtf8(password)).isOk())
        throw std::runtime_error("sign-in to the double failed");
    auto connection =
        std::make_unique<ClockedConnection>(logger.get(), conf.get(), &paths, host(), true);
    connection->setAuth(master.credential(), master.isSsl(), master.userId());
    return connection;
}
