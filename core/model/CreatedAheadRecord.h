#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One document the service created for a new local file before the file's
// item had its turn, as the record beside the content file keeps it: enough
// for a later run to put the document in the known content as the turn
// would have, and to name it in the file's id attribute.
struct CreatedAheadEntry
{
    QString path; // the file, relative to the synced root
    QString documentId;
    qint64 id = 0; // the revision's
    int revision = 0;
    qint64 size = -1;
    QByteArray checksum;
    QString date; // the file's time when it was copied, UTC in ISO 8601
    QString parentId;
    int parentType = 0;

    bool operator==(const CreatedAheadEntry &) const = default;
};

// The record grows by one line per document, each synced to the disk as it
// is added, from the transfer worker that saw the document created; it is
// removed once the content file holds every document it names. A line a
// kill cut short is left out when the record is read.
namespace CreatedAheadRecord {
// The record of the account whose content file that is.
QString pathBeside(const QString &contentFile);

QByteArray serialize(const CreatedAheadEntry &entry); // one line
// The well-formed entries; anything else is left out.
QList<CreatedAheadEntry> parse(const QByteArray &bytes);
// Adds the entry at the end of the record and syncs it; false when the disk
// did not take it.
bool append(const QString &path, const CreatedAheadEntry &entry);
QList<CreatedAheadEntry> read(const QString &path);
// False when a record stays.
bool remove(const QString &path);
} // namespace CreatedAheadRecord
