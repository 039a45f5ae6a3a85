/*
 * Forwards each sync-engine call to the tray as a queued invocation, so the call returns at once
 * on the engine's thread and the tray runs it later on its own thread.
 */
#include "app/application/QueuedSyncTray.h"

#include "ui/tray/TrayIcon.h"

#include <QMetaObject>

QueuedSyncTray::QueuedSyncTray(TrayIcon *tray)
    : tray_(tray)
{}

void QueuedSyncTray::setTray(TrayIcon *tray)
{
    tray_ = tray;
}

void QueuedSyncTray::invoke(void (TrayIcon::*slot)())
{
    // The QPointer is read at call time, so a tray destroyed or never set makes the call a no-op
    // rather than a dangling invocation.
    if (TrayIcon *tray = tray_.data())
        QMetaObject::invokeMethod(tray, slot, Qt::QueuedConnection);
}

void QueuedSyncTray::setUploadingIcon()
{
    invoke(&TrayIcon::setUploadingIcon);
}

void QueuedSyncTray::setDownloadingIcon()
{
    invoke(&TrayIcon::setDownloadingIcon);
}

void QueuedSyncTray::setNormalIcon()
{
    invoke(&TrayIcon::setNormalIcon);
}

void QueuedSyncTray::hideProgressMessage()
{
    invoke(&TrayIcon::hideProgressMessage);
}

void QueuedSyncTray::setProgressMessageTr(const QString &text, const QString &arg)
{
    // The lambda holds copies of text and arg, so they outlive the caller. The tray is the context
    // object, so a call still queued when the tray is destroyed is dropped.
    if (TrayIcon *tray = tray_.data())
        QMetaObject::invokeMethod(
            tray, [tray, text, arg] { tray->setProgressMessageTr(text, arg); },
            Qt::QueuedConnection);
}

void QueuedSyncTray::setQuotaInfo(qint64 used, qint64 allowed)
{
    if (TrayIcon *tray = tray_.data())
        QMetaObject::invokeMethod(
            tray, [tray, used, allowed] { tray->setQuotaInfo(used, allowed); },
            Qt::QueuedConnection);
}

void QueuedSyncTray::setServiceReachable(bool reachable)
{
    if (TrayIcon *tray = tray_.data())
        QMetaObject::invokeMethod(
            tray, [tray, reachable] { tray->setServiceReachable(reachable); },
            Qt::QueuedConnection);
}
