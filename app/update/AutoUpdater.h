#pragma once

#include "core/base/UpdateInfo.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

class Conf;
class HttpConnection;
class Logger;
class QTimer;
class VPath;

// Looks for a newer release in the update feed once a day and, when the
// user accepts it, downloads its installer into the Cache folder and starts
// it, but only once its size and SHA-1 match the feed. Lives on a worker
// thread of its own: its slots are invoked there by queued calls; abort()
// and updateInfo() may be called from any thread.
class AutoUpdater : public QObject
{
    Q_OBJECT

public:
    static constexpr int CheckIntervalMs = 86400000;

    AutoUpdater(Conf *conf, VPath *paths, Logger *logger, QObject *parent = nullptr);
    ~AutoUpdater() override;

    // A copy of the release of the last successful check.
    UpdateInfo updateInfo() const;
    // Ends the running transfer; every later one fails at once.
    void abort();

    // 1 when a is the newer version, -1 when b is, 0 when they are equal;
    // parts are compared as numbers, a missing or non-numeric part as 0.
    static int compareVersions(const QString &a, const QString &b);
    // The name under which the installer at url may be kept in the cache
    // folder: the last component of its path, or empty when that is no
    // plain file name or names one of the cache's own files.
    static QString installerFileName(const QUrl &url, const QString &cacheDir);

    bool downloadUpdate(const QString &target);
    bool verifyUpdate(const QString &target);

signals:
    void updateAvailable();
    void downloadFailed();
    // The version the user chose is no longer the one offered.
    void updateGone(const QString &version);

public slots:
    void startPeriodicCheck();
    void stopPeriodicCheck();
    void checkUpdates();
    void downloadInstallUpdate();
    // Installs the release of that version when it is still the one
    // offered; otherwise says it is gone and installs nothing.
    void installVersion(const QString &version);

private:
    QUrl feedUrl() const;
    // GETs url into memory; empty unless the transfer succeeded with 200.
    bool fetch(const QUrl &url, QByteArray &body);
    // The newest release of the feed, notes not yet fetched.
    static UpdateInfo newestRelease(const QByteArray &feed, bool &parsed);
    bool startInstaller(const QString &target);
    void log(const QString &line) const;

    Conf *conf_;
    VPath *paths_;
    Logger *logger_;
    mutable QMutex releaseMutex_;
    UpdateInfo release_;
    QTimer *timer_;
    std::unique_ptr<HttpConnection> connection_;
};
