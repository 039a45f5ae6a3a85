#pragma once

#include "core/base/VStatus.h"
#include "core/fs/GroupCommitLog.h"
#include "core/model/CreatedAheadRecord.h"
#include "core/model/ModelTypes.h"

#include <QList>
#include <QString>

#include <mutex>
#include <optional>

class SyncQueue;

// Documents the uploads made on the server for new local files, ahead of the
// files' turns or at them. Before a completion is sent, its file is recorded
// beside the content file as an intent; as soon as the completion answers,
// the document is recorded and the file gets its id attribute: a stop or a
// kill before the turn's record is saved then leaves nothing on the server
// that the next run does not know. Whatever the turns did not record is put
// in the known content, as the turn would have put it, at the end of the
// queue's run, or at the next start before the disk is read; the id
// attribute links the file to it wherever it went since, so that an edit
// goes up as the document's new revision and a rename as its rename.
// An intent whose answer never came (a stop cut it off, the connection
// failed, or a kill) is settled at the next build against the server's
// listing: a document the service made at its place with its bytes is
// recorded and linked to the file, found by its inode wherever the user
// moved it, or else at its place. New folders go the same way, with an
// intent before the service is asked to make one. A rename or a move the
// service made without its answer arriving is put in the known content as
// the answer would have put it, so that a later rename by the user goes up
// as one more rename and not as a conflict with our own. So is a new
// revision that holds the bytes the program sent, so that an edit made
// since goes up as the next revision, not as a conflict copy. A download of
// a new document is recorded the same way before its file takes its place,
// so that a file that landed without its record is taken for the revision
// it landed with, found by the mark it carries wherever the user moved it:
// an edit made since goes up as the next revision, a rename as the
// document's rename. A server copy of a known document (a copy of its file,
// or the file moved into another room) is recorded before it is asked for:
// a copy the service made with the bytes sent is recorded for the file it
// was made for, as the answer would have recorded it, so that an edit made
// since goes up as its next revision and not as a new document beside a
// conflict copy. The record goes once the content file holds all it names
// and no intent is left open.
class AheadCompletions
{
public:
    explicit AheadCompletions(SyncQueue &queue)
        : queue_(queue)
    {}

    // An empty path keeps no record. Only while no worker runs.
    void setRecordPath(const QString &path);
    // The entry that the completion of the upload of the file at path, into
    // the given parent, will fill.
    CreatedAheadEntry entryFor(const QString &path, const QString &parentId, int parentType) const;
    // On a worker, before the completion is sent: false when the disk did
    // not take the intent, and the completion must not go.
    bool intended(const CreatedAheadEntry &intent);
    // Records, before the request goes, the rename or move of the file or
    // folder with that id to path, into the given parent: the token to
    // pass to answered, or nothing when the disk refused it.
    std::optional<QString> intendMove(CreatedAheadEntry::Request request, bool folder,
                                      const QString &itemId, const QString &path,
                                      const QString &parentId, int parentType);
    // The same, into parent (a room's top level or a folder).
    std::optional<QString> intendMove(CreatedAheadEntry::Request request, bool folder,
                                      const QString &itemId, const QString &path,
                                      const FolderPtr &parent);
    // Records, before the request goes, a new revision of the document from
    // the file at path, which holds size bytes with that checksum, to follow
    // the revision with the id previousId.
    std::optional<QString> intendRevision(const QString &documentId, qint64 previousId,
                                          const QString &path, qint64 size,
                                          const QByteArray &checksum, const QString &parentId,
                                          int parentType);
    // Records, before the download of the listed new document is put in
    // place at path, into the given parent, that the file there then holds
    // the document's current revision: the token to pass to answered once
    // the known content has it, or nothing when the disk refused it.
    std::optional<QString> intendLanding(const FilePtr &document, const QString &path,
                                         const FolderPtr &parent);
    // Records, before the request goes, the server copy of the document
    // sourceId names into the given parent for the file at path, which held
    // size bytes with that checksum at the given time and inode: the token
    // to pass to answered or failed, or nothing when the disk refused it.
    std::optional<QString> intendCopy(const QString &sourceId, const QString &path,
                                      const QString &parentId, int parentType, qint64 size,
                                      const QByteArray &checksum, const QString &date,
                                      quint64 inode);
    // Records, before its completion goes, the new document to be made from
    // the file at path, which held size bytes with that checksum when they
    // were copied, at the given time and inode: the token to pass to
    // answered or failed, or nothing when the disk refused it.
    std::optional<QString> intendCreate(const QString &path, const QString &parentId,
                                        int parentType, qint64 size, const QByteArray &checksum,
                                        const QString &date, quint64 inode);
    // The answer to the intent's request came: nothing is left to settle.
    void answered(const QString &token);
    // The intent's request failed with status. One the service refused was
    // surely not carried out: the intent is closed on the disk, so that no
    // later build takes what another device did for its doing. Without an
    // answer (a cut connection, a stop) it stays open.
    void failed(const QString &token, const VStatus &status);
    // On a worker: the service created document for the entry's file. The
    // record holds it once this returns, unless the disk refused it.
    void completed(CreatedAheadEntry entry, const FilePtr &document);
    // Takes in what the record holds from an earlier run.
    void takeRecorded();
    // Records in the known content what the turns did not, saves it and
    // drops from the record all but the intents still open. Only while no
    // worker runs.
    void settle();
    // Settles the open intents against the listed content, before the
    // build compares the trees. Only while no worker runs.
    void settleIntents();

private:
    struct Pending
    {
        CreatedAheadEntry entry;
        FilePtr document; // null for a document known by the record alone
    };

    // Records the intent under a new token, which it returns.
    std::optional<QString> intendWithToken(CreatedAheadEntry intent);
    void settleOne(const Pending &pending);
    void linkOnDisk(const CreatedAheadEntry &entry, const FilePtr &record);
    void keepOpenIntents();
    void log(const QString &line) const;

    SyncQueue &queue_;
    // Appends the lines, which the workers' requests wait for, apart from
    // mutex_: the syncs of lines added at once are shared.
    GroupCommitLog record_;
    std::mutex mutex_;
    QString recordPath_;
    QList<Pending> pending_;
    QList<CreatedAheadEntry> open_; // intents without an answer
};
