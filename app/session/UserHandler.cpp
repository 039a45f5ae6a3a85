#include "app/session/UserHandler.h"

#include "app/session/AccountHandler.h"
#include "app/session/SessionLink.h"
#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/fs/PathPresence.h"
#include "core/settings/Conf.h"
#include "core/settings/VAccountPath.h"
#include "net/api/MasterConnection.h"
#include "sync/engine/ISyncApplication.h"
#include "sync/engine/VSyncFiles.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <algorithm>

namespace {
const QString UnclaimedRootText =
    QStringLiteral("The Corvane folder held files of an unknown account. They were moved to %1.");

VStatus abortedStatus()
{
    return VStatus(VStatus::Aborted, QString());
}

// Named with what stands in place of a folder it goes in, if anything does.
SyncHindrance unusableRoot(const QString &root)
{
    SyncHindrance hindrance(SyncHindrance::Reason::RootUnusable, root);
    hindrance.inTheWay = PathPresence::nonFolderAbove(root);
    return hindrance;
}
} // namespace

UserHandler::UserHandler(VPath *paths, Conf *conf, Logger *logger, QObject *parent)
    : QObject(parent)
    , paths_(paths)
    , conf_(conf)
    , logger_(logger)
    , masterConnection_(std::make_unique<MasterConnection>(paths, logger, conf))
    , link_(std::make_shared<SessionLink>(this))
    , aborts_(
          this, [this] { masterConnection_->abort(); }, [this] { masterConnection_->clearAbort(); })
    , signInCancels_(
          this, [] {}, [] {})
    , signUpCancels_(
          this, [] {}, [] {})
    , retryTimer_(this)
{
    retryTimer_.setSingleShot(true);
    retryTimer_.setInterval(RetryIntervalMs);
    connect(&retryTimer_, &QTimer::timeout, this, [this] { connectUser2(true); });
    // The account's folders are known before any sign-in.
    if (!conf_->email().isEmpty())
        setAccount(conf_->email(), conf_->userId());
}

// An engine that does not stop outlives the session: it finds the link cut.
UserHandler::~UserHandler()
{
    link_->detach();
    releaseAccount();
}

// ---- any thread ----

void UserHandler::abort()
{
    aborts_.abort();
}

void UserHandler::stop()
{
    aborts_.stop();
}

void UserHandler::cancelSignIn()
{
    signInCancels_.abort();
}

void UserHandler::cancelSignUp()
{
    signUpCancels_.abort();
}

void UserHandler::reconnect()
{
    emit disconnected();
    abort();
    QMetaObject::invokeMethod(this, qOverload<>(&UserHandler::connectUser), Qt::QueuedConnection);
}

VAccountPath *UserHandler::accountPath() const
{
    QMutexLocker lock(&stateMutex_);
    return account_ ? account_->accountPath() : nullptr;
}

QString UserHandler::accountRootPath() const
{
    QMutexLocker lock(&stateMutex_);
    return account_ ? account_->accountPath()->rootPath() : QString();
}

QString UserHandler::displayName() const
{
    QMutexLocker lock(&stateMutex_);
    return displayName_;
}

QString UserHandler::credential() const
{
    QMutexLocker lock(&stateMutex_);
    return credential_;
}

QList<QSharedPointer<ServiceInfo>> UserHandler::services() const
{
    QMutexLocker lock(&stateMutex_);
    return services_;
}

// ---- requests ----

bool UserHandler::connectUser()
{
    return connectUser2(true);
}

bool UserHandler::connectUser(const QString &email, const QString &password)
{
    given_ = Credentials{email, password, QString()};
    return signInOnce(false, &signInCancels_);
}

bool UserHandler::connectUserFb(const QString &token)
{
    given_ = Credentials{QString(), QString(), token};
    return connectUser2(true);
}

bool UserHandler::connectUser2()
{
    return connectUser2(true);
}

bool UserHandler::connectUser2(bool retry)
{
    return signInOnce(retry, nullptr);
}

// The sign-in itself; cancels, when given, are those of the window that
// asked for it.
bool UserHandler::signInOnce(bool retry, const QueuedAborts *cancels)
{
    consumeAbort();
    hindrance_ = SyncHindrance();
    emit disconnected();
    const MasterConnection::Session previous = masterConnection_->session();
    VStatus status = signIn();
    // Nothing is taken after the answer of a sign-in that was voided or
    // cancelled meanwhile: the account signed in before stays in its session.
    const bool cancelled = cancels && cancels->pending();
    if (aborted() || cancelled) {
        if (status.isOk()) {
            log(QStringLiteral("UserHandler: user %1 signed in after the sign-in was %2; "
                               "nothing of it is taken")
                    .arg(masterConnection_->userId())
                    .arg(cancelled ? QStringLiteral("cancelled") : QStringLiteral("voided")));
            masterConnection_->restoreSession(previous);
        }
        given_.reset();
        finishSignIn(abortedStatus());
        return false;
    }
    if (status.isOk())
        status = takeSession(signInEmail());
    // The account signed in before stays: so does its session.
    if (status.code() == VStatus::ParkingFailed)
        masterConnection_->restoreSession(previous);
    scheduleRetry(retry, status);
    settleCredentials(status, retryTimer_.isActive());
    listServices();
    takeSnapshots();
    finishSignIn(status);
    return status.isOk();
}

VStatus UserHandler::signIn()
{
    if (const QString key = conf_->adminToken(); !key.isEmpty())
        return masterConnection_->loginWithKey(key);
    const Credentials credentials =
        given_.value_or(Credentials{conf_->email(), conf_->password(), conf_->fbToken()});
    if (!credentials.fbToken.isEmpty())
        return masterConnection_->loginWithAuthKey(credentials.fbToken);
    return masterConnection_->login(credentials.email, credentials.password);
}

QString UserHandler::signInEmail() const
{
    return given_ ? given_->email : conf_->email();
}

// The stored credentials stay those of the last successful sign-in: a
// refused one, or one whose account could not take the folder, leaves them
// for the next start. Given ones wait for a pending retry.
void UserHandler::settleCredentials(const VStatus &status, bool retrying)
{
    if (!given_ || (!status.isOk() && retrying))
        return;
    if (status.isOk()) {
        conf_->setEmail(given_->email);
        conf_->setPassword(given_->password);
        conf_->setFbToken(given_->fbToken);
    }
    given_.reset();
}

VStatus UserHandler::takeSession(const QString &email)
{
    const int newId = masterConnection_->userId();
    const int storedId = conf_->userId();
    if (SyncHindrance refused; !claimSyncFolders({}, &refused)) {
        hindrance_ = refused;
        log(QStringLiteral("UserHandler: user %1 is signed in, but nothing of %2 is touched: %3; "
                           "the sign-in is tried again")
                .arg(newId)
                .arg(refused.rootPath,
                     refused.reason == SyncHindrance::Reason::RootInUse
                         ? QStringLiteral("another program syncs the folder it lies in")
                         : folderLock_.failure()));
        return VStatus(VStatus::LocalFileError, QString());
    }
    if ((mustDropAccount(storedId, newId, email) && !parkAccount()) ||
        !parkRootOfOthers(newId, storedId)) {
        // A root of no user here had nothing to park: no account takes it.
        if (hindrance_.reason == SyncHindrance::Reason::RootOfNoUserHere)
            log(QStringLiteral("UserHandler: no account of this service may take %1; user %2 is "
                               "not started")
                    .arg(hindrance_.rootPath)
                    .arg(newId));
        else
            log(QStringLiteral("UserHandler: the previous account could not be parked; user %1 "
                               "is not started")
                    .arg(newId));
        return VStatus(VStatus::ParkingFailed, QString());
    }
    if (storedId != newId)
        conf_->setUserId(newId);
    setAccount(email, newId);
    startAccount();
    if (account_->isRunning())
        return VStatus(VStatus::Ok, QString());
    const QString root = account_->accountPath()->rootPath();
    if (account_->engineLeftRunning()) {
        hindrance_ = SyncHindrance(SyncHindrance::Reason::EngineNotStopped, root);
        log(QStringLiteral("UserHandler: user %1 is signed in; the sync starts once the engine "
                           "that did not stop has ended")
                .arg(newId));
    } else {
        hindrance_ = unusableRoot(root);
        log(QStringLiteral("UserHandler: user %1 is signed in, but %2 cannot be laid out; "
                           "nothing syncs, and the sign-in is tried again")
                .arg(newId)
                .arg(root));
    }
    return VStatus(VStatus::LocalFileError, QString());
}

// What the answer that follows left running, and why not.
void UserHandler::reportSyncState()
{
    emit syncHindered(hindrance_);
    emit accountSyncing(account_ && account_->isRunning());
}

// The answer of a sign-in, after what it left running.
void UserHandler::finishSignIn(const VStatus &status)
{
    reportSyncState();
    emit connectFinished(status);
}

// Another user's tree must be parked before anything of this one touches
// the root: the stored id says who used the root last, the held account
// whose folders were laid out.
bool UserHandler::mustDropAccount(int storedId, int newId, const QString &email) const
{
    if (storedId != 0 && storedId != newId)
        return true;
    if (!account_)
        return false;
    const qint64 heldId = account_->userId();
    if (heldId != 0)
        return heldId != newId;
    return !email.isEmpty() && !account_->email().isEmpty() &&
           account_->email().compare(email, Qt::CaseInsensitive) != 0;
}

void UserHandler::scheduleRetry(bool retry, const VStatus &status)
{
    // A root that cannot be laid out may be freed at any time, and so may
    // a folder another program syncs: the sign-in is tried again, also one
    // the user asked for, so that the sync starts once nothing stands in
    // its place.
    if (hindrance_.reason == SyncHindrance::Reason::RootUnusable ||
        hindrance_.reason == SyncHindrance::Reason::RootInUse) {
        retryTimer_.start();
        return;
    }
    // A tree that could not be parked is no network failure: retrying
    // would only fail the same way. A sync that waits for an engine that
    // did not stop starts by itself.
    const bool refused =
        status.code() == VStatus::WrongCredentials || status.code() == VStatus::ClientTooOld ||
        status.code() == VStatus::ParkingFailed || status.code() == VStatus::LocalFileError;
    if (status.isOk() || refused) {
        // A refusal repeats itself until the user changes something.
        retryTimer_.stop();
        return;
    }
    if (retry)
        retryTimer_.start();
}

// The account signed in before keeps its tree and its sync until the
// service has made the new account, which then takes the folder as a
// sign-in of another user does: a sign-up refused, failed, voided or
// cancelled leaves everything as it was, and one whose new account cannot
// take the folder leaves the account before syncing, in its own session.
// A sign-up voided or cancelled while the service made its account says so
// after its answer.
bool UserHandler::registerUser(const RegisterOptions &opts)
{
    consumeAbort();
    if (aborted() || signUpCancels_.pending()) {
        emit registerFinished(abortedStatus());
        return false;
    }
    hindrance_ = SyncHindrance();
    emit disconnected();
    const MasterConnection::Session previous = masterConnection_->session();
    VStatus status = masterConnection_->register_(opts);
    const bool cancelled = signUpCancels_.pending();
    const bool voided = cancelled || aborted();
    const bool madeAside = voided && status.isOk();
    if (madeAside) {
        log(QStringLiteral("UserHandler: user %1 was made after the sign-up was %2; nothing of "
                           "it is taken")
                .arg(masterConnection_->userId())
                .arg(cancelled ? QStringLiteral("cancelled") : QStringLiteral("voided")));
    }
    if (voided)
        status = abortedStatus();
    else if (status.isOk())
        status = takeSession(opts.email);
    // The new account is signed in once it holds the folder, also while its
    // root waits to be laid out.
    const bool taken = status.isOk() || status.code() == VStatus::LocalFileError;
    // The next automatic sign-in prefers a stored Facebook token: the one of
    // the account signed in before would sign that account in again.
    if (taken) {
        conf_->setEmail(opts.email);
        conf_->setPassword(opts.password);
        conf_->setFbToken(QString());
        given_.reset();
    } else {
        masterConnection_->restoreSession(previous);
    }
    scheduleRetry(false, status);
    takeSnapshots();
    reportSyncState();
    emit registerFinished(aborted() ? abortedStatus() : status);
    emit connectFinished(status);
    if (madeAside)
        emit cancelledSignUpMade(opts.email);
    return status.isOk();
}

bool UserHandler::requestPasswordReminder(const QString &email)
{
    consumeAbort();
    if (aborted()) {
        emit passwordReminded(abortedStatus());
        return false;
    }
    const VStatus status = masterConnection_->requestPasswordReminder(email);
    emit passwordReminded(status);
    return status.isOk();
}

bool UserHandler::listServices()
{
    consumeAbort();
    if (aborted()) {
        emit listServicesFinished(abortedStatus());
        return false;
    }
    const VStatus status = masterConnection_->doListServices();
    takeSnapshots();
    const VStatus reported = aborted() ? abortedStatus() : status;
    emit listServicesFinished(reported);
    return reported.isOk();
}

bool UserHandler::getMainWebUrl()
{
    consumeAbort();
    if (aborted()) {
        emit gotMainWebUrl(QUrl(), abortedStatus());
        return false;
    }
    QUrl url;
    const VStatus status = masterConnection_->getMainWebUrl(url);
    emit gotMainWebUrl(url, status);
    if (status.code() == VStatus::AuthLost)
        reconnect();
    return status.isOk();
}

bool UserHandler::logoutAndPark()
{
    const bool parked = parkAccount();
    if (parked)
        retryTimer_.stop();
    emit accountParked(parked);
    return parked;
}

// A folder another program syncs takes no root of this one.
void UserHandler::setUserPath(const QString &path)
{
    SyncHindrance refused;
    if (!claimSyncFolders({path}, &refused)) {
        log(QStringLiteral("UserHandler: the Corvane folder is not moved to %1: %2")
                .arg(path, refused.reason == SyncHindrance::Reason::RootInUse
                               ? QStringLiteral("another program syncs there")
                               : folderLock_.failure()));
        emit userPathChanged(false);
        return;
    }
    bool success = true;
    const bool wasRunning = account_ && account_->isSyncWanted();
    if (account_) {
        account_->stopSync();
        success = account_->setUserPath(path);
    }
    if (success)
        conf_->setSyncDir(path);
    claimSyncFolders({}, &refused);
    emit userPathChanged(success);
    // An account that was not signed in has no session to start with.
    if (wasRunning) {
        account_->startSync();
        connectSync();
        reportUnusableRoot();
    }
}

void UserHandler::refreshAll()
{
    ControlSyncAction action;
    action.type = ControlSyncAction::RefreshAll;
    emit syncActionRequested(action);
}

// ---- the account ----

QStringList UserHandler::syncFolders(VPath *paths, Conf *conf)
{
    const VAccountPath probe(QString(), conf->masterDomain(), 0, paths, nullptr, conf);
    QStringList folders{VPath::dirName(probe.rootPath())};
    if (const QString base = probe.defaultBasePath(); !folders.contains(base))
        folders << base;
    return folders;
}

// A folder that is not there yet is made first: the root is laid out in it
// next. One that cannot be made takes no root either, as the layout then
// says by itself. Another program's lock on one keeps this session's hands
// off it.
bool UserHandler::claimSyncFolders(const QStringList &more, SyncHindrance *refused)
{
    QStringList folders = syncFolders(paths_, conf_) + more;
    if (account_)
        folders << VPath::dirName(account_->accountPath()->rootPath());
    for (const QString &folder : std::as_const(folders)) {
        if (!VPath::mkpath(folder))
            continue;
        const SyncFolderLock::Claim claim = folderLock_.claim(folder);
        if (claim == SyncFolderLock::Claim::Held)
            continue;
        *refused = SyncHindrance(claim == SyncFolderLock::Claim::HeldElsewhere
                                     ? SyncHindrance::Reason::RootInUse
                                     : SyncHindrance::Reason::RootUnusable,
                                 VPath::join(folder, Constants::RootFolderName));
        return false;
    }
    folderLock_.keepOnly(folders);
    return true;
}

// Stops the account and parks its tree; the account is released only when
// its tree is parked. A tree that stays in place stays with its account,
// whose sync goes on as it did: nothing else may take that root, and the
// switch, sign-up or sign-out that asked for the parking does not happen.
bool UserHandler::parkAccount()
{
    if (!account_)
        return true;
    const bool wasSyncing = account_->isSyncWanted();
    account_->stopSync();
    if (account_->park()) {
        releaseAccount();
        return true;
    }
    const QString root = account_->accountPath()->rootPath();
    hindrance_ =
        SyncHindrance(account_->engineLeftRunning() ? SyncHindrance::Reason::EngineNotStopped
                                                    : SyncHindrance::Reason::TreeNotParked,
                      root);
    log(QStringLiteral("UserHandler: %1 could not be parked; its account goes on").arg(root));
    if (wasSyncing) {
        account_->startSync();
        connectSync();
    }
    return false;
}

// An engine that did not stop has ended: the sync that waited for it starts.
void UserHandler::resumeAccount()
{
    if (!account_)
        return;
    if (!account_->resumeSync()) {
        reportUnusableRoot();
        return;
    }
    connectSync();
    emit accountSyncing(true);
}

// A sync started outside a sign-in that wants to run, yet neither runs nor
// waits for an engine that did not stop: its root cannot be laid out. The
// session says so as a sign-in would, and the sign-in's retry starts the
// sync once the root can be made.
void UserHandler::reportUnusableRoot()
{
    if (!account_ || !account_->isSyncWanted() || account_->isRunning() ||
        account_->engineLeftRunning())
        return;
    const QString root = account_->accountPath()->rootPath();
    hindrance_ = unusableRoot(root);
    log(QStringLiteral("UserHandler: %1 cannot be laid out; nothing syncs, and the sign-in is "
                       "tried again")
            .arg(root));
    retryTimer_.start();
    reportSyncState();
}

// The root belongs to the user it was last synced for, as the settings
// record it or, without their record, as the root folder itself is marked;
// a root without either belongs to the stored user id. Another user's root
// is parked under that user's id, where their next sign-in finds it; no
// account is held for it any more, so a layout of its own does the move.
// A root marked for another host, or with a mark that names no user, has
// no owner here to park it for: no account may take it.
bool UserHandler::parkRootOfOthers(qint64 newId, qint64 storedId)
{
    const QString host = conf_->masterDomain();
    qint64 owner = std::max<qint64>(conf_->syncOwnerFor(host), 0);
    if (owner == 0) {
        const VAccountPath probe(QString(), host, newId, paths_, nullptr, conf_);
        owner = VAccountPath::ownerMarkedOn(probe.rootPath(), host);
        if (owner < 0) {
            hindrance_ = SyncHindrance(SyncHindrance::Reason::RootOfNoUserHere, probe.rootPath(),
                                       VAccountPath::hostMarkedOn(probe.rootPath()));
            log(QStringLiteral("UserHandler: %1 is marked for another host or for no user; no "
                               "account takes it")
                    .arg(probe.rootPath()));
            return false;
        }
    }
    if (owner == 0)
        owner = storedId;
    if (owner == 0)
        return setAsideUnclaimedRoot(host);
    if (owner == newId)
        return true;
    VAccountPath previous(QString(), host, owner, paths_, logger_, conf_);
    if (previous.doPark())
        return true;
    hindrance_ = SyncHindrance(SyncHindrance::Reason::TreeNotParked, previous.rootPath());
    log(QStringLiteral("UserHandler: %1 holds the files of user %2 and could not be parked")
            .arg(previous.rootPath())
            .arg(owner));
    return false;
}

// A root with files that no record claims (a data folder made afresh over
// an older tree) is nobody's to sync: it goes aside under a name of its own,
// and the user is told where.
bool UserHandler::setAsideUnclaimedRoot(const QString &host)
{
    VAccountPath root(QString(), host, 0, paths_, logger_, conf_);
    if (!root.rootHoldsFiles())
        return true;
    const QString aside = root.setRootAside();
    if (aside.isEmpty()) {
        hindrance_ = SyncHindrance(SyncHindrance::Reason::TreeNotParked, root.rootPath());
        log(QStringLiteral("UserHandler: %1 holds files of an unknown account and could not be "
                           "set aside")
                .arg(root.rootPath()));
        return false;
    }
    log(QStringLiteral("UserHandler: %1 held files of an unknown account; they are kept at %2")
            .arg(root.rootPath(), aside));
    if (ISyncApplication *application = ISyncApplication::instance())
        application->displayNotificationTr(UnclaimedRootText, aside);
    return true;
}

void UserHandler::releaseAccount()
{
    std::unique_ptr<AccountHandler> released;
    {
        QMutexLocker lock(&stateMutex_);
        released = std::move(account_);
    }
    // Deleted outside the lock: it waits for the engine's thread.
}

void UserHandler::setAccount(const QString &email, int userId)
{
    if (account_) {
        account_->setUserId(userId);
        return;
    }
    auto account = std::make_unique<AccountHandler>(email, conf_->masterDomain(), userId, link_,
                                                    paths_, logger_, conf_);
    // Called on the ending engine's thread; the account clears it when it goes.
    account->setLeftEngineEnded([this] {
        QMetaObject::invokeMethod(this, &UserHandler::resumeAccount, Qt::QueuedConnection);
    });
    QMutexLocker lock(&stateMutex_);
    account_ = std::move(account);
}

void UserHandler::startAccount()
{
    account_->setCredentials(masterConnection_->credential(), masterConnection_->isSsl());
    account_->startSync();
    connectSync();
}

// A surviving engine is linked already: each link is made once, so that
// every action reaches the engine once.
void UserHandler::connectSync()
{
    VSyncFiles *engine = account_ ? account_->syncEngine() : nullptr;
    if (!engine)
        return;
    connect(this, &UserHandler::syncActionRequested, engine, &VSyncFiles::performSyncAction,
            Qt::UniqueConnection);
    connect(engine, &VSyncFiles::syncInfo, this, &UserHandler::syncInfo, Qt::UniqueConnection);
}

void UserHandler::takeSnapshots()
{
    QMutexLocker lock(&stateMutex_);
    displayName_ = masterConnection_->displayName();
    credential_ = masterConnection_->credential();
    services_ = masterConnection_->services();
}

void UserHandler::log(const QString &message) const
{
    if (logger_)
        logger_->log(message, 1);
}
