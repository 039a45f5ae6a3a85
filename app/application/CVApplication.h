#pragma once

#include "app/ObjectThread.h"
#include "app/application/QueuedSyncTray.h"
#include "core/base/SharedTypes.h"
#include "core/base/VPath.h"
#include "core/base/VStatus.h"
#include "core/settings/SyncFolderLock.h"
#include "sync/engine/ISyncApplication.h"

#include <QAtomicInt>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QScopedPointer>
#include <QSystemTrayIcon>
#include <QUrl>

class AutoUpdater;
class UpdaterDialog;
class ComServer;
class Conf;
class CrashHandlerLinux;
class CrashSender;
class IconCache;
class Logger;
class QDialog;
class QWidget;
class ShellResponder;
class TrayIcon;
class UniqueInstance;
class UserHandler;

// The running client: its settings, log, crash handler, single-instance
// lock and tray icon, and the worker objects on threads of their own (icon
// cache, session, updater, crash sender, local-socket server). It opens the
// windows and turns the tray's menu, the session's answers and the
// updater's offers into what the user sees. It is the one place that knows
// both the windows and the application core.
class CVApplication : public QObject, public ISyncApplication
{
    Q_OBJECT

public:
    // The process's status when the quit had to leave a worker thread
    // running: the program did not end in order.
    static constexpr int AbandonedWorkersExitStatus = 70;

    // Throws NotUnique when another instance of the program runs already,
    // also one from another data folder that syncs the same folder, and
    // InstanceLockFailed when the single-instance lock cannot be taken.
    explicit CVApplication(QObject *parent = nullptr);
    ~CVApplication() override;

    void start();

    // The local channel's GET_ROOT_PATH: the held account's synced root.
    bool rootFolderPath(const QString &request, QString &reply);

    static QString languageCode();
    // The progress line for a transfer record, clamping done to total; an
    // empty text when the record shows nothing to change.
    static QString progressText(qint64 &done, qint64 total, int direction);

    void setAutoUpdateCheck(bool check);

    TrayIcon *trayIcon() const { return trayIcon_; }
    UserHandler *session() const { return userHandlerThread_.object(); }
    AutoUpdater *updater() const { return updaterThread_.object(); }
    Conf *conf() const { return conf_.get(); }
    ShellResponder *shellResponder() const { return shellResponder_.get(); }
    bool isFirstRun() const { return firstRun_; }
    bool isInteractiveLogin() const { return interactiveLogin_; }

    // ISyncApplication
    bool isQuitting() const override { return quitting_.loadAcquire() != 0; }
    ISyncTray *tray() const override;
    IUserHandler *userHandler() const override;
    void setProgress(qint64 done, qint64 total, int kind) override;
    void setProgressKind(int kind) override;
    void displayNotificationTr(const QString &message, const QString &arg) override;

private slots:
    void displayRefreshStarted();
    void refreshAll();
    void openWebServices();
    void displayPrefs();
    void trayIconClicked(QSystemTrayIcon::ActivationReason reason);
    void openFolder();
    void openHelp();
    void disconnected();
    void connected(const VStatus &status);
    void syncHindered(const SyncHindrance &hindrance);
    void accountSyncing(bool syncing);
    void gotMainWebUrl(const QUrl &url);
    void updateSyncProgress();
    void updateAvailable();
    void downloadUpdateFailed();
    void updateGone(const QString &version);
    void fbAuthed(const QString &token);

public slots:
    void quit();
    void displayRegister();
    void displayLogin();
    void displayNotification(const QString &message);
    void displayNotificationTr(const QString &message);
    void displayLogSender();
    QDialog *displayFbAuth();

private:
    void connectTrayIcon();
    void startUserHandler();
    void startChannel();
    void startUpdater();
    void decideFirstStep();
    void runCrashPrompt();
    void sayNothingSyncs(int code);
    void showVersionBalloon();
    void showAndRaise(QWidget *window);
    void log(const QString &line) const;
    bool isSignedIn() const;

    VPath paths_;
    QScopedPointer<UniqueInstance> uniqueInstance_;
    // The folders the synced root may lie in, until the session takes them.
    SyncFolderLock folderLock_;
    QScopedPointer<CrashHandlerLinux> crashHandler_;
    std::unique_ptr<Conf> conf_;
    QScopedPointer<Logger> logger_;
    TrayIcon *trayIcon_ = nullptr;
    // The one update dialog, while it is open.
    QPointer<UpdaterDialog> updaterDialog_;
    bool interactiveLogin_ = false;
    // Between a successful sign-in and the next loss of the session.
    bool signedIn_ = false;
    // What the session said last: whether the held account's sync runs, and
    // what stands in its way.
    bool syncing_ = false;
    SyncHindrance hindrance_;
    // The balloon about a sync that does not run, while it still holds:
    // each retry of the sign-in would show it again.
    QString hindranceBalloon_;
    bool firstRun_ = false;
    // Whether the updater checks periodically now.
    bool periodicUpdateCheck_ = false;
    QAtomicInt quitting_ = 0;
    QMutex progressMutex_;
    qint64 progressDone_ = 0;
    qint64 progressTotal_ = 0;
    int progressDirection_ = Idle;
    QueuedSyncTray syncTray_;
    ObjectThread<IconCache> iconCacheThread_;
    ObjectThread<UserHandler> userHandlerThread_;
    ObjectThread<AutoUpdater> updaterThread_;
    ObjectThread<CrashSender> crashSenderThread_;
    QScopedPointer<ShellResponder> shellResponder_;
    ObjectThread<ComServer> comServerThread_;
};
