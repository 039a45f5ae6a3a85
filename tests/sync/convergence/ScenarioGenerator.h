#pragma once

#include "tests/sync/convergence/ScenarioStep.h"

#include <QString>

#include <map>
#include <random>
#include <string>
#include <vector>

// Draws the steps of a randomized scenario from a seed: the account the
// server holds before the first sync, then rounds of changes on both sides
// and faults. Each change is drawn against the two trees as they are when
// it is made ("Room/dir/" for folders, "Room/dir/file" for files), so a
// scenario needs nothing but its seed. With changes in flight, a round also
// makes changes that depend on each other (on the server: items moved out of
// a folder, the folder removed and its name taken; names swapped and one of
// them removed; an item moved into a new folder that takes its name; here:
// an item removed and made again at its name, a rewrite that puts the
// modification time back, a new folder with a new folder and files in it),
// and draws changes made while its sync runs: mostly to what the round
// changed, which the queue then works on; on the server, aimed at what this
// computer is creating, as soon as it exists there; a rename or move of a
// new folder between its creation being queued and its turn, with a stop or
// a kill right after; a stop or a kill once the folder that takes an item's
// name is made on disk; and now and then a stop or a kill, mostly at the
// server step of an item changed in flight (a new file's among them), with a
// change of that item at that moment or while the engine is stopped (the
// file removed and new ones written, which may get its freed inode); a stop
// or a kill while an item waits aside for its turn, with its folder renamed
// or moved before the next start; and another device's write to the source
// of a copy as the service makes the copy. Without changes in flight, it
// draws exactly what it always drew.
class ScenarioGenerator
{
public:
    using Tree = std::map<std::string, std::string>;

    enum class Reach
    {
        BetweenSyncs,
        InFlight
    };
    explicit ScenarioGenerator(quint64 seed, Reach reach = Reach::BetweenSyncs);

    // Whether the scenarios make changes of this kind on this side.
    static bool isEnabled(StepSide side, StepKind kind);

    int initialItemCount();
    int roundCount();
    int changeCount();
    bool wantsFault();
    StepSide drawSide();

    // A folder or file made on the server before the first sync.
    ScenarioStep initialItem(const Tree &server);
    // A change of a round on side, given both trees now.
    ScenarioStep change(StepSide side, const Tree &local, const Tree &server);
    // A change of a round, or with changes in flight a few that depend on
    // each other, to be applied in order.
    std::vector<ScenarioStep> changes(StepSide side, const Tree &local, const Tree &server);
    ScenarioStep fault();
    // The steps of a round that wait for moments of its sync; none without
    // changes in flight.
    std::vector<ScenarioStep> inFlight(const Tree &local, const Tree &server);
    // Forgets which items each side changed in the round, and draws whether
    // both sides may change the same item in it.
    void startRound();
    void noteApplied(const ScenarioStep &step);

private:
    ScenarioStep newFile(StepSide side, const Tree &local, const Tree &server);
    ScenarioStep newFolder(StepSide side, const Tree &local, const Tree &server);
    ScenarioStep changeFile(StepSide side, StepKind kind, const Tree &own, const Tree &local,
                            const Tree &server);
    QString pickFolder(StepSide side, const Tree &own, bool allowTopLevel);
    QString pickFile(StepSide side, const Tree &own);
    // A file or a folder below a room's top level.
    QString pickItem(StepSide side, const Tree &own);
    // A rename, move or removal of a file or folder.
    ScenarioStep reshape(StepSide side, StepKind kind, const Tree &own, const Tree &local,
                         const Tree &server);
    QString newName(const QString &folder, const Tree &local, const Tree &server, bool isFolder);
    // Whether the other side changed path in this round; for a rename, move
    // or removal (destructive), also whether it changed anything inside.
    bool takenByOtherSide(StepSide side, const QString &path, bool destructive = false) const;
    ScenarioStep swap(StepSide side, const Tree &own, const Tree &local, const Tree &server);
    ScenarioStep inFlightChange(const Tree &local, const Tree &server);
    // Items moved out of a server folder, the folder removed, its name then
    // taken by a new folder, a renamed sibling folder or file, or a new file.
    std::vector<ScenarioStep> evacuate(const Tree &local, const Tree &server);
    // Two server items trade names and one of them is removed.
    std::vector<ScenarioStep> swapAndRemove(const Tree &local, const Tree &server);
    // A server item moved into a new folder that takes its name (renamed
    // aside, the folder made, the item moved in and mostly given its name
    // back); a folder mostly holds a new file of the user's.
    std::vector<ScenarioStep> enfold(const Tree &local, const Tree &server);
    // A local item removed and made again at its name (a folder with a new
    // file in it).
    std::vector<ScenarioStep> removeAndRemake(const Tree &local, const Tree &server);
    // A new local folder with a file and a new folder with a file in it: the
    // inner folder's creation is queued after the outer one's.
    std::vector<ScenarioStep> newFolderTree(const Tree &local, const Tree &server);
    // A rename or move of a new local folder once its creation is queued,
    // before its turn, and mostly a stop or a kill right after its turn;
    // none when no name is free.
    std::vector<ScenarioStep> reshapeNewFolder(const QStringList &newFolders, const Tree &local,
                                               const Tree &server);
    ScenarioStep timeKeptRewrite(const Tree &local, const Tree &server);
    // A local change of file at a moment the caller sets; a new file, which
    // the server may have made without its answer arriving, is mostly
    // removed and followed by new files.
    std::vector<ScenarioStep> changeOfFile(const QString &file, bool isNew, const Tree &local,
                                           const Tree &server);
    // A server change of an item this computer is making (new there).
    ScenarioStep aimedAtNew(const QString &item, bool isFolder, const Tree &local,
                            const Tree &server);
    // A file the round changed that the side holds, mostly; else any file.
    QString pickRoundFile(const Tree &own);
    void drawMoment(ScenarioStep &step, bool diskChangesOnly);
    qint64 drawSize(StepSide side, bool isEdit);
    // Whether the user changed something in this round below item (or item
    // itself, when itselfCounts).
    bool changedLocallyBelow(const QString &item, bool itselfCounts) const;
    // Steps aimed at what the round makes likely, drawn after the others:
    // a folder above an item waiting aside renamed or moved while the
    // engine is stopped, and a write to a copy's source as the copy is made.
    void addAims(std::vector<ScenarioStep> &steps, bool interrupted, bool stoppedAside,
                 const Tree &local, const Tree &server);
    // A rename or move of the nearest folder above item below its room, at
    // moment; none when item is at a room's top level or no name is free.
    std::vector<ScenarioStep> moveFolderAbove(const QString &item, Moment moment, const Tree &local,
                                              const Tree &server);
    // Runs draws on the aims' own stream, so that an aim leaves the seed's
    // other draws as they were.
    template <typename Draws> void aimed(Draws draws);
    int draw(int below);
    bool chance(double probability);

    std::mt19937_64 rng_;
    std::mt19937_64 aimRng_;
    Reach reach_;
    // Paths each side made or changed in this round, and the paths it
    // renamed, moved or removed (whose whole subtree counts as changed).
    std::vector<QString> touched_[2];
    std::vector<QString> removed_[2];
    bool sameItemBothSides_ = false;
    // The server items of this round moved into a new folder of their name.
    std::vector<QString> enfolded_;
    // The server items of this round that traded names with a sibling.
    std::vector<QString> swapped_;
    // The sources of this round's local copies that keep the ids, and of its
    // moves into another room: both are copies made on the server.
    std::vector<QString> copied_;
};
