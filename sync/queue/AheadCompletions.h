#pragma once

#include "core/model/CreatedAheadRecord.h"
#include "core/model/ModelTypes.h"

#include <QList>
#include <QString>

#include <mutex>

class SyncQueue;

// Documents the transfer workers made on the server for new local files
// ahead of the files' turns. A worker records each one beside the content
// file as soon as its completion answers, and gives the file its id
// attribute: a stop or a kill before the turn then leaves nothing on the
// server that the next run does not know. Whatever the turns did not record
// is put in the known content, as the turn would have put it, at the end of
// the queue's run, or at the next start before the disk is read; the id
// attribute links the file to it wherever it went since, so that an edit
// goes up as the document's new revision and a rename as its rename. The
// record goes once the content file holds all it names.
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
    // On a worker: the service created document for the entry's file. The
    // record holds it once this returns, unless the disk refused it.
    void completed(CreatedAheadEntry entry, const FilePtr &document);
    // Takes in what the record holds from an earlier run.
    void takeRecorded();
    // Records in the known content what the turns did not, saves it and
    // drops the record. Only while no worker runs.
    void settle();

private:
    struct Pending
    {
        CreatedAheadEntry entry;
        FilePtr document; // null for a document known by the record alone
    };

    void settleOne(const Pending &pending);
    void linkOnDisk(const CreatedAheadEntry &entry, const FilePtr &record);
    void log(const QString &line) const;

    SyncQueue &queue_;
    std::mutex mutex_;
    QString recordPath_;
    QList<Pending> pending_;
};
