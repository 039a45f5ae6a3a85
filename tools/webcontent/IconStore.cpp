#include "tools/webcontent/IconStore.h"

#include <QMutexLocker>
#include <QUrl>

void IconStore::setIcon(const QString &name, const QByteArray &content,
                        const QDateTime &lastModified)
{
    const QMutexLocker lock(&mutex_);
    icons_.insert(name, {content, lastModified});
}

std::optional<IconStore::Icon> IconStore::icon(const QString &name) const
{
    const QMutexLocker lock(&mutex_);
    const auto it = icons_.constFind(name);
    if (it == icons_.cend()) {
        return std::nullopt;
    }
    return *it;
}

QStringList IconStore::names() const
{
    const QMutexLocker lock(&mutex_);
    return icons_.keys();
}

QString IconStore::path(const QString &name)
{
    return QStringLiteral("/icons/") + QString::fromLatin1(QUrl::toPercentEncoding(name));
}
