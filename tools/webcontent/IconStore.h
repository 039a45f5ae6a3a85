#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QString>

#include <optional>

// The channel icons the service list points at, each with the time it last
// changed (sent as Last-Modified, which clients compare to drop stale icons).
class IconStore
{
public:
    struct Icon
    {
        QByteArray content;
        QDateTime lastModified;
    };

    void setIcon(const QString &name, const QByteArray &content, const QDateTime &lastModified);
    std::optional<Icon> icon(const QString &name) const;
    QStringList names() const;

    static QString path(const QString &name);

private:
    mutable QMutex mutex_;
    QMap<QString, Icon> icons_;
};
