// Runs the sync engine of one account in its own process until it is
// killed, for the tests that kill it at random instants. Arguments: the
// configuration file (it names the service), the synced root, the user id,
// the e-mail address and the password. Prints "pass" after every pass.

#include "net/http/InitLibraries.h"
#include "sync/engine/VSyncFiles.h"
#include "tests/support/sync/ChildEngine.h"
#include "tests/support/sync/RecordingSyncApplication.h"

#include <QCoreApplication>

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
    ChildEngine child(QCoreApplication::arguments().mid(1), QStringLiteral("child.txt"));
    RecordingSyncApplication application(child.account());
    if (!child.signIn(&application))
        return 3;

    VSyncFiles &engine = child.engine();
    engine.startSync();
    for (;;) {
        engine.timers().syncIn.storeRelease(0);
        engine.tick();
        std::fputs("pass\n", stdout);
        std::fflush(stdout);
    }
}
