#pragma once

#include "sync/engine/ISyncApplication.h"
#include "sync/engine/ISyncTray.h"
#include "sync/engine/IUserHandler.h"

#include <QMutex>
#include <QStringList>

class VAccountPath;

// The application, its tray and its user handler as the sync engine sees
// them, recording every call as one line of text ("tray setNormalIcon",
// "balloon <text> | <arg>", "progress 5/10 kind 1", "reconnect"). Registers
// itself as the process's application while it lives.
class RecordingSyncApplication : public ISyncApplication, public ISyncTray, public IUserHandler
{
public:
    explicit RecordingSyncApplication(VAccountPath *account = nullptr);
    ~RecordingSyncApplication() override;

    QStringList calls() const;
    QStringList balloons() const;
    void clear();
    bool quitting = false;

    // ISyncApplication
    bool isQuitting() const override { return quitting; }
    ISyncTray *tray() const override;
    IUserHandler *userHandler() const override;
    void setProgress(qint64 done, qint64 total, int kind) override;
    void setProgressKind(int kind) override;
    void displayNotificationTr(const QString &text, const QString &arg = QString()) override;

    // ISyncTray
    void setUploadingIcon() override { record(QStringLiteral("tray setUploadingIcon")); }
    void setDownloadingIcon() override { record(QStringLiteral("tray setDownloadingIcon")); }
    void setNormalIcon() override { record(QStringLiteral("tray setNormalIcon")); }
    void hideProgressMessage() override { record(QStringLiteral("tray hideProgressMessage")); }
    void setProgressMessageTr(const QString &text, const QString &arg = QString()) override;
    void setQuotaInfo(qint64 used, qint64 allowed) override;
    void setServiceReachable(bool reachable) override;

    // IUserHandler
    VAccountPath *accountPath() const override { return account_; }
    void reconnect() override { record(QStringLiteral("reconnect")); }

    qint64 progressDone = 0;
    qint64 progressTotal = 0;
    int progressKind = 0;

private:
    void record(const QString &line);

    VAccountPath *account_;
    mutable QMutex mutex_;
    QStringList calls_;
};
