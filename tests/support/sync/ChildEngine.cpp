/*
 * Builds, in a child process, the pieces one account's sync engine needs from the parent's five
 * values, and brings the engine up only after signing in. The constructor makes folders,
 * configuration, log and account path; signIn then logs in to the master, hands its credential to
 * a network connection, and makes the engine on that connection.
 */
#include "tests/support/sync/ChildEngine.h"

#include "net/api/MasterConnection.h"
#include "net/api/VNetworkConnection.h"
#include "sync/engine/VSyncFiles.h"

#include <QFileInfo>

namespace {

constexpr qsizetype ValueCount = 5;

QString valueAt(const QStringList &values, qsizetype index)
{
    return values.size() == ValueCount ? values.at(index) : QString();
}

// The program's folders are made first, as at the program's start.
std::unique_ptr<Conf> confFrom(const VPath &paths, const QString &path)
{
    paths.createDirs();
    std::unique_ptr<Conf> conf = Conf::create();
    conf->setConfFile(path);
    return conf;
}

} // namespace

// Members start in declaration order, so paths_ exists before confFrom uses it and conf_ before
// account_ takes its pointer. With a wrong count of values, every value read is an empty string.
ChildEngine::ChildEngine(const QStringList &values, const QString &logName)
    : given_(values.size() == ValueCount)
    , confPath_(valueAt(values, 0))
    , email_(valueAt(values, 3))
    , password_(valueAt(values, 4))
    , conf_(confFrom(paths_, confPath_))
    , logger_(QFileInfo(confPath_).absolutePath() + QLatin1Char('/') + logName)
    , account_(&paths_, conf_.get(), valueAt(values, 1), valueAt(values, 2).toLongLong(), email_)
{}

ChildEngine::~ChildEngine() = default;

bool ChildEngine::signIn(IUserHandler *application)
{
    if (!given_)
        return false;
    master_ = std::make_unique<MasterConnection>(&paths_, &logger_, conf_.get());
    if (!master_->login(email_, password_).isOk())
        return false;
    connection_ = std::make_unique<VNetworkConnection>(&logger_, conf_.get(), &paths_,
                                                       conf_->masterDomain(), true);
    connection_->setAuth(master_->credential(), master_->isSsl(), master_->userId());
    engine_ = std::make_unique<VSyncFiles>(&logger_, &account_, conf_.get(), application,
                                           connection_.get());
    engine_->setTickInterval(0);
    return true;
}
