#pragma once

#include <QString>

#include <memory>

class FileUtils;
class Logger;

// What became of a tree that was to move.
enum class TreeMove
{
    // Renamed in one step; nothing was copied.
    Renamed,
    // Copied, and the copy checked item by item against the original.
    Copied,
    // Nothing was moved: the root was there and stays.
    Kept,
    // Nothing was there to move: an empty root was made.
    Created,
    // The tree is still whole at its old place.
    Failed,
};

// How the clash of a synced root and a parked tree that both exist was
// settled.
enum class BothPresent
{
    // The root is gone (it was empty, or it was set aside); the parked tree
    // can take its place.
    RootCleared,
    // The parked folder was empty and is gone; the root stays.
    ParkedCleared,
    // The root could not be set aside; both are as they were.
    Failed,
};

// Moves an account's whole synced tree: into the parked place and back, to
// another base folder, out of the way. A move never loses a file: across
// file systems the tree is copied, the copy is checked against the original,
// and only then is the original removed. Every rename, move, copy, trash
// and delete goes through FileUtils: the one it is given, except for setting
// an item aside outside a discard, which keeps its lines out of the
// account's log. Only empty folders are made and removed directly. Its log lines carry the names of
// the account layout's operations that ask for the moves.
class AccountTreeMover
{
public:
    AccountTreeMover(std::shared_ptr<FileUtils> fileUtils, Logger *logger);
    ~AccountTreeMover();
    AccountTreeMover(const AccountTreeMover &) = delete;
    AccountTreeMover &operator=(const AccountTreeMover &) = delete;

    // Whether anything is at path, a dangling link included.
    static bool exists(const QString &path);
    // The two paths name the same place, also when reached through a link.
    static bool samePlace(const QString &path, const QString &other);
    // path lies below folder, also when reached through a link.
    static bool liesInside(const QString &path, const QString &folder);
    // Moves an existing item to "<path> - yyyy-MM-dd-hhmmss"; true when
    // nothing is at path any more. Its lines go to the debug output only.
    static bool renameAside(const QString &path);
    // Renames the item at path to "<path> - yyyy-MM-dd-hhmmss" through the
    // file layer; the new path, or empty when it could not go.
    QString setAside(const QString &path);

    // The file layer every later move goes through.
    void setFileUtils(std::shared_ptr<FileUtils> fileUtils) { fileUtils_ = std::move(fileUtils); }

    // Renames, or else moves, from to to; false when neither worked.
    bool relocate(const QString &from, const QString &to);
    // The older parked tree to the current parked place, whose parent
    // folders are made first.
    void migrateParkedPlace(const QString &legacy, const QString &parked);
    // The root under its old name to its current one; false when it stays.
    bool migrateOldRoot(const QString &oldRoot, const QString &root);
    // Moves the root to the parked place; an empty folder already there
    // gives way. After a copy the root is still there: discard() removes it.
    TreeMove park(const QString &root, const QString &parked);
    // Brings the parked tree back to the root after settling a clash with
    // an existing root; with no parked tree the root is kept, or made empty.
    TreeMove unpark(const QString &parked, const QString &root);
    // Moves the root to newRoot; a tree already at newRoot is set aside
    // first, never merged, and gets its name back when the move fails.
    TreeMove moveRoot(const QString &root, const QString &newRoot);
    // To the trash, or else set aside; never deleted for good.
    bool discard(const QString &path);
    // Removes the copy that a park made when its original cannot go: the
    // original stays the one tree.
    void dropCopy(const QString &copy);
    BothPresent settleBothPresent(const QString &root, const QString &parked);

private:
    // Moves the parked tree back to the root and removes the parked tree
    // after a copy; when it cannot, the copy goes again.
    TreeMove restore(const QString &parked, const QString &root);
    // Copies from to to, checks that every item arrived, and removes the
    // copy again when it is incomplete.
    bool copyChecked(const QString &from, const QString &to);
    void log(const QString &message) const;

    std::shared_ptr<FileUtils> fileUtils_;
    Logger *const logger_;
};
