// Runs the sync engine of one account in its own process until it is
// killed, for the tests that kill it at random instants. Arguments: the
// configuration file (it names the service), the synced root, the user id,
// the e-mail address and the password. Prints "pass" after every pass.
// CORVANE_SYNC_CHILD_KILL="<call> <n>" (call: rename, mkdir or trash) makes
// it kill itself with SIGKILL once its n-th such call to the file layer has
// changed the disk, before the engine sees the answer.

#include "net/http/InitLibraries.h"
#include "sync/engine/VSyncFiles.h"
#include "sync/queue/SyncQueue.h"
#include "tests/support/FaultyFileUtils.h"
#include "tests/support/sync/ChildEngine.h"
#include "tests/support/sync/RecordingSyncApplication.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// The file layer that kills the process after the call the environment
// names; null when it names none.
std::shared_ptr<FileUtils> killingFileLayer(const std::shared_ptr<FileUtils> &real)
{
    const QStringList kill =
        qEnvironmentVariable("CORVANE_SYNC_CHILD_KILL").split(QLatin1Char(' '));
    if (kill.size() != 2)
        return nullptr;
    using Op = FaultyFileUtils::Op;
    const QString call = kill.at(0);
    const Op op = call == QLatin1String("mkdir")   ? Op::MakeFolder
                  : call == QLatin1String("trash") ? Op::Trash
                                                   : Op::Rename;
    const auto remaining = std::make_shared<std::atomic<int>>(kill.at(1).toInt());
    auto layer = std::make_shared<FaultyFileUtils>(real);
    layer->add({op, QStringLiteral("*"), 0, {}, [remaining](const QString &) {
                    if (remaining->fetch_sub(1) == 1)
                        std::raise(SIGKILL);
                }});
    return layer;
}

} // namespace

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
    if (const std::shared_ptr<FileUtils> layer = killingFileLayer(engine.fileUtils())) {
        engine.setFileUtils(layer);
        engine.syncQueue().setFileUtils(layer);
    }
    engine.startSync();
    for (;;) {
        engine.timers().syncIn.storeRelease(0);
        engine.tick();
        std::fputs("pass\n", stdout);
        std::fflush(stdout);
    }
}
