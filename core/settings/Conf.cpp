/*
 * Keeps the program's settings behind one recursive mutex. Reads look in the user file (a
 * SettingsFile), then in the read-only preset QSettings, then take the caller's default. Every
 * write goes to the user file alone and reports whether it landed; a failed write is logged, or
 * held until setLogger supplies the log. The typed getters and setters are thin wrappers over
 * value, userValue, writeUserValue and removeUserValue, and proxy types are stored as words and
 * turned back into QNetworkProxy numbers. Until setPreconfFile and setConfFile run, reads give
 * only defaults, and secrets and the system proxy come from the platform subclass that create
 * makes.
 */
#include "core/settings/Conf.h"

#include "core/base/Logger.h"
#include "core/settings/ConfLinux.h"
#include "core/settings/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>

#include <algorithm>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

const QString Conf::DefaultMasterDomain = QStringLiteral("corvane.veltrane.com");
const QString Conf::DefaultS3Domain = QStringLiteral("s3.amazonaws.com");

namespace {

// Stores the proxy type as a word rather than an enum number; any type without its own word,
// NoProxy included, is written as "none".
QString proxyTypeText(int type)
{
    switch (type) {
    case QNetworkProxy::DefaultProxy:
        return QStringLiteral("system");
    case QNetworkProxy::Socks5Proxy:
        return QStringLiteral("socks5");
    case QNetworkProxy::HttpProxy:
        return QStringLiteral("http");
    default:
        return QStringLiteral("none");
    }
}

// Reverses proxyTypeText; an unknown or empty word, edited in by hand say, reads as NoProxy, so a
// bad entry means a direct connection.
int proxyTypeNumber(const QString &text)
{
    if (text == QLatin1String("http"))
        return QNetworkProxy::HttpProxy;
    if (text == QLatin1String("socks5"))
        return QNetworkProxy::Socks5Proxy;
    if (text == QLatin1String("system"))
        return QNetworkProxy::DefaultProxy;
    return QNetworkProxy::NoProxy;
}

// Every write replaces the file with a private one; one that was there
// before the first write is made private at once.
void makePrivateFile(const QString &path)
{
    // Creates the parent folders first, since open with O_CREAT makes only the file itself.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Without O_TRUNC an existing file keeps its contents; the descriptor is only there to create
    // a missing file with mode 0600 from the start.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    // Runs even when the file already existed or open failed, narrowing an older file to owner
    // read and write.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

std::unique_ptr<Conf> Conf::create()
{
    // The only subclass this build makes; Conf itself is abstract.
    return std::make_unique<ConfLinux>();
}

Conf::Conf() = default;

Conf::~Conf() = default;

void Conf::setPreconfFile(const QString &path)
{
    QMutexLocker lock(&mutex_);
    // Before the first call value() skips the preset level; a later call replaces the earlier
    // preset.
    preset_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

void Conf::setConfFile(const QString &path)
{
    QMutexLocker lock(&mutex_);
    makePrivateFile(path);
    user_ = std::make_unique<SettingsFile>(path);
}

void Conf::setLogger(Logger *logger)
{
    QMutexLocker lock(&mutex_);
    logger_ = logger;
    // std::exchange hands the held message to the log and empties it, so it is logged once; only
    // the latest early failure is held, because reportWrite overwrites it.
    if (logger_ && !unloggedFailure_.isEmpty())
        logger_->log(std::exchange(unloggedFailure_, QString()));
}

Logger *Conf::logger() const
{
    QMutexLocker lock(&mutex_);
    return logger_;
}

QString Conf::confFilePath() const
{
    QMutexLocker lock(&mutex_);
    // Empty until setConfFile runs; ConfLinux places its key file beside this path.
    return user_ ? user_->path() : QString();
}

QVariant Conf::value(const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker lock(&mutex_);
    // Uses contains, not an emptiness test: a key present in the user file wins even with an empty
    // value, so an empty debug/master_domain there hides the preset's value.
    if (user_ && user_->contains(key))
        return user_->value(key);
    if (preset_ && preset_->contains(key))
        return preset_->value(key);
    return defaultValue;
}

QVariant Conf::userValue(const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker lock(&mutex_);
    // Ignores the preset file, unlike value().
    return user_ ? user_->value(key, defaultValue) : defaultValue;
}

bool Conf::writeUserValue(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&mutex_);
    // Without a user file a write fails quietly and nothing is logged.
    if (!user_)
        return false;
    return reportWrite(user_->setValue(key, value));
}

bool Conf::removeUserValue(const QString &key)
{
    QMutexLocker lock(&mutex_);
    if (!user_)
        return false;
    return reportWrite(user_->remove(key));
}

bool Conf::reportWrite(bool written)
{
    // Callers hold the mutex and have checked user_, so errorString describes the store that just
    // failed; the line reads "Conf::write error: " followed by that message.
    if (written)
        return true;
    const QString line =
        QStringLiteral("%1 error: %2").arg(QStringLiteral("Conf::write"), user_->errorString());
    if (logger_)
        logger_->log(line);
    else
        unloggedFailure_ = line;
    return false;
}

QNetworkProxy Conf::proxy() const
{
    QMutexLocker lock(&mutex_);
    // proxyType and the field getters below lock the same mutex again, which QRecursiveMutex
    // allows; holding it makes all fields come from one state of the file.
    const int type = proxyType();
    switch (type) {
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::HttpProxy:
        // The quint16 cast cannot cut the port, because proxyPort returns only 1 to 65535.
        return QNetworkProxy(static_cast<QNetworkProxy::ProxyType>(type), proxyServer(),
                             static_cast<quint16>(proxyPort()), proxyUsername(), proxyPassword());
    case QNetworkProxy::DefaultProxy:
        return systemProxy();
    default:
        // NoProxy and any other number give a default QNetworkProxy with no host, which callers
        // take as no proxy.
        return QNetworkProxy();
    }
}

bool Conf::setSavePassword(bool save)
{
    QMutexLocker lock(&mutex_);
    // The flag is written first because storeSecret reads savePassword() to choose between sealing
    // and removing.
    bool ok = writeUserValue(ConfKey::SavePassword, save);
    // Turning saving off removes each secret whatever its state; turning it on re-seals only a
    // secret whose value is known. Each setter runs before "&& ok", so one failure does not skip
    // the other. Example: with save false, setPassword(password()) reaches storeSecret, which sees
    // the stored false and removes auth/password.
    if (!save || secretKnown(ConfKey::Password))
        ok = setPassword(password()) && ok;
    if (!save || secretKnown(ConfKey::FbToken))
        ok = setFbToken(fbToken()) && ok;
    return ok;
}

QString Conf::email() const
{
    return userValue(ConfKey::Email, QString()).toString();
}

bool Conf::setEmail(const QString &email)
{
    return writeUserValue(ConfKey::Email, email);
}

int Conf::userId() const
{
    return userValue(ConfKey::UserId, 0).toInt();
}

bool Conf::setUserId(int userId)
{
    return writeUserValue(ConfKey::UserId, userId);
}

bool Conf::savePassword() const
{
    // With no flag stored, saving is on and secrets are sealed into the file.
    return userValue(ConfKey::SavePassword, true).toBool();
}

QString Conf::adminToken() const
{
    return userValue(ConfKey::AdminToken, QString()).toString();
}

QString Conf::masterDomain() const
{
    // Read through value(), so the preset file can name another host.
    return value(ConfKey::MasterDomain, DefaultMasterDomain).toString();
}

QString Conf::s3Domain() const
{
    return value(ConfKey::S3Domain, DefaultS3Domain).toString();
}

bool Conf::verifySsl() const
{
    return value(ConfKey::VerifySsl, true).toBool();
}

bool Conf::httpsAuth() const
{
    return value(ConfKey::HttpsAuth, true).toBool();
}

bool Conf::showLoginOnFirstRun() const
{
    return value(ConfKey::ShowLogin, false).toBool();
}

QString Conf::syncDir() const
{
    return userValue(ConfKey::SyncDir, QString()).toString();
}

bool Conf::setSyncDir(const QString &base)
{
    return writeUserValue(ConfKey::SyncDir, base);
}

QString Conf::syncDirFor(const QString &host) const
{
    // The host is appended to the "syncdirs/" group, giving one key per host.
    return userValue(ConfKey::SyncDirs + host, QString()).toString();
}

bool Conf::setSyncDirFor(const QString &host, const QString &base)
{
    return writeUserValue(ConfKey::SyncDirs + host, base);
}

bool Conf::removeSyncDirFor(const QString &host)
{
    // SettingsFile drops a key together with every key below it.
    return removeUserValue(ConfKey::SyncDirs + host);
}

qint64 Conf::syncOwnerFor(const QString &host) const
{
    return userValue(ConfKey::SyncOwners + host, 0).toLongLong();
}

bool Conf::setSyncOwnerFor(const QString &host, qint64 userId)
{
    return writeUserValue(ConfKey::SyncOwners + host, userId);
}

bool Conf::removeSyncOwnerFor(const QString &host)
{
    return removeUserValue(ConfKey::SyncOwners + host);
}

bool Conf::checkUpdates() const
{
    return value(ConfKey::CheckUpdates, true).toBool();
}

bool Conf::setCheckUpdates(bool check)
{
    return writeUserValue(ConfKey::CheckUpdates, check);
}

QString Conf::skippedUpdate() const
{
    return userValue(ConfKey::SkippedUpdate, QString()).toString();
}

bool Conf::setSkippedUpdate(const QString &version)
{
    return writeUserValue(ConfKey::SkippedUpdate, version);
}

int Conf::proxyType() const
{
    // A missing entry reads as "none", which is NoProxy.
    return proxyTypeNumber(userValue(ConfKey::ProxyType, QStringLiteral("none")).toString());
}

bool Conf::setProxyType(int type)
{
    return writeUserValue(ConfKey::ProxyType, proxyTypeText(type));
}

QString Conf::proxyServer() const
{
    return userValue(ConfKey::ProxyServer, QString()).toString();
}

bool Conf::setProxyServer(const QString &server)
{
    return writeUserValue(ConfKey::ProxyServer, server);
}

int Conf::parallelTransfers() const
{
    // Read through value(), so the preset may set it, then clamped to 1..16: 0, or text that is no
    // number, gives 1, and 40 gives 16.
    return std::clamp(value(ConfKey::ParallelTransfers, DefaultParallelTransfers).toInt(), 1,
                      MaxParallelTransfers);
}

bool Conf::setParallelTransfers(int count)
{
    return writeUserValue(ConfKey::ParallelTransfers, count);
}

// A port out of range, edited in by hand, would reach the network cut to 16
// bits, another port than the one written: it is refused as the preferences
// refuse it, and the default stands.
int Conf::proxyPort() const
{
    constexpr int DefaultPort = 3128;
    bool isNumber = false;
    // Example: an entry of 70000 fails the range and "abc" fails isNumber; both give 3128.
    const int port = userValue(ConfKey::ProxyPort, DefaultPort).toInt(&isNumber);
    return isNumber && port >= 1 && port <= 65535 ? port : DefaultPort;
}

bool Conf::setProxyPort(int port)
{
    // Stored unchecked; proxyPort filters the value when it is read.
    return writeUserValue(ConfKey::ProxyPort, port);
}

QString Conf::proxyUsername() const
{
    return userValue(ConfKey::ProxyUsername, QString()).toString();
}

bool Conf::setProxyUsername(const QString &username)
{
    return writeUserValue(ConfKey::ProxyUsername, username);
}

bool Conf::notifications() const
{
    return value(ConfKey::Notifications, true).toBool();
}

bool Conf::setNotifications(bool show)
{
    return writeUserValue(ConfKey::Notifications, show);
}

QString Conf::lastCrashFile() const
{
    return userValue(ConfKey::LastCrashFile, QString()).toString();
}

bool Conf::setLastCrashFile(const QString &name)
{
    return writeUserValue(ConfKey::LastCrashFile, name);
}
