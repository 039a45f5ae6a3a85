/*
 * Forwards tray updates from any thread to the tray object as queued invocations, so each one runs
 * on the tray's own thread. While no tray is set, or after setTray(nullptr), every call does
 * nothing.
 */
#include "app/QueuedSyncTray.h"

#include <QMetaObject>
#include <QObject>

QueuedSyncTray::QueuedSyncTray(QObject *tray)
    : tray_(tray)
{}

void QueuedSyncTray::setTray(QObject *tray)
{
    tray_ = tray;
}

void QueuedSyncTray::invoke(const char *slot)
{
    // The slot is looked up by name on the tray's meta-object. The call is only posted, so it
    // returns before the tray has changed.
    if (QObject *tray = tray_.data())
        QMetaObject::invokeMethod(tray, slot, Qt::QueuedConnection);
}

void QueuedSyncTray::setUploadingIcon()
{
    invoke("setUploadingIcon");
}

void QueuedSyncTray::setDownloadingIcon()
{
    invoke("setDownloadingIcon");
}

void QueuedSyncTray::setNormalIcon()
{
    invoke("setNormalIcon");
}

void QueuedSyncTray::hideProgressMessage()
{
    invoke("hideProgressMessage");
}

void QueuedSyncTray::setProgressMessageTr(const QString &text, const QString &arg)
{
    if (QObject *tray = tray_.data())
        QMetaObject::invokeMethod(tray, "setProgressMessageTr", Qt::QueuedConnection,
                                  Q_ARG(QString, text), Q_ARG(QString, arg));
}

void QueuedSyncTray::setQuotaInfo(qint64 used, qint64 allowed)
{
    if (QObject *tray = tray_.data())
        QMetaObject::invokeMethod(tray, "setQuotaInfo", Qt::QueuedConnection, Q_ARG(qint64, used),
                                  Q_ARG(qint64, allowed));
}

void QueuedSyncTray::setServiceReachable(bool reachable)
{
    if (QObject *tray = tray_.data())
        QMetaObject::invokeMethod(tray, "setServiceReachable", Qt::QueuedConnection,
                                  Q_ARG(bool, reachable));
}
