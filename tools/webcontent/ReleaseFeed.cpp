#include "tools/webcontent/ReleaseFeed.h"

#include <QCryptographicHash>
#include <QMutexLocker>
#include <QUrl>

void ReleaseFeed::addRelease(const Release &release)
{
    const QMutexLocker lock(&mutex_);
    for (Release &existing : releases_) {
        if (existing.version == release.version) {
            existing = release;
            return;
        }
    }
    releases_.append(release);
}

void ReleaseFeed::clear()
{
    const QMutexLocker lock(&mutex_);
    releases_.clear();
}

QString ReleaseFeed::notesPath(const QString &version)
{
    return QStringLiteral("/appcasts/notes/") +
           QString::fromLatin1(QUrl::toPercentEncoding(version)) + QStringLiteral(".html");
}

QString ReleaseFeed::installerPath(const QString &name)
{
    return QStringLiteral("/appcasts/installers/") +
           QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QByteArray ReleaseFeed::feedXml(const QString &baseUrl) const
{
    const QMutexLocker lock(&mutex_);
    QList<AppcastRelease> items;
    for (const Release &release : releases_) {
        items.append(
            {release.version, release.title, baseUrl + notesPath(release.version),
             baseUrl + installerPath(release.installerName), release.installer.size(),
             QString::fromLatin1(
                 QCryptographicHash::hash(release.installer, QCryptographicHash::Sha1).toHex())});
    }
    return Appcast::toXml(QStringLiteral("Corvane"), items);
}

std::optional<QByteArray> ReleaseFeed::notes(const QString &version) const
{
    const QMutexLocker lock(&mutex_);
    for (const Release &release : releases_) {
        if (release.version == version) {
            return release.notesHtml.toUtf8();
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> ReleaseFeed::installer(const QString &name) const
{
    const QMutexLocker lock(&mutex_);
    for (const Release &release : releases_) {
        if (release.installerName == name) {
            return release.installer;
        }
    }
    return std::nullopt;
}
