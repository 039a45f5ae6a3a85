#pragma once

#include "app/ObjectThread.h"
#include "sync/engine/VSyncFiles.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class Conf;
class IUserHandler;
class Logger;
class VAccountPath;
class VNetworkConnection;
class VPath;

// One signed-in account: its folder layout, its client of the rooms web API
// and the thread its sync engine runs in. The session starts the engine once
// the account's tree is back from its parked place, stops it so that nothing
// of the account runs any more, and parks the tree.
//
// Everything is called on the session's thread; the engine lives on its own.
class AccountHandler : public QObject
{
    Q_OBJECT

public:
    // The engines call userHandler; one that does not stop keeps it.
    AccountHandler(const QString &email, const QString &apiHost, qint64 userId,
                   std::shared_ptr<IUserHandler> userHandler, VPath *paths, Logger *logger,
                   Conf *conf);
    ~AccountHandler() override;

    // Kept for the next startSync.
    void setCredentials(const QString &credential, bool secure);
    // 0 keeps the previous id.
    void setUserId(qint64 userId);

    // Unparks the tree, then applies the session to the web client and
    // starts the engine unless one runs already. Nothing starts when the
    // tree cannot be unparked, or while an engine that did not stop still
    // runs on it: then the sync is wanted, and resumeSync starts it once
    // that engine has ended.
    void startSync();
    // Aborts the engine's transfers and waits (bounded) for its thread.
    // The sync is no longer wanted.
    void stopSync();
    // Called, on any thread, when an engine that did not stop has ended.
    void setLeftEngineEnded(std::function<void()> callback);
    // Once no engine that did not stop runs any more: starts the sync that
    // was wanted meanwhile. True when this started an engine.
    bool resumeSync();
    // Nothing is moved under an engine that did not stop: while it runs,
    // both fail and leave the tree where it is.
    bool park();
    bool setUserPath(const QString &base);
    // An engine that did not stop in time still runs on the tree.
    bool engineLeftRunning() const { return engineThread_.hasThreadLeftRunning(); }
    // What the engines call of the session.
    IUserHandler *userHandler() const { return userHandler_.get(); }

    VSyncFiles *syncEngine() const { return engineThread_.object(); }
    bool isRunning() const { return engineThread_.hasObject(); }
    // Started and not stopped since, whether an engine runs or waits.
    bool isSyncWanted() const;
    VAccountPath *accountPath() const { return account_.get(); }
    qint64 userId() const;
    QString email() const { return email_; }
    // How long a stop waits for the engine's thread.
    void setStopTimeout(int milliseconds) { engineThread_.setStopTimeout(milliseconds); }

private:
    void stopSyncLocked();
    // Logs and returns true while an engine that did not stop still runs.
    bool refusedUnderLeftEngine(const QString &what) const;
    void log(const QString &message) const;

    std::unique_ptr<VAccountPath> account_;
    std::unique_ptr<VNetworkConnection> connection_;
    // The web client of the engine that did not stop, while it may use it.
    std::unique_ptr<VNetworkConnection> leftConnection_;
    ObjectThread<VSyncFiles> engineThread_;
    VPath *paths_;
    Logger *logger_;
    Conf *conf_;
    std::shared_ptr<IUserHandler> userHandler_;
    mutable QRecursiveMutex mutex_;
    const QString email_;
    const QString apiHost_;
    qint64 userId_;
    QString credential_;
    bool secure_ = false;
    // Asked for by the last startSync, and not stopped since.
    bool syncWanted_ = false;
};
