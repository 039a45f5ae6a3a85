// What the user does on disk, through the intake of settled changes and
// through the rescan: the local tree follows, identities survive, and the
// next pass carries the changes.
#include "core/fs/AlternateStream.h"
#include "core/fs/FolderIcon.h"
#include "core/fs/LockedFile.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "core/monitor/IDirMonitor.h"
#include "sync/engine/local/NameClash.h"
#include "tests/support/TestFiles.h"
#include "tests/support/sync/SyncHarness.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <functional>
#include <string>

#include <cstdio>

namespace {

using webservice::Fault;

// Extends the sync harness with absolute-path helpers, LocalChange builders, and listings of the
// local tree and of the disk for comparing them.
class LocalIntakeTest : public SyncHarness
{
public:
    QString abs(const QString &relative) { return local().absolute(relative); }

    // One tick after the start runs the first full pass. The checks make sure each test's own disk
    // edits begin from a tree that matches the server.
    void firstPass()
    {
        startEngine();
        tick();
        ASSERT_FALSE(engine().firstPassPending());
        ASSERT_TRUE(localEqualsServer());
    }

    // The builders make changes with absolute paths, in the form the monitor reports them. A
    // rename carries both the old and the new path.
    LocalChange added(const QString &relative) { return {LocalChange::Added, abs(relative)}; }
    LocalChange removed(const QString &relative) { return {LocalChange::Removed, abs(relative)}; }
    LocalChange modified(const QString &relative) { return {LocalChange::Modified, abs(relative)}; }
    LocalChange renamed(const QString &from, const QString &to)
    {
        return {LocalChange::Renamed, abs(from), abs(to)};
    }

protected:
    // Null when the engine's local tree has no item at exactly that path.
    LocalFilePtr item(const QString &relative)
    {
        return engine().findExactLocalFile(abs(relative));
    }

    // The id of the record an item is linked to, "" when none.
    static QString linkedId(const LocalFilePtr &item)
    {
        // "<no item>" keeps a missing item from comparing equal to an item linked to nothing ("")
        // or to any id. The "room " prefix keeps a room's id apart from a folder or document id.
        if (!item)
            return QStringLiteral("<no item>");
        if (const FilePtr file = item->file())
            return file->documentId();
        if (const RoomPtr room = item->room())
            return QStringLiteral("room ") + room->id();
        if (const FolderPtr folder = item->folder())
            return folder->id();
        return QString();
    }

    // Every path below the root as the local tree holds it and as the disk
    // holds it (hidden entries left out, as the tree leaves them out).
    QStringList treePaths()
    {
        // Breadth-first over the children of the local root. The result is sorted so it compares
        // with diskPaths whatever the child order.
        QStringList paths;
        QList<LocalFilePtr> items{engine().localRoot()};
        while (!items.isEmpty()) {
            const LocalFilePtr next = items.takeFirst();
            for (const LocalFilePtr &child : next->children()) {
                paths.append(child->fullPath());
                items.append(child);
            }
        }
        paths.sort();
        return paths;
    }

    QStringList diskPaths()
    {
        QStringList paths;
        // AllEntries without QDir::Hidden leaves hidden entries out, as the local tree does.
        QDirIterator it(rootPath(), QDir::AllEntries | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
        paths.sort();
        return paths;
    }
};

// save edits the disk the way one kind of editor saves. changes lists the monitor reports those
// edits produce, in order.
struct ReplaceRow
{
    const char *name;
    std::function<void(LocalModifier &)> save;
    std::function<QList<LocalChange>(LocalIntakeTest &)> changes;
};

// Lets gtest show a row by its name in messages.
void PrintTo(const ReplaceRow &row, std::ostream *out)
{
    *out << row.name;
}

class SaveByReplaceTest : public LocalIntakeTest, public ::testing::WithParamInterface<ReplaceRow>
{};

// The saved file must keep its link and its server document id. That means the save went up as a
// new revision of the same document, not as a new document.
TEST_P(SaveByReplaceTest, KeepsTheDocumentAndUploadsANewRevision)
{
    remote().write(QStringLiteral("Files/a.txt"), "first");
    firstPass();
    const std::string documentId = remote().find(QStringLiteral("Files/a.txt")).documentId;

    GetParam().save(local());
    reportLocalChanges(GetParam().changes(*this));
    tick();

    EXPECT_EQ(linkedId(item(QStringLiteral("Files/a.txt"))).toStdString(), documentId);
    EXPECT_EQ(remote().find(QStringLiteral("Files/a.txt")).documentId, documentId);
    EXPECT_TRUE(localEqualsServer());
    EXPECT_FALSE(logText().contains(QStringLiteral("file info could not be read")));
}

INSTANTIATE_TEST_SUITE_P(
    Editors, SaveByReplaceTest,
    ::testing::Values(
        ReplaceRow{"ThroughATemporaryFile",
                   [](LocalModifier &disk) {
                       // The new content goes to a.tmp, the original is removed, and a.tmp is
                       // renamed onto a.txt. The reports therefore show a removal of a.txt before
                       // the rename brings the name back.
                       disk.write(QStringLiteral("Files/a.tmp"), "second, longer");
                       disk.remove(QStringLiteral("Files/a.txt"));
                       disk.rename(QStringLiteral("Files/a.tmp"), QStringLiteral("a.txt"));
                   },
                   [](LocalIntakeTest &s) {
                       return QList<LocalChange>{
                           s.added(QStringLiteral("Files/a.tmp")),
                           s.modified(QStringLiteral("Files/a.tmp")),
                           s.removed(QStringLiteral("Files/a.txt")),
                           s.renamed(QStringLiteral("Files/a.tmp"), QStringLiteral("Files/a.txt"))};
                   }},
        ReplaceRow{"ByRenamingTheOldOneAway",
                   [](LocalModifier &disk) {
                       // The old file is renamed away to a.bak, a new a.txt is written, and the
                       // backup is removed. In this order the original's item moves to a.bak
                       // before a.txt reappears as added.
                       disk.rename(QStringLiteral("Files/a.txt"), QStringLiteral("a.bak"));
                       disk.write(QStringLiteral("Files/a.txt"), "second, longer");
                       disk.remove(QStringLiteral("Files/a.bak"));
                   },
                   [](LocalIntakeTest &s) {
                       return QList<LocalChange>{
                           s.renamed(QStringLiteral("Files/a.txt"), QStringLiteral("Files/a.bak")),
                           s.added(QStringLiteral("Files/a.txt")),
                           s.removed(QStringLiteral("Files/a.bak"))};
                   }}),
    [](const ::testing::TestParamInfo<ReplaceRow> &row) { return std::string(row.param.name); });

// Changing only the permissions is reported as a modification. The intake keeps no settled change
// for it and asks for no pass. Forcing a pass afterwards still uploads nothing.
TEST_F(LocalIntakeTest, APermissionChangeAloneUploadsNothing)
{
    remote().write(QStringLiteral("Files/a.txt"), "first");
    firstPass();
    const int syncIn = timers().syncIn.loadAcquire();
    local().chmod(QStringLiteral("Files/a.txt"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    reportLocalChanges({modified(QStringLiteral("Files/a.txt"))});
    clearRequests();
    tick();
    EXPECT_EQ(engine().settledChangeCount(), 0);
    EXPECT_EQ(requestCount("rooms.list"), 0) << "no pass was asked for";
    // Only the tick's own countdown moved syncIn.
    EXPECT_EQ(timers().syncIn.loadAcquire(), syncIn - 1);
    timers().syncIn.storeRelease(0);
    tick();
    EXPECT_EQ(requestCount("uploads.new"), 0);
}

// A file's time ahead of the clock stands for one written just now: a
// rewrite of the same size in that clock tick keeps size, time and inode, and
// the monitor's report of it is weighed by the bytes, which ask for a pass.
TEST_F(LocalIntakeTest, AReportedRewriteInTheTickOfTheFileTimeAsksForAPass)
{
    remote().write(QStringLiteral("Files/a.txt"), "first");
    firstPass();
    QFile file(abs(QStringLiteral("Files/a.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The file's time is set an hour ahead of the clock, and the rescan takes in that size and
    // time.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(3600),
                                 QFileDevice::FileModificationTime));
    file.close();
    engine().rescanLocalTree();
    // "first" and "FIRST" are both 5 bytes, and the rewrite keeps the time. Only the bytes tell
    // the new content from what the rescan saw.
    local().rewriteInTheSameTick(QStringLiteral("Files/a.txt"), "FIRST");
    reportLocalChanges({modified(QStringLiteral("Files/a.txt"))});
    clearRequests();
    tick();
    EXPECT_GT(requestCount("rooms.list"), 0) << "a pass was asked for";
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
}

TEST_F(LocalIntakeTest, AChangeDuringAPassIsHandledAfterIt)
{
    firstPass();
    local().write(QStringLiteral("Files/one.txt"), "one");
    // The fault runs after the pass's upload request. It writes two.txt and records it as created
    // while the pass is still running, so this pass leaves it on disk only.
    injectFault("uploads.new", Fault::after([this] {
                    local().write(QStringLiteral("Files/two.txt"), "two");
                    engine().localChanges().addCreated(abs(QStringLiteral("Files/two.txt")));
                }));
    reportLocalChanges({added(QStringLiteral("Files/one.txt"))});
    tick();
    EXPECT_EQ(remote().find(QStringLiteral("Files/two.txt")).documentId, "");
    EXPECT_FALSE(localEqualsServer());

    // The change recorded during the pass has to settle before the next tick carries it to the
    // server.
    ASSERT_TRUE(settleLocalChanges(1));
    tick();
    EXPECT_TRUE(localEqualsServer());
}

TEST_F(LocalIntakeTest, IntakeUpdatesTheTreeAsTheDiskChanges)
{
    remote().mkdir(QStringLiteral("Files/Inbox"));
    remote().write(QStringLiteral("Files/Inbox/a.txt"), "a");
    remote().write(QStringLiteral("Files/b.txt"), "b");
    firstPass();
    const QString inboxId = linkedId(item(QStringLiteral("Files/Inbox")));

    local().mkdir(QStringLiteral("Files/New"));
    local().write(QStringLiteral("Files/New/c.txt"), "c");
    local().move(QStringLiteral("Files/b.txt"), QStringLiteral("Files/Inbox"));
    local().rename(QStringLiteral("Files/Inbox"), QStringLiteral("Outbox"));
    local().write(QStringLiteral("Files/d.conflict 1.txt"), "copy");
    local().write(QStringLiteral("Files/gone.tmp"), "t");
    local().remove(QStringLiteral("Files/gone.tmp"));
    // Not every edit is reported as done. New/c.txt gets no report of its own. b.txt's move is
    // reported into Inbox, before the folder's rename to Outbox. gone.tmp is reported though it is
    // already deleted. nowhere/e.txt never existed.
    reportLocalChanges({added(QStringLiteral("Files/New")),
                        renamed(QStringLiteral("Files/b.txt"), QStringLiteral("Files/Inbox/b.txt")),
                        renamed(QStringLiteral("Files/Inbox"), QStringLiteral("Files/Outbox")),
                        added(QStringLiteral("Files/d.conflict 1.txt")),
                        added(QStringLiteral("Files/gone.tmp")),
                        added(QStringLiteral("Files/nowhere/e.txt"))});
    ASSERT_TRUE(engine().dispatchLocalChanges());

    // The tree must match the disk, conflict-named copies aside. That includes New/c.txt, which
    // arrives with its reported folder.
    EXPECT_EQ(treePaths(),
              diskPaths().filter(QRegularExpression(QStringLiteral("^(?!.*conflict)"))));
    // The folder keeps its link through the rename, so Outbox carries Inbox's id.
    EXPECT_EQ(linkedId(item(QStringLiteral("Files/Outbox"))), inboxId);
    EXPECT_FALSE(linkedId(item(QStringLiteral("Files/Outbox/b.txt"))).isEmpty());
    // A file that was already gone when its addition came in is dropped silently. A path that
    // never existed is logged with the error below.
    EXPECT_FALSE(logText().contains(QStringLiteral("gone.tmp")));
    EXPECT_TRUE(logText().contains(
        QStringLiteral("VSyncFiles::actionProcessNewFile error: file info could not be read: %1")
            .arg(abs(QStringLiteral("Files/nowhere/e.txt")))));
}

// Setting a folder's icon writes ".directory" through a temporary file
// beside it that is gone again before its changes are applied: the
// program's own file is no item and no fault.
TEST_F(LocalIntakeTest, TheFolderIconsTemporaryFileStaysOutOfTheIntake)
{
    firstPass();
    setFolderIcon(abs(QStringLiteral("Files")), QStringLiteral("/usr/share/icons/corvane.png"));
    const QString temporary = QStringLiteral("Files/.directory.aB3xY9");
    ASSERT_FALSE(QFileInfo::exists(abs(temporary)));
    // The reports an icon write would produce: the temporary file is added, modified and renamed
    // onto .directory, though none of it exists by now.
    reportLocalChanges({added(temporary), modified(temporary),
                        renamed(temporary, QStringLiteral("Files/.directory"))});
    ASSERT_TRUE(engine().dispatchLocalChanges());

    // The temporary file got no item and no log line, and the pass that follows finds the tree in
    // line with the server.
    EXPECT_FALSE(item(temporary));
    EXPECT_FALSE(logText().contains(QStringLiteral(".directory.aB3xY9")))
        << logText().toStdString();
    tick();
    EXPECT_TRUE(localEqualsServer());
}

TEST_F(LocalIntakeTest, AStopLeavesTheRemainingChangesForTheNextStart)
{
    firstPass();
    local().write(QStringLiteral("Files/a.txt"), "a");
    // The same addition is reported twice, so the check only asks for at least one waiting change.
    reportLocalChanges(
        {added(QStringLiteral("Files/a.txt")), added(QStringLiteral("Files/a.txt"))});
    const int waiting = engine().settledChangeCount();
    ASSERT_GE(waiting, 1);
    // After abortSync the dispatch does nothing and reports false, and every waiting change is
    // kept for the next start.
    engine().abortSync();
    EXPECT_FALSE(engine().dispatchLocalChanges());
    EXPECT_EQ(engine().settledChangeCount(), waiting);
}

struct StoppedRenameRow
{
    const char *name;
    QString before;
    QString after;
};

void PrintTo(const StoppedRenameRow &row, std::ostream *out)
{
    *out << row.name;
}

class RenameWhileStoppedTest : public LocalIntakeTest,
                               public ::testing::WithParamInterface<StoppedRenameRow>
{};

// The rename happens while the engine is stopped, so no monitor report exists. The start must find
// the renamed item and give it the old item's link.
TEST_P(RenameWhileStoppedTest, PairsTheRenamedItemThroughItsIdAtTheNextStart)
{
    remote().mkdir(QStringLiteral("Files/Inbox"));
    remote().write(QStringLiteral("Files/Inbox/a.txt"), "a");
    firstPass();
    const QString before = linkedId(item(GetParam().before));
    const QString inside = linkedId(item(QStringLiteral("Files/Inbox/a.txt")));
    ASSERT_FALSE(before.isEmpty());
    restartEngine();

    const QString from = GetParam().before;
    // The modifier's rename takes only the new last name, which fileName cuts from the full target
    // path.
    local().rename(from, VPath::fileName(GetParam().after));
    startEngine();

    EXPECT_EQ(linkedId(item(GetParam().after)), before);
    EXPECT_FALSE(item(from));
    // For the File row this is Files/Inbox/b.txt itself. For Folder it becomes Files/Outbox/a.txt,
    // and for RoomFolder Stuff/Inbox/a.txt, so a file inside a renamed folder keeps its link too.
    const QString movedInside = QStringLiteral("Files/Inbox/a.txt").replace(from, GetParam().after);
    EXPECT_EQ(linkedId(item(movedInside)), inside);
}

INSTANTIATE_TEST_SUITE_P(
    Items, RenameWhileStoppedTest,
    ::testing::Values(StoppedRenameRow{"File", "Files/Inbox/a.txt", "Files/Inbox/b.txt"},
                      StoppedRenameRow{"Folder", "Files/Inbox", "Files/Outbox"},
                      StoppedRenameRow{"RoomFolder", "Files", "Stuff"}),
    [](const ::testing::TestParamInfo<StoppedRenameRow> &row) {
        return std::string(row.param.name);
    });

// What the monitor reports while a download is staged beside its target.
// The rename onto the target is announced beforehand and swallowed, unless
// the report comes too late.
struct StagingRow
{
    const char *name;
    std::function<void(LocalModifier &)> disk;
    std::function<QList<LocalChange>(LocalIntakeTest &)> changes;
    bool targetKnown;
};

void PrintTo(const StagingRow &row, std::ostream *out)
{
    *out << row.name;
}

class StagingFileTest : public LocalIntakeTest, public ::testing::WithParamInterface<StagingRow>
{};

// A staging name as a download makes it: a dot, the target's name, ".corvane-", a token, then
// ".part".
const QString Staging = QStringLiteral("Files/.new.txt.corvane-1k2m3n.part");

TEST_P(StagingFileTest, NeverEntersTheTree)
{
    firstPass();
    GetParam().disk(local());
    // A download still filling holds its staging file's lock, as the engine's
    // own downloads do; an unlocked one would be a leftover of a killed run.
    LockedFile held(local().absolute(Staging));
    // The lock stays held to the end of the test, so the rescan below meets the same held file as
    // the intake.
    held.open(QIODevice::ReadOnly, 2);
    reportLocalChanges(GetParam().changes(*this));
    // The intake alone, and the pass it asks for: a rescan would hide what
    // the intake made of the changes.
    tick();
    // The staging name must appear neither in the tree nor in the log.
    const auto expectNoStagingFile = [this] {
        EXPECT_TRUE(treePaths().filter(QStringLiteral(".corvane-")).isEmpty())
            << treePaths().join('\n').toStdString();
        EXPECT_FALSE(logText().contains(QStringLiteral(".corvane-"))) << logText().toStdString();
    };
    expectNoStagingFile();
    // A target whose arrival was not reported is found by the rescan.
    engine().rescanLocalTree();
    expectNoStagingFile();
    // Only the rows where the staging file was renamed onto new.txt leave a target on disk. In
    // RenamedOntoItsTarget no report names new.txt, so the rescan finds it.
    EXPECT_EQ(bool(item(QStringLiteral("Files/new.txt"))), GetParam().targetKnown);
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, StagingFileTest,
    ::testing::Values(
        StagingRow{"StillFilling", [](LocalModifier &disk) { disk.write(Staging, "part"); },
                   [](LocalIntakeTest &s) {
                       return QList<LocalChange>{s.added(Staging), s.modified(Staging)};
                   },
                   false},
        StagingRow{"RenamedOntoItsTarget",
                   [](LocalModifier &disk) {
                       disk.write(Staging, "whole");
                       // The rename is not reported: the monitor's reports stop at the staging
                       // file's addition and change.
                       disk.rename(Staging, QStringLiteral("new.txt"));
                   },
                   [](LocalIntakeTest &s) {
                       return QList<LocalChange>{s.added(Staging), s.modified(Staging)};
                   },
                   true},
        StagingRow{"RenameReported",
                   [](LocalModifier &disk) {
                       disk.write(Staging, "whole");
                       // The same disk as the row above, but the rename onto the target is
                       // reported as well.
                       disk.rename(Staging, QStringLiteral("new.txt"));
                   },
                   [](LocalIntakeTest &s) {
                       return QList<LocalChange>{
                           s.added(Staging), s.modified(Staging),
                           s.renamed(Staging, QStringLiteral("Files/new.txt"))};
                   },
                   true},
        StagingRow{"Discarded",
                   [](LocalModifier &disk) {
                       disk.write(Staging, "cut");
                       // The staging file is written and removed, so neither it nor a target
                       // remains.
                       disk.remove(Staging);
                   },
                   [](LocalIntakeTest &s) {
                       return QList<LocalChange>{s.added(Staging), s.modified(Staging),
                                                 s.removed(Staging)};
                   },
                   false}),
    [](const ::testing::TestParamInfo<StagingRow> &row) { return std::string(row.param.name); });

// rename(2) may replace an empty folder, as a file manager's "replace" does.
// The moved content stays in the tree at once, with its links, instead of
// waiting for the next rescan to come back as new files.
TEST_F(LocalIntakeTest, AFolderRenamedOntoAnEmptyFolderBringsItsContent)
{
    remote().mkdir(QStringLiteral("Files/A"));
    remote().mkdir(QStringLiteral("Files/A/Sub"));
    remote().write(QStringLiteral("Files/A/a.txt"), "a");
    remote().write(QStringLiteral("Files/A/Sub/b.txt"), "b");
    remote().mkdir(QStringLiteral("Files/B"));
    firstPass();
    const QString aId = linkedId(item(QStringLiteral("Files/A/a.txt")));
    const QString bId = linkedId(item(QStringLiteral("Files/A/Sub/b.txt")));

    // The rename system call replaces the empty Files/B, so A's whole content now sits under B,
    // and it is reported as one rename.
    ASSERT_EQ(::rename(QFile::encodeName(abs(QStringLiteral("Files/A"))).constData(),
                       QFile::encodeName(abs(QStringLiteral("Files/B"))).constData()),
              0);
    reportLocalChanges({renamed(QStringLiteral("Files/A"), QStringLiteral("Files/B"))});
    EXPECT_TRUE(engine().dispatchLocalChanges());

    EXPECT_EQ(linkedId(item(QStringLiteral("Files/B/a.txt"))), aId);
    EXPECT_EQ(linkedId(item(QStringLiteral("Files/B/Sub/b.txt"))), bId);
    EXPECT_FALSE(item(QStringLiteral("Files/A")));
    // Each round forces a pass on its tick.
    for (int pass = 0; pass < 2; ++pass) {
        timers().syncIn.storeRelease(1);
        tick();
    }
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    // A count of 1 shows B's content stands once on the server and did not come back as new files.
    EXPECT_EQ(serverTree().count("Files/B/a.txt"), 1u);
    EXPECT_EQ(serverTree().count("Files/B/Sub/b.txt"), 1u);

    // Nothing is left for the rescan to find.
    clearRequests();
    // A rescan after both passes finds no change to send.
    engine().rescanLocalTree();
    timers().syncIn.storeRelease(1);
    tick();
    EXPECT_TRUE(changeRequests().empty());
    EXPECT_TRUE(localEqualsServer());
}

TEST_F(LocalIntakeTest, AMonitorOverflowLeadsToARescanThatFindsEveryChange)
{
    remote().write(QStringLiteral("Files/keep.txt"), "keep");
    remote().write(QStringLiteral("Files/change.txt"), "change");
    firstPass();
    const QString keepId = linkedId(item(QStringLiteral("Files/keep.txt")));

    local().write(QStringLiteral("Files/new.txt"), "new");
    local().append(QStringLiteral("Files/change.txt"), " and more");
    local().mkdir(QStringLiteral("Files/Dir"));
    local().write(QStringLiteral("Files/Dir/in.txt"), "in");
    local().rename(QStringLiteral("Files/keep.txt"), QStringLiteral("kept.txt"));
    // As the monitor's error callback does on an overflow.
    engine().requestMonitorRestart();
    tick();

    // The rename of keep.txt is found by the rescan, and kept.txt keeps its old link.
    EXPECT_EQ(linkedId(item(QStringLiteral("Files/kept.txt"))), keepId);
    const auto server = serverTree();
    const auto disk = localTree();
    // The new file, the appended file and the file in the new folder each reach the server with
    // the disk's content.
    for (const char *path : {"Files/new.txt", "Files/change.txt", "Files/Dir/in.txt"}) {
        ASSERT_TRUE(server.count(path)) << path;
        EXPECT_EQ(server.at(path), disk.at(path)) << path;
    }
}

TEST_F(LocalIntakeTest, NeitherRescanNorIntakeMergesNamesThatDifferOnlyInCase)
{
    remote().write(QStringLiteral("Files/a.txt"), "a");
    firstPass();
    const QString paired = linkedId(item(QStringLiteral("Files/a.txt")));

    // A.txt differs from a.txt only in case. It must stay a separate, unlinked item that is left
    // alone, while a.txt keeps its link.
    local().write(QStringLiteral("Files/A.txt"), "other");
    reportLocalChanges({added(QStringLiteral("Files/A.txt"))});
    ASSERT_TRUE(engine().dispatchLocalChanges());
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(item(QStringLiteral("Files/a.txt")));
        ASSERT_TRUE(item(QStringLiteral("Files/A.txt")));
        EXPECT_NE(item(QStringLiteral("Files/a.txt")), item(QStringLiteral("Files/A.txt")));
        EXPECT_EQ(linkedId(item(QStringLiteral("Files/a.txt"))), paired);
        EXPECT_EQ(linkedId(item(QStringLiteral("Files/A.txt"))), QString());
        EXPECT_TRUE(engine().isNameClashLeftAlone(item(QStringLiteral("Files/A.txt"))));
        // The next round: the same after a restart's rescan and pairing.
        restartEngine();
        startEngine();
    }
}

TEST_F(LocalIntakeTest, ThePassReportsTheItemLeftAlone)
{
    firstPass();
    local().mkdir(QStringLiteral("Files/Plans"));
    local().mkdir(QStringLiteral("Files/plans"));
    // Clearing the application drops the balloons of the first pass, so only this tick's are
    // counted.
    application().clear();
    engine().requestMonitorRestart();
    tick();
    // Of the two names that differ only in case, plans is the one expected in the balloon, and in
    // exactly one balloon.
    const QString shown =
        NameClash::text(true).arg(engine().toNativePath(abs(QStringLiteral("Files/plans"))));
    const QStringList balloons = application().balloons();
    EXPECT_EQ(balloons.filter(shown).size(), 1) << balloons.join('\n').toStdString();
}

TEST_F(LocalIntakeTest, TheDirectoryMonitorCarriesAChangeToTheServer)
{
    // Here the real directory monitor reports the change, not the test.
    startEngine(Watch::Disk);
    tick();
    ASSERT_FALSE(engine().firstPassPending());
    local().write(QStringLiteral("Files/watched.txt"), "seen by the monitor");
    // The kernel reports when it will; each round lets the quiet period pass
    // and ticks, until the change has gone up.
    const QDeadlineTimer deadline(20000);
    while (remote().find(QStringLiteral("Files/watched.txt")).documentId.empty() &&
           !deadline.hasExpired()) {
        settleLocalChanges(0);
        tick();
        QThread::msleep(20);
    }
    EXPECT_FALSE(remote().find(QStringLiteral("Files/watched.txt")).documentId.empty());
    EXPECT_TRUE(localEqualsServer());
}

TEST_F(LocalIntakeTest, AMonitorFailureIsLoggedWithItsCode)
{
    startEngine(Watch::Disk);
    const QString line = QStringLiteral("VSyncFiles::notificationError error: from CDirMonitor %1")
                             .arg(IDirMonitor::ErrorRootGone);
    // Moving the root away makes the monitor report its root as gone. The log line expected
    // carries the ErrorRootGone code.
    const QString away = rootPath() + QStringLiteral(".away");
    ASSERT_TRUE(QDir().rename(rootPath(), away));
    const QDeadlineTimer deadline(20000);
    while (!logText().contains(line) && !deadline.hasExpired())
        QThread::msleep(20);
    // The root is put back before the checks, so it is in place whatever they find.
    ASSERT_TRUE(QDir().rename(away, rootPath()));
    EXPECT_TRUE(logText().contains(line)) << logText().toStdString();
    // Besides the log line, the failure leaves a monitor restart pending.
    EXPECT_TRUE(engine().monitorRestartPending());
}

} // namespace
