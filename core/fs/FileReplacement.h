#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file whole, so that a full disk, a crash or a power cut leaves
// either the old content or the new one, never a short file: the new content
// is written under a name of its own beside the file ("<name>.XXXXXX"), every
// write's status checked, synced, renamed over the file, and the rename
// synced. A step that fails removes what it wrote and leaves the file as it
// was; error (when given) then says why, for the caller's log.
namespace FileReplacement {

// path holds bytes, with the permission bits mode.
bool replace(const QString &path, const QByteArray &bytes, unsigned mode, QString *error = nullptr);

// A new empty file beside path, with the permission bits mode, for a writer
// that fills it itself; empty text when none can be made.
QString makeScratch(const QString &path, unsigned mode, QString *error = nullptr);

// Syncs the filled scratch, renames it over path and syncs the folder. On a
// failure the scratch is removed.
bool commit(const QString &scratch, const QString &path, QString *error = nullptr);

// Syncs a folder's entries, so that a rename or a new file in it lasts.
bool syncFolder(const QString &folder);

// Removes the scratch files that replacements of path cut short by a kill
// left beside it: regular files named "<name>.XXXXXX" exactly, the six
// letters or digits a scratch name gets, followed by suffix (for a writer
// that renames its scratch before the commit). Nothing else is touched.
// Only while nothing replaces path. Returns how many went; those that could
// not be removed are added to failed.
int removeStaleScratches(const QString &path, const QString &suffix = QString(),
                         QStringList *failed = nullptr);

} // namespace FileReplacement
