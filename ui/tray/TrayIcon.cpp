/*
 * Drives the program's tray icon. Its menu turns clicks into signals, and its picture follows the
 * sync state and whether the service can be reached. Two disabled menu lines show progress and
 * quota, and their separator is shown only while either line is. Balloons appear only when the
 * configuration allows them. A 100 ms timer steps through numbered loading pictures while a
 * transfer runs.
 */
#include "ui/tray/TrayIcon.h"

#include "core/settings/Conf.h"
#include "ui/FormatSize.h"
#include "ui/UiResources.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QTimer>
#include <QWidget>

TrayIcon::TrayIcon(Conf *conf, QObject *parent)
    : QSystemTrayIcon(parent)
    , menu_(new QMenu)
    , animationTimer_(new QTimer(this))
    , conf_(conf)
{
    initUiResources();
    setToolTip(QStringLiteral("Corvane"));
    setOfflineIcon();
    // The menu has no parent, because a widget cannot take this non-widget object as its parent;
    // the scoped pointer deletes the menu with the icon.
    setContextMenu(menu_.get());
    connect(animationTimer_, &QTimer::timeout, this, &TrayIcon::doIconAnimation);
    // Each tick both advances the picture and emits animationTick.
    connect(animationTimer_, &QTimer::timeout, this, &TrayIcon::animationTick);
    animationTimer_->setInterval(100);
    buildMenu();
    connect(this, &QSystemTrayIcon::activated, this, &TrayIcon::raiseDialogs);
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::isAnimating() const
{
    return animationTimer_->isActive();
}

void TrayIcon::buildMenu()
{
    menu_->setDefaultAction(addMenuItem(tr("&Open Corvane"), &TrayIcon::openFolderClicked));
    addMenuItem(tr("&Manage my channels"), &TrayIcon::openWebServicesClicked);
    menu_->addSeparator();
    addMenuItem(tr("&Refresh all channels"), &TrayIcon::refreshAllClicked);
    menu_->addSeparator();
    addMenuItem(tr("&Preferences..."), &TrayIcon::openPreferencesClicked);
    addMenuItem(tr("&Help center"), &TrayIcon::openHelpClicked);
    progressSeparator_ = menu_->addSeparator();
    progressAction_ = menu_->addAction(tr("Slacking"));
    progressAction_->setEnabled(false);
    quotaAction_ = menu_->addAction(QString());
    quotaAction_->setEnabled(false);
    // These calls hide both lines, and with them the separator, until there is something to show;
    // they need the actions created just above.
    hideProgressMessage();
    setQuotaInfo(0, 0);
    menu_->addSeparator();
    addMenuItem(tr("&Quit"), &TrayIcon::quitClicked);
}

QAction *TrayIcon::addMenuItem(const QString &text, void (TrayIcon::*signal)())
{
    QAction *action = menu_->addAction(text);
    // triggered carries a bool, which the argumentless signal drops.
    connect(action, &QAction::triggered, this, signal);
    return action;
}

void TrayIcon::showPicture(const QString &name)
{
    statePicture_ = name;
    showStatePicture();
}

void TrayIcon::showStatePicture()
{
    const QString name = serviceReachable_ ? statePicture_ : OfflinePicture;
    // setIcon runs only when the picture name changes, so repeated reports of the same state do
    // not reload the icon.
    if (name == pictureName_)
        return;
    pictureName_ = name;
    setIcon(QIcon(name));
}

void TrayIcon::setServiceReachable(bool reachable)
{
    // statePicture_ is kept while the service is unreachable, so the last state picture returns
    // once it can be reached again.
    serviceReachable_ = reachable;
    setToolTip(reachable ? QStringLiteral("Corvane")
                         : tr("Corvane cannot reach its service. It keeps trying to connect."));
    showStatePicture();
}

void TrayIcon::setOfflineIcon()
{
    stopAnimation();
    showPicture(OfflinePicture);
}

void TrayIcon::setNormalIcon()
{
    stopAnimation();
    showPicture(NormalPicture);
}

void TrayIcon::setDownloadingIcon()
{
    startAnimation();
}

// Downloads and uploads share one animation.
void TrayIcon::setUploadingIcon()
{
    startAnimation();
}

void TrayIcon::startAnimation()
{
    // An animation that is already running keeps its frame, so switching between download and
    // upload does not restart it. The first picture appears at the first tick, as frame 2.
    if (animationPattern_ != LoadingPattern) {
        animationFrame_ = 1;
        animationPattern_ = LoadingPattern;
    }
    animationTimer_->start();
}

void TrayIcon::stopAnimation()
{
    // Clearing the pattern makes the next start begin again at frame 1.
    animationPattern_.clear();
    animationTimer_->stop();
}

void TrayIcon::doIconAnimation()
{
    ++animationFrame_;
    QString name = animationPattern_.arg(animationFrame_);
    // Frames count up until no resource with that number exists, then wrap to 1. If pictures 1 to
    // 4 exist, the ticks show 2, 3, 4, 1, 2 and so on.
    if (!QFile::exists(name)) {
        animationFrame_ = 1;
        name = animationPattern_.arg(animationFrame_);
    }
    showPicture(name);
}

void TrayIcon::setProgressMessage(const QString &message)
{
    progressAction_->setText(message);
    progressAction_->setVisible(true);
    updateSeparator();
}

void TrayIcon::setProgressMessageTr(const QString &message, const QString &arg)
{
    // The message is looked up by its Latin-1 bytes in the "TrayIcon" context. An empty arg leaves
    // any %1 in the text as it stands.
    QString text = QCoreApplication::translate("TrayIcon", message.toLatin1().constData());
    if (!arg.isEmpty())
        text = text.arg(arg);
    setProgressMessage(text);
}

void TrayIcon::setProgressMessageTr(const QString &message)
{
    setProgressMessageTr(message, QString());
}

void TrayIcon::hideProgressMessage()
{
    progressAction_->setVisible(false);
    updateSeparator();
}

// Both numbers are byte counts, so both are shown as sizes.
void TrayIcon::setQuotaInfo(qint64 used, qint64 total)
{
    // A total of zero or less means no quota is known, so the line is hidden.
    if (total <= 0) {
        quotaAction_->setVisible(false);
    } else {
        quotaAction_->setText(
            tr("%1 out of your %2 quota").arg(formatSize(double(used)), formatSize(double(total))));
        quotaAction_->setVisible(true);
    }
    updateSeparator();
}

void TrayIcon::updateSeparator()
{
    progressSeparator_->setVisible(progressAction_->isVisible() || quotaAction_->isVisible());
}

void TrayIcon::showNotification(const QString &title, const QString &msg)
{
    // Nothing is shown when notifications are turned off in the configuration; the balloon asks to
    // stay for ten seconds.
    if (conf_->notifications())
        showMessage(title, msg, QSystemTrayIcon::Information, 10000);
}

void TrayIcon::raiseDialogs()
{
    // Nothing is raised when one of the program's windows is already active.
    if (QApplication::activeWindow() != nullptr)
        return;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        window->raise();
        window->activateWindow();
    }
    // The modal widget is activated last, so it ends up with the focus above the windows raised
    // before it.
    if (QWidget *modal = QApplication::activeModalWidget())
        modal->activateWindow();
}
