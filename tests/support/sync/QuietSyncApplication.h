#pragma once

#include "sync/engine/ISyncApplication.h"
#include "sync/engine/ISyncTray.h"
#include "sync/engine/IUserHandler.h"

class VAccountPath;

// The application, its tray and its user handler as the sync engine sees
// them, doing and keeping nothing: for a process whose memory and time must
// be the engine's alone. Registers itself as the process's application
// while it lives.
class QuietSyncApplication : public ISyncApplication, public ISyncTray, public IUserHandler
{
public:
    explicit QuietSyncApplication(VAccountPath *account)
        : account_(account)
    {
        ISyncApplication::setInstance(this);
    }
    ~QuietSyncApplication() override { ISyncApplication::setInstance(nullptr); }
    QuietSyncApplication(const QuietSyncApplication &) = delete;
    QuietSyncApplication &operator=(const QuietSyncApplication &) = delete;

    bool isQuitting() const override { return false; }
    ISyncTray *tray() const override { return const_cast<QuietSyncApplication *>(this); }
    IUserHandler *userHandler() const override { return const_cast<QuietSyncApplication *>(this); }
    void setProgress(qint64, qint64, int) override {}
    void setProgressKind(int) override {}
    void displayNotificationTr(const QString &, const QString &) override {}
    void setUploadingIcon() override {}
    void setDownloadingIcon() override {}
    void setNormalIcon() override {}
    void hideProgressMessage() override {}
    void setProgressMessageTr(const QString &, const QString &) override {}
    void setQuotaInfo(qint64, qint64) override {}
    void setServiceReachable(bool) override {}
    VAccountPath *accountPath() const override { return account_; }
    void reconnect() override {}

private:
    VAccountPath *account_;
};
