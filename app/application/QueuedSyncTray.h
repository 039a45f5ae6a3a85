#pragma once

#include "sync/engine/ISyncTray.h"

#include <QPointer>

class TrayIcon;

// The tray as the sync engine reaches it from its own thread: every call
// becomes a queued invocation of the tray's slot of the same name, so the
// tray itself is only ever touched on its own thread. A tray that is gone
// receives nothing.
class QueuedSyncTray : public ISyncTray
{
public:
    explicit QueuedSyncTray(TrayIcon *tray = nullptr);

    void setTray(TrayIcon *tray);

    void setUploadingIcon() override;
    void setDownloadingIcon() override;
    void setNormalIcon() override;
    void hideProgressMessage() override;
    void setProgressMessageTr(const QString &text, const QString &arg = QString()) override;
    void setQuotaInfo(qint64 used, qint64 allowed) override;
    void setServiceReachable(bool reachable) override;

private:
    void invoke(void (TrayIcon::*slot)());

    QPointer<TrayIcon> tray_;
};
