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
// swaps names on the server, and draws changes made while its sync runs (mostly to what the
// round changed, which the queue then works on) and now and then a stop or a
// kill; without, it draws exactly what it always drew.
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
    // A file the round changed that the side holds, mostly; else any file.
    QString pickRoundFile(const Tree &own);
    void drawMoment(ScenarioStep &step, bool diskChangesOnly);
    qint64 drawSize(StepSide side, bool isEdit);
    int draw(int below);
    bool chance(double probability);

    std::mt19937_64 rng_;
    Reach reach_;
    // Paths each side made or changed in this round, and the paths it
    // renamed, moved or removed (whose whole subtree counts as changed).
    std::vector<QString> touched_[2];
    std::vector<QString> removed_[2];
    bool sameItemBothSides_ = false;
};
