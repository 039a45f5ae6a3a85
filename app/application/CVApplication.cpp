/*
 * Runs the program on the GUI thread. The constructor sets up paths, settings, the tray and the
 * logger, and takes the single-instance and sync-folder locks, throwing when either is held. start
 * launches the icon cache, session, channel server, updater and crash sender, each on a worker
 * thread of its own. The destructor aborts and stops them in a fixed order. Workers report through
 * signals connected to the slots here, which show dialogs and tray balloons; requests go back to
 * the workers as queued invocations. Progress figures are stored under progressMutex_ and drawn on
 * the tray's animation tick.
 */
#include "app/application/CVApplication.h"

#include "app/InstanceLockFailed.h"
#include "app/NotUnique.h"
#include "app/application/links/DialogLinks.h"
#include "app/crash/CrashHandlerLinux.h"
#include "app/crash/CrashSender.h"
#include "app/session/UserHandler.h"
#include "app/shell/ComServer.h"
#include "app/shell/ShellResponder.h"
#include "app/update/AutoUpdater.h"
#include "core/base/Logger.h"
#include "core/base/SharedTypes.h"
#include "core/settings/Conf.h"
#include "core/settings/SettingsFile.h"
#include "core/settings/StartupEntry.h"
#include "core/settings/UniqueInstance.h"
#include "net/http/InitLibraries.h"
#include "net/icons/IconCache.h"
#include "ui/DumpSenderDialog.h"
#include "ui/FormatSize.h"
#include "ui/SessionTexts.h"
#include "ui/UpdaterDialog.h"
#include "ui/preferences/ServicesPreferences.h"
#include "ui/signin/ConnectDialog.h"
#include "ui/signup/RegWizard.h"
#include "ui/tray/TrayIcon.h"
#include "ui/web/FBAuthDialog.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QThread>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

namespace {
const QString ProductName = QStringLiteral("Corvane");
const QString ChannelName = QStringLiteral("com-Corvane");
// Seconds that must pass between two "no longer supported" balloons, compared through secsTo in
// showVersionBalloon.
constexpr qint64 VersionBalloonInterval = 3600;

// When the "no longer supported" balloon was shown last in this process.
QDateTime lastVersionBalloon;
} // namespace

CVApplication::CVApplication(QObject *parent)
    : QObject(parent)
{
    registerSharedMetaTypes();
    ISyncApplication::setInstance(this);
    initLibraries();
    QCoreApplication::setApplicationName(ProductName);
    QCoreApplication::setOrganizationName(QStringLiteral("veltrane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("com.veltrane.corvane"));
    // Tested before createDirs, which would make the data folder exist. A first run later enables
    // the startup entry in start.
    firstRun_ = !QFile::exists(paths_.dataLocation());
    const QStringList failedDirs = paths_.createDirs();

    conf_ = Conf::create();
    conf_->setPreconfFile(paths_.preconfFilePath());
    conf_->setConfFile(paths_.confFilePath());
    trayIcon_ = new TrayIcon(conf_.get(), this);
    // Tray requests from other threads go through syncTray_ as queued calls to this icon.
    syncTray_.setTray(trayIcon_);

    // Taken after the settings and tray exist but before the crash handler and log, so a refused
    // second copy throws without touching this copy's log.
    uniqueInstance_.reset(UniqueInstance::create(QStringLiteral("unique-corvane")).release());
    if (!uniqueInstance_->tryAcquire()) {
        // A failure text means the lock could not be taken at all. An empty one means another
        // instance holds it.
        if (const QString failure = uniqueInstance_->failure(); !failure.isEmpty())
            throw InstanceLockFailed(failure);
        throw NotUnique();
    }
    // Another program that syncs the same folder runs from another data
    // folder: it is this program all the same.
    for (const QString &folder : UserHandler::syncFolders(&paths_, conf_.get())) {
        // A folder held elsewhere ends this start like a second instance. The claims made here
        // pass to the session in startUserHandler.
        if (folderLock_.claim(folder) == SyncFolderLock::Claim::HeldElsewhere)
            throw NotUnique();
    }
    // No other writer of the settings runs now: what a write cut off by a
    // kill left beside them (the e-mail, the sealed password) goes.
    const QStringList leftScratches = SettingsFile::removeLeftScratches(paths_.confFilePath());

    crashHandler_.reset(new CrashHandlerLinux);
    crashHandler_->install(paths_.dumpsDir());
    logger_.reset(new Logger(VPath::join(paths_.dataLocation(), Constants::LogFileName)));
    logger_->setLevel(0);
    logger_->log(QStringLiteral("Starting Cova! Version %1").arg(Constants::Version), 1);
    conf_->setLogger(logger_.get());
    // Logged only now, because the logger did not exist yet when createDirs ran.
    for (const QString &dir : failedDirs)
        log(QStringLiteral("%1 error: cannot create the folder %2").arg(Q_FUNC_INFO, dir));
    for (const QString &file : leftScratches)
        log(QStringLiteral("%1 error: cannot remove %2, left by a settings write that was cut off")
                .arg(Q_FUNC_INFO, file));

    auto *translator = new QTranslator(this);
    // Without a matching translation in the :/lang resources, the source texts stay in use.
    if (translator->load(QStringLiteral("Corvane_") + languageCode(), QStringLiteral(":/lang")))
        QCoreApplication::installTranslator(translator);
    connectTrayIcon();
}

void CVApplication::connectTrayIcon()
{
    connect(trayIcon_, &QSystemTrayIcon::activated, this, &CVApplication::trayIconClicked);
    connect(trayIcon_, &TrayIcon::animationTick, this, &CVApplication::updateSyncProgress);
    connect(trayIcon_, &TrayIcon::openFolderClicked, this, &CVApplication::openFolder);
    connect(trayIcon_, &TrayIcon::openWebServicesClicked, this, &CVApplication::openWebServices);
    connect(trayIcon_, &TrayIcon::refreshAllClicked, this, &CVApplication::refreshAll);
    connect(trayIcon_, &TrayIcon::openPreferencesClicked, this, &CVApplication::displayPrefs);
    connect(trayIcon_, &TrayIcon::openHelpClicked, this, &CVApplication::openHelp);
    connect(trayIcon_, &TrayIcon::quitClicked, this, &CVApplication::quit);
}

// The session, the log and the settings end in this order: everything that
// could still write to them has stopped first. A worker that did not stop
// in time still holds them, so then the process ends without freeing them.
CVApplication::~CVApplication()
{
    quitting_.storeRelease(1);
    // Every worker is aborted before any is stopped, so all of them can end their current work
    // while the stops below wait for each in turn, each at most its stop timeout.
    if (updaterThread_.hasObject())
        updaterThread_->abort();
    if (userHandlerThread_.hasObject())
        userHandlerThread_->stop();
    if (iconCacheThread_.hasObject())
        iconCacheThread_->abort();
    // A log or crash upload is not worth waiting for at quit.
    if (crashSenderThread_.hasObject())
        crashSenderThread_->abort();
    // The channel server stops before shellResponder_ is freed, since the server's registered
    // handlers call into the shell responder.
    comServerThread_.stop();
    shellResponder_.reset();
    crashSenderThread_.stop();
    updaterThread_.stop();
    userHandlerThread_.stop();
    iconCacheThread_.stop();
    // The count covers threads left running by any holder in the process, not only the ones of
    // this object.
    if (const int left = LeftRunningThreads::count(); left > 0) {
        const QString line = QStringLiteral("%1: %2 worker thread(s) still running; the program "
                                            "ends without freeing what they use")
                                 .arg(Q_FUNC_INFO)
                                 .arg(left);
        log(line);
        // Whoever started the program learns of it from the status too.
        std::fprintf(stderr, "%s\n", qUtf8Printable(line));
        std::fflush(stderr);
        // _Exit skips static destructors and atexit handlers, so nothing a left thread still uses
        // is freed. The distinct status tells this end apart from a normal one.
        std::_Exit(AbandonedWorkersExitStatus);
    }
    // Detached so that the settings keep no pointer to the logger while the members are destroyed.
    if (conf_)
        conf_->setLogger(nullptr);
    // Later tray calls from other threads find no tray and do nothing.
    syncTray_.setTray(nullptr);
    ISyncApplication::setInstance(nullptr);
}

void CVApplication::start()
{
    // A missing tray is only logged; everything else starts as usual.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        log(QStringLiteral("%1: the desktop offers no tray; the program runs without its icon")
                .arg(Q_FUNC_INFO));
    trayIcon_->show();
    iconCacheThread_.setObject(new IconCache(&paths_, logger_.get(), conf_.get()));
    iconCacheThread_.start();
    // The session starts before the channel, because the shell responder is given the session
    // object.
    startUserHandler();
    startChannel();
    startUpdater();
    crashSenderThread_.setObject(new CrashSender(&paths_, conf_.get(), logger_.get()));
    crashSenderThread_.start();
    // Enabled only on a first run, as detected in the constructor.
    if (firstRun_)
        StartupEntry(QCoreApplication::applicationFilePath(), ProductName).enable();
    // The first step is not a login the user asked for. So a success shows no balloon, and wrong
    // credentials open the login window (see connected). displayLogin sets the flag again if it
    // runs.
    interactiveLogin_ = false;
    decideFirstStep();
    // Asked after the crash sender's thread has started. The prompt is a modal message box, so
    // start does not go on until it is answered.
    if (crashSenderThread_->hasNewCrash())
        runCrashPrompt();
    periodicUpdateCheck_ = conf_->checkUpdates();
    // Queued, so startPeriodicCheck runs on the updater's thread.
    if (periodicUpdateCheck_)
        QMetaObject::invokeMethod(updaterThread_.object(), &AutoUpdater::startPeriodicCheck,
                                  Qt::QueuedConnection);
}

void CVApplication::startUserHandler()
{
    auto *handler = new UserHandler(&paths_, conf_.get(), logger_.get());
    // The sync-folder claims taken in the constructor pass to the session, and folderLock_ is left
    // moved-from.
    handler->setFolderLock(std::move(folderLock_));
    userHandlerThread_.setObject(handler);
    userHandlerThread_.start();
    UserHandler *session = userHandlerThread_.object();
    // The session lives on another thread, so these signals reach the slots here as queued calls
    // on this thread.
    connect(session, &UserHandler::disconnected, this, &CVApplication::disconnected);
    connect(session, &UserHandler::connectFinished, this, &CVApplication::connected);
    connect(session, &UserHandler::syncHindered, this, &CVApplication::syncHindered);
    connect(session, &UserHandler::accountSyncing, this, &CVApplication::accountSyncing);
    connect(session, &UserHandler::gotMainWebUrl, this, &CVApplication::gotMainWebUrl);
}

void CVApplication::startChannel()
{
    // The shell responder stays on this thread and gets the session object directly.
    shellResponder_.reset(new ShellResponder(userHandlerThread_.object(), logger_.get()));
    connect(shellResponder_.get(), &ShellResponder::refreshStarted, this,
            &CVApplication::displayRefreshStarted);
    // setObject moves the server to its thread. The handlers are registered before that thread
    // starts, and ComServer::start is queued so it runs there.
    auto *server = new ComServer(ChannelName, logger_.get());
    comServerThread_.setObject(server);
    ShellResponder *shell = shellResponder_.get();
    shell->followConnections(server);
    // Root-path requests use the Light lane; the two menu handlers use the default lane.
    server->registerHandler(
        FUNCTION_CODE::GET_ROOT_PATH,
        new StringComHelper<CVApplication>(this, &CVApplication::rootFolderPath),
        ComHandlerRegistry::Lane::Light);
    server->registerHandler(
        FUNCTION_CODE::MENU_ACTION,
        new ByteArrayComHelper<ShellResponder>(shell, &ShellResponder::performCommand));
    server->registerHandler(FUNCTION_CODE::MENU_ITEMS, new ByteArrayComHelper<ShellResponder>(
                                                           shell, &ShellResponder::buildMenu));
    comServerThread_.start();
    QMetaObject::invokeMethod(server, &ComServer::start, Qt::QueuedConnection);
}

void CVApplication::startUpdater()
{
    updaterThread_.setObject(new AutoUpdater(conf_.get(), &paths_, logger_.get()));
    updaterThread_.start();
    connect(updaterThread_.object(), &AutoUpdater::updateAvailable, this,
            &CVApplication::updateAvailable);
    connect(updaterThread_.object(), &AutoUpdater::downloadFailed, this,
            &CVApplication::downloadUpdateFailed);
    connect(updaterThread_.object(), &AutoUpdater::updateGone, this, &CVApplication::updateGone);
}

void CVApplication::decideFirstStep()
{
    // Checked in order. With no login on first run and no user id, registration opens. Otherwise,
    // a missing e-mail or password with no fbToken opens the login window. Otherwise the session
    // reconnects with the stored credentials. For example, a stored e-mail and password with
    // userId 0 and showLoginOnFirstRun false still open registration.
    if (!conf_->showLoginOnFirstRun() && conf_->userId() == 0)
        displayRegister();
    else if ((conf_->email().isEmpty() || conf_->password().isEmpty()) &&
             conf_->fbToken().isEmpty())
        displayLogin();
    else
        userHandlerThread_->reconnect();
}

void CVApplication::runCrashPrompt()
{
    const auto answer = QMessageBox::warning(
        nullptr, ProductName,
        tr("Corvane has encountered an unexpected error. Do you authorize us to send some "
           "technical information to our support team, in order to fix the problem?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    // Declining calls markCrashSent. Only a yes opens the dump sender dialog, which is linked to
    // the crash sender and then runs on its own.
    if (answer != QMessageBox::Yes) {
        crashSenderThread_->markCrashSent();
        return;
    }
    auto *dialog = new DumpSenderDialog(DumpSenderDialog::CrashDump);
    DialogLinks::linkDumpSender(dialog, crashSenderThread_.object());
    dialog->start();
}

// A copy of the root path, taken under the session's lock: the session's
// thread may drop the account at any moment.
bool CVApplication::rootFolderPath(const QString &, QString &reply)
{
    UserHandler *session = userHandlerThread_.object();
    const QString root = session ? session->accountRootPath() : QString();
    // With no account root, the request answers false instead of sending an empty path.
    if (root.isEmpty())
        return false;
    reply = root;
    return true;
}

ISyncTray *CVApplication::tray() const
{
    // The const accessor hands out the queued tray, whose calls post to the tray icon.
    return const_cast<QueuedSyncTray *>(&syncTray_);
}

IUserHandler *CVApplication::userHandler() const
{
    return userHandlerThread_.object();
}

void CVApplication::setProgress(qint64 done, qint64 total, int kind)
{
    // Guarded because updateSyncProgress reads and clamps the same fields on the tray's tick.
    QMutexLocker lock(&progressMutex_);
    progressDone_ = done;
    progressTotal_ = total;
    progressDirection_ = kind;
}

void CVApplication::setProgressKind(int kind)
{
    QMutexLocker lock(&progressMutex_);
    progressDirection_ = kind;
}

QString CVApplication::languageCode()
{
    QLocale locale = QLocale::system();
    // A system language other than English gives way to English with any territory, which also
    // becomes the default locale. The code is the first two letters of the locale name, such as en
    // from en_GB.
    if (locale.language() != QLocale::English)
        locale = QLocale(QLocale::English, QLocale::AnyTerritory);
    QLocale::setDefault(locale);
    return locale.name().left(2);
}

void CVApplication::showAndRaise(QWidget *window)
{
    window->show();
    window->activateWindow();
    window->raise();
}

void CVApplication::log(const QString &line) const
{
    if (logger_)
        logger_->log(line, 1);
}

bool CVApplication::isSignedIn() const
{
    const UserHandler *session = userHandlerThread_.object();
    // signedIn_ alone is not enough, because the session may have lost its account root since.
    return signedIn_ && session && !session->accountRootPath().isEmpty();
}

// The balloon says what a refresh the user asked for does now: without an
// account nothing is refreshed, and while the service cannot be reached the
// refresh waits for it.
void CVApplication::displayRefreshStarted()
{
    if (!isSignedIn()) {
        displayNotification(tr("Nothing is refreshed: no account is signed in."));
        return;
    }
    if (!trayIcon_->isServiceReachable()) {
        displayNotification(tr("Nothing is refreshed yet: Corvane cannot reach its service. The "
                               "refresh starts once the service answers again."));
        return;
    }
    displayNotification(tr("Refresh has started. If there's any new files to download, they "
                           "will be soon in your Corvane!"));
}

void CVApplication::refreshAll()
{
    // Queued to the session's thread. The balloon is chosen at once, from what this thread knows
    // now.
    QMetaObject::invokeMethod(userHandlerThread_.object(), &UserHandler::refreshAll,
                              Qt::QueuedConnection);
    displayRefreshStarted();
}

void CVApplication::openWebServices()
{
    QMetaObject::invokeMethod(userHandlerThread_.object(), &UserHandler::getMainWebUrl,
                              Qt::QueuedConnection);
}

void CVApplication::gotMainWebUrl(const QUrl &url)
{
    if (url.isEmpty())
        return;
    QUrl page = url;
    // The suffix is appended to the given path, so /app becomes /app/destination/services.
    page.setPath(page.path() + QStringLiteral("/destination/services"));
    QDesktopServices::openUrl(page);
}

void CVApplication::displayPrefs()
{
    UserHandler *session = userHandlerThread_.object();
    auto *dialog = new ServicesPreferences(conf_.get(), session->displayName());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &ServicesPreferences::displayLogin, this, &CVApplication::displayLogin);
    connect(dialog, &ServicesPreferences::displayLogSender, this, &CVApplication::displayLogSender);
    connect(dialog, &ServicesPreferences::quit, this, &CVApplication::quit);
    connect(dialog, &ServicesPreferences::setAutoUpdateCheck, this,
            &CVApplication::setAutoUpdateCheck);
    // Queued, since the session lives on its own thread. userPathChanged comes back to the dialog
    // on this thread.
    connect(dialog, &ServicesPreferences::setUserPath, session, &UserHandler::setUserPath,
            Qt::QueuedConnection);
    connect(session, &UserHandler::userPathChanged, dialog, &ServicesPreferences::userPathChanged);
    showAndRaise(dialog);
}

void CVApplication::trayIconClicked(QSystemTrayIcon::ActivationReason reason)
{
    // Only a double click opens the folder; other activations do nothing here.
    if (reason == QSystemTrayIcon::DoubleClick)
        openFolder();
}

void CVApplication::openFolder()
{
    UserHandler *session = userHandlerThread_.object();
    const QString root = session ? session->accountRootPath() : QString();
    if (!root.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(root));
}

void CVApplication::openHelp()
{
    QUrl url;
    // The scheme follows the httpsAuth setting; the host is the master domain.
    url.setScheme(conf_->httpsAuth() ? QStringLiteral("https") : QStringLiteral("http"));
    url.setAuthority(conf_->masterDomain());
    url.setPath(QStringLiteral("/corvane/help_center"));
    QDesktopServices::openUrl(url);
}

void CVApplication::disconnected()
{
    signedIn_ = false;
    // The crash sender loses the credential together with the account.
    crashSenderThread_->setCredential(QString());
    // The next session's engine starts out taking the service as reachable.
    trayIcon_->setServiceReachable(true);
    trayIcon_->setOfflineIcon();
}

void CVApplication::connected(const VStatus &status)
{
    // The credential is handed over on every outcome, including a failed one.
    crashSenderThread_->setCredential(userHandlerThread_->credential());
    switch (status.code()) {
    case VStatus::Ok:
        signedIn_ = true;
        hindranceBalloon_.clear();
        trayIcon_->setNormalIcon();
        // Only a login the user typed gets the success balloon, and the flag is then reset.
        if (interactiveLogin_)
            trayIcon_->showNotification(ProductName, tr("Connection successful!"));
        interactiveLogin_ = false;
        break;
    case VStatus::WrongCredentials:
        // A typed login shows its wrong credentials in its own dialog, which is connected to
        // connectFinished. Only a background reconnect opens a new login window.
        if (!interactiveLogin_) {
            trayIcon_->setOfflineIcon();
            displayLogin();
        }
        break;
    case VStatus::ClientTooOld:
        trayIcon_->setOfflineIcon();
        showVersionBalloon();
        break;
    case VStatus::ParkingFailed:
    case VStatus::LocalFileError: {
        // Either the account signed in before goes on syncing, or nothing
        // syncs: then the tray says so and why, as the sign-in window does.
        if (!syncing_)
            sayNothingSyncs(status.code());
        break;
    }
    default:
        break;
    }
}

void CVApplication::syncHindered(const SyncHindrance &hindrance)
{
    // Kept for the texts that sayNothingSyncs and accountSyncing choose.
    hindrance_ = hindrance;
}

// Sent before every sign-in's end, and when a sync that had to wait starts:
// an account that syncs is signed in, whatever the last sign-in gave. A
// restart after a move, or once an engine that did not stop has ended, that
// cannot lay out the root has no sign-in's answer to follow: it is said here.
void CVApplication::accountSyncing(bool syncing)
{
    syncing_ = syncing;
    if (!syncing) {
        // For example, RootInUse after a restart shows the local file error text, through the same
        // once-only balloon.
        if (hindrance_.reason == SyncHindrance::Reason::RootUnusable ||
            hindrance_.reason == SyncHindrance::Reason::RootInUse)
            sayNothingSyncs(VStatus::LocalFileError);
        return;
    }
    // A syncing account counts as signed in, and clearing hindranceBalloon_ lets the next failure
    // show its balloon again.
    signedIn_ = true;
    hindranceBalloon_.clear();
    trayIcon_->setNormalIcon();
}

// Once while it holds: each retry of the sign-in would say it again.
void CVApplication::sayNothingSyncs(int code)
{
    trayIcon_->setOfflineIcon();
    const QString text = SessionTexts::outcomeText(code, hindrance_, false);
    // For example, three retries that give the same text show one balloon. A different text shows
    // again, and after a success the first one would show again.
    if (text != hindranceBalloon_)
        trayIcon_->showNotification(tr("Error"), text);
    hindranceBalloon_ = text;
}

void CVApplication::showVersionBalloon()
{
    const QDateTime now = QDateTime::currentDateTime();
    // For example, shown once: a repeat 1800 s later stays silent, and one exactly 3600 s later
    // shows, since 3600 is not below the interval.
    if (lastVersionBalloon.isValid() && lastVersionBalloon.secsTo(now) < VersionBalloonInterval)
        return;
    lastVersionBalloon = now;
    trayIcon_->showNotification(tr("Error"),
                                tr("Your version of Corvane is no longer supported. Please "
                                   "download the latest one from our website. Thanks!"));
}

QString CVApplication::progressText(qint64 &done, qint64 total, int direction)
{
    // done is clamped in place through the reference, so the caller's stored figure is clamped
    // too.
    if (done > total)
        done = total;
    // Integer division rounds down, so 999 of 1000 bytes gives 99. A total of 0 or less gives 0%.
    const qint64 percent = total > 0 ? done * 100 / total : 0;
    const auto filled = [&](const QString &pattern) {
        return pattern.arg(percent).arg(formatSize(double(done)), formatSize(double(total)));
    };
    switch (direction) {
    case Uploading:
        return filled(tr("Uploading: %1% (%2/%3)"));
    case Downloading:
        // With no known total, downloading shows the bare word without figures.
        return total <= 0 ? tr("Downloading") : filled(tr("Downloading: %1% (%2/%3)"));
    default:
        return QString();
    }
}

void CVApplication::updateSyncProgress()
{
    QMutexLocker lock(&progressMutex_);
    // progressDone_ is passed by reference, so a done above total stays stored as the total.
    const QString text = progressText(progressDone_, progressTotal_, progressDirection_);
    // An unknown direction gives no text, and the tray's message is left as it was.
    if (!text.isEmpty())
        trayIcon_->setProgressMessage(text);
}

// One dialog at a time: an offer of the version shown raises it again, an
// offer of another version takes its place.
void CVApplication::updateAvailable()
{
    const UpdateInfo info = updaterThread_->updateInfo();
    // A version the user chose to skip opens no dialog here.
    if (info.version == conf_->skippedUpdate())
        return;
    if (updaterDialog_ && updaterDialog_->shownVersion() == info.version) {
        showAndRaise(updaterDialog_);
        return;
    }
    if (updaterDialog_)
        updaterDialog_->close();
    auto *dialog = new UpdaterDialog(info);
    DialogLinks::linkUpdater(dialog, updaterThread_.object(), conf_.get());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    updaterDialog_ = dialog;
    showAndRaise(dialog);
}

void CVApplication::updateGone(const QString &version)
{
    trayIcon_->showNotification(
        tr("Error"), tr("Corvane %1 is no longer offered, so nothing was installed.").arg(version));
}

void CVApplication::downloadUpdateFailed()
{
    trayIcon_->showNotification(
        tr("Error"), tr("The Corvane update could not be downloaded. It will be retried later."));
}

void CVApplication::fbAuthed(const QString &token)
{
    // The session's current request is aborted before the token sign-in is queued. The token is
    // copied into the lambda.
    userHandlerThread_->abort();
    UserHandler *session = userHandlerThread_.object();
    QMetaObject::invokeMethod(
        session, [session, token] { session->connectUserFb(token); }, Qt::QueuedConnection);
}

void CVApplication::quit()
{
    // Only leaves the event loop; the workers are stopped in the destructor.
    QCoreApplication::quit();
}

void CVApplication::displayRegister()
{
    UserHandler *session = userHandlerThread_.object();
    auto *wizard = new RegWizard;
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    // Abort and cancel are direct, so they run at once on the wizard's thread instead of queuing
    // behind the request they must stop. registerUser is queued to the session's thread.
    connect(wizard, &RegWizard::abortUserRequest, session, &UserHandler::abort,
            Qt::DirectConnection);
    connect(wizard, &RegWizard::cancelUserRequest, session, &UserHandler::cancelSignUp,
            Qt::DirectConnection);
    connect(wizard, &RegWizard::registerUser, session, &UserHandler::registerUser,
            Qt::QueuedConnection);
    connect(session, &UserHandler::syncHindered, wizard, &RegWizard::syncHindered);
    connect(session, &UserHandler::accountSyncing, wizard, &RegWizard::accountSyncing);
    connect(session, &UserHandler::registerFinished, wizard, &RegWizard::registerFinished);
    connect(session, &UserHandler::cancelledSignUpMade, wizard, &RegWizard::cancelledSignUpMade);
    connect(wizard, &RegWizard::displayLogin, this, &CVApplication::displayLogin);
    // The lambda's context is the wizard, so the connection goes with it. followFbAuth receives
    // the dialog that displayFbAuth returns.
    connect(wizard, &RegWizard::displayFbAuth, wizard,
            [this, wizard] { wizard->followFbAuth(displayFbAuth()); });
    // A completed registration asks the session for the web services page.
    connect(wizard, &QDialog::accepted, this, &CVApplication::openWebServices);
    showAndRaise(wizard);
}

void CVApplication::displayLogin()
{
    // Set before the dialog opens, so connected treats the next outcome as one the user asked for.
    interactiveLogin_ = true;
    UserHandler *session = userHandlerThread_.object();
    auto *dialog = new ConnectDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Direct for the same reason as in displayRegister; the sign-in and reminder requests are
    // queued.
    connect(dialog, &ConnectDialog::abortUserRequest, session, &UserHandler::abort,
            Qt::DirectConnection);
    connect(dialog, &ConnectDialog::cancelUserRequest, session, &UserHandler::cancelSignIn,
            Qt::DirectConnection);
    connect(dialog, &ConnectDialog::connectUser, session,
            qOverload<const QString &, const QString &>(&UserHandler::connectUser),
            Qt::QueuedConnection);
    connect(dialog, &ConnectDialog::requestPasswordReminder, session,
            &UserHandler::requestPasswordReminder, Qt::QueuedConnection);
    connect(session, &UserHandler::syncHindered, dialog, &ConnectDialog::syncHindered);
    connect(session, &UserHandler::accountSyncing, dialog, &ConnectDialog::accountSyncing);
    connect(session, &UserHandler::connectFinished, dialog, &ConnectDialog::connectFinished);
    connect(session, &UserHandler::passwordReminded, dialog, &ConnectDialog::passwordReminded);
    connect(dialog, &ConnectDialog::displayFbAuth, this, &CVApplication::displayFbAuth);
    // Pre-fills the stored e-mail and password.
    dialog->setCredentials(conf_->email(), conf_->password());
    showAndRaise(dialog);
}

void CVApplication::displayNotification(const QString &message)
{
    trayIcon_->showNotification(ProductName, message);
}

void CVApplication::displayNotificationTr(const QString &message, const QString &arg)
{
    // Callable from any thread. Calls from other threads are queued back here, because the tray
    // widgets are used on this thread.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, message, arg] { displayNotificationTr(message, arg); },
            Qt::QueuedConnection);
        return;
    }
    // The message is an untranslated source text, translated here in this class's context. arg
    // fills %1 only when it is not empty.
    QString text = tr(message.toLatin1().constData());
    if (!arg.isEmpty())
        text = text.arg(arg);
    displayNotification(text);
}

void CVApplication::displayNotificationTr(const QString &message)
{
    displayNotificationTr(message, QString());
}

void CVApplication::displayLogSender()
{
    auto *dialog = new DumpSenderDialog(DumpSenderDialog::Logs);
    DialogLinks::linkDumpSender(dialog, crashSenderThread_.object());
    dialog->start();
}

QDialog *CVApplication::displayFbAuth()
{
    auto *dialog = new FBAuthDialog(conf_.get(), &paths_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &FBAuthDialog::authed, this, &CVApplication::fbAuthed);
    // The sign-in window closed when this one opened: without an account,
    // closing this one without a sign-in must not leave the user with
    // nothing on screen.
    connect(dialog, &QDialog::rejected, this, [this] {
        if (!isSignedIn())
            displayLogin();
    });
    showAndRaise(dialog);
    return dialog;
}

// The preferences window has stored the choice already, and said so when
// it could not: the updater follows the choice.
void CVApplication::setAutoUpdateCheck(bool check)
{
    // An unchanged choice does nothing, for example the same value sent twice in a row.
    if (periodicUpdateCheck_ == check)
        return;
    periodicUpdateCheck_ = check;
    // The settings are written only when the stored value differs.
    if (conf_->checkUpdates() != check)
        conf_->setCheckUpdates(check);
    // Queued, so the start or stop runs on the updater's thread.
    QMetaObject::invokeMethod(updaterThread_.object(),
                              check ? &AutoUpdater::startPeriodicCheck
                                    : &AutoUpdater::stopPeriodicCheck,
                              Qt::QueuedConnection);
}
