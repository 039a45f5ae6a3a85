/*
 * Owns one account's folder layout, web client and sync-engine thread, all under one recursive
 * mutex, which lets resumeSync call startSync while holding it. startSync makes a web client and a
 * VSyncFiles engine on the thread, and stopSyncLocked aborts both and stops the thread. An engine
 * that does not stop in time keeps its client in leftConnection_; while it runs, starting, parking
 * and moving the tree are refused. resumeSync later starts the sync that stayed wanted.
 */
#include "app/session/AccountHandler.h"

#include "core/base/Logger.h"
#include "core/settings/Conf.h"
#include "core/settings/VAccountPath.h"
#include "net/api/VNetworkConnection.h"

AccountHandler::AccountHandler(const QString &email, const QString &apiHost, qint64 userId,
                               std::shared_ptr<IUserHandler> userHandler, VPath *paths,
                               Logger *logger, Conf *conf)
    : account_(std::make_unique<VAccountPath>(email, apiHost, userId, paths, logger, conf))
    , paths_(paths)
    , logger_(logger)
    , conf_(conf)
    , userHandler_(std::move(userHandler))
    , email_(email)
    , apiHost_(apiHost)
    , userId_(userId)
{
    engineThread_.setLogger(logger, QStringLiteral("of the sync engine"));
}

AccountHandler::~AccountHandler()
{
    // The callback set through setLeftEngineEnded is replaced with an empty one before anything is
    // torn down.
    engineThread_.setLeftThreadEnded({});
    QMutexLocker lock(&mutex_);
    stopSyncLocked();
    // An engine left running on its thread still reads the layout, uses its
    // web client and calls the session's link: they stay with it.
    if (engineLeftRunning()) {
        static_cast<void>(account_.release());
        static_cast<void>(leftConnection_.release());
        // The heap copy is never deleted, so the handler the left engine calls stays alive.
        static_cast<void>(new std::shared_ptr<IUserHandler>(std::move(userHandler_)));
    }
}

void AccountHandler::setCredentials(const QString &credential, bool secure)
{
    QMutexLocker lock(&mutex_);
    credential_ = credential;
    secure_ = secure;
}

void AccountHandler::setUserId(qint64 userId)
{
    QMutexLocker lock(&mutex_);
    if (userId != 0)
        userId_ = userId;
    account_->setUserId(userId);
}

bool AccountHandler::isSyncWanted() const
{
    QMutexLocker lock(&mutex_);
    return syncWanted_;
}

qint64 AccountHandler::userId() const
{
    QMutexLocker lock(&mutex_);
    return userId_;
}

void AccountHandler::startSync()
{
    QMutexLocker lock(&mutex_);
    // The wish is recorded before the refusals, so a start refused under a left engine is picked
    // up later by resumeSync.
    syncWanted_ = true;
    if (refusedUnderLeftEngine(QStringLiteral("start")) || !account_->doUnpark())
        return;
    // stopSyncLocked drops the client, so each start after a stop makes a fresh one.
    if (!connection_) {
        connection_ = std::make_unique<VNetworkConnection>(logger_, conf_, paths_, apiHost_,
                                                           conf_->verifySsl());
    }
    connection_->setAuth(credential_, secure_, static_cast<int>(userId_));
    engineThread_.start();
    // An engine already on the thread is kept; only the client's session was refreshed.
    if (engineThread_.hasObject())
        return;
    auto *engine =
        new VSyncFiles(logger_, account_.get(), conf_, userHandler_.get(), connection_.get());
    engineThread_.setObject(engine);
    // Queued, so startSync runs on the engine's thread rather than the caller's.
    QMetaObject::invokeMethod(engine, &VSyncFiles::startSync, Qt::QueuedConnection);
}

void AccountHandler::stopSync()
{
    QMutexLocker lock(&mutex_);
    syncWanted_ = false;
    stopSyncLocked();
}

void AccountHandler::setLeftEngineEnded(std::function<void()> callback)
{
    engineThread_.setLeftThreadEnded(std::move(callback));
}

bool AccountHandler::resumeSync()
{
    QMutexLocker lock(&mutex_);
    if (engineLeftRunning())
        return false;
    // The left engine has ended, so the client it held can go.
    leftConnection_.reset();
    if (!syncWanted_ || engineThread_.hasObject())
        return false;
    log(QStringLiteral("AccountHandler: the sync engine that did not stop has ended; the sync of "
                       "%1 starts again")
            .arg(account_->rootPath()));
    startSync();
    // startSync may still refuse, for example when the tree cannot be unparked, so success is read
    // from the thread.
    return engineThread_.hasObject();
}

void AccountHandler::stopSyncLocked()
{
    if (VSyncFiles *engine = engineThread_.object())
        engine->abortSync();
    if (connection_)
        connection_->abort();
    const bool hadThread = engineThread_.hasObject() || engineThread_.isRunning();
    // stop returning false while an engine or thread was present means the engine still runs after
    // the bounded wait.
    if (!engineThread_.stop() && hadThread && connection_) {
        // The engine still runs on the abandoned thread and uses the client.
        log(QStringLiteral("AccountHandler: the sync engine's web client is left to the "
                           "engine that did not stop"));
        // An older one, if any, stays with its own engine for good.
        static_cast<void>(leftConnection_.release());
        leftConnection_ = std::move(connection_);
    }
    connection_.reset();
    // Once no engine is left running, its old client is freed too.
    if (!engineLeftRunning())
        leftConnection_.reset();
}

bool AccountHandler::park()
{
    QMutexLocker lock(&mutex_);
    return !refusedUnderLeftEngine(QStringLiteral("park")) && account_->doPark();
}

bool AccountHandler::setUserPath(const QString &base)
{
    QMutexLocker lock(&mutex_);
    return !refusedUnderLeftEngine(QStringLiteral("move")) && account_->setUserPath(base);
}

bool AccountHandler::refusedUnderLeftEngine(const QString &what) const
{
    if (!engineLeftRunning())
        return false;
    log(QStringLiteral("AccountHandler: the sync engine that did not stop still runs on %1; "
                       "the tree is not touched (%2 refused)")
            .arg(account_->rootPath(), what));
    return true;
}

void AccountHandler::log(const QString &message) const
{
    if (logger_)
        logger_->log(message, 1);
}
