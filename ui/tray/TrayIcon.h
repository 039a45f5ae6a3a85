#pragma once

#include <QScopedPointer>
#include <QString>
#include <QSystemTrayIcon>

class Conf;
class QAction;
class QMenu;
class QTimer;

// The program's icon in the desktop's tray: its menu is the user's way into
// the program, its picture shows the state (offline, idle, transferring), two
// disabled menu lines show the transfer progress and the quota, and it shows
// the balloons. Other threads reach its slots only by queued invocation.
class TrayIcon : public QSystemTrayIcon
{
    Q_OBJECT

public:
    static inline const QString OfflinePicture = QStringLiteral(":/tray/offline.png");
    static inline const QString NormalPicture = QStringLiteral(":/tray/ok.png");
    static inline const QString LoadingPattern = QStringLiteral(":/tray/loading%1.png");

    TrayIcon(Conf *conf, QObject *parent);
    ~TrayIcon() override;

    QMenu *menu() const { return menu_.get(); }
    QAction *progressAction() const { return progressAction_; }
    QAction *quotaAction() const { return quotaAction_; }
    QAction *progressSeparator() const { return progressSeparator_; }
    // The picture shown now, by resource name.
    QString pictureName() const { return pictureName_; }
    bool isServiceReachable() const { return serviceReachable_; }
    bool isAnimating() const;

signals:
    void openFolderClicked();
    void openWebServicesClicked();
    void refreshAllClicked();
    void openPreferencesClicked();
    void openHelpClicked();
    void quitClicked();
    void animationTick();

public slots:
    void setQuotaInfo(qint64 used, qint64 total);
    void setDownloadingIcon();
    void setUploadingIcon();
    void setNormalIcon();
    void setOfflineIcon();
    void setProgressMessage(const QString &message);
    void setProgressMessageTr(const QString &message, const QString &arg);
    void setProgressMessageTr(const QString &message);
    void hideProgressMessage();
    void raiseDialogs();
    void showNotification(const QString &title, const QString &msg);
    // While the service cannot be reached the offline picture stands in for
    // whatever the sync state would show, and the tooltip says why.
    void setServiceReachable(bool reachable);

private slots:
    void doIconAnimation();

private:
    void buildMenu();
    QAction *addMenuItem(const QString &text, void (TrayIcon::*signal)());
    void showPicture(const QString &name);
    void showStatePicture();
    void startAnimation();
    void stopAnimation();
    void updateSeparator();

    QScopedPointer<QMenu> menu_;
    QAction *progressSeparator_ = nullptr;
    QAction *progressAction_ = nullptr;
    QAction *quotaAction_ = nullptr;
    int animationFrame_ = 0;
    QString animationPattern_;
    QTimer *animationTimer_;
    Conf *conf_;
    QString pictureName_;
    QString statePicture_;
    bool serviceReachable_ = true;
};
