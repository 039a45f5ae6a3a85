/*
 * Moves an item in conflict aside under a numbered conflict-copy name in its own folder and keeps
 * the engine in step. renameAfter checks that the item is still there and, for a file, not open
 * elsewhere, picks a copy name, trashes any old copy holding it, then renames with the engine told
 * to expect that rename. On success it announces the conflict, detaches the item from the model,
 * saves content, clears the copy's id streams and removes the item from the local tree. An item
 * that has vanished is only dropped from the tree.
 */
#include "sync/engine/local/ConflictCopier.h"

#include "core/base/Logger.h"
#include "core/base/PathHelpers.h"
#include "core/base/VPath.h"
#include "core/base/VStatus.h"
#include "core/fs/FileUtils.h"
#include "core/fs/LockedFile.h"
#include "core/fs/PathPresence.h"
#include "core/model/LocalFile.h"
#include "sync/engine/report/ErrorReports.h"
#include "sync/engine/report/SyncEvent.h"
#include "sync/engine/report/SyncNotifier.h"
#include "sync/queue/EngineLink.h"

#include <QDateTime>

#include <cerrno>
#include <cstring>

namespace {
const QString Tag = QStringLiteral("VSyncFiles::renameConflictingFile");
} // namespace

// The file system takes names of up to MaxNameBytes bytes: a long base is
// cut to make room for the tag, so that every copy name can be made and
// still ends the way the conflict-copy pattern finds. An extension that
// leaves no room for a character of the base is cut with the rest of the
// name instead.
QString ConflictCopier::copyName(const QString &path, int number)
{
    const QString name = VPath::fileName(path);
    const QString folder = path.left(path.size() - name.size());
    // With number 2, report.txt becomes report.conflict 2.txt, and a name without a dot, such as
    // README, becomes README.conflict 2.
    const QString tag = QStringLiteral(".conflict %1").arg(number);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        const QString extension = name.mid(dot);
        // Bytes left for the base: a 4-byte extension and the 11-byte tag .conflict 2 leave 240.
        const qsizetype room = MaxNameBytes - (tag + extension).toUtf8().size();
        const QString base = leadingUtf8Bytes(name.left(dot), room);
        // dot == 0 lets a name like .profile keep an empty base, giving .conflict 1.profile.
        if (room >= 0 && (!base.isEmpty() || dot == 0))
            return folder + base + tag + extension;
    }
    // Used when there is no dot or the extension leaves no room: the whole name is cut and the tag
    // goes at the end.
    return folder + leadingUtf8Bytes(name, MaxNameBytes - tag.toUtf8().size()) + tag;
}

QString ConflictCopier::chooseCopyName(const QString &path) const
{
    QString newest;
    QDateTime newestTime;
    // The first number up to MaxCopies with nothing on disk wins. When all are taken, the most
    // recently modified copy is returned for freeCopyName to trash, and among equal times the
    // lowest number stays.
    for (int number = 1; number <= MaxCopies; ++number) {
        const QString candidate = copyName(path, number);
        if (!PathPresence::somethingAt(candidate))
            return candidate;
        const QDateTime modified = engine_.fileUtils()->stat(candidate).modified;
        if (newest.isEmpty() || modified > newestTime) {
            newest = candidate;
            newestTime = modified;
        }
    }
    return newest;
}

QString ConflictCopier::conflictText(int conflictKind, bool isFolder)
{
    // Kinds 0, 2 and 3 share the same-name text, and only those, kind 1 and unlisted kinds tell
    // files from folders.
    switch (conflictKind) {
    case 0:
    case 2:
    case 3:
        return isFolder ? QStringLiteral("Another folder exists with the same name (%1)")
                        : QStringLiteral("Another file exists with the same name (%1)");
    case 1:
        return isFolder ? QStringLiteral("The folder has been renamed by another user (%1)")
                        : QStringLiteral("The file has been renamed by another user (%1)");
    case 7:
        return QStringLiteral(
            "The content of the folder you've tried to move has been changed by another user (%1)");
    case 8:
        return QStringLiteral("The file you have saved has been modified by another user (%1)");
    case 10:
        return QStringLiteral(
            "The file you have tried to modify has been moved by another user (%1)");
    case 11:
        return QStringLiteral(
            "The file you have tried to move has been modified by another user (%1)");
    default:
        return isFolder ? QStringLiteral("Conflict with folder %1")
                        : QStringLiteral("Conflict with file %1");
    }
}

bool ConflictCopier::rename(const QString &path, int conflictKind)
{
    return renameAfter(path, path, conflictKind);
}

bool ConflictCopier::renameAfter(const QString &path, const QString &namedAfter, int conflictKind)
{
    // An item gone from disk needs no copy and is only dropped from the tree, which counts as
    // success.
    if (!PathPresence::somethingAt(path))
        return dropVanishedItem(path);
    // Anything that is not a regular file is handled as a folder.
    const bool isFolder = !engine_.fileUtils()->stat(path).isFile;
    // Before any old copy gives way: a file that stays must cost nothing.
    if (!isFolder) {
        const FileUse use = probeFile(path);
        if (use == FileUse::Gone)
            return dropVanishedItem(path);
        if (use == FileUse::OpenElsewhere) {
            log(QStringLiteral("%1 error: file is write locked, aborting %2").arg(Tag, path));
            return false;
        }
    }
    const QString copy = chooseCopyName(namedAfter);
    if (!freeCopyName(namedAfter, copy, isFolder))
        return false;
    // The expected rename is registered before the disk rename and withdrawn if the rename fails.
    engine_.expectLocalRename(path, copy);
    if (!engine_.fileUtils()->rename(path, copy)) {
        // errno is read at once, before the calls below can change it.
        const int error = errno;
        engine_.cancelExpectedRename();
        reportFailedRename(path, copy, namedAfter, isFolder, error);
        return false;
    }
    engine_.notifier().notify(SyncEventCode::ConflictCopy, engine_.toNativePath(namedAfter),
                              conflictText(conflictKind, isFolder));
    // Looked up by the old path. The item is detached from the model and content is saved before
    // the copy loses its id streams.
    const LocalFilePtr item = engine_.findExactLocalFile(path);
    if (item) {
        engine_.removeFromTree(item);
        engine_.saveContent();
    }
    engine_.clearIdStreams(copy);
    if (item && item->parent())
        item->parent()->removeChild(item);
    return true;
}

// Only an item in use is worth the text that asks to close it; any other
// refusal says what the disk answered.
void ConflictCopier::reportFailedRename(const QString &path, const QString &copy,
                                        const QString &namedAfter, bool isFolder, int error)
{
    // An error of 0 counts as in use, as do EBUSY and ETXTBSY, and these get the locked text;
    // every other error gets the copy-failed text with the system reason.
    const bool inUse = error == 0 || error == EBUSY || error == ETXTBSY;
    const QString reason =
        error == 0 ? QStringLiteral("unknown error") : QString::fromLocal8Bit(std::strerror(error));
    QString text;
    if (inUse)
        text = isFolder ? ErrorReports::lockedFolderText() : ErrorReports::lockedFileText();
    else
        text = ErrorReports::conflictCopyFailedText(isFolder, reason);
    engine_.announceErrorText(engine_.toNativePath(namedAfter), text);
    log(QStringLiteral("%1 error: move file %2 to %3: %4").arg(Tag, path, copy, reason));
}

bool ConflictCopier::dropVanishedItem(const QString &path)
{
    const LocalFilePtr item = engine_.findExactLocalFile(path);
    // An item missing from the tree still counts as dropped.
    if (!item)
        return true;
    engine_.removeFromTree(item);
    engine_.saveContent();
    if (item->parent())
        item->parent()->removeChild(item);
    return true;
}

// Nothing is ever deleted for good to make room: an old copy that the trash
// does not take stays, and so does the item.
bool ConflictCopier::freeCopyName(const QString &path, const QString &copy, bool isFolder)
{
    if (!PathPresence::somethingAt(copy))
        return true;
    // Trashing counts only if nothing remains at the name afterwards.
    if (engine_.fileUtils()->trash(copy) && !PathPresence::somethingAt(copy))
        return true;
    log(QStringLiteral("%1 error: could not move %2 to the trash, %3 kept as it is")
            .arg(Tag, copy, path));
    // The item stays where it is, and a LocalFileError is reported for it with kind 5 for a folder
    // or 9 for a file.
    engine_.reportError(VStatus(VStatus::LocalFileError, QString()), engine_.toNativePath(path),
                        isFolder ? 5 : 9);
    return false;
}

ConflictCopier::FileUse ConflictCopier::probeFile(const QString &path)
{
    // Free when the file opens read-only. A failure whose error string is the ENOENT number means
    // gone, and any other failure counts as open elsewhere.
    LockedFile probe(path);
    if (probe.open(QIODevice::ReadOnly, 2))
        return FileUse::Free;
    return probe.errorString() == QString::number(ENOENT) ? FileUse::Gone : FileUse::OpenElsewhere;
}

void ConflictCopier::log(const QString &line) const
{
    // Without a logger the line is dropped.
    if (engine_.logger())
        engine_.logger()->log(line, 1);
}
