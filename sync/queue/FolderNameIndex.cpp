/*
 * Groups each folder's entry names by name key, so a clash check reads a folder's listing once.
 * namesOf reads a folder from disk on first use; the note calls keep held folders current, and
 * findClash both checks and claims a name. All state is touched under one mutex.
 */
#include "sync/queue/FolderNameIndex.h"

#include "core/fs/FileUtils.h"
#include "core/fs/PathPresence.h"
#include "core/model/NameKey.h"

#include <QDir>
#include <QFileInfo>

namespace {

// cleanPath drops trailing slashes, so "/r/a/" and "/r/a" share one held folder.
QString folderKey(const QString &path)
{
    return QDir::cleanPath(path);
}

} // namespace

QString FolderNameIndex::findClash(FileUtils &files, const QString &folderPath,
                                   const QString &itemName, const QString &ownName)
{
    const QMutexLocker locker(&mutex_);
    Names &names = namesOf(files, folderPath);
    QStringList &group = names[nameKey(itemName)];
    const QDir folder(folderPath);
    // The item's own names never clash; any other name is checked on disk, and one that is gone is
    // erased.
    for (auto entry = group.begin(); entry != group.end();) {
        if (*entry == itemName || *entry == ownName) {
            ++entry;
        } else if (PathPresence::somethingAt(folder.filePath(*entry))) {
            return *entry;
        } else {
            entry = group.erase(entry);
        }
    }
    // Claimed before it reaches the disk, so a later same-key name this pass clashes once it
    // exists.
    if (!group.contains(itemName))
        group.append(itemName);
    return {};
}

void FolderNameIndex::noteAdded(const QString &path)
{
    const QString clean = folderKey(path);
    const QMutexLocker locker(&mutex_);
    // A folder not held is skipped: it is read fresh when first asked about.
    const auto folder = folders_.find(folderKey(QFileInfo(clean).path()));
    if (folder != folders_.end())
        add(*folder, QFileInfo(clean).fileName());
}

void FolderNameIndex::noteGone(const QString &path)
{
    const QString clean = folderKey(path);
    // The slash keeps "/r/ab" when "/r/a" goes, while "/r/a/b" goes with it.
    const QString below = clean + QLatin1Char('/');
    const QMutexLocker locker(&mutex_);
    folders_.removeIf([&](const QHash<QString, Names>::iterator &folder) {
        return folder.key() == clean || folder.key().startsWith(below);
    });
}

void FolderNameIndex::noteRenamed(const QString &oldPath, const QString &newPath)
{
    noteGone(oldPath);
    noteAdded(newPath);
}

void FolderNameIndex::clear()
{
    const QMutexLocker locker(&mutex_);
    folders_.clear();
}

FolderNameIndex::Names &FolderNameIndex::namesOf(FileUtils &files, const QString &folderPath)
{
    const QString key = folderKey(folderPath);
    const auto held = folders_.find(key);
    if (held != folders_.end())
        return *held;
    Names &names = folders_[key];
    // A failed listing is held as an empty folder and not read again until forgotten.
    const QStringList entries = files.listEntries(folderPath).value_or(QStringList());
    for (const QString &entry : entries)
        add(names, entry);
    return names;
}

void FolderNameIndex::add(Names &names, const QString &name)
{
    QStringList &group = names[nameKey(name)];
    if (!group.contains(name))
        group.append(name);
}
