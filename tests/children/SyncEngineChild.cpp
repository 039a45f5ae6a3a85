// Runs the sync engine of one account in its own process until it is
// killed, for the tests that kill it at random instants. Arguments: the
// configuration file (it names the service), the synced root, the user id,
// the e-mail address and the password. Prints "pass" after every pass.

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "core/settings/VAccountPath.h"
#include "net/api/MasterConnection.h"
#include "net/api/VNetworkConnection.h"
#include "net/http/InitLibraries.h"
#include "sync/engine/VSyncFiles.h"
#include "tests/support/sync/RecordingSyncApplication.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char **argv)
{
    // The program's names, as the test process has them: the engine's files
    // (the content file above all) live where the program keeps them, so a
    // restart in the test process finds what the child saved.
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    QCoreApplication::setOrganizationName(QStringLiteral("veltrane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("com.veltrane.corvane"));
    QCoreApplication app(argc, argv);
    if (argc != 6)
        return 2;
    initLibraries();
    const QString confPath = QString::fromLocal8Bit(argv[1]);
    const QString root = QString::fromLocal8Bit(argv[2]);
    const qint64 userId = QByteArray(argv[3]).toLongLong();
    const QString email = QString::fromLocal8Bit(argv[4]);
    const QString password = QString::fromLocal8Bit(argv[5]);

    VPath paths;
    paths.createDirs();
    const std::unique_ptr<Conf> conf = Conf::create();
    conf->setConfFile(confPath);
    Logger logger(QFileInfo(confPath).absolutePath() + QStringLiteral("/child.txt"));
    VAccountPath account(&paths, conf.get(), root, userId, email);
    RecordingSyncApplication application(&account);
    MasterConnection master(&paths, &logger, conf.get());
    if (!master.login(email, password).isOk())
        return 3;
    VNetworkConnection connection(&logger, conf.get(), &paths, conf->masterDomain(), true);
    connection.setAuth(master.credential(), master.isSsl(), master.userId());

    VSyncFiles engine(&logger, &account, conf.get(), &application, &connection);
    engine.setTickInterval(0);
    engine.startSync();
    for (;;) {
        engine.timers().syncIn.storeRelease(0);
        engine.tick();
        std::fputs("pass\n", stdout);
        std::fflush(stdout);
    }
}
