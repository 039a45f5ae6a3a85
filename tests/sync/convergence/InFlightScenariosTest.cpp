// Scenarios of the randomized test with changes made while the queue runs
// and stops half-way, shortened to the steps that matter: every sync in
// them must converge with every invariant holding.
#include "core/base/SyncRules.h"
#include "tests/sync/convergence/ConvergenceWorld.h"
#include "tests/sync/convergence/InFlightSwitch.h"
#include "tests/sync/convergence/ScenarioStep.h"

#include <QRegularExpression>

#include <iostream>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr StepSide Local = StepSide::Local;
constexpr StepSide Server = StepSide::Server;

ScenarioStep change(StepSide side, StepKind kind, const char *path, const char *target = "",
                    qint64 size = 0)
{
    ScenarioStep step;
    step.side = side;
    step.kind = kind;
    step.path = QString::fromUtf8(path);
    step.target = QString::fromUtf8(target);
    step.size = size;
    step.contentSeed = quint64(size) * 31 + 7 + (side == Local ? 1 : 0);
    return step;
}

ScenarioStep write(StepSide side, const char *path, qint64 size)
{
    return change(side, StepKind::Write, path, "", size);
}

ScenarioStep at(ScenarioStep step, Moment moment, int skip, DiskCall call = DiskCall::Stat)
{
    step.moment = moment;
    step.momentSkip = skip;
    step.diskCall = call;
    return step;
}

// The step made once the double has made, changed or taken away the item at
// path for the skip + 1-th time.
ScenarioStep atServerStepOn(ScenarioStep step, const char *path, int skip)
{
    step.moment = Moment::AfterServerStepOn;
    step.momentPath = QString::fromUtf8(path);
    step.momentSkip = skip;
    return step;
}

ScenarioStep interrupt(StepKind kind, Moment moment, int skip, DiskCall call = DiskCall::Stat)
{
    ScenarioStep step;
    step.kind = kind;
    return at(step, moment, skip, call);
}

// At the request that made, changed or took away the item at path.
ScenarioStep onItem(ScenarioStep step, const char *path, int skip = 0)
{
    step.momentPath = QString::fromUtf8(path);
    return at(step, Moment::AfterServerStepOn, skip);
}

ScenarioStep armed(FaultKind kind, int skip = 0)
{
    ScenarioStep step;
    step.kind = StepKind::Fault;
    step.fault = kind;
    step.faultSkip = skip;
    return step;
}

// A removal whose file's inode the next new file takes.
ScenarioStep lendingItsInode(ScenarioStep step)
{
    step.inodeToNextFile = true;
    return step;
}

const ScenarioStep Sync;

std::vector<ScenarioStep> then(std::vector<ScenarioStep> steps,
                               std::initializer_list<ScenarioStep> more)
{
    steps.insert(steps.end(), more);
    return steps;
}

// Another device trades the names of file c and folder m, moves k/d.doc
// into the folder now named c, removes k and writes a file named k.
std::vector<ScenarioStep> documentMovedIntoASwappedFolder()
{
    return {change(Server, StepKind::Mkdir, "Files/k"),
            write(Server, "Files/k/d.doc", 2861),
            write(Server, "Files/c", 0),
            change(Server, StepKind::Mkdir, "Files/m"),
            Sync,
            change(Server, StepKind::Swap, "Files/c", "m"),
            change(Server, StepKind::Move, "Files/k/d.doc", "Files/c"),
            change(Server, StepKind::Remove, "Files/k"),
            write(Server, "Files/k", 228)};
}

// Another device trades folder n with file p.jpg and removes p.jpg (the
// folder), then trades folder h.txt with n (the file).
std::vector<ScenarioStep> folderSwappedOntoTheNameOfARemovedOne()
{
    return {change(Server, StepKind::Mkdir, "Files/h.txt"),
            change(Server, StepKind::Mkdir, "Files/n"),
            write(Server, "Files/p.jpg", 154137),
            Sync,
            change(Server, StepKind::Swap, "Files/n", "p.jpg"),
            change(Server, StepKind::Remove, "Files/p.jpg"),
            change(Server, StepKind::Swap, "Files/h.txt", "n")};
}

// A synced file Photos/文件.doc, and a folder Files/Notes in another room.
std::vector<ScenarioStep> syncedFileBesideAnotherRoom()
{
    return {change(Server, StepKind::Mkdir, "Photos"),
            change(Server, StepKind::Mkdir, "Files/Notes"),
            write(Server, "Photos/文件.doc", 142786), Sync};
}

// While a stop (after another file went up) holds the engine, the user
// moves the synced file into the other room and writes a new file at its
// name.
std::vector<ScenarioStep> movedIntoAnotherRoomWhileStoppedAndWrittenAnew()
{
    return then(syncedFileBesideAnotherRoom(),
                {write(Local, "Files/x.txt", 10),
                 onItem(interrupt(StepKind::Stop, Moment::AfterServerStepOn, 0), "Files/x.txt"),
                 at(change(Local, StepKind::Move, "Photos/文件.doc", "Files/Notes"),
                    Moment::WhileStopped, 0),
                 at(write(Local, "Photos/文件.doc", 3917), Moment::WhileStopped, 0)});
}

// The user renames the synced file and moves it into the other room as the
// rename goes up; the interruption cuts off the rename's answer, and a new
// file is written at the new name while the engine is stopped.
std::vector<ScenarioStep> renamedAndMovedIntoAnotherRoomThen(StepKind interruption)
{
    return then(
        syncedFileBesideAnotherRoom(),
        {change(Local, StepKind::Rename, "Photos/文件.doc", "資料 256.tar.gz"),
         onItem(change(Local, StepKind::Move, "Photos/資料 256.tar.gz", "Files/Notes"),
                "Photos/資料 256.tar.gz"),
         onItem(interrupt(interruption, Moment::AfterServerStepOn, 0), "Photos/資料 256.tar.gz"),
         at(write(Local, "Photos/資料 256.tar.gz", 3917), Moment::WhileStopped, 0), Sync});
}

// A new file goes up; the user moves it into a new folder while another
// device makes a file of its name there as soon as the service made the
// folder: the service takes the move onto the taken name.
std::vector<ScenarioStep> fileMovedOntoANameJustTaken()
{
    return {
        change(Server, StepKind::Mkdir, "Photos"),
        Sync,
        change(Local, StepKind::Mkdir, "Photos/a"),
        write(Local, "Photos/x.txt", 2623),
        at(change(Local, StepKind::Move, "Photos/x.txt", "Photos/a"), Moment::AfterServerStep, 0),
        atServerStepOn(write(Server, "Photos/a/x.txt", 464), "Photos/a", 0)};
}

// A folder n holding a.txt, which another device moves out of n before the
// names are traded and n removed as above.
std::vector<ScenarioStep> folderWhoseFileMovesOutSwappedOntoTheNameOfARemovedOne()
{
    return {change(Server, StepKind::Mkdir, "Files/h.txt"),
            change(Server, StepKind::Mkdir, "Files/n"),
            write(Server, "Files/n/a.txt", 300),
            write(Server, "Files/p.jpg", 154137),
            Sync,
            change(Server, StepKind::Move, "Files/n/a.txt", "Files"),
            change(Server, StepKind::Swap, "Files/n", "p.jpg"),
            change(Server, StepKind::Remove, "Files/p.jpg"),
            change(Server, StepKind::Swap, "Files/h.txt", "n")};
}

struct Scenario
{
    const char *name;
    int transfers;
    std::vector<ScenarioStep> steps;
    // Nothing in the steps is a cause for a conflict copy: none may be made.
    bool withoutConflictCopies = false;
};

// The conflict copies on either side.
std::vector<std::string> conflictCopies(const ConvergenceWorld::Tree &local,
                                        const ConvergenceWorld::Tree &server)
{
    std::vector<std::string> copies;
    for (const ConvergenceWorld::Tree *side : {&local, &server}) {
        for (const auto &[path, sum] : *side) {
            if (SyncRules::conflictCopyPattern().match(QString::fromStdString(path)).hasMatch())
                copies.push_back(path);
        }
    }
    return copies;
}

void PrintTo(const Scenario &scenario, std::ostream *out)
{
    *out << scenario.name;
}

class InFlightScenariosTest : public ConvergenceWorld,
                              public ::testing::WithParamInterface<Scenario>
{};

TEST_P(InFlightScenariosTest, Converges)
{
    if (!inFlightInCi())
        GTEST_SKIP() << "in-flight scenarios run with CORVANE_CONVERGENCE_IN_FLIGHT=1";
    configure(GetParam().transfers);
    int syncs = 0;
    for (const ScenarioStep &step : GetParam().steps) {
        if (step.kind == StepKind::Sync) {
            ++syncs;
            const std::string failure = sync();
            EXPECT_EQ(failure, "") << "sync " << syncs << "\n" << logExcerpt();
            if (!qEnvironmentVariableIsEmpty("CORVANE_CONVERGENCE_VERBOSE")) {
                for (const std::string &met : firedSteps())
                    std::cerr << "met: " << met << "\n";
                std::cerr << logText().toStdString() << "\n";
            }
            if (!failure.empty())
                break;
            if (GetParam().withoutConflictCopies) {
                EXPECT_EQ(conflictCopies(localSide(), serverSide()), std::vector<std::string>())
                    << "sync " << syncs << "\n"
                    << logExcerpt();
            }
        } else {
            EXPECT_TRUE(apply(step)) << step.describe();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, InFlightScenariosTest,
    ::testing::Values(
        // The file is edited again, to the same size within the same second,
        // after its upload went out and before the upload is recorded: the
        // second edit is sent too.
        Scenario{
            "SameSizeEditInTheSameSecondDuringItsUpload",
            1,
            {write(Server, "Files/a.txt", 3000), Sync, write(Local, "Files/a.txt", 2000),
             at(change(Local, StepKind::SameSecondEdit, "Files/a.txt"), Moment::AfterServerStep, 0),
             Sync}},
        // New files sent ahead of their turn and completed; one is edited,
        // another renamed, and the engine stops before their turn: each is
        // on the server once, with its last bytes and name.
        Scenario{"EditAndRenameOfFilesCompletedAheadThenAStop",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/b"), Sync,
                  write(Local, "Files/b/one.txt", 300000), write(Local, "Files/b/two.txt", 11),
                  write(Local, "Files/b/three.txt", 12), write(Local, "Files/b/four.txt", 13),
                  at(write(Local, "Files/b/three.txt", 14), Moment::AfterServerStep, 1),
                  at(change(Local, StepKind::Rename, "Files/b/four.txt", "renamed.txt"),
                     Moment::AfterServerStep, 1),
                  interrupt(StepKind::Stop, Moment::AfterServerStep, 2), Sync}},
        // The same with a kill.
        Scenario{"EditAndRenameOfFilesCompletedAheadThenAKill",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/b"), Sync,
                  write(Local, "Files/b/one.txt", 300000), write(Local, "Files/b/two.txt", 11),
                  write(Local, "Files/b/three.txt", 12), write(Local, "Files/b/four.txt", 13),
                  at(write(Local, "Files/b/three.txt", 14), Moment::AfterServerStep, 1),
                  at(change(Local, StepKind::Rename, "Files/b/four.txt", "renamed.txt"),
                     Moment::AfterServerStep, 1),
                  interrupt(StepKind::Kill, Moment::AfterServerStep, 2), Sync}},
        // The same at one transfer, where each completion goes at its
        // file's turn: a kill cuts off the answer to a completion the server
        // acted on, after the user renamed that file.
        Scenario{"RenameOfAFileCompletedAtItsTurnThenAKill",
                 1,
                 {change(Server, StepKind::Mkdir, "Files/c"), Sync,
                  write(Local, "Files/c/one.txt", 20), write(Local, "Files/c/two.txt", 21),
                  at(change(Local, StepKind::Rename, "Files/c/one.txt", "moved.txt"),
                     Moment::AfterServerStep, 1),
                  interrupt(StepKind::Kill, Moment::AfterServerStep, 1), Sync}},
        // The server makes a new local folder, and a stop cuts off its
        // answer: the next run takes that folder as this one, with no
        // conflict copy.
        Scenario{"FolderCreationCutOffByAStop",
                 1,
                 {Sync, change(Local, StepKind::Mkdir, "Files/draft v2"),
                  write(Local, "Files/draft v2/данные.txt", 461),
                  interrupt(StepKind::Stop, Moment::AfterServerStep, 0), Sync}},
        // The same with a kill, the user renaming the folder meanwhile.
        Scenario{"FolderCreationCutOffByAKillWhileItIsRenamed",
                 4,
                 {Sync, change(Local, StepKind::Mkdir, "Files/draft v2"),
                  write(Local, "Files/draft v2/данные.txt", 461),
                  at(change(Local, StepKind::Rename, "Files/draft v2", "final"),
                     Moment::AfterServerStep, 0),
                  interrupt(StepKind::Kill, Moment::AfterServerStep, 0), Sync}},
        // The user renames a new folder while the server makes it: the
        // folder stays under the user's name, made once, with what it holds.
        Scenario{"FolderRenamedWhileTheServerMakesIt",
                 1,
                 {Sync, change(Local, StepKind::Mkdir, "Files/draft v2"),
                  write(Local, "Files/draft v2/данные.txt", 461),
                  at(change(Local, StepKind::Rename, "Files/draft v2", "final"),
                     Moment::AfterServerStep, 0),
                  Sync}},
        // The user renames a new folder after its creation was queued and
        // before its turn, and a stop ends the run right after: the folder
        // is made on the server once, under its new name only.
        Scenario{"NewFolderRenamedBeforeItsTurnThenAStop",
                 1,
                 {Sync, change(Local, StepKind::Mkdir, "Files/a"),
                  write(Local, "Files/a/x.txt", 30), change(Local, StepKind::Mkdir, "Files/a/b"),
                  write(Local, "Files/a/b/y.txt", 40),
                  at(change(Local, StepKind::Rename, "Files/a/b", "c"), Moment::AfterServerStep, 0),
                  interrupt(StepKind::Stop, Moment::AfterServerStep, 1), Sync}},
        // The same with a kill.
        Scenario{"NewFolderRenamedBeforeItsTurnThenAKill",
                 1,
                 {Sync, change(Local, StepKind::Mkdir, "Files/a"),
                  write(Local, "Files/a/x.txt", 30), change(Local, StepKind::Mkdir, "Files/a/b"),
                  write(Local, "Files/a/b/y.txt", 40),
                  at(change(Local, StepKind::Rename, "Files/a/b", "c"), Moment::AfterServerStep, 0),
                  interrupt(StepKind::Kill, Moment::AfterServerStep, 1), Sync}},
        // The same with a move out of the other new folder, at four transfers.
        Scenario{
            "NewFolderMovedBeforeItsTurnThenAKill",
            4,
            {Sync, change(Local, StepKind::Mkdir, "Files/a"), write(Local, "Files/a/x.txt", 30),
             change(Local, StepKind::Mkdir, "Files/a/b"), write(Local, "Files/a/b/y.txt", 40),
             at(change(Local, StepKind::Move, "Files/a/b", "Files"), Moment::AfterServerStep, 0),
             interrupt(StepKind::Kill, Moment::AfterServerStep, 1), Sync}},
        // The server moves a file into a new folder that takes the file's
        // name, and a stop ends the run once the folder is made on disk: the
        // file, moved out of the folder's way, lands in it.
        Scenario{"FileMovedIntoANewFolderOfItsNameThenAStopAfterTheFolderIsMade",
                 1,
                 {write(Server, "Files/b.txt", 30), Sync,
                  change(Server, StepKind::Rename, "Files/b.txt", "t.txt"),
                  change(Server, StepKind::Mkdir, "Files/b.txt"),
                  change(Server, StepKind::Move, "Files/t.txt", "Files/b.txt"),
                  change(Server, StepKind::Rename, "Files/b.txt/t.txt", "b.txt"),
                  interrupt(StepKind::Stop, Moment::AfterDiskStep, 0, DiskCall::MakeFolder), Sync},
                 true},
        // The same with a kill.
        Scenario{"FileMovedIntoANewFolderOfItsNameThenAKillAfterTheFolderIsMade",
                 1,
                 {write(Server, "Files/b.txt", 30), Sync,
                  change(Server, StepKind::Rename, "Files/b.txt", "t.txt"),
                  change(Server, StepKind::Mkdir, "Files/b.txt"),
                  change(Server, StepKind::Move, "Files/t.txt", "Files/b.txt"),
                  change(Server, StepKind::Rename, "Files/b.txt/t.txt", "b.txt"),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 0, DiskCall::MakeFolder), Sync},
                 true},
        // A folder holding the user's new file, moved by the server into a
        // new folder of its name, and a stop once that folder is made: the
        // folder lands in it and the new file goes up.
        Scenario{"FolderWithANewFileMovedIntoANewFolderOfItsNameThenAStop",
                 1,
                 {change(Server, StepKind::Mkdir, "Files/Inbox"),
                  write(Server, "Files/Inbox/x.txt", 30), Sync,
                  write(Local, "Files/Inbox/new.txt", 50),
                  change(Server, StepKind::Rename, "Files/Inbox", "t"),
                  change(Server, StepKind::Mkdir, "Files/Inbox"),
                  change(Server, StepKind::Move, "Files/t", "Files/Inbox"),
                  change(Server, StepKind::Rename, "Files/Inbox/t", "Inbox"),
                  interrupt(StepKind::Stop, Moment::AfterDiskStep, 0, DiskCall::MakeFolder), Sync},
                 true},
        // The same with a kill.
        Scenario{"FolderWithANewFileMovedIntoANewFolderOfItsNameThenAKill",
                 1,
                 {change(Server, StepKind::Mkdir, "Files/Inbox"),
                  write(Server, "Files/Inbox/x.txt", 30), Sync,
                  write(Local, "Files/Inbox/new.txt", 50),
                  change(Server, StepKind::Rename, "Files/Inbox", "t"),
                  change(Server, StepKind::Mkdir, "Files/Inbox"),
                  change(Server, StepKind::Move, "Files/t", "Files/Inbox"),
                  change(Server, StepKind::Rename, "Files/Inbox/t", "Inbox"),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 0, DiskCall::MakeFolder), Sync},
                 true},
        // The server moves a file two folders deep, into a new folder of its
        // name holding another new one, and the run ends as the inner folder
        // is being made: the outer folder has taken the file's own name, and
        // the file lands where the server has it once the inner folder is
        // there.
        Scenario{"FileMovedIntoTwoNewFoldersOfItsNameThenAStopAsTheInnerOneIsMade",
                 1,
                 {write(Server, "Files/b.txt", 30), Sync,
                  change(Server, StepKind::Rename, "Files/b.txt", "t.txt"),
                  change(Server, StepKind::Mkdir, "Files/b.txt"),
                  change(Server, StepKind::Move, "Files/t.txt", "Files/b.txt"),
                  change(Server, StepKind::Rename, "Files/b.txt", "u"),
                  change(Server, StepKind::Mkdir, "Files/b.txt"),
                  change(Server, StepKind::Move, "Files/u", "Files/b.txt"),
                  interrupt(StepKind::Stop, Moment::AfterDiskStep, 1, DiskCall::MakeFolder), Sync},
                 true},
        // The same with a kill.
        Scenario{"FileMovedIntoTwoNewFoldersOfItsNameThenAKillAsTheInnerOneIsMade",
                 1,
                 {write(Server, "Files/b.txt", 30), Sync,
                  change(Server, StepKind::Rename, "Files/b.txt", "t.txt"),
                  change(Server, StepKind::Mkdir, "Files/b.txt"),
                  change(Server, StepKind::Move, "Files/t.txt", "Files/b.txt"),
                  change(Server, StepKind::Rename, "Files/b.txt", "u"),
                  change(Server, StepKind::Mkdir, "Files/b.txt"),
                  change(Server, StepKind::Move, "Files/u", "Files/b.txt"),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 1, DiskCall::MakeFolder), Sync},
                 true},
        // A folder holding the user's new file, moved that way, and a kill:
        // the folder lands in the inner folder and the new file goes up.
        Scenario{"FolderWithANewFileMovedIntoTwoNewFoldersOfItsNameThenAKill",
                 1,
                 {change(Server, StepKind::Mkdir, "Files/Inbox"),
                  write(Server, "Files/Inbox/x.txt", 30), Sync,
                  write(Local, "Files/Inbox/new.txt", 50),
                  change(Server, StepKind::Rename, "Files/Inbox", "t"),
                  change(Server, StepKind::Mkdir, "Files/Inbox"),
                  change(Server, StepKind::Move, "Files/t", "Files/Inbox"),
                  change(Server, StepKind::Rename, "Files/Inbox", "u"),
                  change(Server, StepKind::Mkdir, "Files/Inbox"),
                  change(Server, StepKind::Move, "Files/u", "Files/Inbox"),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 1, DiskCall::MakeFolder), Sync},
                 true},
        // The server moves a file into a new folder of its name, and the
        // user writes a file at that name once the engine has moved the old
        // one out of the folder's way (after a kill, on the run's second
        // try): the folder cannot come, the old file keeps neither its name
        // nor its new one and is kept as a conflict copy; nothing is lost.
        Scenario{"FileMovedIntoANewFolderOfItsNameWhileTheUserWritesAtItsName",
                 1,
                 {write(Server, "Files/b.txt", 30), Sync,
                  change(Server, StepKind::Rename, "Files/b.txt", "t.txt"),
                  change(Server, StepKind::Mkdir, "Files/b.txt"),
                  change(Server, StepKind::Move, "Files/t.txt", "Files/b.txt"),
                  at(write(Local, "Files/b.txt", 60), Moment::AfterDiskStep, 1, DiskCall::Rename),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 0, DiskCall::MakeFolder), Sync}},
        // The server makes a folder at a file's name, renames the file onto
        // the name of another file it renames too, and a stop ends the run
        // once the folder is made, before either rename: the file waiting
        // aside takes its new name once the other file waits aside in turn,
        // and that one takes its own; no conflict copy.
        Scenario{"FileRenamedOntoTheNameOfARenamedOneForANewFolderThenAStop",
                 1,
                 {change(Server, StepKind::Mkdir, "Files/d"), write(Server, "Files/d/a.gz", 30),
                  write(Server, "Files/d/b.gz", 40), Sync,
                  change(Server, StepKind::Rename, "Files/d/b.gz", "c.gz"),
                  change(Server, StepKind::Mkdir, "Files/d/b.gz"),
                  change(Server, StepKind::Swap, "Files/d/a.gz", "b.gz"),
                  interrupt(StepKind::Stop, Moment::AfterDiskStep, 0, DiskCall::MakeFolder), Sync},
                 true},
        // The server moves a folder into a new folder of its name, and the
        // user removes the new folder as soon as it is made, before the old
        // one moves in: the old folder takes its name back, the removed one
        // comes down again (a local removal is not sent), and the old one
        // then moves into it.
        Scenario{"NewFolderMadeAroundAFolderRemovedByTheUser",
                 1,
                 {change(Server, StepKind::Mkdir, "Files/O"), write(Server, "Files/c.txt", 30),
                  change(Server, StepKind::Mkdir, "Files/O/Notes"), Sync,
                  change(Server, StepKind::Rename, "Files/O/Notes", "t"),
                  change(Server, StepKind::Mkdir, "Files/O/Notes"),
                  change(Server, StepKind::Move, "Files/O/t", "Files/O/Notes"),
                  change(Server, StepKind::Rename, "Files/O/Notes/t", "Notes"),
                  change(Local, StepKind::Rename, "Files/c.txt", "d.txt"),
                  at(change(Local, StepKind::Remove, "Files/O/Notes"), Moment::AfterServerStep, 0),
                  Sync}},
        // The server renames a file as the user asked, and a stop cuts off
        // its answer while the user renames the file again: the last name
        // goes up, with no conflict copy.
        Scenario{"RenameCutOffByAStopWhileTheUserRenamesAgain",
                 1,
                 {write(Server, "Files/Straße 100.jpg", 1884), Sync,
                  change(Local, StepKind::Rename, "Files/Straße 100.jpg", "Ελληνικά.doc"),
                  at(change(Local, StepKind::Rename, "Files/Ελληνικά.doc", "文件"),
                     Moment::AfterServerStep, 0),
                  interrupt(StepKind::Stop, Moment::AfterServerStep, 0), Sync}},
        // The same for a folder, with a kill.
        Scenario{"FolderRenameCutOffByAKillWhileTheUserRenamesAgain",
                 1,
                 {change(Server, StepKind::Mkdir, "Files/a"), write(Server, "Files/a/x.txt", 30),
                  Sync, change(Local, StepKind::Rename, "Files/a", "b"),
                  at(change(Local, StepKind::Rename, "Files/b", "c"), Moment::AfterServerStep, 0),
                  interrupt(StepKind::Kill, Moment::AfterServerStep, 0), Sync}},
        // A move into another folder cut off by a stop while the user moves
        // the file on.
        Scenario{"MoveCutOffByAStopWhileTheUserMovesAgain",
                 1,
                 {change(Server, StepKind::Mkdir, "Files/a"),
                  change(Server, StepKind::Mkdir, "Files/b"), write(Server, "Files/x.txt", 40),
                  Sync, change(Local, StepKind::Move, "Files/x.txt", "Files/a"),
                  at(change(Local, StepKind::Move, "Files/a/x.txt", "Files/b"),
                     Moment::AfterServerStep, 0),
                  interrupt(StepKind::Stop, Moment::AfterServerStep, 0), Sync}},
        // A kill cuts off the answer to an edited file's new revision while
        // the user renames the file: the revision holds the file's bytes,
        // so only the rename is left, with no conflict copy.
        Scenario{"RevisionCutOffByAKillWhileTheUserRenames",
                 1,
                 {write(Server, "Files/文件.txt", 1000), Sync,
                  change(Local, StepKind::Append, "Files/文件.txt", "", 200),
                  at(change(Local, StepKind::Rename, "Files/文件.txt", "文件 411"),
                     Moment::AfterServerStep, 0),
                  interrupt(StepKind::Kill, Moment::AfterServerStep, 0), Sync}},
        // The same while the user edits the file again: the edit goes up as
        // the next revision of the one the kill cut off, with no conflict
        // copy.
        Scenario{"RevisionCutOffByAKillWhileTheUserEditsAgain",
                 1,
                 {write(Server, "Files/ملف", 1000), Sync, write(Local, "Files/ملف", 2000),
                  at(write(Local, "Files/ملف", 2100), Moment::AfterServerStep, 0),
                  interrupt(StepKind::Kill, Moment::AfterServerStep, 0), Sync}},
        // Two files trade names on the server; while one waits under a
        // hidden name for its own rename, the user renames their folder:
        // nothing stays hidden.
        Scenario{"SwappedNamesWhileTheirFolderIsRenamed",
                 1,
                 {change(Server, StepKind::Mkdir, "Files/d"), write(Server, "Files/d/x.txt", 100),
                  write(Server, "Files/d/y.txt", 200), Sync,
                  change(Server, StepKind::Swap, "Files/d/x.txt", "y.txt"),
                  at(change(Local, StepKind::Rename, "Files/d", "e"), Moment::AfterDiskStep, 0,
                     DiskCall::Rename),
                  Sync}},
        // A downloaded file edited to its size in the second it was written
        // while another file uploads: the edit is sent.
        Scenario{"SameSizeEditOfADownloadedFileInItsSecond",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/αρχείο"),
                  change(Server, StepKind::Mkdir, "Photos"),
                  write(Server, "Photos/αρχείο 153.tar.gz", 104442), Sync,
                  write(Local, "Files/αρχείο/Ωmega 127", 256),
                  at(change(Local, StepKind::SameSecondEdit, "Photos/αρχείο 153.tar.gz"),
                     Moment::AfterServerStep, 0),
                  Sync}},
        // A new file moved into a folder once its upload is complete and
        // before its turn: it is on the server once, at its new place.
        Scenario{
            "NewFileMovedAfterItsUploadCompleted",
            4,
            {change(Server, StepKind::Mkdir, "Files/Ελληνικά"),
             change(Server, StepKind::Mkdir, "Files/Ελληνικά/emoji 😀 363"), Sync,
             write(Server, "Files/Ελληνικά/emoji 😀 363/ملف 28.doc", 145131),
             write(Local, "Files/Notes 632.txt", 79600),
             at(change(Local, StepKind::Move, "Files/Notes 632.txt", "Files/Ελληνικά/emoji 😀 363"),
                Moment::AfterServerStep, 1),
             Sync}},
        // A synced file renamed and edited, the engine stopped once the
        // rename reached the server and before it wrote down the answer:
        // the edit goes up as a new revision, with no conflict copy.
        Scenario{"RenameOfAnEditedFileAnsweredThenAStop",
                 1,
                 {write(Server, "Files/Straße 100.jpg", 1884), Sync,
                  change(Local, StepKind::Rename, "Files/Straße 100.jpg", "Ελληνικά 463.doc"),
                  write(Local, "Files/Ελληνικά 463.doc", 6),
                  interrupt(StepKind::Stop, Moment::AfterServerStep, 0), Sync}},
        // The folder of swapped names renamed before the second of the
        // swap's renames.
        Scenario{"SwappedNamesWhileTheirFolderIsRenamedBeforeTheSecondRename",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/Straße 821"),
                  write(Server, "Files/Straße 821/report.txt", 2573),
                  write(Server, "Files/Straße 821/Notes.txt", 2312), Sync,
                  change(Server, StepKind::Swap, "Files/Straße 821/report.txt", "Notes.txt"),
                  at(change(Local, StepKind::Rename, "Files/Straße 821", "draft v2 875"),
                     Moment::BeforeDiskCall, 2, DiskCall::Rename),
                  Sync}},
        // An empty file moved into another room, which the server copies,
        // while another device writes a new revision of it before the copy:
        // the empty file, never sent, takes the copy's bytes.
        Scenario{"MoveOfAnEmptyFileIntoAnotherRoomWhileTheSourceGetsANewRevision",
                 4,
                 {write(Server, "Files/naïve.tar.gz", 0), change(Server, StepKind::Mkdir, "共有"),
                  Sync, write(Local, "共有/данные 241.jpg", 1477),
                  change(Local, StepKind::Move, "Files/naïve.tar.gz", "共有"),
                  at(write(Server, "Files/naïve.tar.gz", 7284), Moment::AfterServerStep, 0), Sync}},
        // The user copies a synced empty file with its ids into another
        // folder, and another device writes the source as the service makes
        // the copy, which then holds the new bytes: an empty file never goes
        // up, so the copy's bytes come down over it.
        Scenario{"CopyWithIdsWhoseSourceAnotherDeviceWritesAsTheServiceMakesIt",
                 4,
                 {write(Server, "Files/a.txt", 0), change(Server, StepKind::Mkdir, "Files/d"), Sync,
                  change(Local, StepKind::CopyWithIds, "Files/a.txt", "Files/d/a.txt"),
                  at(write(Server, "Files/a.txt", 5000), Moment::BeforeServerCopy, 0), Sync}},
        // Two files trade names on the server, and the user deletes one of
        // them once the other has moved out of its way: the deleted file
        // comes back from the server, both under their new names.
        Scenario{"SwappedNamesWhileOneOfThemIsDeleted",
                 4,
                 {write(Server, "Files/Ünïcødé.jpg", 1573), write(Server, "Files/文件.doc", 1604),
                  Sync, change(Server, StepKind::Swap, "Files/文件.doc", "Ünïcødé.jpg"),
                  at(change(Local, StepKind::Remove, "Files/Ünïcødé.jpg"), Moment::AfterDiskStep, 0,
                     DiskCall::Rename),
                  Sync}},
        // The server writes a file anew, trades its name with another's and
        // removes that other; a kill cuts off the engine's rename of the
        // file to its new name. The next run finds the file moved as the
        // server moved it and not edited: the new revision comes down, with
        // no conflict copy.
        Scenario{"EditedFileSwappedWithARemovedOneThenAKillAfterItsRename",
                 4,
                 {write(Server, "Files/Ünïcødé.jpg", 0),
                  write(Server, "Files/Ελληνικά 799.pdf", 60034), Sync,
                  write(Server, "Files/Ελληνικά 799.pdf", 122302),
                  change(Server, StepKind::Swap, "Files/Ünïcødé.jpg", "Ελληνικά 799.pdf"),
                  change(Server, StepKind::Remove, "Files/Ελληνικά 799.pdf"),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 0, DiskCall::Rename), Sync},
                 true},
        // The user removes a synced folder and writes a file at its name:
        // the removal is not sent, the folder comes back, and the file, in
        // its way, is kept under a conflict name.
        Scenario{"SyncedFolderReplacedByAFileOfItsName",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/한국어 82"), Sync,
                  change(Local, StepKind::Remove, "Files/한국어 82"),
                  write(Local, "Files/한국어 82", 3378), Sync}},
        // A file and a folder trade names on the server, and the user
        // renames the folder before the engine's renames: the server's folder
        // comes down under its new name once the file has taken the folder's.
        Scenario{"FileAndFolderSwappedWhileTheUserRenamesTheFolder",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/café crème 306"),
                  change(Server, StepKind::Mkdir, "Files/café crème 306/ไทย"),
                  write(Server, "Files/café crème 306/ไทย/ไทย 514.txt", 0),
                  write(Server, "Files/café crème 306/עברית.tar.gz", 254467), Sync,
                  change(Server, StepKind::Swap, "Files/café crème 306/עברית.tar.gz", "ไทย"),
                  at(change(Local, StepKind::Rename, "Files/café crème 306/ไทย", "report 241"),
                     Moment::BeforeDiskCall, 0, DiskCall::Rename),
                  Sync}},
        // A file and a folder trade names on the server, which then removes
        // the folder: the file takes the name of the folder that is gone.
        Scenario{"FileAndFolderSwappedThenTheFolderRemoved",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/עברית 88"),
                  change(Server, StepKind::Mkdir, "Files/עברית 88/Привет 157"),
                  write(Server, "Files/עברית 88/café crème.jpg", 1573), Sync,
                  change(Server, StepKind::Swap, "Files/עברית 88/café crème.jpg", "Привет 157"),
                  change(Server, StepKind::Remove, "Files/עברית 88/café crème.jpg"), Sync}},
        // The same for two folders.
        Scenario{"FoldersSwappedThenOneRemoved",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/a"),
                  change(Server, StepKind::Mkdir, "Files/a/Привет 157"),
                  change(Server, StepKind::Mkdir, "Files/a/café crème"),
                  write(Server, "Files/a/café crème/x.txt", 30), Sync,
                  change(Server, StepKind::Swap, "Files/a/café crème", "Привет 157"),
                  change(Server, StepKind::Remove, "Files/a/café crème"), Sync}},
        // A new file removed by the user once it is uploaded, and written
        // anew, larger, at its name while its document comes back: the
        // removal never went up, so the new file is the document's next
        // revision, with no conflict copy.
        Scenario{"FileRemovedAfterItsUploadAndWrittenAnewWhileItComesBack",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/emoji 😀"), Sync,
                  write(Local, "Files/emoji 😀/ملف.txt", 57394),
                  at(change(Local, StepKind::Remove, "Files/emoji 😀/ملف.txt"),
                     Moment::AfterServerStep, 0),
                  at(write(Local, "Files/emoji 😀/ملف.txt", 1417652), Moment::AfterServerStep, 1),
                  Sync}},
        // The server removes a folder and makes a new one of its name: the
        // new folder comes down in the same pass.
        Scenario{"FolderRemovedAndMadeAgainOnTheServer",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/a"),
                  change(Server, StepKind::Mkdir, "Files/a/Привет 157"),
                  write(Server, "Files/a/Привет 157/x.txt", 30), Sync,
                  change(Server, StepKind::Remove, "Files/a/Привет 157"),
                  change(Server, StepKind::Mkdir, "Files/a/Привет 157"),
                  write(Server, "Files/a/Привет 157/y.txt", 40), Sync}},
        // A synced file removed and written anew at its name: its bytes go
        // up as the document's next revision, and a rename after that, found
        // by a rescan, carries the document: one document, under the new
        // name, with the new bytes.
        Scenario{"FileWrittenAnewRenamedAfterItsRevisionWentUp",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/a"), write(Server, "Files/a/x", 0), Sync,
                  change(Local, StepKind::Remove, "Files/a/x"), write(Local, "Files/a/x", 1187597),
                  Sync, change(Local, StepKind::Rename, "Files/a/x", "y.pdf"), Sync},
                 true},
        // The same with the rename made while the revision's request is
        // answered.
        Scenario{
            "FileWrittenAnewRenamedWhileItsRevisionGoesUp",
            4,
            {change(Server, StepKind::Mkdir, "Files/a"), write(Server, "Files/a/x", 0), Sync,
             change(Local, StepKind::Remove, "Files/a/x"), write(Local, "Files/a/x", 1187597),
             at(change(Local, StepKind::Rename, "Files/a/x", "y.pdf"), Moment::AfterServerStep, 0),
             Sync},
            true},
        // The same with a stop that cuts off the answer.
        Scenario{
            "FileWrittenAnewRenamedWhileItsRevisionGoesUpThenAStop",
            4,
            {change(Server, StepKind::Mkdir, "Files/a"), write(Server, "Files/a/x", 0), Sync,
             change(Local, StepKind::Remove, "Files/a/x"), write(Local, "Files/a/x", 1187597),
             at(change(Local, StepKind::Rename, "Files/a/x", "y.pdf"), Moment::AfterServerStep, 0),
             interrupt(StepKind::Stop, Moment::AfterServerStep, 0), Sync},
            true},
        // The same with a kill.
        Scenario{
            "FileWrittenAnewRenamedWhileItsRevisionGoesUpThenAKill",
            4,
            {change(Server, StepKind::Mkdir, "Files/a"), write(Server, "Files/a/x", 0), Sync,
             change(Local, StepKind::Remove, "Files/a/x"), write(Local, "Files/a/x", 1187597),
             at(change(Local, StepKind::Rename, "Files/a/x", "y.pdf"), Moment::AfterServerStep, 0),
             interrupt(StepKind::Kill, Moment::AfterServerStep, 0), Sync},
            true},
        // Edited again and moved into another folder while its revisions go
        // up: the moved file stays the document.
        Scenario{"FileWrittenAnewEditedAndMovedWhileItsRevisionsGoUp",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/a"), write(Server, "Files/x.doc", 839),
                  Sync, change(Local, StepKind::Remove, "Files/x.doc"),
                  write(Local, "Files/x.doc", 1955651),
                  at(write(Local, "Files/x.doc", 228327), Moment::AfterServerStep, 0),
                  at(change(Local, StepKind::Move, "Files/x.doc", "Files/a"),
                     Moment::AfterServerStep, 1),
                  Sync},
                 true},
        // The user moves a synced folder into a new folder of another room
        // while another device writes into it; that device then removes
        // what the user made in the other room. A move into another room is
        // sent as a new folder there, even through a folder made in the same
        // pass: the folder and the other device's file stay where they were.
        Scenario{"FolderMovedIntoANewFolderOfAnotherRoomWhileWrittenInto",
                 4,
                 {change(Server, StepKind::Mkdir, "共有"),
                  change(Server, StepKind::Mkdir, "共有/a"), write(Server, "共有/a/x.txt", 30),
                  Sync, change(Local, StepKind::Mkdir, "Files/new"),
                  change(Local, StepKind::Move, "共有/a", "Files/new"),
                  write(Server, "共有/a/y.txt", 40),
                  atServerStepOn(change(Server, StepKind::Remove, "Files/new/a"), "Files/new/a", 0),
                  Sync}},
        // A file and a folder trade names on the server, which then removes
        // the file, while the user rewrites the file with its time put back:
        // the user's file, kept for the edit, stands where the folder goes
        // and is renamed as a conflict copy; the folder comes down under its
        // new name with the user's new file in it.
        Scenario{"TimeKeptRewriteOfAFileRemovedWhereAFolderTakesItsName",
                 4,
                 {write(Server, "Files/資料", 1575),
                  change(Server, StepKind::Mkdir, "Files/한국어 873"), Sync,
                  write(Local, "Files/한국어 873/draft v2 20.doc", 4907),
                  change(Local, StepKind::TimeKeptRewrite, "Files/資料"),
                  change(Server, StepKind::Swap, "Files/한국어 873", "資料"),
                  change(Server, StepKind::Remove, "Files/한국어 873"), Sync}},
        // The same with a plain edit.
        Scenario{"EditOfAFileRemovedWhereAFolderTakesItsName",
                 4,
                 {write(Server, "Files/資料", 1575),
                  change(Server, StepKind::Mkdir, "Files/한국어 873"), Sync,
                  write(Local, "Files/한국어 873/draft v2 20.doc", 4907),
                  write(Local, "Files/資料", 2000),
                  change(Server, StepKind::Swap, "Files/한국어 873", "資料"),
                  change(Server, StepKind::Remove, "Files/한국어 873"), Sync}},
        // The same, killed once the file has its conflict name.
        Scenario{"EditOfAFileRemovedWhereAFolderTakesItsNameKilledAfterTheConflictName",
                 4,
                 {write(Server, "Files/資料", 1575),
                  change(Server, StepKind::Mkdir, "Files/한국어 873"), Sync,
                  write(Local, "Files/한국어 873/draft v2 20.doc", 4907),
                  write(Local, "Files/資料", 2000),
                  change(Server, StepKind::Swap, "Files/한국어 873", "資料"),
                  change(Server, StepKind::Remove, "Files/한국어 873"),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 0, DiskCall::Rename), Sync}},
        // The same, with the user writing to the kept file or renaming it in
        // the moment it got its conflict name, before the kill.
        Scenario{"EditOfAFileRemovedWhereAFolderTakesItsNameWrittenAgainAfterTheConflictName",
                 4,
                 {write(Server, "Files/資料", 1575),
                  change(Server, StepKind::Mkdir, "Files/한국어 873"), Sync,
                  write(Local, "Files/한국어 873/draft v2 20.doc", 4907),
                  write(Local, "Files/資料", 2000),
                  change(Server, StepKind::Swap, "Files/한국어 873", "資料"),
                  change(Server, StepKind::Remove, "Files/한국어 873"),
                  at(write(Local, "Files/資料.conflict 1", 2000), Moment::AfterDiskStep, 0,
                     DiskCall::Rename),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 0, DiskCall::Rename), Sync}},
        Scenario{"EditOfAFileRemovedWhereAFolderTakesItsNameRenamedAfterTheConflictName",
                 4,
                 {write(Server, "Files/資料", 1575),
                  change(Server, StepKind::Mkdir, "Files/한국어 873"), Sync,
                  write(Local, "Files/한국어 873/draft v2 20.doc", 4907),
                  write(Local, "Files/資料", 2000),
                  change(Server, StepKind::Swap, "Files/한국어 873", "資料"),
                  change(Server, StepKind::Remove, "Files/한국어 873"),
                  at(change(Local, StepKind::Rename, "Files/資料.conflict 1", "mine"),
                     Moment::AfterDiskStep, 0, DiskCall::Rename),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 0, DiskCall::Rename), Sync}},
        // The same, killed once the folder has its new name on disk.
        Scenario{"EditOfAFileRemovedWhereAFolderTakesItsNameKilledAfterTheFolderRename",
                 4,
                 {write(Server, "Files/資料", 1575),
                  change(Server, StepKind::Mkdir, "Files/한국어 873"), Sync,
                  write(Local, "Files/한국어 873/draft v2 20.doc", 4907),
                  write(Local, "Files/資料", 2000),
                  change(Server, StepKind::Swap, "Files/한국어 873", "資料"),
                  change(Server, StepKind::Remove, "Files/한국어 873"),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 1, DiskCall::Rename), Sync}},
        // The user moves a synced file into a folder of another room, which
        // the server removes: the move goes to the trash with the folder, and
        // the file, which the move took from its own place, comes back there.
        Scenario{"FileMovedIntoAnotherRoomsFolderThatTheServerRemoves",
                 4,
                 {change(Server, StepKind::Mkdir, "Photos"),
                  change(Server, StepKind::Mkdir, "Photos/p"), write(Server, "Photos/p/x.jpg", 52),
                  change(Server, StepKind::Mkdir, "Files/d"), Sync,
                  change(Local, StepKind::Move, "Photos/p/x.jpg", "Files/d"),
                  change(Server, StepKind::Remove, "Files/d"), Sync},
                 true},
        // The same with a kill once the folder is in the trash.
        Scenario{"FileMovedIntoAnotherRoomsFolderThatTheServerRemovesThenAKill",
                 4,
                 {change(Server, StepKind::Mkdir, "Photos"),
                  change(Server, StepKind::Mkdir, "Photos/p"), write(Server, "Photos/p/x.jpg", 52),
                  change(Server, StepKind::Mkdir, "Files/d"), Sync,
                  change(Local, StepKind::Move, "Photos/p/x.jpg", "Files/d"),
                  change(Server, StepKind::Remove, "Files/d"),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 0, DiskCall::Trash), Sync},
                 true},
        // A synced file moved by the user into a folder that the server
        // removes, within its room, comes back at its own place; so does one
        // the user also edited (the edit goes to the trash with the folder),
        // and a folder moved there with what it holds.
        Scenario{"FileMovedIntoAFolderThatTheServerRemoves",
                 4,
                 {write(Server, "Files/x.jpg", 5200), change(Server, StepKind::Mkdir, "Files/d"),
                  Sync, change(Local, StepKind::Move, "Files/x.jpg", "Files/d"),
                  change(Server, StepKind::Remove, "Files/d"), Sync},
                 true},
        Scenario{"FileMovedAndEditedIntoAFolderThatTheServerRemoves",
                 4,
                 {write(Server, "Files/x.jpg", 5200), change(Server, StepKind::Mkdir, "Files/d"),
                  Sync, change(Local, StepKind::Move, "Files/x.jpg", "Files/d"),
                  write(Local, "Files/d/x.jpg", 700), change(Server, StepKind::Remove, "Files/d"),
                  Sync},
                 true},
        Scenario{"FileMovedAndEditedIntoAFolderThatTheServerRemovesThenAStop",
                 4,
                 {write(Server, "Files/x.jpg", 5200), change(Server, StepKind::Mkdir, "Files/d"),
                  Sync, change(Local, StepKind::Move, "Files/x.jpg", "Files/d"),
                  write(Local, "Files/d/x.jpg", 700), change(Server, StepKind::Remove, "Files/d"),
                  interrupt(StepKind::Stop, Moment::AfterDiskStep, 0, DiskCall::Trash), Sync},
                 true},
        Scenario{"FolderMovedIntoAFolderThatTheServerRemoves",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/e"), write(Server, "Files/e/x.jpg", 5200),
                  change(Server, StepKind::Mkdir, "Files/d"), Sync,
                  change(Local, StepKind::Move, "Files/e", "Files/d"),
                  change(Server, StepKind::Remove, "Files/d"), Sync},
                 true},
        // The user edits a file that the server moves out of its folder
        // before it removes the folder: the edit follows the file and goes
        // up at its new place.
        Scenario{"EditedFileMovedOutByTheServerBeforeItRemovesItsFolder",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/d"), write(Server, "Files/d/x.jpg", 5200),
                  Sync, write(Local, "Files/d/x.jpg", 700),
                  change(Server, StepKind::Move, "Files/d/x.jpg", "Files"),
                  change(Server, StepKind::Remove, "Files/d"), Sync},
                 true},
        // The same with a kill once the file is moved out on disk.
        Scenario{"EditedFileMovedOutByTheServerBeforeItRemovesItsFolderThenAKill",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/d"), write(Server, "Files/d/x.jpg", 5200),
                  Sync, write(Local, "Files/d/x.jpg", 700),
                  change(Server, StepKind::Move, "Files/d/x.jpg", "Files"),
                  change(Server, StepKind::Remove, "Files/d"),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 0, DiskCall::Rename), Sync},
                 true},
        // The same for a sub-folder the server moves out, with an edited
        // file and a new one in it.
        Scenario{"FolderWithAnEditAndANewFileMovedOutByTheServerBeforeItRemovesItsParent",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/d"),
                  change(Server, StepKind::Mkdir, "Files/d/s"),
                  write(Server, "Files/d/s/x.jpg", 5200), Sync,
                  write(Local, "Files/d/s/x.jpg", 700), write(Local, "Files/d/s/new.txt", 300),
                  change(Server, StepKind::Move, "Files/d/s", "Files"),
                  change(Server, StepKind::Remove, "Files/d"), Sync},
                 true},
        // The same with a new revision the server writes before the move: the
        // user's version is a conflict copy beside the file's new place, sent
        // from there.
        Scenario{"EditedFileRewrittenAndMovedOutByTheServerBeforeItRemovesItsFolder",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/d"), write(Server, "Files/d/x.jpg", 5200),
                  Sync, write(Local, "Files/d/x.jpg", 700), write(Server, "Files/d/x.jpg", 900),
                  change(Server, StepKind::Move, "Files/d/x.jpg", "Files"),
                  change(Server, StepKind::Remove, "Files/d"), Sync}},
        // Another device renames a new file's document as soon as its
        // completion made it, and the completion's answer is lost: the
        // document is found under its new name, and the file follows it.
        Scenario{"NewFilesDocumentRenamedBeforeTheLostAnswer",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/ملف 357"), Sync,
                  write(Local, "Files/ملف 357/report 465.txt", 243020),
                  write(Local, "Files/ملف 357/емейл.txt", 1200),
                  armed(FaultKind::UploadCreatedThenDropped),
                  onItem(change(Server, StepKind::Rename, "Files/ملف 357/report 465.txt",
                                "Привет 277.tar.gz"),
                         "Files/ملف 357/report 465.txt"),
                  Sync}},
        // The user writes a new file in a new folder, and another device
        // moves the document the service made for it into another folder
        // before the answer; a kill cuts the answer off. The next start
        // lists the account whole: the journal shows the document made for
        // the file, which follows it, with no second document.
        Scenario{"NewFilesDocumentMovedByAnotherDeviceBeforeAKillCutOffItsAnswer",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/a"),
                  change(Server, StepKind::Mkdir, "Files/a/Straße 751"), Sync,
                  change(Local, StepKind::Mkdir, "Files/a/한국어"),
                  write(Local, "Files/a/한국어/Ελληνικά.pdf", 349),
                  change(Local, StepKind::Mkdir, "Files/a/한국어/हिंदी 665"),
                  write(Local, "Files/a/한국어/हिंदी 665/日本語 575.jpg", 4008),
                  onItem(change(Server, StepKind::Move, "Files/a/한국어/हिंदी 665/日本語 575.jpg",
                                "Files/a/Straße 751"),
                         "Files/a/한국어/हिंदी 665/日本語 575.jpg"),
                  onItem(interrupt(StepKind::Kill, Moment::AfterServerStepOn, 0),
                         "Files/a/한국어/हिंदी 665/日本語 575.jpg"),
                  Sync}},
        // The same with the document moved into another room, where it keeps
        // its id: the journal of the file's room shows it made there and
        // gone since, and the file follows it into the other room.
        Scenario{
            "NewFilesDocumentMovedIntoAnotherRoomBeforeAKillCutOffItsAnswer",
            4,
            {change(Server, StepKind::Mkdir, "Files/draft v2"),
             change(Server, StepKind::Mkdir, "Проекты"),
             change(Server, StepKind::Mkdir, "Проекты/文件 348"), Sync,
             write(Local, "Проекты/文件 348/한국어 559", 1962),
             onItem(change(Server, StepKind::Move, "Проекты/文件 348/한국어 559", "Files/draft v2"),
                    "Проекты/文件 348/한국어 559"),
             onItem(interrupt(StepKind::Kill, Moment::AfterServerStepOn, 0),
                    "Проекты/文件 348/한국어 559"),
             Sync},
            true},
        // The user moves a file into a folder the server removes: the file
        // goes to the Trash with the folder, and the server's file comes
        // back at its old place in the pass after.
        Scenario{"FileMovedIntoAFolderTheServerRemoved",
                 4,
                 {write(Server, "Files/हिंदी 590.pdf", 10),
                  change(Server, StepKind::Mkdir, "Files/עברית"),
                  write(Server, "Files/עברית/資料.tar.gz", 3179), Sync,
                  change(Local, StepKind::Move, "Files/हिंदी 590.pdf", "Files/עברית"),
                  change(Server, StepKind::Remove, "Files/עברית"), Sync}},
        // The server swaps the names of two files while the user edits one
        // of them in the same second just before the engine's renames, and
        // appends to it once it has the other name: the append is the
        // user's last version, and it goes up.
        Scenario{"FileEditedInTheSameSecondDuringAServerSwapThenAppended",
                 4,
                 {write(Server, "Files/हिंदी 745.pdf", 1823), write(Server, "Files/αρχείο.doc", 0),
                  Sync, change(Server, StepKind::Swap, "Files/αρχείο.doc", "हिंदी 745.pdf"),
                  change(Local, StepKind::Touch, "Files/αρχείο.doc"),
                  at(change(Local, StepKind::Append, "Files/αρχείο.doc", "", 61),
                     Moment::AfterDiskStep, 2, DiskCall::Rename),
                  at(change(Local, StepKind::SameSecondEdit, "Files/हिंदी 745.pdf"),
                     Moment::BeforeDiskCall, 1, DiskCall::Rename),
                  Sync}},
        // The user removes a synced file and writes a new one at its name,
        // which goes up as the document's next revision; moved into another
        // folder after that, it is the document's move, and nothing comes
        // back at its old place.
        Scenario{"FileWrittenAnewAtItsNameThenMovedIsTheDocumentsMove",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/a"),
                  change(Server, StepKind::Mkdir, "Files/a/P"), write(Server, "Files/a/h.jpg", 100),
                  change(Server, StepKind::Mkdir, "Files/a/cafe"),
                  write(Server, "Files/a/P/c.pdf", 2038), Sync,
                  change(Local, StepKind::Remove, "Files/a/P/c.pdf"),
                  write(Local, "Files/a/P/c.pdf", 250958), Sync,
                  change(Local, StepKind::Move, "Files/a/P/c.pdf", "Files/a/cafe"), Sync}},
        // A synced file grows past the size sent in one request; the user
        // rewrites it, keeping its time, as soon as the completion of its
        // parts made the revision, and a stop cuts off the answer: the
        // revision is known for ours at the next start, and the rewrite goes
        // up after it, with no conflict copy.
        Scenario{"RevisionInPartsCutOffByAStopThenRewrittenKeepingItsTime",
                 4,
                 {change(Server, StepKind::Mkdir, "Проекты"),
                  change(Server, StepKind::Mkdir, "Проекты/report"),
                  write(Server, "Проекты/report/данные 672.txt", 4422669), Sync,
                  change(Local, StepKind::Append, "Проекты/report/данные 672.txt", "", 1883822),
                  onItem(change(Local, StepKind::TimeKeptRewrite, "Проекты/report/данные 672.txt"),
                         "Проекты/report/данные 672.txt"),
                  onItem(interrupt(StepKind::Stop, Moment::AfterServerStepOn, 0),
                         "Проекты/report/данные 672.txt"),
                  Sync}},
        // A new file sent in parts, renamed while a stop cut off the answer
        // of the completion that made its document: the document is known
        // for the file at the next start and takes the new name, instead of
        // coming back under the old one beside a second document.
        Scenario{"NewFileInPartsRenamedWhileAStopCutOffItsCompletion",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/ไทย"), Sync,
                  write(Local, "Files/ไทย/ไทย 45.pdf", 5503986),
                  onItem(interrupt(StepKind::Stop, Moment::AfterServerStepOn, 0),
                         "Files/ไทย/ไทย 45.pdf"),
                  at(change(Local, StepKind::Rename, "Files/ไทย/ไทย 45.pdf", "文件"),
                     Moment::WhileStopped, 0),
                  Sync}},
        // The folder of a file written anew is renamed as soon as the file's
        // bytes went up as its document's next revision, and a stop or a kill
        // cuts off the answer: the file keeps its document in the renamed
        // folder, with no copy and no second document.
        Scenario{"FileWrittenAnewWhoseFolderIsRenamedAsItsRevisionGoesUpThenAStop",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/a"), write(Server, "Files/a/x", 10), Sync,
                  change(Local, StepKind::Remove, "Files/a/x"), write(Local, "Files/a/x", 1187597),
                  onItem(change(Local, StepKind::Rename, "Files/a", "b"), "Files/a/x"),
                  onItem(interrupt(StepKind::Stop, Moment::AfterServerStepOn, 0), "Files/a/x"),
                  Sync},
                 true},
        Scenario{"FileWrittenAnewWhoseFolderIsRenamedAsItsRevisionGoesUpThenAKill",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/a"), write(Server, "Files/a/x", 10), Sync,
                  change(Local, StepKind::Remove, "Files/a/x"), write(Local, "Files/a/x", 1187597),
                  onItem(change(Local, StepKind::Rename, "Files/a", "b"), "Files/a/x"),
                  onItem(interrupt(StepKind::Kill, Moment::AfterServerStepOn, 0), "Files/a/x"),
                  Sync},
                 true},
        // The server moves a folder out of a folder it removes; the user,
        // who wrote into the moved folder, renames it inside the removed one
        // just before the engine's move, which fails: the removal waits for
        // the next pass, and nothing the user wrote goes to the trash.
        Scenario{"FolderMovedOutOfARemovedFolderRenamedThereJustBeforeTheMove",
                 1,
                 {change(Server, StepKind::Mkdir, "Files/d"),
                  change(Server, StepKind::Mkdir, "Files/d/s"),
                  write(Server, "Files/d/s/x.txt", 40), change(Server, StepKind::Mkdir, "Files/t"),
                  Sync, write(Local, "Files/d/s/new.txt", 300),
                  change(Local, StepKind::Mkdir, "Files/d/s/n"),
                  write(Local, "Files/d/s/n/y.txt", 500),
                  change(Server, StepKind::Move, "Files/d/s", "Files/t"),
                  change(Server, StepKind::Remove, "Files/d"),
                  at(change(Local, StepKind::Rename, "Files/d/s", "r"), Moment::BeforeDiskCall, 0,
                     DiskCall::Rename),
                  Sync}},
        // The same with the folder it moves into renamed by the user.
        Scenario{"FolderMovedOutOfARemovedFolderWhileItsNewParentIsRenamed",
                 1,
                 {change(Server, StepKind::Mkdir, "Files/d"),
                  change(Server, StepKind::Mkdir, "Files/d/s"),
                  write(Server, "Files/d/s/x.txt", 40), change(Server, StepKind::Mkdir, "Files/t"),
                  Sync, write(Local, "Files/d/s/new.txt", 300),
                  change(Local, StepKind::Mkdir, "Files/d/s/n"),
                  write(Local, "Files/d/s/n/y.txt", 500),
                  change(Server, StepKind::Move, "Files/d/s", "Files/t"),
                  change(Server, StepKind::Remove, "Files/d"),
                  at(change(Local, StepKind::Rename, "Files/t", "u"), Moment::BeforeDiskCall, 0,
                     DiskCall::Rename),
                  Sync}},
        // The same for an edited file the server moves out, renamed by the
        // user inside the removed folder.
        Scenario{"EditedFileMovedOutOfARemovedFolderRenamedThereJustBeforeTheMove",
                 1,
                 {change(Server, StepKind::Mkdir, "Files/d"), write(Server, "Files/d/x.txt", 40),
                  change(Server, StepKind::Mkdir, "Files/t"), Sync,
                  write(Local, "Files/d/x.txt", 300),
                  change(Server, StepKind::Move, "Files/d/x.txt", "Files/t"),
                  change(Server, StepKind::Remove, "Files/d"),
                  at(change(Local, StepKind::Rename, "Files/d/x.txt", "y.txt"),
                     Moment::BeforeDiskCall, 0, DiskCall::Rename),
                  Sync}},
        // A synced file moved into another room goes there as a server copy,
        // and its document in the old room comes down again at its old
        // place. The user edits the file at its new place while the service
        // makes the copy, and a stop cuts off the copy's answer: the copy is
        // known for the file at the next start and the edit goes up as its
        // next revision, with no conflict copy; the old document comes down
        // once.
        Scenario{
            "CopyIntoAnotherRoomCutOffByAStopWhileItIsEdited",
            4,
            {change(Server, StepKind::Mkdir, "Photos"), change(Server, StepKind::Mkdir, "Проекты"),
             write(Server, "Проекты/Ünïcødé 410.tar.gz", 3000), Sync,
             change(Local, StepKind::Move, "Проекты/Ünïcødé 410.tar.gz", "Photos"),
             onItem(write(Local, "Photos/Ünïcødé 410.tar.gz", 700), "Photos/Ünïcødé 410.tar.gz"),
             onItem(interrupt(StepKind::Stop, Moment::AfterServerStepOn, 0),
                    "Photos/Ünïcødé 410.tar.gz"),
             Sync},
            true},
        // The same with a kill.
        Scenario{
            "CopyIntoAnotherRoomCutOffByAKillWhileItIsEdited",
            4,
            {change(Server, StepKind::Mkdir, "Photos"), change(Server, StepKind::Mkdir, "Проекты"),
             write(Server, "Проекты/Ünïcødé 410.tar.gz", 3000), Sync,
             change(Local, StepKind::Move, "Проекты/Ünïcødé 410.tar.gz", "Photos"),
             onItem(write(Local, "Photos/Ünïcødé 410.tar.gz", 700), "Photos/Ünïcødé 410.tar.gz"),
             onItem(interrupt(StepKind::Kill, Moment::AfterServerStepOn, 0),
                    "Photos/Ünïcødé 410.tar.gz"),
             Sync},
            true},
        // The same with the user renaming the file at its new place, and
        // then editing it while the engine is stopped: the copy takes the
        // new name, the edit goes up as its next revision.
        Scenario{"CopyIntoAnotherRoomCutOffByAStopWhileItIsRenamed",
                 4,
                 {change(Server, StepKind::Mkdir, "Photos"),
                  change(Server, StepKind::Mkdir, "Проекты"),
                  write(Server, "Проекты/Ünïcødé 410.tar.gz", 3000), Sync,
                  change(Local, StepKind::Move, "Проекты/Ünïcødé 410.tar.gz", "Photos"),
                  onItem(change(Local, StepKind::Rename, "Photos/Ünïcødé 410.tar.gz", "日本語.pdf"),
                         "Photos/Ünïcødé 410.tar.gz"),
                  onItem(interrupt(StepKind::Stop, Moment::AfterServerStepOn, 0),
                         "Photos/Ünïcødé 410.tar.gz"),
                  at(write(Local, "Photos/日本語.pdf", 900), Moment::WhileStopped, 0), Sync},
                 true},
        // The same with a kill.
        Scenario{"CopyIntoAnotherRoomCutOffByAKillWhileItIsRenamed",
                 4,
                 {change(Server, StepKind::Mkdir, "Photos"),
                  change(Server, StepKind::Mkdir, "Проекты"),
                  write(Server, "Проекты/Ünïcødé 410.tar.gz", 3000), Sync,
                  change(Local, StepKind::Move, "Проекты/Ünïcødé 410.tar.gz", "Photos"),
                  onItem(change(Local, StepKind::Rename, "Photos/Ünïcødé 410.tar.gz", "日本語.pdf"),
                         "Photos/Ünïcødé 410.tar.gz"),
                  onItem(interrupt(StepKind::Kill, Moment::AfterServerStepOn, 0),
                         "Photos/Ünïcødé 410.tar.gz"),
                  at(write(Local, "Photos/日本語.pdf", 900), Moment::WhileStopped, 0), Sync},
                 true},
        // A copy of a synced file, made with its id, goes up as a server
        // copy; a kill cuts off the answer while the user edits the copy:
        // the copy is known for it, the edit goes up as its next revision,
        // and the file it was copied from stays as it is.
        Scenario{"CopyOfAFileCutOffByAKillWhileItIsEdited",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/d"), write(Server, "Files/x.pdf", 3000),
                  Sync, change(Local, StepKind::CopyWithIds, "Files/x.pdf", "Files/d/x.pdf"),
                  onItem(write(Local, "Files/d/x.pdf", 700), "Files/d/x.pdf"),
                  onItem(interrupt(StepKind::Kill, Moment::AfterServerStepOn, 0), "Files/d/x.pdf"),
                  Sync},
                 true},
        // The file moved into a folder of another room, which the user
        // renames while the service makes the copy, and a stop: the copy is
        // known for the file in the renamed folder, the edit made while
        // stopped goes up as its next revision.
        Scenario{
            "CopyIntoAnotherRoomCutOffByAStopWhileItsFolderIsRenamed",
            4,
            {change(Server, StepKind::Mkdir, "Photos"), change(Server, StepKind::Mkdir, "Photos/p"),
             change(Server, StepKind::Mkdir, "Проекты"),
             write(Server, "Проекты/Ünïcødé 410.tar.gz", 3000), Sync,
             change(Local, StepKind::Move, "Проекты/Ünïcødé 410.tar.gz", "Photos/p"),
             onItem(change(Local, StepKind::Rename, "Photos/p", "q"),
                    "Photos/p/Ünïcødé 410.tar.gz"),
             onItem(interrupt(StepKind::Stop, Moment::AfterServerStepOn, 0),
                    "Photos/p/Ünïcødé 410.tar.gz"),
             at(write(Local, "Photos/q/Ünïcødé 410.tar.gz", 900), Moment::WhileStopped, 0), Sync},
            true},
        // The user moves the file back to its old place while the service
        // copies it into the other room, and a kill: the file is the old
        // document's again, with the edit made while stopped going up as its
        // next revision, and the copy the service made comes down.
        Scenario{
            "CopyIntoAnotherRoomCutOffByAKillWhileItIsMovedBack",
            4,
            {change(Server, StepKind::Mkdir, "Photos"), change(Server, StepKind::Mkdir, "Проекты"),
             write(Server, "Проекты/Ünïcødé 410.tar.gz", 3000), Sync,
             change(Local, StepKind::Move, "Проекты/Ünïcødé 410.tar.gz", "Photos"),
             onItem(change(Local, StepKind::Move, "Photos/Ünïcødé 410.tar.gz", "Проекты"),
                    "Photos/Ünïcødé 410.tar.gz"),
             onItem(interrupt(StepKind::Kill, Moment::AfterServerStepOn, 0),
                    "Photos/Ünïcødé 410.tar.gz"),
             at(write(Local, "Проекты/Ünïcødé 410.tar.gz", 900), Moment::WhileStopped, 0), Sync},
            true},
        // The user moves a file into another room, where the server copies
        // it, and a kill cuts off the copy's answer. While the engine is
        // stopped the user removes the file and writes a new one at its
        // name, renames it, or edits it: the copy is known for the file's at
        // the next start, and the new file goes up as the copy's next
        // revision, the rename as its rename, the edit as its next
        // revision, with no conflict copy and no second copy.
        Scenario{
            "FileMovedIntoAnotherRoomWrittenAnewWhileAKillCutOffItsCopy",
            1,
            {write(Server, "Files/한국어.jpg", 3697), change(Server, StepKind::Mkdir, "Photos"),
             change(Server, StepKind::Mkdir, "Photos/हिंदी"), Sync,
             change(Local, StepKind::Move, "Files/한국어.jpg", "Photos/हिंदी"),
             onItem(interrupt(StepKind::Kill, Moment::AfterServerStepOn, 0),
                    "Photos/हिंदी/한국어.jpg"),
             at(change(Local, StepKind::Remove, "Photos/हिंदी/한국어.jpg"), Moment::WhileStopped, 0),
             at(write(Local, "Photos/हिंदी/한국어.jpg", 851), Moment::WhileStopped, 0), Sync},
            true},
        Scenario{"FileMovedIntoAnotherRoomRenamedWhileAKillCutOffItsCopy",
                 4,
                 {write(Server, "Files/한국어.jpg", 3697),
                  change(Server, StepKind::Mkdir, "Photos"),
                  change(Server, StepKind::Mkdir, "Photos/हिंदी"), Sync,
                  change(Local, StepKind::Move, "Files/한국어.jpg", "Photos/हिंदी"),
                  onItem(interrupt(StepKind::Kill, Moment::AfterServerStepOn, 0),
                         "Photos/हिंदी/한국어.jpg"),
                  at(change(Local, StepKind::Rename, "Photos/हिंदी/한국어.jpg", "x.jpg"),
                     Moment::WhileStopped, 0),
                  Sync, Sync},
                 true},
        Scenario{
            "FileMovedIntoAnotherRoomEditedWhileAKillCutOffItsCopy",
            1,
            {write(Server, "Files/한국어.jpg", 3697), change(Server, StepKind::Mkdir, "Photos"),
             change(Server, StepKind::Mkdir, "Photos/हिंदी"), Sync,
             change(Local, StepKind::Move, "Files/한국어.jpg", "Photos/हिंदी"),
             onItem(interrupt(StepKind::Kill, Moment::AfterServerStepOn, 0),
                    "Photos/हिंदी/한국어.jpg"),
             at(write(Local, "Photos/हिंदी/한국어.jpg", 851), Moment::WhileStopped, 0), Sync, Sync},
            true},
        // The user removes a synced folder, the engine makes it again from
        // the server and is killed as soon as a folder is made: the next
        // run takes the folder for the server's, with no conflict copy.
        Scenario{"FolderMadeAgainFromTheServerThenAKill",
                 1,
                 {change(Server, StepKind::Mkdir, "Files/a"), write(Server, "Files/a/x.txt", 40),
                  Sync, change(Local, StepKind::Remove, "Files/a"),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 0, DiskCall::MakeFolder), Sync},
                 true},
        // The same, the kill coming once the folder stands at its place.
        Scenario{"FolderMadeAgainFromTheServerThenAKillOnceInPlace",
                 1,
                 {change(Server, StepKind::Mkdir, "Files/a"), write(Server, "Files/a/x.txt", 40),
                  Sync, change(Local, StepKind::Remove, "Files/a"),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 0, DiskCall::Rename), Sync},
                 true},
        // The server removes a folder, makes a new one at its name and moves
        // another folder into it under that same name: its new name being
        // taken where it is, by the folder it goes into, the folder reaches
        // its new place under its new name in one step.
        Scenario{"FolderMovedUnderItsNewNameIntoTheNewFolderThatHasIt",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/n"),
                  change(Server, StepKind::Mkdir, "Files/n/a"),
                  change(Server, StepKind::Mkdir, "Files/n/U"),
                  write(Server, "Files/n/U/x.txt", 300), Sync,
                  change(Server, StepKind::Remove, "Files/n/a"),
                  change(Server, StepKind::Rename, "Files/n/U", "t"),
                  change(Server, StepKind::Mkdir, "Files/n/a"),
                  change(Server, StepKind::Move, "Files/n/t", "Files/n/a"),
                  change(Server, StepKind::Rename, "Files/n/a/t", "a"), Sync},
                 true},
        // The same for a file.
        Scenario{"FileMovedUnderItsNewNameIntoTheNewFolderThatHasIt",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/n"),
                  change(Server, StepKind::Mkdir, "Files/n/a"), write(Server, "Files/n/U", 300),
                  Sync, change(Server, StepKind::Remove, "Files/n/a"),
                  change(Server, StepKind::Rename, "Files/n/U", "t"),
                  change(Server, StepKind::Mkdir, "Files/n/a"),
                  change(Server, StepKind::Move, "Files/n/t", "Files/n/a"),
                  change(Server, StepKind::Rename, "Files/n/a/t", "a"), Sync},
                 true},
        // The folder, with a kill once the new folder is made, before it is
        // recorded: the next start takes it for the server's folder, with no
        // conflict copy, and moves the other folder into it.
        Scenario{"FolderMovedUnderItsNewNameIntoTheNewFolderThatHasItThenAKill",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/n"),
                  change(Server, StepKind::Mkdir, "Files/n/a"),
                  change(Server, StepKind::Mkdir, "Files/n/U"),
                  write(Server, "Files/n/U/x.txt", 300), Sync,
                  change(Server, StepKind::Remove, "Files/n/a"),
                  change(Server, StepKind::Rename, "Files/n/U", "t"),
                  change(Server, StepKind::Mkdir, "Files/n/a"),
                  change(Server, StepKind::Move, "Files/n/t", "Files/n/a"),
                  change(Server, StepKind::Rename, "Files/n/a/t", "a"),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 0, DiskCall::MakeFolder), Sync},
                 true},
        // With a kill once the folder has moved, before that is recorded.
        Scenario{"FolderMovedUnderItsNewNameIntoTheNewFolderThatHasItThenAKillAfterTheMove",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/n"),
                  change(Server, StepKind::Mkdir, "Files/n/a"),
                  change(Server, StepKind::Mkdir, "Files/n/U"),
                  write(Server, "Files/n/U/x.txt", 300), Sync,
                  change(Server, StepKind::Remove, "Files/n/a"),
                  change(Server, StepKind::Rename, "Files/n/U", "t"),
                  change(Server, StepKind::Mkdir, "Files/n/a"),
                  change(Server, StepKind::Move, "Files/n/t", "Files/n/a"),
                  change(Server, StepKind::Rename, "Files/n/a/t", "a"),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 0, DiskCall::Rename), Sync},
                 true},
        // The user edits a file of the folder in the same second, just
        // before the folder moves: the edit goes up at the file's new place.
        Scenario{"FolderMovedUnderItsNewNameIntoTheNewFolderThatHasItWhileAFileInItIsEdited",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/n"),
                  change(Server, StepKind::Mkdir, "Files/n/a"),
                  change(Server, StepKind::Mkdir, "Files/n/U"),
                  write(Server, "Files/n/U/x.txt", 300), Sync,
                  change(Server, StepKind::Remove, "Files/n/a"),
                  change(Server, StepKind::Rename, "Files/n/U", "t"),
                  change(Server, StepKind::Mkdir, "Files/n/a"),
                  change(Server, StepKind::Move, "Files/n/t", "Files/n/a"),
                  change(Server, StepKind::Rename, "Files/n/a/t", "a"),
                  at(change(Local, StepKind::SameSecondEdit, "Files/n/U/x.txt"),
                     Moment::BeforeDiskCall, 0, DiskCall::Rename),
                  Sync},
                 true},
        // A new server folder made on disk, and a kill before it is
        // recorded: the next start takes it for the server's folder, with no
        // conflict copy.
        Scenario{"NewFolderMadeThenAKillBeforeItIsRecorded",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/n"), Sync,
                  change(Server, StepKind::Mkdir, "Files/n/a"),
                  write(Server, "Files/n/a/x.txt", 300),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 0, DiskCall::MakeFolder), Sync},
                 true},
        // The same while the user writes a file in it while the program is
        // stopped: the file goes up into the server's folder.
        Scenario{"NewFolderMadeThenAKillBeforeItIsRecordedAndTheUserWritesInIt",
                 4,
                 {change(Server, StepKind::Mkdir, "Files/n"), Sync,
                  change(Server, StepKind::Mkdir, "Files/n/a"),
                  write(Server, "Files/n/a/x.txt", 300),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 0, DiskCall::MakeFolder),
                  at(write(Local, "Files/n/a/mine.txt", 20), Moment::WhileStopped, 0), Sync},
                 true},
        // A new file whose completion a stop cut off, removed while the
        // engine is stopped, and another new file beside it that takes the
        // freed inode: that one is not the file sent and goes up as a
        // document of its own, and the file sent comes back under its name.
        Scenario{
            "NewFileRemovedWhileStoppedAndItsInodeTakenByAnotherNewFile",
            4,
            {change(Server, StepKind::Mkdir, "Files/b"), Sync,
             write(Local, "Files/b/kept.txt", 3000),
             onItem(interrupt(StepKind::Stop, Moment::AfterServerStepOn, 0), "Files/b/kept.txt"),
             lendingItsInode(at(change(Local, StepKind::Remove, "Files/b/kept.txt"),
                                Moment::WhileStopped, 0)),
             at(write(Local, "Files/b/other.txt", 200), Moment::WhileStopped, 0), Sync}},
        // A new file removed while its document is being made, and another
        // new file written beside it, then a stop: the engine still holds
        // the removed file open, so the other file cannot have its inode,
        // and the removal is not sent as a rename onto it.
        Scenario{
            "NewFileRemovedAsItsDocumentIsMadeAndAnotherNewFileWrittenBeforeAStop",
            4,
            {change(Server, StepKind::Mkdir, "Files/b"), Sync,
             write(Local, "Files/b/kept.txt", 3000),
             lendingItsInode(onItem(change(Local, StepKind::Remove, "Files/b/kept.txt"),
                                    "Files/b/kept.txt")),
             onItem(write(Local, "Files/b/other.txt", 200000), "Files/b/kept.txt"),
             onItem(interrupt(StepKind::Stop, Moment::AfterServerStepOn, 0), "Files/b/kept.txt"),
             Sync},
            true},
        // The user renames and edits a file in a folder; the server moves
        // the file out and removes the folder: the rename has no place left
        // and the file follows the server's move, with the edit, which goes
        // up there instead of into the trash with the folder as a conflict
        // copy.
        Scenario{
            "FileRenamedAndEditedInAFolderTheServerMovedItOutOfAndRemoved",
            1,
            {change(Server, StepKind::Mkdir, "Files/emoji 😀"),
             write(Server, "Files/emoji 😀/café crème 35.jpg", 3275),
             change(Server, StepKind::Mkdir, "Files/a 339"), Sync,
             change(Local, StepKind::Rename, "Files/emoji 😀/café crème 35.jpg", "한국어 446.doc"),
             write(Local, "Files/emoji 😀/한국어 446.doc", 1621),
             change(Server, StepKind::Move, "Files/emoji 😀/café crème 35.jpg", "Files/a 339"),
             change(Server, StepKind::Remove, "Files/emoji 😀"), Sync},
            true},
        // The user removes a synced folder and makes a new one at its name,
        // which the engine takes for the server folder: a new file in it
        // goes up there. The user renames the folder once that file went
        // up: the server folder takes the new name, instead of coming back
        // at the old one, holding the file, beside a new folder that holds
        // it again.
        Scenario{"FolderMadeAnewAtItsNameRenamedAfterAFileWentUpIntoIt",
                 1,
                 {change(Server, StepKind::Mkdir, "Files/naïve"), Sync,
                  change(Local, StepKind::Remove, "Files/naïve"),
                  change(Local, StepKind::Mkdir, "Files/naïve"),
                  write(Local, "Files/naïve/Ünïcødé 818.jpg", 1456),
                  at(change(Local, StepKind::Rename, "Files/naïve", "Straße 992"),
                     Moment::AfterServerStep, 0),
                  Sync},
                 true},
        // The same with a stop once the file went up, the user renaming the
        // folder while the engine is down: the next start finds the folder
        // by its id.
        Scenario{"FolderMadeAnewAtItsNameRenamedWhileStoppedAfterAFileWentUpIntoIt",
                 1,
                 {change(Server, StepKind::Mkdir, "Files/naïve"), Sync,
                  change(Local, StepKind::Remove, "Files/naïve"),
                  change(Local, StepKind::Mkdir, "Files/naïve"),
                  write(Local, "Files/naïve/Ünïcødé 818.jpg", 1456),
                  interrupt(StepKind::Stop, Moment::AfterServerStep, 0),
                  at(change(Local, StepKind::Rename, "Files/naïve", "Straße 992"),
                     Moment::WhileStopped, 0),
                  Sync},
                 true},
        // The server trades a folder's name with a file's and removes that
        // folder, then trades another folder's name with the file's new one:
        // the file's rename sets the other folder aside, to wait for the
        // name of the removed folder, and a stop ends the run right after
        // the file's rename. The folder waiting aside takes its new name,
        // the removed folder having gone before it was set aside; no
        // conflict copy.
        Scenario{
            "FolderWaitingAsideForTheNameOfARemovedFolderThenAStop", 4,
            then(folderSwappedOntoTheNameOfARemovedOne(),
                 {interrupt(StepKind::Stop, Moment::AfterDiskStep, 1, DiskCall::Rename), Sync}),
            true},
        // The removed folder's removal, run before the folder waiting aside
        // is set aside, runs the move of the file another device took out
        // of it first; the user edits that file just before, and a stop
        // comes right after the folder's rename: the edit goes up with the
        // moved file, nothing goes to the Trash.
        Scenario{
            "FolderWaitingAsideForTheNameOfARemovedFolderWhoseFileMovesOutEditedThenAStop", 4,
            then(folderWhoseFileMovesOutSwappedOntoTheNameOfARemovedOne(),
                 {at(write(Local, "Files/n/a.txt", 333), Moment::BeforeDiskCall, 0,
                     DiskCall::Rename),
                  interrupt(StepKind::Stop, Moment::AfterDiskStep, 2, DiskCall::Rename), Sync}),
            true},
        // The same with a kill: the next start finds the new name free.
        Scenario{
            "FolderWaitingAsideForTheNameOfARemovedFolderThenAKill", 4,
            then(folderSwappedOntoTheNameOfARemovedOne(),
                 {interrupt(StepKind::Kill, Moment::AfterDiskStep, 1, DiskCall::Rename), Sync}),
            true},
        // Another device swaps the names of a file and a folder, moves a
        // document into that folder, removes the folder the document was in
        // and makes a file at its name. The user edits the document just
        // before the engine moves it: the edit goes with it into the folder
        // set aside for the swap and up as its next revision.
        Scenario{"EditedFileMovedIntoASwappedFolderWhileItsOwnFolderBecomesAFile", 4,
                 then(documentMovedIntoASwappedFolder(),
                      {at(write(Local, "Files/k/d.doc", 1074), Moment::BeforeDiskCall, 0,
                          DiskCall::Rename),
                       Sync})},
        // The same, the user writing at the document's old place once the
        // engine moved it away: a new file in the folder the server removed,
        // which goes to the Trash with that folder, as one made there before
        // the sync would.
        Scenario{
            "FileWrittenAtTheOldPlaceOfADocumentMovedIntoASwappedFolderGoesWithItsFolder", 4,
            then(documentMovedIntoASwappedFolder(), {at(write(Local, "Files/k/d.doc", 1074),
                                                        Moment::AfterDiskStep, 0, DiskCall::Rename),
                                                     Sync})},
        // The same with a kill once the folder is set aside for the swap: the
        // user writes at the old place once the next start has given the
        // folder its name back, and that start's build finds the new file in
        // the removed folder.
        Scenario{
            "FileWrittenAtTheOldPlaceOfADocumentMovedIntoASwappedFolderThenAKill", 4,
            then(documentMovedIntoASwappedFolder(),
                 {at(write(Local, "Files/k/d.doc", 1074), Moment::AfterDiskStep, 0,
                     DiskCall::Rename),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 1, DiskCall::Rename), Sync})},
        // While the engine is stopped, the user moves a synced file into
        // another room and writes a new file at its name. The moved file
        // stands as a copy of the document there; the document's removal
        // from its place never goes up, so the new file is its next
        // revision, with no conflict copy.
        Scenario{"FileMovedIntoAnotherRoomWhileStoppedAndWrittenAnewAtItsName", 4,
                 then(movedIntoAnotherRoomWhileStoppedAndWrittenAnew(), {Sync}), true},
        // The same with a second stop that cuts off the answer to the copy
        // the service makes for the moved file: the copy is known for it at
        // the next start, and the new file is still the original's next
        // revision.
        Scenario{"FileMovedIntoAnotherRoomWhileStoppedAndWrittenAnewThenAStopCutOffItsCopy", 4,
                 then(movedIntoAnotherRoomWhileStoppedAndWrittenAnew(),
                      {onItem(interrupt(StepKind::Stop, Moment::AfterServerStepOn, 0),
                              "Files/Notes/文件.doc"),
                       Sync}),
                 true},
        // The same for a renamed file the user moves into another room as
        // its rename goes up, and a stop that cuts off the rename's answer:
        // the new file written at its new name is its next revision.
        Scenario{"RenamedFileMovedIntoAnotherRoomAsItsRenameGoesUpThenAStopAndWrittenAnew", 4,
                 renamedAndMovedIntoAnotherRoomThen(StepKind::Stop), true},
        // The same with a kill.
        Scenario{"RenamedFileMovedIntoAnotherRoomAsItsRenameGoesUpThenAKillAndWrittenAnew", 4,
                 renamedAndMovedIntoAnotherRoomThen(StepKind::Kill), true},
        // Another device swaps the names of file f.pdf and folder s. Once the
        // folder is set aside and the file has taken its name, the user
        // writes a new file at f.pdf just before the folder's rename onto it,
        // and a stop comes: the folder keeps neither name and stays under a
        // conflict name of its own. While the engine is stopped, the user
        // moves the folder that holds them all into another room: it leaves
        // the known content, comes down again at its old place, and the
        // moved one keeps the conflict copy and the new file.
        Scenario{
            "SwapStoppedOnANewFileWhileTheirFolderMovesIntoAnotherRoom",
            4,
            {change(Server, StepKind::Mkdir, "Photos"), change(Server, StepKind::Mkdir, "Photos/d"),
             write(Server, "Photos/d/f.pdf", 376), change(Server, StepKind::Mkdir, "Photos/d/s"),
             write(Server, "Photos/d/s/a.pdf", 1807), change(Server, StepKind::Mkdir, "Files/t"),
             Sync, change(Server, StepKind::Swap, "Photos/d/f.pdf", "s"),
             at(write(Local, "Photos/d/f.pdf", 3018), Moment::BeforeDiskCall, 2, DiskCall::Rename),
             interrupt(StepKind::Stop, Moment::AfterDiskStep, 0, DiskCall::Rename),
             at(change(Local, StepKind::Move, "Photos/d", "Files/t"), Moment::WhileStopped, 0),
             Sync}},
        // A new file that went up is moved into a new folder; another device
        // makes a file of that name in the folder as soon as the service made
        // it, which the pass that sends the move does not see: the service
        // takes the move, and holds two files under one name there. The file
        // goes back to the folder it left, its move back goes up, and the
        // other device's file comes down into the new folder.
        Scenario{"FileMovedIntoAFolderWhereAnotherDeviceJustMadeAFileOfItsName", 4,
                 then(fileMovedOntoANameJustTaken(), {Sync}), true},
        // The same, the user editing the file in the moment the next pass
        // has moved it back, and a kill then: the next start finds the
        // edited file back where it was, sends the move back and the edit,
        // and the other device's file comes down.
        Scenario{
            "FileMovedOntoANameJustTakenEditedAsItGoesBackThenAKill", 4,
            then(fileMovedOntoANameJustTaken(),
                 {at(write(Local, "Photos/x.txt", 1900), Moment::AfterDiskStep, 0,
                     DiskCall::Rename),
                  interrupt(StepKind::Kill, Moment::AfterDiskStep, 0, DiskCall::Rename), Sync}),
            true},
        // The same, the user renaming the file as it goes back, and a stop.
        Scenario{
            "FileMovedOntoANameJustTakenRenamedAsItGoesBackThenAStop", 4,
            then(fileMovedOntoANameJustTaken(),
                 {at(change(Local, StepKind::Rename, "Photos/x.txt", "y.txt"),
                     Moment::AfterDiskStep, 0, DiskCall::Rename),
                  interrupt(StepKind::Stop, Moment::AfterDiskStep, 0, DiskCall::Rename), Sync}),
            true},
        // The same with a synced file whose edit went up.
        Scenario{"EditedFileMovedIntoAFolderWhereAnotherDeviceJustMadeAFileOfItsName",
                 4,
                 {change(Server, StepKind::Mkdir, "Photos"), write(Server, "Photos/x.txt", 3000),
                  Sync, change(Local, StepKind::Mkdir, "Photos/a"),
                  write(Local, "Photos/x.txt", 2623),
                  at(change(Local, StepKind::Move, "Photos/x.txt", "Photos/a"),
                     Moment::AfterServerStep, 0),
                  atServerStepOn(write(Server, "Photos/a/x.txt", 464), "Photos/a", 0), Sync},
                 true},
        // The user made two folders, left empty and so only on the disk; a
        // file written into one sends it up, and another device moves it, as
        // soon as the service made it, onto the name of the other one in
        // another room. The server's folder takes the name, and the user's
        // empty one waits under a conflict name.
        Scenario{
            "FolderMovedOntoTheNameOfAnEmptyFolderOfTheUsersInAnotherRoom",
            4,
            {change(Server, StepKind::Mkdir, "Files/a"), change(Server, StepKind::Mkdir, "共有"),
             Sync, change(Local, StepKind::Mkdir, "Files/a/x"),
             change(Local, StepKind::Mkdir, "共有/u"), change(Local, StepKind::Mkdir, "共有/u/x"),
             Sync, write(Local, "Files/a/x/s.pdf", 1544),
             atServerStepOn(change(Server, StepKind::Move, "Files/a/x", "共有/u"), "Files/a/x", 0),
             Sync}},
        // The same within one room.
        Scenario{
            "FolderMovedOntoTheNameOfAnEmptyFolderOfTheUsers",
            4,
            {change(Server, StepKind::Mkdir, "Files/a"), Sync,
             change(Local, StepKind::Mkdir, "Files/a/x"), change(Local, StepKind::Mkdir, "Files/x"),
             Sync, write(Local, "Files/a/x/s.pdf", 1544),
             atServerStepOn(change(Server, StepKind::Move, "Files/a/x", "Files"), "Files/a/x", 0),
             Sync}},
        // The user renames a synced file in its folder and copies it, with
        // its ids, into another room under another name: the renamed file is
        // the document, whose rename goes up, and the copy is a new file.
        Scenario{
            "RenamedFileCopiedWithItsIdsIntoAnotherRoomUnderAnotherName",
            4,
            {change(Server, StepKind::Mkdir, "Проекты"),
             write(Server, "Проекты/Straße 39.jpg", 3694), Sync,
             change(Local, StepKind::Rename, "Проекты/Straße 39.jpg", "draft v2.tar.gz"),
             change(Local, StepKind::CopyWithIds, "Проекты/draft v2.tar.gz", "Files/a 927.pdf"),
             Sync},
            true}),
    [](const auto &row) { return std::string(row.param.name); });

class NewFolderRenamedBeforeItsTurnTest : public ConvergenceWorld
{};

// Renamed after its creation was queued and before its turn, the folder is
// made once, under its new name: nothing is made under the old name to be
// renamed afterwards.
TEST_F(NewFolderRenamedBeforeItsTurnTest, IsMadeUnderItsNewNameOnly)
{
    configure(1);
    ASSERT_EQ(sync(), "");
    for (const ScenarioStep &step :
         {change(Local, StepKind::Mkdir, "Files/a"), write(Local, "Files/a/x.txt", 30),
          change(Local, StepKind::Mkdir, "Files/a/b"), write(Local, "Files/a/b/y.txt", 40),
          at(change(Local, StepKind::Rename, "Files/a/b", "c"), Moment::AfterServerStep, 0)})
        ASSERT_TRUE(apply(step)) << step.describe();
    ASSERT_EQ(sync(), "") << logExcerpt();
    int renames = 0;
    for (const std::string &change : lastSyncChanges())
        renames += int(change.rfind("folders.update ", 0) == 0);
    EXPECT_EQ(renames, 0) << "a folder was made under the name it no longer had";
}

} // namespace
