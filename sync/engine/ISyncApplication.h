#pragma once

#include <QString>

class ISyncTray;
class IUserHandler;

// The application object as the sync engine's notifier sees it: its quitting
// flag, its transfer-progress record, its balloons, its tray and its user
// handler. The application registers itself once with setInstance; until
// then (and in a process without one) notifications have no effect.
class ISyncApplication
{
public:
    enum ProgressKind : int
    {
        Idle = 0,
        Downloading = 1,
        Uploading = 2,
        ForwardingUploads = 3,
    };

    virtual ~ISyncApplication() = default;

    virtual bool isQuitting() const = 0;
    virtual ISyncTray *tray() const = 0;
    virtual IUserHandler *userHandler() const = 0;
    // Both written under the application's progress mutex.
    virtual void setProgress(qint64 done, qint64 total, int kind) = 0;
    virtual void setProgressKind(int kind) = 0;
    // A balloon: text translated, %1 replaced by arg when arg is not empty.
    // Delivered queued on the application's thread.
    virtual void displayNotificationTr(const QString &text, const QString &arg = QString()) = 0;

    static ISyncApplication *instance();
    static void setInstance(ISyncApplication *application);
};
