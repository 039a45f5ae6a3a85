#pragma once

#include "core/model/ModelTypes.h"

#include <QList>
#include <QString>

class EngineLink;
class SyncQueue;
struct ChangeLists;

// One group of the conflict rules that the build runs between collecting the
// change lists and merging them into the queue. A group edits the lists, the
// known content, the set-aside items and, where the local side loses, the
// disk; it asks for a new collection when what it changed must be seen by
// the walks.
class ConflictGroup
{
public:
    ConflictGroup(SyncQueue &queue, bool &repeat);
    virtual ~ConflictGroup() = default;
    ConflictGroup(const ConflictGroup &) = delete;
    ConflictGroup &operator=(const ConflictGroup &) = delete;

    // True when the rules must stop here and the lists be collected again.
    virtual bool apply() = 0;

    // The same folder by id, or the root folders of the same room.
    static bool sameFolder(const FolderPtr &a, const FolderPtr &b);

protected:
    SyncQueue &queue() const { return queue_; }
    EngineLink &engine() const;
    ChangeLists &lists() const;
    // Called with every change the next collection must see.
    void askRepeat();
    bool repeatAsked() const { return repeat_; }

    // A level-1 line; %1 is the rules' caller name, %2 and %3 the details.
    void log(const QString &format) const;
    void log(const QString &format, const QString &first) const;
    void log(const QString &format, const QString &first, const QString &second) const;
    void saveContent() const;

    // The new local files followed by every copy, in the order the walk
    // found them.
    QList<LocalFilePtr> newFilesAndCopies() const;

    // The local file holds the listed document's current bytes, by size and
    // SHA-1 (a document without either never matches).
    bool sameBytes(const FilePtr &document, const LocalFilePtr &item) const;
    // The known document's own local file stands under the listed
    // document's exact name, at its place, with its current bytes: both
    // sides hold the same file and nothing is in conflict. The known record
    // then takes the document as it is now (revision, name and place; the
    // local file's time), so that neither side counts as changed. True when
    // that was so.
    bool settleIfAlike(const FilePtr &document, const FilePtr &known);
    // The server's new revision holds the bytes of the local file, which
    // the user also renamed or moved (a revision whose answer a stop or a
    // kill cut off): the revision is recorded and only the move is left.
    bool settleContentIfAlike(const FilePtr &document, const FilePtr &known);
    static void takeRevision(const FilePtr &known, const FilePtr &document,
                             const LocalFilePtr &item);
    // The local file landed with the listed document's current revision
    // (its LandedRevision mark names it), whatever it holds now.
    static bool landedFrom(const FilePtr &document, const LocalFilePtr &item);
    // The known document's local file landed with the listed revision and
    // the run ended before it was recorded: the known record takes that
    // revision, and what the user wrote since is an edit of it, no
    // conflict. True when that was so.
    bool settleIfLanded(const FilePtr &document, const FilePtr &known);
    // The same file moved alike on both sides, its bytes aside: the two
    // moves are one. The known record takes the document's name and place
    // only, keeping the revision and bytes of the last sync, so that the
    // next collection weighs the content alone: a local edit is sent as a
    // new revision, and a server revision made since still meets it as a
    // change on both sides. True when that was so.
    bool settleMoveIfAlike(const FilePtr &document, const FilePtr &known);
    // The same for a known folder whose local folder stands under the
    // listed folder's exact name and at its place.
    bool settleIfAlike(const FolderPtr &folder, const FolderPtr &known);

    // A local item at the place of a server item whose name differs only in
    // case or normalisation: on this disk both can exist, so the local one is
    // never renamed or trashed for it. It is left as it is, out of this
    // build, and reported. True when there was such a clash.
    bool keepClashingItem(const LocalFilePtr &item, const QString &serverName);
    // The local folder's sub-folders that the listed folder's room has too
    // are recorded under known, the known record of the local folder, as the
    // listed ones, all the way down (FolderTakeBack says how they pair); the
    // rest stay new here.
    void takeBackFolders(const LocalFilePtr &local, const FolderPtr &listed,
                         const FolderPtr &known);
    // A local item that is left as it is for a clash is told to the user
    // once.
    void reportNameClash(const LocalFilePtr &item) const;

private:
    SyncQueue &queue_;
    bool &repeat_;
};
