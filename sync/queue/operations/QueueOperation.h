#pragma once

#include "core/base/VStatus.h"
#include "core/model/CreatedAheadRecord.h"
#include "core/model/ModelTypes.h"
#include "sync/engine/report/SyncEvent.h"
#include "sync/queue/QueueItem.h"

#include <QString>

#include <functional>
#include <optional>

class AccountContent;
class EngineLink;
class FileUtils;
class SyncQueue;
class VNetworkConnection;

// The frame every queue operation runs in: what it works on, how it talks to
// the engine (log, user reports, events, saving the known content), and how
// it ends. An operation changes the disk or the server first and the known
// content only after that succeeded, saving it at once; it never decides
// what is to be done, only does it.
class QueueOperation
{
public:
    enum class Outcome
    {
        Finished, // done, or failed and reported: the item leaves the queue
        Keep,     // an upload that goes on in a later pass
    };

    QueueOperation(SyncQueue &queue, QueueItem &item);
    virtual ~QueueOperation() = default;
    QueueOperation(const QueueOperation &) = delete;
    QueueOperation &operator=(const QueueOperation &) = delete;

    virtual Outcome run() = 0;

protected:
    QueueItem &item() const { return item_; }
    SyncQueue &queue() const { return queue_; }
    EngineLink &engine() const;
    AccountContent &known() const;
    // Null before the engine's first listing.
    AccountContent *listed() const;
    VNetworkConnection &connection() const;
    FileUtils &fileUtils() const;

    // "SyncQueue::localCreateFile" and the like: %1 of every log line.
    QString name() const { return operationName(item_.kind); }
    void log(const QString &line) const;
    // The path form of user texts and events; empty outside the account.
    QString nativePath(const QString &path) const;
    // Where a failure of this operation is reported.
    void setSubject(const QString &nativePath) { subject_ = nativePath; }
    // Whose user texts its failures take: its own kind unless set, that of
    // a new upload for the roads that put a new document on the server.
    void setReportedKind(QueueItemKind kind) { reportedKind_ = kind; }
    void notify(int event, const QString &path, const QString &detail = QString()) const;
    void save() const;
    // For a new file that is now the same on disk and on the server: the
    // engine may gather such saves.
    void saveNewFile() const;
    void clearError(const QString &nativePath) const;
    void beforeFileChange(const QString &path) const;
    void afterFileChange(const QString &path) const;
    void addPendingForward(const FilePtr &file) const;
    // Records a rename or a move of the file or folder before its request
    // goes, so that a stop or a kill that cuts off the answer leaves it
    // known: the token to pass to answered, or nothing when the disk
    // refused it, with the failure reported.
    std::optional<QString> recordMoveIntent(CreatedAheadEntry::Request request, bool folder,
                                            const QString &itemId, const QString &path,
                                            const FolderPtr &parent) const;
    void answered(const QString &token) const;
    // The request failed with status: what the service refused is closed.
    void requestFailed(const QString &token, const VStatus &status) const;

    // The one ending: writes the log line when there is one and, for a
    // status that is not success, reports it for the subject.
    Outcome done(const VStatus &reported = VStatus(), const QString &logLine = QString()) const;
    // A failure for a reason that may pass (the connection, the server, a
    // busy disk) has the next pass come after the transfer back-off; done()
    // notes it for the status it reports.
    void noteRetry(const VStatus &status) const;
    // The item could not run for now (what it needs on the server is not
    // there yet): the next pass comes after the transfer back-off.
    void waitForRetry() const;

    // Whether the disk can hold an item of this name at path; a refusal is
    // logged and reported as code 7 for the subject.
    bool checkName(const QString &path, const QString &itemName) const;
    // Whether the volume of path has bytes free; a refusal is logged and
    // reported as code 5 for the subject.
    bool checkFreeSpace(const QString &path, qint64 bytes, const QString &shownPath) const;

    // Whether the folder at folderPath holds, besides the item named ownName,
    // an entry whose name differs from itemName only in case or
    // normalisation: this disk keeps both, the server and other computers
    // cannot. A clash is logged and reported for the subject.
    bool clashesOnDisk(const QString &folderPath, const QString &itemName,
                       const QString &ownName = QString()) const;
    // Renames on disk, announced to the change queue so that the monitor's
    // report of it is not taken for the user's; never replaces anything.
    bool renameOnDisk(const QString &from, const QString &to) const;
    // Makes an empty folder at target: first under a staging name beside it,
    // one that no rescan takes in, bearing id in the stream streamName; then
    // record saves what knows it, and only then does it take its place, so
    // that a run killed at any moment leaves the folder known at its next
    // start. When it cannot take its place, undo takes the record back and
    // the staging folder goes. False when the folder is not in place.
    bool makeFolderRecordedFirst(const QString &target, const QString &streamName,
                                 const QString &id, const std::function<void()> &record,
                                 const std::function<void()> &undo) const;
    // Gives the local item the name newName inside parent, on disk and in the
    // local tree, and sends event for its new path with the old one as
    // detail. A failure writes failureLine and reports code 15.
    bool relocate(const LocalFilePtr &local, const LocalFilePtr &parent, const QString &newName,
                  int event, const QString &failureLine) const;
    // Frees the place of an item whose own rename or move this queue makes
    // later (names swapped, or turned in a ring): the item waits under a
    // temporary name, one that syncing leaves alone, until its turn. False
    // when it is no such item or cannot be moved.
    bool moveAsideForItsTurn(const LocalFilePtr &occupant) const;
    // Before the item waits aside: a folder gone on the server at the place
    // its own rename or move, ownRename, takes it to goes first.
    void clearNewPlaceOf(const LocalFilePtr &occupant, const QueueItem &ownRename) const;
    // Moves the item under a temporary name beside its place, recorded, until
    // ownTurn, the step that moves or removes it; waitsFor names that step in
    // the log.
    bool moveAside(const LocalFilePtr &occupant, const QueueItem &ownTurn,
                   const QString &waitsFor) const;
    // Frees the place of an item that leaves later in this queue: a folder
    // gone on the server goes now, after the queued moves out of it, an item
    // renamed later waits aside. A folder gone on the server that holds the
    // mover, the item that is to take its place, waits aside for its
    // deletion instead. False when it is none of these or cannot leave now;
    // a folder whose moves out cannot run yet has the next pass come soon.
    bool makeWayFor(const LocalFilePtr &occupant, const LocalFilePtr &mover = {}) const;
    // Whether an item other than local holds the name newName in local's
    // folder, in the local tree or on the disk.
    bool nameTakenBeside(const LocalFilePtr &local, const QString &newName) const;
    // Moves the item to the trash; false when it is still there.
    bool trash(const QString &path) const;

private:
    SyncQueue &queue_;
    QueueItem &item_;
    QString subject_;
    QueueItemKind reportedKind_;
};
