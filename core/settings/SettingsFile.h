#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// An INI settings file in QSettings' format, written whole. A change writes
// the complete new file beside the old one, reads it back, syncs it and
// renames it over the old one: the file holds every old value or every new
// one, never a short file (QSettings' own writer renames an emptied file into
// place when the disk is full). A change that fails leaves the file and the
// values as they were, and says why.
//
// The values are read once and again whenever the file on disk changed (a
// change made by another writer is kept by the next write). A file that
// exists but cannot be read is never written over. Not thread-safe: the
// owner locks.
class SettingsFile
{
public:
    explicit SettingsFile(QString path);

    const QString &path() const { return path_; }

    bool contains(const QString &key) const;
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;

    bool setValue(const QString &key, const QVariant &value);
    bool remove(const QString &key);

    // Why the last change failed; empty after one that worked.
    const QString &errorString() const { return error_; }

    // Removes what changes to the file at path left beside it when they
    // were cut off (a kill, a power cut): the new file under its scratch
    // name, written or not yet read back. Only while no writer of the file
    // runs, as at the program's start under its lock. The names of those
    // that could not be removed.
    static QStringList removeLeftScratches(const QString &path);

private:
    struct Identity
    {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        friend bool operator==(const Identity &, const Identity &) = default;
    };

    static Identity identityOf(const QString &path);
    void reloadIfChanged() const;
    bool store(const QVariantMap &values);
    bool writeScratch(const QString &scratch, const QVariantMap &values);
    static void keepTimesApart(const QString &written, const Identity &old);
    bool readBack(const QString &checked, const QVariantMap &values, QVariantMap *read);

    QString path_;
    mutable QVariantMap values_;
    mutable Identity seen_;
    // Why the file on disk cannot be read; empty when it can.
    mutable QString unreadable_;
    QString error_;
};
