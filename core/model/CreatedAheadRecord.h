#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One document the service created for a new local file, as the record
// beside the content file keeps it: enough for a later run to put the
// document in the known content as the item's turn would have, and to name
// it in the file's id attribute. Before the completion that creates the
// document is sent, the same file is recorded without a document: an
// intent, which tells a later run to look for a document the service may
// have made without its answer arriving. The token pairs the two. A new
// local folder is recorded the same way, as an intent only, before the
// service is asked to make it, and so is each rename and move of a file or a
// folder on the server, each server copy of a known document into another
// place, and each download of a new document before its file takes its
// place on disk. An intent whose request the service refused is closed by a
// copy of it marked refused.
struct CreatedAheadEntry
{
    // What the service was asked to do: make the entry's file or folder,
    // rename or move the file or folder whose id itemId holds, to path (a
    // move: into the given parent), take a new revision of the document
    // itemId names with the entry's bytes, or copy the document itemId names
    // into the given parent for the file at path, which held the entry's
    // bytes; or what the program does with the service's content: put the
    // revision with the entry's id, revision, size and checksum of the new
    // document itemId names at path, in the given parent. These last five
    // are intents only.
    enum class Request
    {
        Create,
        Rename,
        Move,
        Revise, // a new revision of the document itemId names, with checksum and size
        Land,   // a download of a new document taking its place at path
        Copy,   // a server copy of the document itemId names, for the file at path
    };

    QString path;       // the file, relative to the synced root
    QString documentId; // empty in an intent
    qint64 id = 0;      // the revision's (a landing's too; for a new revision, the one it follows)
    int revision = 0;
    qint64 size = -1;
    QByteArray checksum;
    QString date; // the file's time when it was copied, UTC in ISO 8601
    QString parentId;
    int parentType = 0;
    QString token;       // the upload's; empty in a record of an older program
    quint64 inode = 0;   // the file's when it was copied; 0 when unknown
    bool folder = false; // a folder's intent
    Request request = Request::Create;
    QString itemId; // a rename's, a move's, a revision's, a landing's or a copy's source
    // The service refused the request of the intent with this token: there
    // is nothing of it to settle.
    bool refused = false;

    bool isIntent() const { return documentId.isEmpty(); }
    bool operator==(const CreatedAheadEntry &) const = default;
};

// The record grows by one line per intent and per document, each synced to
// the disk before the request it stands for goes (lines that workers add
// at once may share one sync); it is removed once the content file holds every document it
// names and no intent is left open. A line a kill cut short is left out when
// the record is read.
namespace CreatedAheadRecord {
// The record of the account whose content file that is.
QString pathBeside(const QString &contentFile);

QByteArray serialize(const CreatedAheadEntry &entry); // one line
// The well-formed entries; anything else is left out.
QList<CreatedAheadEntry> parse(const QByteArray &bytes);
// The bytes that add the entry at the end of the record: a line cut short
// by an earlier kill ends before it, so that it spoils no other.
QByteArray appended(const CreatedAheadEntry &entry);
// Adds the entry at the end of the record and syncs it; false when the disk
// did not take it.
bool append(const QString &path, const CreatedAheadEntry &entry);
QList<CreatedAheadEntry> read(const QString &path);
// Replaces the record whole with the entries, or removes it when there are
// none; false when the disk did not take it.
bool rewrite(const QString &path, const QList<CreatedAheadEntry> &entries);
// False when a record stays.
bool remove(const QString &path);
} // namespace CreatedAheadRecord
