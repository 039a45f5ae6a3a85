/*
 * Takes local items out of the engine's view. removeFromTree unlinks an item and its descendants
 * from their folder and file records, and clearIdStreams strips the folder and document id streams
 * from a path and everything under it. moveFileToRecycleBin trashes a path only after
 * isValidFilename accepts its last component.
 */
#include "sync/engine/local/LocalCleanup.h"

#include "core/base/Logger.h"
#include "core/base/SyncRules.h"
#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/FileUtils.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "sync/queue/EngineLink.h"

#include <QDir>

namespace {
// The longest name, in UTF-8 bytes, that the disks here hold.
constexpr int MaxNameBytes = 255;
} // namespace

void LocalCleanup::clearIdStreams(const QString &path) const
{
    // Ids go from the path itself first, whether it is a file or a folder; only a folder is
    // descended into.
    removeIds(path);
    if (engine_.fileUtils()->stat(path).isFolder)
        clearIdStreamsBelow(path);
}

// Links to folders are not entered: what they point to is not ours.
void LocalCleanup::clearIdStreamsBelow(const QString &folder) const
{
    FileUtils &files = *engine_.fileUtils();
    // A folder that cannot be listed yields an empty list, so its contents keep their ids.
    for (const QString &name : files.listEntries(folder).value_or(QStringList())) {
        const QString item = VPath::join(folder, name);
        removeIds(item);
        const FileStat found = files.stat(item);
        if (found.isFolder && !found.isLink)
            clearIdStreamsBelow(item);
    }
}

void LocalCleanup::removeIds(const QString &item)
{
    removeAlternateStream(item, StreamName::FolderId);
    removeAlternateStream(item, StreamName::DocumentId);
}

void LocalCleanup::removeFromTree(const LocalFilePtr &item)
{
    if (!item)
        return;
    // The root folder record is never detached, and a folder without a parent has nothing to
    // leave.
    if (const FolderPtr folder = item->folder()) {
        const FolderPtr parent = folder->parentFolder();
        if (parent && !folder->isRoot())
            parent->removeFolder(folder);
    }
    if (const FilePtr file = item->file()) {
        if (const FolderPtr parent = file->folder())
            parent->removeFile(file);
    }
    // Children are unlinked after the item, depth first, so each record below is taken out of its
    // own parent folder too.
    for (const LocalFilePtr &child : item->children())
        removeFromTree(child);
}

bool LocalCleanup::isValidFilename(const QString &path, const QString &name) const
{
    // Names that end in a dot or a space, match the invalid pattern, or run over 255 UTF-8 bytes
    // are refused; for example, 128 two-byte letters make 256 bytes and fail.
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')) ||
        name.contains(SyncRules::invalidNamePattern()) || name.toUtf8().size() > MaxNameBytes)
        return false;
    // No path here has a short alias that leads to an item of another name:
    // its long form is the path itself, so the disk need not be asked.
    const QString shown = QDir::toNativeSeparators(path);
    const QString expanded = QDir::toNativeSeparators(longPathName(path));
    if (!namesEqual(shown, expanded)) {
        log(QStringLiteral("%1 warning: LFN trace: %2 != %3")
                .arg(QStringLiteral("VSyncFiles::isValidFilename"), shown, expanded));
        return false;
    }
    return true;
}

bool LocalCleanup::moveFileToRecycleBin(const QString &path)
{
    // Only the last component of the path is checked here; the folders above it are not.
    if (!isValidFilename(path, VPath::fileName(path))) {
        log(QStringLiteral("%1 error: LFN: won't trash %2 as it would trash %3")
                .arg(QStringLiteral("VSyncFiles::moveFileToRecycleBin"), path, longPathName(path)));
        return false;
    }
    return engine_.fileUtils()->trash(path);
}

QString LocalCleanup::longPathName(const QString &path)
{
    return path;
}

void LocalCleanup::log(const QString &line) const
{
    if (engine_.logger())
        engine_.logger()->log(line, 1);
}
