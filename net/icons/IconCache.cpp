/*
 * Keeps downloaded icons as files in the cache directory, together with a settings file that maps
 * each icon's file name to the Last-Modified header it came with. An icon counts as cached only
 * while both its file and its entry exist, so the entry is dropped before a file is rewritten and
 * set only after the download succeeds. One HttpConnection does all transfers, serialised by
 * mutex_; versionsMutex_ guards the settings file and is always taken after mutex_ when both are
 * held. abort may come from another thread to end a running transfer.
 */
#include "net/icons/IconCache.h"

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "core/settings/SettingsFile.h"
#include "net/http/HttpAnswer.h"
#include "net/http/HttpConnection.h"
#include "net/http/HttpRequest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>

const QString IconCache::VersionsFileName = QStringLiteral("versions.ini");

namespace {
const QString LastModified = QStringLiteral("Last-Modified");

bool isSafeFileName(const QString &name)
{
    // The name is 1 to 100 characters from letters, digits, '.', '_' and '-', and may not start
    // with '.'.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}$"));
    // The versions file's own name is refused in any case, so an icon can never overwrite the
    // list.
    return safe.match(name).hasMatch() &&
           name.compare(IconCache::VersionsFileName, Qt::CaseInsensitive) != 0;
}
} // namespace

IconCache::IconCache(VPath *paths, Logger *logger, Conf *conf, QObject *parent)
    : QObject(parent)
    , connection_(std::make_unique<HttpConnection>(logger))
    , paths_(paths)
    , logger_(logger)
    , conf_(conf)
{
    // A CA bundle is set only when the configuration asks for verification.
    if (conf_->verifySsl())
        connection_->setCaBundle(paths_->caBundlePath());
    VPath::mkpath(cacheDir());
    // The directory is created first so the versions file has somewhere to be written.
    versions_ = std::make_unique<SettingsFile>(VPath::join(cacheDir(), VersionsFileName));
}

IconCache::~IconCache() = default;

QString IconCache::cacheDir() const
{
    return paths_->cacheDir();
}

QString IconCache::iconFileName(const QUrl &icon)
{
    // The path is decoded before the '?' cut, so a "%3F" in the URL also ends the name.
    QString name = VPath::fileName(icon.path(QUrl::FullyDecoded));
    const qsizetype question = name.indexOf(QLatin1Char('?'));
    if (question >= 0)
        name.truncate(question);
    if (isSafeFileName(name))
        return name;
    // An unusable name, such as "/img/.hidden", becomes "icon-" followed by the 40 hex digits of
    // the SHA-1 of the encoded URL, so each URL keeps a stable file name.
    const QByteArray digest =
        QCryptographicHash::hash(icon.toEncoded(), QCryptographicHash::Sha1).toHex();
    return QStringLiteral("icon-%1").arg(QString::fromLatin1(digest));
}

QString IconCache::localIconPath(const QUrl &icon) const
{
    return VPath::join(cacheDir(), iconFileName(icon));
}

QString IconCache::iconPath(const QUrl &icon) const
{
    const QString path = localIconPath(icon);
    QMutexLocker locker(&versionsMutex_);
    // A file without an entry, such as one left by a failed download, is not returned.
    if (!QFile::exists(path) || !versions_->contains(iconFileName(icon)))
        return QString();
    return path;
}

// The list is written whole or not at all: a full disk never empties it.
bool IconCache::setVersion(const QString &name, const QString &version)
{
    QMutexLocker locker(&versionsMutex_);
    if (versions_->setValue(name, version))
        return true;
    log(QStringLiteral("IconCache::setVersion error: %1").arg(versions_->errorString()));
    return false;
}

bool IconCache::dropVersion(const QString &name)
{
    QMutexLocker locker(&versionsMutex_);
    if (versions_->remove(name))
        return true;
    log(QStringLiteral("IconCache::dropVersion error: %1").arg(versions_->errorString()));
    return false;
}

void IconCache::applyProxy()
{
    connection_->setProxy(conf_->proxy());
}

QString IconCache::downloadIcon(const QUrl &icon)
{
    QMutexLocker locker(&mutex_);
    const QString callName = QStringLiteral("IconCache::downloadIcon");
    const QString name = iconFileName(icon);
    const QString path = localIconPath(icon);
    // While the file is rewritten it is not a cached icon.
    if (!dropVersion(name))
        return QString();
    QFile file(path);
    // Truncate empties any older copy; from here until setVersion the file is not a cached icon.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    // The proxy is read from the configuration on every call, so a change applies to the next
    // transfer.
    applyProxy();
    HttpRequest request(HttpMethod::Get, icon);
    request.setAnswerDevice(&file);
    QSharedPointer<HttpAnswer> answer;
    const VStatus status = connection_->Execute(&request, answer);
    if (!status.isOk() || !answer) {
        log(QStringLiteral("%1 error: no response for download icon %2")
                .arg(callName, icon.toString()));
        return QString();
    }
    // Any other status, a redirect left unfollowed included, fails the download; the file keeps
    // what was written but has no entry.
    if (answer->code() != 200) {
        log(QStringLiteral("%1 error: bad response for download icon %2")
                .arg(callName, icon.toString()));
        return QString();
    }
    if (!file.flush()) {
        log(QStringLiteral("%1 error: couldn't flush download icon %2")
                .arg(callName, icon.toString()));
        file.close();
        file.remove();
        return QString();
    }
    file.close();
    // A missing header stores an empty version, which checkUpToDate later compares against.
    if (!setVersion(name, answer->header(LastModified)))
        return QString();
    return path;
}

void IconCache::downloadIcon(const QString &name, const QUrl &icon)
{
    if (!downloadIcon(icon).isEmpty())
        emit iconDownloaded(name);
}

void IconCache::checkUpToDate(const QUrl &icon)
{
    QMutexLocker locker(&mutex_);
    const QString name = iconFileName(icon);
    QString known;
    {
        QMutexLocker versionsLocker(&versionsMutex_);
        if (!versions_->contains(name))
            return;
        known = versions_->value(name).toString();
    }
    applyProxy();
    HttpRequest request(HttpMethod::Get, icon);
    QSharedPointer<HttpAnswer> answer;
    const VStatus status = connection_->Execute(&request, answer);
    // With no Discard override the body is read and dropped; a failed transfer counts as an empty
    // Last-Modified.
    const QString current = status.isOk() && answer ? answer->header(LastModified) : QString();
    // Only when both are empty does a failed check keep the icon; any other difference deletes it.
    if (current == known)
        return;
    // The entry goes first, so a failed removal leaves a file that iconPath no longer reports.
    if (dropVersion(name))
        QFile::remove(localIconPath(icon));
}

void IconCache::abort()
{
    connection_->abort();
}

void IconCache::log(const QString &line) const
{
    if (logger_)
        logger_->log(line, 1);
}
