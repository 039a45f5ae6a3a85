/*
 * Moves a synced tree between its root, a parked place and a new base folder by trying a one-step
 * rename first and falling back to a copy that holdsWholeTree checks item by item. A copy that
 * fails the check is deleted, so the source stays the one tree. Path comparisons run twice, once
 * on cleaned absolute paths and once with links resolved through the existing part of each path.
 * Log lines go to the given Logger, tagged with one of three operation names; renameAside alone
 * builds its own file layer around a function-static Logger.
 */
#include "core/settings/AccountTreeMover.h"

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/fs/FileUtils.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

// Prefixes that tag each log line with the account layout operation asking for the move.
const QString UnparkTag = QStringLiteral("VAccountPath::doUnpark");
const QString MoveTag = QStringLiteral("VAccountPath::setUserPath");
const QString MigrationTag = QStringLiteral("VAccountPath::doMigrations");

// Hidden entries count: a folder holding only ".directory" is not empty.
bool isEmptyFolder(const QString &path)
{
    // isDir follows links, so the link test comes first: a link to an empty folder never counts as
    // an empty folder, and rmdir is never tried on it.
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        return false;
    return QDir(path)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .isEmpty();
}

bool sameItem(const QFileInfo &source, const QFileInfo &copy)
{
    // Links are compared by their target text, not by what they point to.
    if (source.isSymLink())
        return copy.isSymLink() && copy.symLinkTarget() == source.symLinkTarget();
    // A copy reached through a link fails even when the link points to the right kind of item: the
    // copy must be the item itself.
    if (!copy.exists() || copy.isSymLink())
        return false;
    if (source.isDir())
        return copy.isDir();
    // Files are compared by size only, not by contents: a 10-byte file matches any 10-byte file.
    return copy.isFile() && copy.size() == source.size();
}

// Every item of from is at the same place in to, of the same kind, files
// of the same size, links with the same target.
bool holdsWholeTree(const QString &from, const QString &to)
{
    // The top items are checked first, so a missing destination fails before any iteration.
    if (!sameItem(QFileInfo(from), QFileInfo(to)))
        return false;
    const QDir base(from);
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Each entry's path relative to from is joined onto to: from/a/b.txt is looked for at
        // to/a/b.txt.
        const QString copy = VPath::join(to, base.relativeFilePath(it.filePath()));
        if (!sameItem(it.fileInfo(), QFileInfo(copy)))
            return false;
    }
    return true;
}

QString cleanAbsolute(const QString &path)
{
    // Relative paths are made absolute against the current directory, then . and .. segments are
    // folded.
    return QDir::cleanPath(QDir(QDir::fromNativeSeparators(path)).absolutePath());
}

// The path with every link of its existing part resolved; the part that
// does not exist yet is kept as written.
QString resolved(const QString &path)
{
    QString existing = cleanAbsolute(path);
    QString rest;
    // Climbs to the nearest existing ancestor: for /home/u/link/new/x with only /home/u/link
    // existing, rest becomes new/x and existing becomes /home/u/link.
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        rest = VPath::fileName(existing) + (rest.isEmpty() ? QString() : "/" + rest);
        const QString parent = VPath::dirName(existing);
        // A path that is its own parent cannot be climbed further, so the loop stops.
        if (parent == existing)
            break;
        // An empty parent stands for the file-system root.
        existing = parent.isEmpty() ? QStringLiteral("/") : parent;
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    // canonicalFilePath is empty when the path cannot be resolved; the cleaned path is used then.
    const QString head = canonical.isEmpty() ? existing : canonical;
    return rest.isEmpty() ? head : VPath::join(head, rest);
}

bool isInside(const QString &path, const QString &folder)
{
    // The slash keeps /a/bc from counting as inside /a/b, and a folder is never inside itself.
    return path.startsWith(folder + "/");
}

QString asideName(const QString &path)
{
    // Local time to the second, so two calls for one path within the same second give the same
    // name.
    return path + " - " + QDateTime::currentDateTime().toString("yyyy-MM-dd-hhmmss");
}

} // namespace

AccountTreeMover::AccountTreeMover(std::shared_ptr<FileUtils> fileUtils, Logger *logger)
    : fileUtils_(std::move(fileUtils))
    , logger_(logger)
{}

AccountTreeMover::~AccountTreeMover() = default;

void AccountTreeMover::log(const QString &message) const
{
    // With no logger, lines are dropped.
    if (logger_)
        logger_->log(message, 1);
}

bool AccountTreeMover::exists(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one; isSymLink catches that case.
    return info.exists() || info.isSymLink();
}

bool AccountTreeMover::samePlace(const QString &path, const QString &other)
{
    // The plain comparison needs no disk access; the resolved one catches paths that meet only
    // through a link.
    return cleanAbsolute(path) == cleanAbsolute(other) || resolved(path) == resolved(other);
}

bool AccountTreeMover::liesInside(const QString &path, const QString &folder)
{
    return isInside(cleanAbsolute(path), cleanAbsolute(folder)) ||
           isInside(resolved(path), resolved(folder));
}

bool AccountTreeMover::renameAside(const QString &path)
{
    if (!exists(path))
        return true;
    // A function-static Logger outlives every call; the file layer made here logs to it rather
    // than to the account's logger.
    static Logger debugOnly;
    return FileUtils::create(&debugOnly)->move(path, asideName(path));
}

bool AccountTreeMover::relocate(const QString &from, const QString &to)
{
    return fileUtils_->rename(from, to) || fileUtils_->move(from, to);
}

void AccountTreeMover::migrateParkedPlace(const QString &legacy, const QString &parked)
{
    log(QStringLiteral("%1 info: legacy-email folder exists, renaming %2 to %3")
            .arg(MigrationTag, legacy, parked));
    // The user-id folder above the parked place may not exist yet.
    VPath::mkpath(VPath::dirName(parked));
    relocate(legacy, parked);
}

bool AccountTreeMover::migrateOldRoot(const QString &oldRoot, const QString &root)
{
    if (relocate(oldRoot, root))
        return true;
    log(QStringLiteral("%1 error: could not migrate olf folder name to %2")
            .arg(MigrationTag, root));
    return false;
}

bool AccountTreeMover::discard(const QString &path)
{
    // A missing path counts as discarded, so a repeated discard still succeeds.
    if (!exists(path))
        return true;
    return fileUtils_->trash(path) || fileUtils_->rename(path, asideName(path));
}

QString AccountTreeMover::setAside(const QString &path)
{
    const QString aside = asideName(path);
    return fileUtils_->rename(path, aside) ? aside : QString();
}

void AccountTreeMover::dropCopy(const QString &copy)
{
    if (!fileUtils_->deleteTree(copy))
        log(QStringLiteral("VAccountPath::doPark error: the copy at %1 could not be removed")
                .arg(copy));
}

BothPresent AccountTreeMover::settleBothPresent(const QString &root, const QString &parked)
{
    log(QStringLiteral("%1 error: \"%2\" and \"%3\" both exist").arg(UnparkTag, root, parked));
    // The root is tested first, so when both are empty the root is removed and the parked tree
    // takes its place.
    if (isEmptyFolder(root)) {
        QDir().rmdir(root);
        return BothPresent::RootCleared;
    }
    if (isEmptyFolder(parked)) {
        QDir().rmdir(parked);
        return BothPresent::ParkedCleared;
    }
    log(QStringLiteral("%1 error: \"%2\" and \"%3\" are both not empty")
            .arg(UnparkTag, root, parked));
    // With both non-empty, the root is renamed aside, never merged; unpark then restores the
    // parked tree in its place.
    return renameAside(root) ? BothPresent::RootCleared : BothPresent::Failed;
}

TreeMove AccountTreeMover::park(const QString &root, const QString &parked)
{
    VPath::mkpath(VPath::dirName(parked));
    // Only an empty folder gives way; a non-empty one stays and the rename or copy meets it.
    if (isEmptyFolder(parked))
        QDir().rmdir(parked);
    if (fileUtils_->rename(root, parked))
        return TreeMove::Renamed;
    return copyChecked(root, parked) ? TreeMove::Copied : TreeMove::Failed;
}

TreeMove AccountTreeMover::unpark(const QString &parked, const QString &root)
{
    bool rootExists = exists(root);
    bool parkedExists = exists(parked);
    if (rootExists && parkedExists) {
        const BothPresent settled = settleBothPresent(root, parked);
        if (settled == BothPresent::Failed)
            return TreeMove::Failed;
        // RootCleared leaves only the parked tree, so restore runs; ParkedCleared leaves only the
        // root, so it is Kept.
        rootExists = settled != BothPresent::RootCleared;
        parkedExists = settled != BothPresent::ParkedCleared;
    }
    if (rootExists)
        return TreeMove::Kept;
    if (parkedExists)
        return restore(parked, root);
    // Neither exists: an empty root is made.
    if (VPath::mkpath(root))
        return TreeMove::Created;
    log(QStringLiteral("%1 error: can't create %2").arg(UnparkTag, root));
    return TreeMove::Failed;
}

TreeMove AccountTreeMover::restore(const QString &parked, const QString &root)
{
    if (fileUtils_->rename(parked, root))
        return TreeMove::Renamed;
    log(QStringLiteral("%1 error: can't rename %2 to %3, trying copy+del")
            .arg(UnparkTag, parked, root));
    if (!copyChecked(parked, root)) {
        log(QStringLiteral("%1 error: can't copy %2 to %3").arg(UnparkTag, parked, root));
        return TreeMove::Failed;
    }
    log(QStringLiteral("%1 info: ok, could copy %2 to %3").arg(UnparkTag, parked, root));
    // Copied is reported only after the parked tree has gone to the trash or aside, so one tree
    // remains.
    if (discard(parked))
        return TreeMove::Copied;
    log(QStringLiteral("%1 error: couldn't remove %2").arg(UnparkTag, parked));
    // The parked tree is still whole: the fresh copy goes, so the next
    // attempt starts from one place again.
    if (!fileUtils_->trash(root))
        log(QStringLiteral("%1 error: serious problem, can't unpark nor cancel unpark attemp")
                .arg(UnparkTag));
    return TreeMove::Failed;
}

TreeMove AccountTreeMover::moveRoot(const QString &root, const QString &newRoot)
{
    log(QStringLiteral("%1 info: setting path, freeing name %2, %3").arg(MoveTag, newRoot, root));
    QString aside;
    // aside stays empty when nothing was at newRoot; the failure path uses that to decide whether
    // a name must be given back.
    if (exists(newRoot)) {
        aside = asideName(newRoot);
        if (!fileUtils_->rename(newRoot, aside)) {
            log(QStringLiteral("%1 error: can't set %2 aside, abort").arg(MoveTag, newRoot));
            return TreeMove::Failed;
        }
    }
    if (fileUtils_->rename(root, newRoot))
        return TreeMove::Renamed;
    log(QStringLiteral("%1 error: can't rename, try copy+del %2 to %3")
            .arg(MoveTag, root, newRoot));
    if (copyChecked(root, newRoot)) {
        log(QStringLiteral("%1 info: copy %2 to %3 successful, trying delete")
                .arg(MoveTag, root, newRoot));
        fileUtils_->trash(root);
        return TreeMove::Copied;
    }
    log(QStringLiteral("%1 error: can't copy %2 to %3, abort").arg(MoveTag, root, newRoot));
    if (!aside.isEmpty())
        fileUtils_->rename(aside, newRoot);
    return TreeMove::Failed;
}

bool AccountTreeMover::copyChecked(const QString &from, const QString &to)
{
    if (!fileUtils_->copy(from, to))
        return false;
    // A copy that reports success is still checked; a mismatch deletes the destination so a
    // partial tree never stands beside the original.
    if (holdsWholeTree(from, to))
        return true;
    log(QStringLiteral("VAccountPath error: the copy of %1 at %2 is incomplete, removed")
            .arg(from, to));
    fileUtils_->deleteTree(to);
    return false;
}
