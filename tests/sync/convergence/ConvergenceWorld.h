#pragma once

#include "tests/support/sync/SyncHarness.h"
#include "tests/sync/convergence/ScenarioStep.h"

#include <map>
#include <string>
#include <vector>

// One run of a randomized scenario: a fresh account on the double, a fresh
// synced root and engine (the sync harness), the steps applied to it one by
// one, and the invariants checked after every sync. A failed invariant is
// returned as text rather than failing the running test, so that a failing
// scenario can be run again with fewer steps.
class ConvergenceWorld : public SyncHarness
{
public:
    using Tree = std::map<std::string, std::string>;

    // Starts the peers and the engine; false when the harness could not.
    bool open();
    void close();

    // A new engine on the same account; the next sync starts it.
    void restart();

    // Applies a change or arms a fault; false when the step does not fit
    // the sides as they are (a replay with steps left out skips it).
    bool apply(const ScenarioStep &step);
    // Runs passes until one makes no change request and meets no fault,
    // then checks every invariant. Empty when all hold, else what failed.
    std::string sync();

    // Every change request of the last sync's passes, the further pass that
    // checks for quiet included.
    const std::vector<std::string> &lastSyncChanges() const { return syncChanges_; }

    // The sides as the scenario draws its changes from them (paths only on
    // disk).
    Tree localSide() const { return localTree(Sums::Skipped); }
    Tree serverSide() const { return serverTree(); }
    // The engine's log lines that tell of errors and conflicts.
    std::string logExcerpt() const;

    void TestBody() override {}

private:
    bool applyChange(const ScenarioStep &step);
    void armFault(const ScenarioStep &step);
    void notePresent(const ScenarioStep &step);
    // One pass; true when it made no change request and met no fault.
    bool pass(std::vector<std::string> &changes);
    std::string settle();
    std::string convergence() const;
    std::string nothingLost() const;
    std::string nothingDeletedOnServer() const;
    std::string nothingDuplicated() const;

    bool started_ = false;
    std::vector<std::string> syncChanges_;
    // "L path" or "S path" to the SHA-1 each side wrote there last.
    std::map<std::string, std::string> written_;
};
