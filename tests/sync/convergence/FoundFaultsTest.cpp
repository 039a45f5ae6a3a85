// Scenarios that the randomized test once failed, shortened to the steps
// that mattered and kept as they are: every sync in them must converge with
// every invariant holding.
#include "tests/sync/convergence/ConvergenceWorld.h"
#include "tests/sync/convergence/ScenarioStep.h"

#include <ostream>
#include <string>
#include <vector>

namespace {

ScenarioStep change(StepSide side, StepKind kind, const char *path, const char *target = "",
                    qint64 size = 0)
{
    ScenarioStep step;
    step.side = side;
    step.kind = kind;
    step.path = QString::fromUtf8(path);
    step.target = QString::fromUtf8(target);
    step.size = size;
    step.contentSeed = quint64(size) * 31 + 7;
    return step;
}

ScenarioStep write(StepSide side, const char *path, qint64 size)
{
    return change(side, StepKind::Write, path, "", size);
}

ScenarioStep fault(FaultKind kind, int skip = 0)
{
    ScenarioStep step;
    step.kind = StepKind::Fault;
    step.fault = kind;
    step.faultSkip = skip;
    return step;
}

const ScenarioStep Sync;
constexpr StepSide Local = StepSide::Local;
constexpr StepSide Server = StepSide::Server;

struct Scenario
{
    const char *name;
    std::vector<ScenarioStep> steps;
};

void PrintTo(const Scenario &scenario, std::ostream *out)
{
    *out << scenario.name;
}

class FoundFaultsTest : public ConvergenceWorld, public ::testing::WithParamInterface<Scenario>
{};

TEST_P(FoundFaultsTest, Converges)
{
    int syncs = 0;
    for (const ScenarioStep &step : GetParam().steps) {
        if (step.kind == StepKind::Sync) {
            ++syncs;
            ASSERT_EQ(sync(), "") << "sync " << syncs << "\n" << logExcerpt();
        } else {
            ASSERT_TRUE(apply(step)) << step.describe();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, FoundFaultsTest,
    ::testing::Values(
        // A file moved into another room while the server has a new revision
        // whose download fails: the server's copy must not take the new
        // revision beside the old bytes.
        Scenario{"MovedToOtherRoomWhileItsNewRevisionFailsToArrive",
                 {write(Server, "Files/café crème", 114384),
                  change(Server, StepKind::Mkdir, "共有"), Sync,
                  write(Server, "Files/café crème", 3000),
                  change(Local, StepKind::Move, "Files/café crème", "共有"),
                  fault(FaultKind::DownloadCut), Sync}},
        // The same with a copy that keeps the document's id.
        Scenario{"CopiedWithIdsWhileItsNewRevisionFailsToArrive",
                 {write(Server, "Files/a.txt", 5000), change(Server, StepKind::Mkdir, "Files/sub"),
                  Sync, write(Server, "Files/a.txt", 3000),
                  change(Local, StepKind::CopyWithIds, "Files/a.txt", "Files/sub/a.txt"),
                  fault(FaultKind::DownloadCut), Sync}},
        // A file moved to another room on both sides, to different folders:
        // the server must not end with two documents at one place.
        Scenario{"MovedToAnotherRoomOnBothSides",
                 {write(Server, "Files/a.txt", 0), change(Server, StepKind::Mkdir, "共有"),
                  change(Server, StepKind::Mkdir, "共有/sub"), Sync,
                  change(Local, StepKind::Move, "Files/a.txt", "共有/sub"),
                  change(Server, StepKind::Move, "Files/a.txt", "共有"), Sync}},
        // A file the server deleted, which the user edited and renamed: the
        // edit wins over the deletion and goes up as a new document under
        // its new name.
        Scenario{"DeletedOnTheServerWhileEditedAndRenamedHere",
                 {change(Server, StepKind::Mkdir, "Files/Привет 971"),
                  write(Server, "Files/Привет 971/a 110.jpg", 3824), Sync,
                  change(Server, StepKind::Remove, "Files/Привет 971/a 110.jpg"),
                  write(Local, "Files/Привет 971/a 110.jpg", 4),
                  change(Local, StepKind::Rename, "Files/Привет 971/a 110.jpg", "Привет.jpg"),
                  Sync}}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
