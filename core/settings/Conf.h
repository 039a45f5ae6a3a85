#pragma once

#include <QNetworkProxy>
#include <QRecursiveMutex>
#include <QString>
#include <QVariant>

#include <memory>

class Logger;
class QSettings;
class SettingsFile;

// The settings keys: the part before '/' is the INI group.
namespace ConfKey {
inline const QString Email = QStringLiteral("auth/email");
inline const QString UserId = QStringLiteral("auth/userid");
inline const QString SavePassword = QStringLiteral("auth/savepassword");
inline const QString Password = QStringLiteral("auth/password");
inline const QString FbToken = QStringLiteral("auth/fb_token");
inline const QString AdminToken = QStringLiteral("debug/admin_token");
inline const QString MasterDomain = QStringLiteral("debug/master_domain");
inline const QString S3Domain = QStringLiteral("debug/s3_domain");
inline const QString VerifySsl = QStringLiteral("debug/verify_ssl");
inline const QString HttpsAuth = QStringLiteral("debug/https_auth");
inline const QString ShowLogin = QStringLiteral("firstrun/show_login");
inline const QString SyncDir = QStringLiteral("sync/dir");
inline const QString SyncDirs = QStringLiteral("syncdirs/");
inline const QString ParallelTransfers = QStringLiteral("sync/parallel_transfers");
inline const QString SyncOwners = QStringLiteral("syncowners/");
inline const QString CheckUpdates = QStringLiteral("updates/check");
inline const QString SkippedUpdate = QStringLiteral("updates/skipped");
inline const QString ProxyType = QStringLiteral("proxy/type");
inline const QString ProxyServer = QStringLiteral("proxy/server");
inline const QString ProxyPort = QStringLiteral("proxy/port");
inline const QString ProxyUsername = QStringLiteral("proxy/username");
inline const QString ProxyPassword = QStringLiteral("proxy/password");
inline const QString Notifications = QStringLiteral("ui/notifications");
inline const QString LastCrashFile = QStringLiteral("crashhandler/last_file");
} // namespace ConfKey

// The program's settings: the user file "Conf.ini" (every write goes
// there), the read-only preset file "preconf.ini" beside the program as a
// fallback for some keys, three protected secrets and the proxy that every
// HTTP client applies. One instance, shared by every thread.
//
// Setters report whether the value reached the file. Each write replaces the
// file whole (see SettingsFile): a write that fails, on a full disk say,
// leaves the file as it was and is logged.
class Conf
{
public:
    static const QString DefaultMasterDomain;
    static const QString DefaultS3Domain;
    static constexpr int DefaultParallelTransfers = 4;
    static constexpr int MaxParallelTransfers = 16;

    // The settings store of this platform; it reads nothing until the two
    // files are set.
    static std::unique_ptr<Conf> create();

    virtual ~Conf();
    Conf(const Conf &) = delete;
    Conf &operator=(const Conf &) = delete;

    void setPreconfFile(const QString &path);
    // The user file holds the e-mail and the sealed secrets: it is made
    // private (0600) when set, whether it exists yet or not.
    void setConfFile(const QString &path);
    QString confFilePath() const;
    // Where a lasting failure to store secrets is reported; the settings
    // exist before the log, so it comes later (not owned).
    void setLogger(Logger *logger);

    virtual QNetworkProxy systemProxy() const = 0;
    // The user file's value, else the preset file's, else the default.
    virtual QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    virtual bool setPassword(const QString &password) = 0;
    virtual QString password() const = 0;
    virtual bool setFbToken(const QString &token) = 0;
    virtual QString fbToken() const = 0;
    virtual bool setProxyPassword(const QString &password) = 0;
    virtual QString proxyPassword() const = 0;
    // The proxy for HTTP requests; a proxy without host means none.
    virtual QNetworkProxy proxy() const;

    QString email() const;
    bool setEmail(const QString &email);
    int userId() const;
    bool setUserId(int userId);
    bool savePassword() const;
    // Stores the flag, then stores or removes the password and the Facebook
    // token to follow it. The proxy password follows at its next setter.
    bool setSavePassword(bool save);
    QString adminToken() const;
    QString masterDomain() const;
    QString s3Domain() const;
    bool verifySsl() const;
    bool httpsAuth() const;
    bool showLoginOnFirstRun() const;
    QString syncDir() const;
    bool setSyncDir(const QString &base);
    QString syncDirFor(const QString &host) const;
    bool setSyncDirFor(const QString &host, const QString &base);
    bool removeSyncDirFor(const QString &host);
    // The user id whose files the host's synced root holds; 0 when no
    // account has synced into the root since it was last parked.
    qint64 syncOwnerFor(const QString &host) const;
    bool setSyncOwnerFor(const QString &host, qint64 userId);
    bool removeSyncOwnerFor(const QString &host);
    // How many new files a sync pass moves at once; 1 moves one after the
    // other.
    int parallelTransfers() const;
    bool setParallelTransfers(int count);
    bool checkUpdates() const;
    bool setCheckUpdates(bool check);
    QString skippedUpdate() const;
    bool setSkippedUpdate(const QString &version);
    // QNetworkProxy::ProxyType numbers: 0 system, 1 SOCKS 5, 2 none, 3 HTTP.
    int proxyType() const;
    bool setProxyType(int type);
    QString proxyServer() const;
    bool setProxyServer(const QString &server);
    int proxyPort() const;
    bool setProxyPort(int port);
    QString proxyUsername() const;
    bool setProxyUsername(const QString &username);
    bool notifications() const;
    bool setNotifications(bool show);
    QString lastCrashFile() const;
    bool setLastCrashFile(const QString &name);

protected:
    Conf();

    QVariant userValue(const QString &key, const QVariant &defaultValue) const;
    bool writeUserValue(const QString &key, const QVariant &value);
    bool removeUserValue(const QString &key);
    // True when the secret's current value is known: set in this run, or
    // stored readably (or not stored at all). A secret that is stored but
    // cannot be opened now is never stored back over itself.
    virtual bool secretKnown(const QString &key) const = 0;

    Logger *logger() const;

    mutable QRecursiveMutex mutex_;

private:
    bool reportWrite(bool written);

    std::unique_ptr<QSettings> preset_;
    std::unique_ptr<SettingsFile> user_;
    Logger *logger_ = nullptr;
    // A failed write before the log was set, said once it is.
    QString unloggedFailure_;
};
