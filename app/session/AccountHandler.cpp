#include "app/session/AccountHandler.h"

#include "core/base/Logger.h"
#include "core/settings/Conf.h"
#include "core/settings/VAccountPath.h"
#include "net/api/VNetworkConnection.h"

AccountHandler::AccountHandler(const QString &email, const QString &apiHost, qint64 userId,
                               IUserHandler *userHandler, VPath *paths, Logger *logger, Conf *conf)
    : account_(std::make_unique<VAccountPath>(email, apiHost, userId, paths, logger, conf))
    , paths_(paths)
    , logger_(logger)
    , conf_(conf)
    , userHandler_(userHandler)
    , email_(email)
    , apiHost_(apiHost)
    , userId_(userId)
{
    engineThread_.setLogger(logger, QStringLiteral("of the sync engine"));
}

AccountHandler::~AccountHandler()
{
    QMutexLocker lock(&mutex_);
    stopSyncLocked();
    // An engine left running on its thread still reads the layout.
    if (engineLeftRunning_)
        static_cast<void>(account_.release());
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

qint64 AccountHandler::userId() const
{
    QMutexLocker lock(&mutex_);
    return userId_;
}

void AccountHandler::startSync()
{
    QMutexLocker lock(&mutex_);
    if (!account_->doUnpark())
        return;
    if (!connection_) {
        connection_ = std::make_unique<VNetworkConnection>(logger_, conf_, paths_, apiHost_,
                                                           conf_->verifySsl());
    }
    connection_->setAuth(credential_, secure_, static_cast<int>(userId_));
    engineThread_.start();
    if (engineThread_.hasObject())
        return;
    auto *engine = new VSyncFiles(logger_, account_.get(), conf_, userHandler_, connection_.get());
    engineThread_.setObject(engine);
    QMetaObject::invokeMethod(engine, &VSyncFiles::startSync, Qt::QueuedConnection);
}

void AccountHandler::stopSync()
{
    QMutexLocker lock(&mutex_);
    stopSyncLocked();
}

void AccountHandler::stopSyncLocked()
{
    if (VSyncFiles *engine = engineThread_.object())
        engine->abortSync();
    if (connection_)
        connection_->abort();
    const bool hadThread = engineThread_.hasObject() || engineThread_.isRunning();
    if (!engineThread_.stop() && hadThread && connection_) {
        // The engine still runs on the abandoned thread and uses the client.
        log(QStringLiteral("AccountHandler: the sync engine's web client is left to the "
                           "engine that did not stop"));
        static_cast<void>(connection_.release());
        engineLeftRunning_ = true;
    }
    connection_.reset();
}

bool AccountHandler::park()
{
    QMutexLocker lock(&mutex_);
    return account_->doPark();
}

bool AccountHandler::setUserPath(const QString &base)
{
    return account_->setUserPath(base);
}

void AccountHandler::log(const QString &message) const
{
    if (logger_)
        logger_->log(message, 1);
}
