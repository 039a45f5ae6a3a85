/*
 * Builds one test's offline account: a new, uniquely named folder holds the account root and an
 * ini settings file. The settings point the master domain at an address where nothing listens. The
 * account path, the recording application and the network connection are then built on that root
 * and those settings.
 */
#include "tests/sync/EngineTestSupport.h"

#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QSettings>
#include <QUuid>

OfflineAccount::OfflineAccount()
    : folder(TestEnvironment::makeDir(QUuid::createUuid().toString(QUuid::WithoutBraces)))
    , root(folder + QStringLiteral("/Corvane"))
    , conf(Conf::create())
{
    QDir().mkpath(root);
    paths.createDirs();
    const QString confPath = folder + QStringLiteral("/Conf.ini");
    {
        // The QSettings object lives only in this block, so its value is written to Conf.ini
        // before setConfFile reads the file and masterDomain hands the address to the connection.
        QSettings file(confPath, QSettings::IniFormat);
        // Nothing listens there: every call fails at once.
        file.setValue(QStringLiteral("debug/master_domain"), QStringLiteral("127.0.0.1:9"));
    }
    conf->setConfFile(confPath);
    account = std::make_unique<VAccountPath>(&paths, conf.get(), root, 7,
                                             QStringLiteral("ada@example.com"));
    application = std::make_unique<RecordingSyncApplication>(account.get());
    connection = std::make_unique<VNetworkConnection>(&logger, conf.get(), &paths,
                                                      conf->masterDomain(), false);
}
