#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

class FileUtils;

// The names in the folders a pass creates or renames into, grouped by name
// key, so that the check for a sibling whose name differs only in case or
// normalisation lists a folder once per pass instead of once per item. A
// folder is read from disk the first time it is asked about; after that the
// monitor's reports (any thread) and the names the queue claims keep it
// current. A name found here is confirmed on disk before it counts, so a
// name that never came or has gone again does no harm.
class FolderNameIndex
{
public:
    // The entry of the folder, other than itemName and ownName, whose name
    // has the same key as itemName; empty when there is none. When there is
    // none, itemName is taken into the folder's names, as the caller is
    // about to put it there. The folder is read through files.
    QString findClash(FileUtils &files, const QString &folderPath, const QString &itemName,
                      const QString &ownName = QString());

    // What the monitor saw: a new name is added to its folder when that
    // folder is held; a folder gone or renamed is forgotten with everything
    // under it.
    void noteAdded(const QString &path);
    void noteGone(const QString &path);
    void noteRenamed(const QString &oldPath, const QString &newPath);

    void clear();

private:
    using Names = QHash<QString, QStringList>; // name key -> names on disk

    Names &namesOf(FileUtils &files, const QString &folderPath);
    static void add(Names &names, const QString &name);

    QMutex mutex_;
    QHash<QString, Names> folders_;
};
