#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One item moved out of another one's way under a temporary name, as the
// record beside the content file keeps it: enough for a later start to put
// the item where its own rename takes it, or back under its name.
struct MovedAsideEntry
{
    // Paths relative to the synced root.
    QString aside;  // where the item waits
    QString own;    // where it was
    QString target; // where its own rename takes it; empty when unknown
    bool folder = false;
    // The record its own rename changes, and the parent it gives it there.
    QString id;
    QString parentId;
    int parentType = 0;

    bool operator==(const MovedAsideEntry &) const = default;
};

// The record is written, and synced to the disk, before an item moves
// aside, and read at the next start. Its paths only ever name places below
// the synced root, the item's own place under a temporary name.
namespace MovedAsideRecord {
// The record of the account whose content file that is.
QString pathBeside(const QString &contentFile);
// The temporary names: dot names, which no rescan or pass takes for the
// user's.
QString asideName(int attempt);
bool isAsideName(const QString &name);

QByteArray serialize(const QList<MovedAsideEntry> &entries);
// The well-formed entries; anything else is left out.
QList<MovedAsideEntry> parse(const QByteArray &bytes);
// Replaces the record in one step; an empty list removes it. False when the
// disk did not take it.
bool write(const QString &path, const QList<MovedAsideEntry> &entries);
QList<MovedAsideEntry> read(const QString &path);
} // namespace MovedAsideRecord
