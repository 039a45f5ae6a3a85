/*
 * Backs the three secrets with SecretBox. Each one is sealed into the user file under its key, and
 * its plain value is cached per instance after the first read or store, under the base class's
 * recursive mutex. Reads go through readSecret and writes through storeSecret, while secretKnown
 * tells setSavePassword which secrets can be stored again. The system proxy is what Qt's proxy
 * factory reports for an https URL of the master domain.
 */
#include "core/settings/ConfLinux.h"

#include "core/settings/SecretBox.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QNetworkProxyFactory>
#include <QUrl>

const QString ConfLinux::KeyFileName = QStringLiteral("secrets.key");

ConfLinux::ConfLinux()
    : password_{ConfKey::Password, false, std::nullopt}
    , fbToken_{ConfKey::FbToken, true, std::nullopt}
    , proxyPassword_{ConfKey::ProxyPassword, false, std::nullopt}
{}

ConfLinux::~ConfLinux() = default;

QNetworkProxy ConfLinux::systemProxy() const
{
    const QUrl url(QStringLiteral("https://") + masterDomain());
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    if (proxies.isEmpty())
        return QNetworkProxy();
    // Only the first proxy Qt offers is used, and only when it is HTTP or SOCKS5; anything else
    // yields a proxy with no host.
    const QNetworkProxy &first = proxies.first();
    if (first.type() == QNetworkProxy::HttpProxy || first.type() == QNetworkProxy::Socks5Proxy)
        return first;
    return QNetworkProxy();
}

bool ConfLinux::setPassword(const QString &password)
{
    return storeSecret(password_, password);
}

QString ConfLinux::password() const
{
    return readSecret(password_);
}

bool ConfLinux::setFbToken(const QString &token)
{
    return storeSecret(fbToken_, token);
}

QString ConfLinux::fbToken() const
{
    return readSecret(fbToken_);
}

bool ConfLinux::setProxyPassword(const QString &password)
{
    return storeSecret(proxyPassword_, password);
}

QString ConfLinux::proxyPassword() const
{
    return readSecret(proxyPassword_);
}

SecretBox ConfLinux::box() const
{
    // A fresh box on each call, so the key path follows the current user file path.
    return SecretBox(QFileInfo(confFilePath()).absolutePath() + QLatin1Char('/') + KeyFileName);
}

ConfLinux::Secret &ConfLinux::secretFor(const QString &key) const
{
    if (key == fbToken_.key)
        return fbToken_;
    if (key == proxyPassword_.key)
        return proxyPassword_;
    // Any other key falls back to the password.
    return password_;
}

bool ConfLinux::isCached(const Secret &secret) const
{
    // Example: a Facebook token cache holding "" is not counted as cached, so the next read opens
    // the stored value again.
    return secret.cache && !(secret.emptyMeansUnread && secret.cache->isEmpty());
}

std::optional<QString> ConfLinux::openStored(const Secret &secret) const
{
    // A missing entry reads as "", which SecretBox opens to "", so a secret never stored counts as
    // known and empty.
    return box().open(userValue(secret.key, QString()).toString());
}

// A stored secret that does not open reads as empty but is not cached, so
// that it is neither taken for known nor stored back over itself.
QString ConfLinux::readSecret(Secret &secret) const
{
    QMutexLocker lock(&mutex_);
    if (isCached(secret))
        return *secret.cache;
    const std::optional<QString> plain = openStored(secret);
    if (!plain)
        return QString();
    secret.cache = *plain;
    return *plain;
}

bool ConfLinux::secretKnown(const QString &key) const
{
    QMutexLocker lock(&mutex_);
    const Secret &secret = secretFor(key);
    return isCached(secret) || openStored(secret).has_value();
}

// When the secret cannot be sealed the stored one is left as it was: an
// empty value never replaces a good secret.
bool ConfLinux::storeSecret(Secret &secret, const QString &value)
{
    QMutexLocker lock(&mutex_);
    // The cache is set before writing, so this run sees the new value even when it cannot be
    // stored.
    secret.cache = value;
    if (!savePassword())
        return removeUserValue(secret.key);
    const std::optional<QString> sealed = box().seal(value);
    if (!sealed)
        return false;
    return writeUserValue(secret.key, *sealed);
}
