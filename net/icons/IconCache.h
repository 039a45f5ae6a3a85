#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class Conf;
class HttpConnection;
class Logger;
class SettingsFile;
class VPath;

// The icons of the web service's channels, kept as files in the Cache folder
// with the "Last-Modified" value each was received with ("versions.ini").
// An icon counts as cached when its file exists and the version list holds a
// value for it. Downloads and checks block the calling thread.
class IconCache : public QObject
{
    Q_OBJECT

public:
    static const QString VersionsFileName;

    IconCache(VPath *paths, Logger *logger, Conf *conf, QObject *parent = nullptr);
    ~IconCache() override;

    // The cached file of the icon, or empty text.
    QString iconPath(const QUrl &icon) const;
    // Downloads the icon into the cache; its file path, or empty text.
    QString downloadIcon(const QUrl &icon);
    // Drops the cached icon when the server's "Last-Modified" differs.
    void checkUpToDate(const QUrl &icon);
    // Final: every later download or check fails at once.
    void abort();

    // Where the icon of the URL is kept. The name comes from the URL's last
    // path component; one that could leave the folder or hit the version
    // list is replaced by a digest of the URL.
    QString localIconPath(const QUrl &icon) const;
    static QString iconFileName(const QUrl &icon);

    // Queued form: downloads and announces the name when it worked.
    Q_INVOKABLE void downloadIcon(const QString &name, const QUrl &icon);

signals:
    void iconDownloaded(const QString &name);

private:
    QString cacheDir() const;
    void applyProxy();
    void log(const QString &line) const;

    bool setVersion(const QString &name, const QString &version);
    bool dropVersion(const QString &name);

    QRecursiveMutex mutex_;
    std::unique_ptr<HttpConnection> connection_;
    // Locked apart from mutex_, which a download holds: a look-up of a
    // cached icon does not wait for one.
    mutable QMutex versionsMutex_;
    std::unique_ptr<SettingsFile> versions_;
    VPath *paths_;
    Logger *logger_;
    Conf *conf_;
};
