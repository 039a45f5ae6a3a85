#pragma once

#include "app/QueuedAborts.h"
#include "core/base/SharedTypes.h"
#include "core/base/VStatus.h"
#include "core/settings/SyncFolderLock.h"
#include "net/api/ServiceInfo.h"
#include "sync/engine/IUserHandler.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

class AccountHandler;
class Conf;
class SessionLink;
class Logger;
class MasterConnection;
class VPath;

// The user's session with the web service, on a worker thread of its own:
// sign-in, sign-up, password reminder, service list, the link to the web
// site, and the signed-in account (its tree and its sync engine).
//
// The windows and the application call its slots through queued invocations
// by name and follow its signals. A newer request makes the older queued
// ones void: callers call abort() right before they queue a request, and
// each slot that was queued before an abort ends with status 18.
//
// Automatic sign-ins (stored credentials, Facebook token) that fail are
// retried on one timer every RetryIntervalMs, except after a refused
// password (19), a refused client version (20) or a tree that could not be
// parked (27): those wait for a new sign-in request. A sign-in whose root
// cannot be laid out ends with status 15 and is retried on that timer
// whoever asked for it, so that the sync starts once the root can be made.
// The restart of the sync after a move of the folder, or once an engine that
// did not stop has ended, that finds such a root starts that retry too.
//
// A synced root belongs to the user whose id it was last synced for: no
// engine starts on a root of another user, whose tree is parked first. A
// tree that cannot be parked stays with its account, whose sync goes on.
// A sign-in is OK only with the account's engine running: while an engine
// that did not stop still runs on the tree, it ends with status 15, and the
// sync starts by itself once that engine has ended. A
// root marked for another host, or with a mark that names no user, is
// nobody's here: a sign-in onto it is refused as an unparked tree (27).
// A sign-up leaves the account signed in before, its tree and its sync as
// they are until the service has made the new account. A sign-in or sign-up
// that its window cancelled, or that a later request voided, changes nothing
// here whatever the service answers.
//
// Nothing of a root is touched without the lock of the folder it lies in
// (SyncFolderLock): while another program syncs there, whatever data folder
// it runs from, a sign-in ends with status 15 and is retried on the timer,
// and a move of the root there is refused.
class UserHandler : public QObject, public IUserHandler
{
    Q_OBJECT

public:
    static constexpr int RetryIntervalMs = 60000;

    UserHandler(VPath *paths, Conf *conf, Logger *logger, QObject *parent = nullptr);
    ~UserHandler() override;

    // Any thread.
    // Voids the running request and every one queued before the call.
    void abort();
    // Voids the running request and every queued one, for good.
    void stop();
    // The user walked away from the sign-in (sign-up) a window asked for:
    // the one that runs and every one queued before the call run on to their
    // answer, but change nothing here. The account signed in before keeps
    // the folder, its sync and its session, and the credentials stay.
    void cancelSignIn();
    void cancelSignUp();
    // Signs in again on the session's thread.
    void reconnect() override;
    // Valid while the account is held; the engine that asks is stopped
    // before its account is dropped.
    VAccountPath *accountPath() const override;
    // The held account's root folder, empty when none is held.
    Q_INVOKABLE QString accountRootPath() const;
    QString displayName() const;
    QString credential() const;
    QList<QSharedPointer<ServiceInfo>> services() const;

    // The folders a root of this session may be laid out in: the one the
    // settings record for the service's root, and the one a root is moved
    // to when it is laid out.
    static QStringList syncFolders(VPath *paths, Conf *conf);
    // The locks of those folders taken before the session starts; called
    // before the session's thread runs.
    void setFolderLock(SyncFolderLock &&lock) { folderLock_ = std::move(lock); }

    // The session's thread only.
    AccountHandler *account() const { return account_.get(); }
    // The one timer of the automatic sign-in's retries; tests drive it.
    QTimer &retryTimer() { return retryTimer_; }

signals:
    void syncActionRequested(const ControlSyncAction &action);
    void syncInfo(const ControlSyncInfo &info);
    void disconnected();
    void connectFinished(const VStatus &success);
    void registerFinished(const VStatus &success);
    void passwordReminded(const VStatus &success);
    void listServicesFinished(const VStatus &success);
    void gotMainWebUrl(const QUrl &url, const VStatus &status);
    void userPathChanged(bool success);
    // A sign-up that was cancelled or voided made its account all the same:
    // nothing of it was taken here, and it can be signed in to. Sent after
    // the sign-up's registerFinished.
    void cancelledSignUpMade(const QString &email);
    // The answer to logoutAndPark: true when the account's tree was put in
    // its parked place and the account released.
    void accountParked(bool parked);
    // What stands in the way of the sync of the account that a sign-in or
    // sign-up was about, or of its taking the folder (nothing when it
    // syncs): sent right before the accountSyncing of every answer, and of
    // a restart after a move or an ended engine that finds a root that
    // cannot be laid out.
    void syncHindered(const SyncHindrance &hindrance);
    // Whether the held account's sync runs: sent right before the answer of
    // every sign-in and sign-up that ran, when a sync that waited for an
    // engine that did not stop has started, and when a restart finds a root
    // that cannot be laid out.
    void accountSyncing(bool syncing);

public slots:
    bool connectUser();
    bool connectUser(const QString &email, const QString &password);
    bool connectUserFb(const QString &token);
    bool connectUser2(bool retry);
    bool connectUser2();
    bool registerUser(const RegisterOptions &opts);
    bool getMainWebUrl();
    bool requestPasswordReminder(const QString &email);
    bool listServices();
    bool logoutAndPark();
    void setUserPath(const QString &path);
    void refreshAll();

private:
    // Credentials given to a sign-in: stored only once it has succeeded.
    struct Credentials
    {
        QString email;
        QString password;
        QString fbToken;
    };

    bool signInOnce(bool retry, const QueuedAborts *cancels);
    void consumeAbort() { aborts_.begin(); }
    bool aborted() const { return aborts_.pending(); }
    VStatus signIn();
    QString signInEmail() const;
    void settleCredentials(const VStatus &status, bool retrying);
    VStatus takeSession(const QString &email);
    bool mustDropAccount(int storedId, int newId, const QString &email) const;
    // Takes the locks of the folders this session may lay a root out in,
    // and of more, and gives up the others'. False when one is refused:
    // refused then says why, for the root that would lie in it.
    bool claimSyncFolders(const QStringList &more, SyncHindrance *refused);
    void scheduleRetry(bool retry, const VStatus &status);
    // Both leave in hindrance_ why the tree could not go.
    bool parkAccount();
    bool parkRootOfOthers(qint64 newId, qint64 storedId);
    void resumeAccount();
    void reportUnusableRoot();
    void reportSyncState();
    void finishSignIn(const VStatus &status);
    bool setAsideUnclaimedRoot(const QString &host);
    void releaseAccount();
    void setAccount(const QString &email, int userId);
    void startAccount();
    void connectSync();
    void takeSnapshots();
    void log(const QString &message) const;

    VPath *paths_;
    Conf *conf_;
    Logger *logger_;
    std::unique_ptr<MasterConnection> masterConnection_;
    // What the account's engines call; cut when the session goes.
    std::shared_ptr<SessionLink> link_;
    QueuedAborts aborts_;
    // Cancels raise no flag: the request runs on to its answer.
    QueuedAborts signInCancels_;
    QueuedAborts signUpCancels_;
    std::unique_ptr<AccountHandler> account_;
    SyncFolderLock folderLock_;
    std::optional<Credentials> given_;
    // Why the sync of the running sign-in's or sign-up's account does not run.
    SyncHindrance hindrance_;
    QTimer retryTimer_;

    // What other threads read: swapped and copied under stateMutex_.
    mutable QMutex stateMutex_;
    QString displayName_;
    QString credential_;
    QList<QSharedPointer<ServiceInfo>> services_;
};
