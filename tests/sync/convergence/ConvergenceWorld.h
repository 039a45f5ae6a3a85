#pragma once

#include "tests/support/sync/SyncHarness.h"
#include "tests/sync/convergence/ScenarioStep.h"

#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class FaultyFileUtils;

// One run of a randomized scenario: a fresh account on the double, a fresh
// synced root and engine (the sync harness), the steps applied to it one by
// one, and the invariants checked after every sync. A failed invariant is
// returned as text rather than failing the running test, so that a failing
// scenario can be run again with fewer steps.
//
// A step in flight waits for its moment in the next sync: the double runs a
// hook after it made the change of each change request (before it answers),
// the engine's file layer one around each call, and the step is made there,
// on whatever thread met the moment. A stop aborts the engine there and the
// pass ends, a new engine takes over; a kill runs the sync's first passes in
// a child process, SIGKILLed at its moment (by the hook of the double, or by
// the child itself after the file layer's call), and a new engine takes over.
class ConvergenceWorld : public SyncHarness
{
public:
    using Tree = std::map<std::string, std::string>;

    // What a failed invariant says of the user's data, the worst first.
    enum class FailureKind
    {
        // A version written last is nowhere it may be (the engine deleted
        // on the server, or the version is only in the trash or history).
        LostVersion,
        // Something is on the server twice, or back where the user took it
        // from.
        DoubledDocument,
        // Left under a hidden name, or put in a conflict copy for nothing.
        HiddenItem,
        // The sides differ, or the passes never came to rest.
        SidesApart
    };

    // Starts the peers and the engine; false when the harness could not.
    // Transfers: the engine's parallel transfers.
    bool open(int transfers = 0);
    // The same on a harness already set up: the engine's parallel transfers
    // (none: as configured) and the hooks of its file layer.
    void configure(int transfers);
    void close();

    // A new engine on the same account; the next sync starts it.
    void restart();

    // Applies a change or arms a fault; false when the step does not fit
    // the sides as they are (a replay with steps left out skips it). A step
    // in flight, a stop and a kill wait for the next sync.
    bool apply(const ScenarioStep &step);
    // Runs passes until one makes no change request, changes nothing on disk
    // and meets no fault, then checks every invariant. Empty when all hold,
    // else what failed.
    std::string sync();
    // The kinds of what the last sync found failed; empty when it held.
    std::set<FailureKind> lastFailureKinds() const;
    static const char *kindName(FailureKind kind);
    // The program that runs the engine in a child to be killed: the one
    // beside this test program where there is one, so that a copy of both
    // elsewhere, trusting the certificate authority of their own folder,
    // runs together; else the one built with it.
    static QString childProgram();

    // Every change request of the last sync's passes, the further pass that
    // checks for quiet included.
    const std::vector<std::string> &lastSyncChanges() const { return syncChanges_; }

    // The sides as the scenario draws its changes from them (paths only on
    // disk).
    Tree localSide() const { return localTree(Sums::Skipped); }
    Tree serverSide() const { return serverTree(); }
    // The steps in flight, stops and kills whose moment came, as described.
    std::vector<std::string> firedSteps() const;
    // The engine's log lines that tell of errors and conflicts.
    std::string logExcerpt() const;

    void TestBody() override {}

private:
    bool applyChange(const ScenarioStep &step);
    void editInSameSecond(const ScenarioStep &step);
    bool rewriteKeepingTime(const ScenarioStep &step);
    // Notes the bytes a local write or removal is about to take off the
    // disk; a removal's are kept for the change notePresent records next.
    void noteDisplaced(const ScenarioStep &step);
    void swap(const ScenarioStep &step, SyncModifier &side, const Tree &tree);
    // A local removal of the file at path that keeps its inode for the next
    // new file; false when the file could not be taken away.
    bool lendInode(const QString &path);
    void takeLentInode(const QString &path);
    void dropLentInode();
    // The steps waiting in flight, and the hooks that meet their moments.
    void armMoments();
    void disarmMoments();
    void installFileLayer();
    void meet(Moment moment, DiskCall call);
    void fire(const ScenarioStep &step);
    // The steps that wait for the engine to be stopped or killed.
    void fireWhileStopped();
    // Steps aimed at the server steps on an item whose server state the
    // last change request changed.
    void meetOnItems();
    bool tryLocal(const ScenarioStep &step);
    bool tryServer(const ScenarioStep &step);
    // Runs the engine in a child until the kill step's moment kills it (or
    // it has made a few passes and is killed then).
    void runChildUntilKilled(const ScenarioStep &kill);
    std::string nothingHidden() const;
    void armFault(const ScenarioStep &step);
    void notePresent(const ScenarioStep &step);
    // Notes the items a local change made, changed or took elsewhere.
    void noteUserItems(const ScenarioStep &step);
    // One pass; true when it made no change request, changed nothing on disk
    // and met no fault.
    bool pass(std::vector<std::string> &changes);
    std::string settle();
    std::string convergence() const;
    std::string nothingLost() const;
    std::string nothingDeletedOnServer() const;
    std::string nothingDuplicated() const;
    std::string nothingMadeTwice() const;
    // Whether the item the user wrote at path (as the user's renames and
    // moves left it) lay in a folder the server removed, with no server
    // move taking it out of that folder first.
    bool inTreeTheServerRemoved(QString path) const;
    // The inode of what stands at path below the root, links not followed.
    std::optional<quint64> inodeAt(const QString &path) const;
    std::set<quint64> conflictCopyInodes() const;
    std::set<quint64> localOnlyInodes() const;
    // Whether the item that bears the mark of the conflict copy at path is
    // one the conflict rules may set aside: the user made, changed, renamed
    // or moved it in this sync (or it was a conflict copy before, or a new
    // item the last sync left on the disk alone).
    bool markedItemIsTheUsers(const QString &path) const;
    bool movedOntoTheUsers(const QString &path) const;
    QString beforeTheUsersFolderMoves(const QString &path) const;
    bool replacedByAnotherKind(const QString &path, bool isFolder) const;
    std::string noNewFileLeftInAConflictCopy() const;
    QString finalPlaceOf(QString path, size_t from) const;
    std::string noConflictWithoutCause() const;
    std::string nothingComesBack() const;
    std::string noRemovalSentAsRename() const;
    std::vector<QString> reachedByServer() const;

    std::atomic<bool> started_ = false;
    std::vector<ScenarioStep> waiting_;
    // Guards the waiting steps, the counts of moments and what they fired.
    mutable std::recursive_mutex momentMutex_;
    std::map<int, int> momentCounts_;
    std::vector<bool> fired_;
    std::vector<std::string> firedSteps_;
    bool firedInPass_ = false;
    std::atomic<bool> stopped_ = false;
    std::atomic<bool> inChild_ = false;
    std::atomic<qint64> childPid_ = 0;
    std::shared_ptr<FaultyFileUtils> fileLayer_;
    std::vector<std::string> syncChanges_;
    // "L path" or "S path" to the SHA-1 each side wrote there last.
    std::map<std::string, std::string> written_;
    // The paths each change of this sync named (both, for a rename or a
    // move), in the order they were made.
    struct Changed
    {
        bool local = false;
        bool reshapes = false;
        bool removes = false;
        bool swaps = false;
        // A copy that keeps the document's id: with its source gone, the
        // engine takes it for a move of that document.
        bool keepsIds = false;
        QStringList paths;
        // SHA-1 of the files a local removal took off the disk.
        std::set<std::string> removedSums;
        // A write while the queue ran that found no file at its path: a new
        // item, not the document the engine had moved away from there.
        bool writesAnew = false;
    };
    std::vector<Changed> changedPaths_;
    // The write tryLocal just made found no file at its path.
    bool wroteAnew_ = false;
    // The conflict copies on disk before the sync, by inode: a copy that a
    // rename of its folder carried elsewhere is still the same copy.
    std::set<quint64> conflictInodesBefore_;
    // The items the last sync left on the disk alone, by inode: new ones of
    // the user's that the engine holds back (an empty folder or file), made
    // in an earlier sync and still the user's to lose to the server's.
    std::set<quint64> localOnlyBefore_;
    // The items the user's changes of this sync made, changed, renamed or
    // moved, by inode: with what the last sync left on the disk alone, the
    // only ones a conflict rule sets aside. A conflict copy keeps the inode
    // of what it was made of, under whatever name the user or the server
    // gave it since.
    std::set<quint64> userInodes_;
    // The file a removal took away whose inode waits for the next new file,
    // beside the root.
    QString lentInode_;
    // SHA-1 of what the user's writes and removals of this sync took off
    // the disk: a version of another device that was there is not lost when
    // only the server's history holds it afterwards.
    std::set<std::string> displaced_;
    // SHA-1 of the files the last local removal about to be made takes off
    // the disk.
    std::set<std::string> removing_;
    // SHA-1 to the number of files each side wrote or copied with it in
    // this sync.
    std::map<std::string, int> made_;
    // SHA-1 of every revision of the documents the server's removals of
    // this sync took away.
    std::set<std::string> removedOnServer_;
    // The items the user moved into another room in this sync, which the
    // server copies.
    std::vector<QString> copiedAway_;
    // The server as the last change request left it, and the count of
    // moments each step aimed at an item met (by index of the waiting
    // step), for AfterServerStepOn.
    Tree lastServer_;
    bool watchItems_ = false;
    std::map<size_t, int> itemMoments_;
    struct Failure
    {
        FailureKind kind;
        std::string text;
    };
    std::vector<Failure> failures_;
    // The root as the last sync left it.
    Tree localBefore_;
};
