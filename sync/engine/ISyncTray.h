#pragma once

#include <QString>

// The tray's part in reporting sync events. Implementations forward each call
// as a queued invocation to the widget's thread, so any thread may call.
class ISyncTray
{
public:
    virtual ~ISyncTray() = default;
    virtual void setUploadingIcon() = 0;
    virtual void setDownloadingIcon() = 0;
    virtual void setNormalIcon() = 0;
    virtual void hideProgressMessage() = 0;
    // text is translated by the tray, %1 replaced by arg when given.
    virtual void setProgressMessageTr(const QString &text, const QString &arg = QString()) = 0;
    // allowed <= 0 hides the quota line.
    virtual void setQuotaInfo(qint64 used, qint64 allowed) = 0;
    // False while the server cannot be reached for a network reason.
    virtual void setServiceReachable(bool reachable) = 0;
};
