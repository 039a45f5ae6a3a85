// Renames, moves, copies and deletions end to end, both ways: the engine
// against the web-service double, a real synced root, one pass at a time.
#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/FreedesktopTrash.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/MovedAsideRecord.h"
#include "core/model/Room.h"
#include "core/monitor/LocalChange.h"
#include "sync/queue/SyncQueue.h"
#include "tests/support/FaultyFileUtils.h"
#include "tests/support/TestFiles.h"
#include "tests/sync/queue/QueuePassTest.h"
#include "tools/webservice/model/ServiceModel.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

const QString LockedFileText = VSyncFiles::lockedFileText();
const QString LockedFolderText = VSyncFiles::lockedFolderText();

QString trashed(const QString &name)
{
    return VPath::join(VPath::join(FreedesktopTrash::homeTrash(), QStringLiteral("files")), name);
}

// Both sides hold, after the first pass:
//   Files/Inbox/a.txt, Files/b.txt, Files/Archive/2019/ and the room Other
//   with Other/c.txt.
class QueueMoveTest : public QueuePassTest
{
protected:
    // more adds to the server's tree before the first pass.
    void syncedStart(const std::function<void(SyncModifier &server)> &more = {})
    {
        if (more)
            more(remote());
        remote().mkdir(QStringLiteral("Files/Inbox"));
        remote().mkdir(QStringLiteral("Files/Archive"));
        remote().mkdir(QStringLiteral("Files/Archive/2019"));
        remote().write(QStringLiteral("Files/Inbox/a.txt"), "alpha");
        remote().write(QStringLiteral("Files/b.txt"), "beta");
        remote().mkdir(QStringLiteral("Other"));
        remote().write(QStringLiteral("Other/c.txt"), "gamma");
        firstPass();
        ASSERT_TRUE(localEqualsServer());
    }

    // A pass that sees the disk exactly as the last pass left the local
    // tree: whatever the test wrote since is unknown to it.
    void passWithoutRescan()
    {
        timers().syncIn.storeRelease(1);
        tick();
    }

    // The trash cannot take anything while its folder is a file.
    static void blockTrash()
    {
        const QString trash = FreedesktopTrash::homeTrash();
        VPath::mkpath(VPath::dirName(trash));
        QDir(trash).removeRecursively();
        writeFile(trash, "not a folder");
    }

    static void unblockTrash() { QFile::remove(FreedesktopTrash::homeTrash()); }

    // The usual start and Files/Inbox/e.txt beside a.txt.
    void syncedStartWithE()
    {
        syncedStart();
        remote().write(QStringLiteral("Files/Inbox/e.txt"), "echo");
        nextPass();
        ASSERT_TRUE(localEqualsServer());
    }
};

using Changes = std::map<std::string, int>;

struct Move
{
    const char *name;
    std::function<void(SyncModifier &server, SyncModifier &disk)> change;
    // Requests that change the server until both sides are equal again.
    Changes serverChanges;
    // Downloads and uploads until then.
    int transfers;
    // Names that went to the trash.
    std::vector<const char *> trashed;
    int passes = 1;
    // Files both sides hold at the end, under these names.
    std::vector<const char *> kept = {};
    // What the server holds besides the usual start.
    std::function<void(SyncModifier &server)> more = {};
    // Files whose content ends under another file's name: {path, content}.
    std::vector<std::pair<const char *, const char *>> contents = {};
    // Renames on disk as the monitor reports them, {from, to}, taken in
    // before the passes.
    std::vector<std::pair<const char *, const char *>> reported = {};
};

void PrintTo(const Move &row, std::ostream *out)
{
    *out << row.name;
}

class MoveTest : public QueueMoveTest, public ::testing::WithParamInterface<Move>
{};

// One change on one side; the next pass makes both sides equal with the
// requests of the row and no more transfers than it says, and a pass after
// that changes nothing: nothing comes back as an echo.
TEST_P(MoveTest, EndsEqualWithoutEcho)
{
    const Move &row = GetParam();
    syncedStart(row.more);
    row.change(remote(), local());
    clearRequests();
    if (!row.reported.empty()) {
        QList<LocalChange> changes;
        for (const auto &[from, to] : row.reported) {
            changes.append({LocalChange::Renamed, local().absolute(QString::fromUtf8(from)),
                            local().absolute(QString::fromUtf8(to))});
        }
        reportLocalChanges(changes);
        tick();
    }
    for (int pass = 0; pass < row.passes; ++pass)
        nextPass();
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    EXPECT_EQ(serverChanges(), row.serverChanges);
    EXPECT_EQ(transfers(), row.transfers);
    for (const char *name : row.trashed)
        EXPECT_TRUE(QFileInfo::exists(trashed(QString::fromUtf8(name)))) << name;
    EXPECT_TRUE(engine().errorTexts().isEmpty());

    expectASecondPassChangesNothing();
    const auto server = serverTree();
    for (const char *path : row.kept) {
        EXPECT_EQ(server.count(path), 1u) << path;
        EXPECT_TRUE(QFileInfo::exists(local().absolute(QString::fromUtf8(path)))) << path;
    }
    for (const auto &[path, content] : row.contents)
        EXPECT_EQ(readFile(local().absolute(QString::fromUtf8(path))), QByteArray(content)) << path;
}

// Two names swapped: the first rename meets the other item still in its
// place, and goes through a temporary name.
void swapNames(SyncModifier &side, const QString &first, const QString &second)
{
    const QString parent = VPath::dirName(first);
    const QString firstName = VPath::fileName(first);
    const QString secondName = VPath::fileName(second);
    const QString parked = QStringLiteral("swap in progress");
    side.rename(first, parked);
    side.rename(second, firstName);
    side.rename(VPath::join(parent, parked), secondName);
}

void addD(SyncModifier &server)
{
    server.write(QStringLiteral("Files/d.txt"), "delta");
}

const Move MoveRows[] = {
    // Server changes arrive on disk and change nothing on the server.
    {"ServerRenamesFile",
     [](SyncModifier &server, SyncModifier &) {
         server.rename(QStringLiteral("Files/b.txt"), QStringLiteral("renamed.txt"));
     },
     {},
     0,
     {}},
    {"ServerMovesFile",
     [](SyncModifier &server, SyncModifier &) {
         server.move(QStringLiteral("Files/b.txt"), QStringLiteral("Files/Archive"));
     },
     {},
     0,
     {}},
    {"ServerMovesFileToTheRoomsTop",
     [](SyncModifier &server, SyncModifier &) {
         server.move(QStringLiteral("Files/Inbox/a.txt"), QStringLiteral("Files"));
     },
     {},
     0,
     {}},
    {"ServerRenamesAndMovesFile",
     [](SyncModifier &server, SyncModifier &) {
         server.rename(QStringLiteral("Files/b.txt"), QStringLiteral("renamed.txt"));
         server.move(QStringLiteral("Files/renamed.txt"), QStringLiteral("Files/Inbox"));
     },
     {},
     0,
     {}},
    {"ServerRenamesFolder",
     [](SyncModifier &server, SyncModifier &) {
         server.rename(QStringLiteral("Files/Inbox"), QStringLiteral("Outbox"));
     },
     {},
     0,
     {}},
    {"ServerMovesFolder",
     [](SyncModifier &server, SyncModifier &) {
         server.move(QStringLiteral("Files/Inbox"), QStringLiteral("Files/Archive"));
     },
     {},
     0,
     {}},
    {"ServerMovesFolderToTheRoomsTop",
     [](SyncModifier &server, SyncModifier &) {
         server.move(QStringLiteral("Files/Archive/2019"), QStringLiteral("Files"));
     },
     {},
     0,
     {}},
    {"ServerDeletesFile",
     [](SyncModifier &server, SyncModifier &) { server.remove(QStringLiteral("Files/b.txt")); },
     {},
     0,
     {"b.txt"}},
    {"ServerDeletesFolder",
     [](SyncModifier &server, SyncModifier &) { server.remove(QStringLiteral("Files/Inbox")); },
     {},
     0,
     {"Inbox"}},
    {"ServerAddsRoom",
     [](SyncModifier &server, SyncModifier &) {
         server.mkdir(QStringLiteral("Photos"));
         server.write(QStringLiteral("Photos/p.txt"), "picture");
     },
     {},
     1,
     {}},
    // The event of a room rename ends the partial listing; the next pass
    // lists in full.
    {"ServerRenamesRoom",
     [](SyncModifier &server, SyncModifier &) {
         server.rename(QStringLiteral("Other"), QStringLiteral("Elsewhere"));
     },
     {},
     0,
     {},
     2},
    {"ServerRemovesRoom",
     [](SyncModifier &server, SyncModifier &) { server.remove(QStringLiteral("Other")); },
     {},
     0,
     {"Other"}},
    // Local renames and moves reach the server without their content.
    {"LocalRenamesFile",
     [](SyncModifier &, SyncModifier &disk) {
         disk.rename(QStringLiteral("Files/b.txt"), QStringLiteral("renamed.txt"));
     },
     {{"document_revisions.update", 1}},
     0,
     {}},
    {"LocalMovesFile",
     [](SyncModifier &, SyncModifier &disk) {
         disk.move(QStringLiteral("Files/b.txt"), QStringLiteral("Files/Archive"));
     },
     {{"documents.move_to_folder", 1}},
     0,
     {}},
    {"LocalMovesFileToTheRoomsTop",
     [](SyncModifier &, SyncModifier &disk) {
         disk.move(QStringLiteral("Files/Inbox/a.txt"), QStringLiteral("Files"));
     },
     {{"documents.move_to_room", 1}},
     0,
     {}},
    {"LocalRenamesAndMovesFile",
     [](SyncModifier &, SyncModifier &disk) {
         disk.rename(QStringLiteral("Files/b.txt"), QStringLiteral("renamed.txt"));
         disk.move(QStringLiteral("Files/renamed.txt"), QStringLiteral("Files/Inbox"));
     },
     {{"document_revisions.update", 1}, {"documents.move_to_folder", 1}},
     0,
     {}},
    {"LocalRenamesFolder",
     [](SyncModifier &, SyncModifier &disk) {
         disk.rename(QStringLiteral("Files/Inbox"), QStringLiteral("Outbox"));
     },
     {{"folders.update", 1}},
     0,
     {}},
    {"LocalMovesFolder",
     [](SyncModifier &, SyncModifier &disk) {
         disk.move(QStringLiteral("Files/Inbox"), QStringLiteral("Files/Archive"));
     },
     {{"folders.move_to_folder", 1}},
     0,
     {}},
    {"LocalMovesFolderToTheRoomsTop",
     [](SyncModifier &, SyncModifier &disk) {
         disk.move(QStringLiteral("Files/Archive/2019"), QStringLiteral("Files"));
     },
     {{"folders.move_to_room", 1}},
     0,
     {}},
    // Into another room: the server copies the document there, and the
    // original comes down again at its old place in the next pass.
    {"LocalMovesFileToAnotherRoom",
     [](SyncModifier &, SyncModifier &disk) {
         disk.move(QStringLiteral("Files/b.txt"), QStringLiteral("Other"));
     },
     {{"documents.copy_to_room", 1}},
     1,
     {},
     2,
     {"Other/b.txt", "Files/b.txt"}},
    // The copy the server makes takes the name the user gave the file.
    {"LocalMovesFileToAnotherRoomUnderANewName",
     [](SyncModifier &, SyncModifier &disk) {
         disk.move(QStringLiteral("Files/b.txt"), QStringLiteral("Other"));
         disk.rename(QStringLiteral("Other/b.txt"), QStringLiteral("b-moved.txt"));
     },
     {{"documents.copy_to_room", 1}, {"document_revisions.update", 1}},
     1,
     {},
     2,
     {"Other/b-moved.txt", "Files/b.txt"}},
    // The same through a folder made since the last sync, which has no
    // record yet to tell its room, and through a folder moved there, whose
    // record still lies in the room it came from.
    {"LocalMovesFileIntoANewFolderOfAnotherRoom",
     [](SyncModifier &, SyncModifier &disk) {
         disk.mkdir(QStringLiteral("Other/New"));
         disk.move(QStringLiteral("Files/b.txt"), QStringLiteral("Other/New"));
     },
     {{"folders.create", 1}, {"documents.copy_to_folder", 1}},
     1,
     {},
     2,
     {"Other/New/b.txt", "Files/b.txt"}},
    {"LocalMovesFolderIntoANewFolderOfAnotherRoom",
     [](SyncModifier &, SyncModifier &disk) {
         disk.mkdir(QStringLiteral("Other/New"));
         disk.move(QStringLiteral("Files/Inbox"), QStringLiteral("Other/New"));
     },
     {{"folders.create", 2}},
     2,
     {},
     2,
     {"Other/New/Inbox/a.txt", "Files/Inbox/a.txt"}},
    {"LocalMovesFileIntoAFolderMovedToAnotherRoom",
     [](SyncModifier &, SyncModifier &disk) {
         disk.move(QStringLiteral("Files/Inbox"), QStringLiteral("Other"));
         disk.move(QStringLiteral("Files/b.txt"), QStringLiteral("Other/Inbox"));
     },
     {{"folders.create", 1}, {"documents.copy_to_folder", 1}},
     3,
     {},
     2,
     {"Other/Inbox/a.txt", "Other/Inbox/b.txt", "Files/Inbox/a.txt", "Files/b.txt"}},
    {"LocalMovesFolderIntoAFolderMovedToAnotherRoom",
     [](SyncModifier &, SyncModifier &disk) {
         disk.move(QStringLiteral("Files/Archive"), QStringLiteral("Other"));
         // An empty folder is never made on the server.
         disk.remove(QStringLiteral("Other/Archive/2019"));
         disk.move(QStringLiteral("Files/Inbox"), QStringLiteral("Other/Archive"));
     },
     {{"folders.create", 2}},
     2,
     {},
     2,
     {"Other/Archive/Inbox/a.txt", "Files/Inbox/a.txt"}},
    {"LocalCopiesFileWithItsId",
     [](SyncModifier &, SyncModifier &disk) {
         disk.copy(QStringLiteral("Files/b.txt"), QStringLiteral("Files/Archive/b.txt"), true);
     },
     {{"documents.copy_to_folder", 1}},
     0,
     {}},
    // Two names swapped, on either side.
    {"ServerSwapsTwoFiles",
     [](SyncModifier &server, SyncModifier &) {
         swapNames(server, QStringLiteral("Files/b.txt"), QStringLiteral("Files/d.txt"));
     },
     {},
     0,
     {},
     1,
     {"Files/b.txt", "Files/d.txt"},
     addD,
     {{"Files/b.txt", "delta"}, {"Files/d.txt", "beta"}}},
    {"ServerSwapsAFileAndAFolder",
     [](SyncModifier &server, SyncModifier &) {
         swapNames(server, QStringLiteral("Files/Inbox"), QStringLiteral("Files/b.txt"));
     },
     {},
     0,
     {},
     1,
     {"Files/Inbox", "Files/b.txt/a.txt"},
     {},
     {{"Files/Inbox", "beta"}, {"Files/b.txt/a.txt", "alpha"}}},
    {"ServerSwapsTwoFolders",
     [](SyncModifier &server, SyncModifier &) {
         swapNames(server, QStringLiteral("Files/Inbox"), QStringLiteral("Files/Archive"));
     },
     {},
     0,
     {},
     1,
     {"Files/Archive/a.txt"},
     {},
     {{"Files/Archive/a.txt", "alpha"}}},
    {"LocalSwapsTwoFiles",
     [](SyncModifier &, SyncModifier &disk) {
         swapNames(disk, QStringLiteral("Files/b.txt"), QStringLiteral("Files/d.txt"));
     },
     {{"document_revisions.update", 2}},
     0,
     {},
     1,
     {"Files/b.txt", "Files/d.txt"},
     addD,
     {{"Files/b.txt", "delta"}, {"Files/d.txt", "beta"}},
     {{"Files/b.txt", "Files/swap in progress"},
      {"Files/d.txt", "Files/b.txt"},
      {"Files/swap in progress", "Files/d.txt"}}},
    {"LocalSwapsAFileAndAFolder",
     [](SyncModifier &, SyncModifier &disk) {
         swapNames(disk, QStringLiteral("Files/Inbox"), QStringLiteral("Files/b.txt"));
     },
     {{"document_revisions.update", 1}, {"folders.update", 1}},
     0,
     {},
     1,
     {"Files/Inbox", "Files/b.txt/a.txt"},
     {},
     {{"Files/Inbox", "beta"}, {"Files/b.txt/a.txt", "alpha"}},
     {{"Files/Inbox", "Files/swap in progress"},
      {"Files/b.txt", "Files/Inbox"},
      {"Files/swap in progress", "Files/b.txt"}}},
    // The same rename or move made on both sides is no conflict: the file
    // or folder keeps its new name with its content, and nothing is copied
    // aside or transferred.
    {"BothSidesRenameAFileAlike",
     [](SyncModifier &server, SyncModifier &disk) {
         for (SyncModifier *side : {&server, &disk})
             side->rename(QStringLiteral("Files/b.txt"), QStringLiteral("renamed.txt"));
     },
     {},
     0,
     {},
     1,
     {"Files/renamed.txt"}},
    // Edited on disk too: the moves are one and the edit goes up as a new
    // revision, with no conflict copy.
    {"BothSidesRenameAFileAlikeAndTheDiskEditsIt",
     [](SyncModifier &server, SyncModifier &disk) {
         for (SyncModifier *side : {&server, &disk})
             side->rename(QStringLiteral("Files/b.txt"), QStringLiteral("renamed.txt"));
         disk.write(QStringLiteral("Files/renamed.txt"), "beta, edited");
     },
     {},
     1,
     {},
     1,
     {"Files/renamed.txt"},
     {},
     {{"Files/renamed.txt", "beta, edited"}}},
    {"BothSidesMoveAFileAlike",
     [](SyncModifier &server, SyncModifier &disk) {
         for (SyncModifier *side : {&server, &disk})
             side->move(QStringLiteral("Files/b.txt"), QStringLiteral("Files/Archive"));
     },
     {},
     0,
     {},
     1,
     {"Files/Archive/b.txt"}},
    {"BothSidesRenameAFolderAlike",
     [](SyncModifier &server, SyncModifier &disk) {
         for (SyncModifier *side : {&server, &disk})
             side->rename(QStringLiteral("Files/Inbox"), QStringLiteral("Outbox"));
     },
     {},
     0,
     {},
     1,
     {"Files/Outbox/a.txt"}},
    {"BothSidesMoveAFolderAlike",
     [](SyncModifier &server, SyncModifier &disk) {
         for (SyncModifier *side : {&server, &disk})
             side->move(QStringLiteral("Files/Inbox"), QStringLiteral("Files/Archive"));
     },
     {},
     0,
     {},
     1,
     {"Files/Archive/Inbox/a.txt"}},
    {"LocalSwapsTwoFolders",
     [](SyncModifier &, SyncModifier &disk) {
         swapNames(disk, QStringLiteral("Files/Inbox"), QStringLiteral("Files/Archive"));
     },
     {{"folders.update", 2}},
     0,
     {},
     1,
     {"Files/Archive/a.txt"},
     {},
     {{"Files/Archive/a.txt", "alpha"}},
     {{"Files/Inbox", "Files/swap in progress"},
      {"Files/Archive", "Files/Inbox"},
      {"Files/swap in progress", "Files/Archive"}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, MoveTest, ::testing::ValuesIn(MoveRows),
                         [](const auto &row) { return std::string(row.param.name); });

// Everything under the root that waits under a temporary name.
QStringList movedAsideLeft(const QString &root)
{
    QStringList left;
    QDirIterator entries(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (MovedAsideRecord::isAsideName(VPath::fileName(path)))
            left.append(path);
    }
    return left;
}

// The disk that runs an action just before one rename, counted from the
// start. Frozen, it is the disk as a killed program leaves it: from that
// rename on nothing changes any more, that rename included.
class CuttingFileUtils : public FaultyFileUtils
{
public:
    enum class After
    {
        GoOn,
        Freeze
    };

    CuttingFileUtils(int cutAt, After after, std::function<void()> cut)
        : FaultyFileUtils(FileUtils::create(nullptr))
        , cutAt_(cutAt)
        , after_(after)
        , cut_(std::move(cut))
    {}

    bool rename(const QString &from, const QString &to) override
    {
        if (!cutDone_ && ++renames_ == cutAt_) {
            cutDone_ = true;
            cut_();
        }
        return !refused() && FaultyFileUtils::rename(from, to);
    }
    bool trash(const QString &path) override { return !refused() && FaultyFileUtils::trash(path); }
    bool move(const QString &from, const QString &to) override
    {
        return !refused() && FaultyFileUtils::move(from, to);
    }

private:
    bool refused() const
    {
        const bool frozen = cutDone_ && after_ == After::Freeze;
        if (frozen)
            errno = EIO;
        return frozen;
    }

    int cutAt_;
    After after_;
    std::function<void()> cut_;
    int renames_ = 0;
    bool cutDone_ = false;
};

// Two names swapped on the server: on disk one item waits under a temporary
// name while the other takes its place. The run ends between those renames,
// by a stop or a kill; after a restart the waiting item stands under a name
// the user sees and the pass syncs, nothing comes down again, and files
// made inside a swapped folder reach the server.
enum class Ending
{
    Stop,
    Kill
};

struct SwapCut
{
    const char *name;
    bool folders;
    Ending ending;
    // The rename on disk the run ends at: 1 moves the occupant aside, 2 is
    // the first item's rename, 3 the waiting item's own. A stop lets that
    // rename and its operation finish; a kill comes just before it.
    int atRename;
    // How the waiting item was settled, as the log says; empty when it
    // never moved.
    const char *settled;
};

void PrintTo(const SwapCut &row, std::ostream *out)
{
    *out << row.name;
}

class SwapCutTest : public QueueMoveTest, public ::testing::WithParamInterface<SwapCut>
{};

TEST_P(SwapCutTest, NothingStaysHiddenAfterARestart)
{
    const SwapCut &row = GetParam();
    syncedStart(addD);
    const QString first = QString::fromUtf8(row.folders ? "Files/Inbox" : "Files/b.txt");
    const QString second = QString::fromUtf8(row.folders ? "Files/Archive" : "Files/d.txt");
    swapNames(remote(), first, second);
    if (row.folders) {
        local().write(QStringLiteral("Files/Inbox/new in inbox.txt"), "one");
        local().write(QStringLiteral("Files/Archive/new in archive.txt"), "two");
    }
    const QString record = MovedAsideRecord::pathBeside(contentFilePath());
    std::vector<Saved> atKill;
    const bool kill = row.ending == Ending::Kill;
    const auto disk = std::make_shared<CuttingFileUtils>(
        row.atRename, kill ? CuttingFileUtils::After::Freeze : CuttingFileUtils::After::GoOn, [&] {
            if (kill)
                atKill = {save(contentFilePath()), save(record)};
            engine().abortSync();
        });
    // A killed program does nothing more at all, conflict copies included.
    if (kill)
        engine().setFileUtils(disk);
    engine().syncQueue().setFileUtils(disk);
    clearRequests();
    nextPass();
    ASSERT_EQ(atKill.size(), kill ? 2u : 0u) << logText().toStdString();
    if (!kill) {
        EXPECT_TRUE(movedAsideLeft(rootPath()).isEmpty()) << "hidden while stopped";
    }
    const QString settledLine = QStringLiteral("SyncQueue::settleMovedAside info: ");

    restartEngine();
    for (const Saved &saved : atKill)
        restore(saved);
    startEngine();
    EXPECT_TRUE(movedAsideLeft(rootPath()).isEmpty()) << logText().toStdString();
    const QString settled = QString::fromUtf8(row.settled);
    const QRegularExpression settledThatWay(QRegularExpression::escape(settledLine) +
                                            QStringLiteral(".*") +
                                            QRegularExpression::escape(settled));
    EXPECT_EQ(logText().contains(settledThatWay), !settled.isEmpty()) << logText().toStdString();
    tick();
    EXPECT_TRUE(movedAsideLeft(rootPath()).isEmpty());
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    EXPECT_EQ(requestCount("document_revisions.download"), 0) << "nothing came down again";
    EXPECT_EQ(transfers(), row.folders ? 2 : 0);
    EXPECT_FALSE(QFileInfo::exists(record));
    if (row.folders) {
        const auto server = serverTree();
        EXPECT_EQ(server.count("Files/Archive/a.txt"), 1u);
        EXPECT_EQ(server.count("Files/Archive/new in inbox.txt"), 1u);
        EXPECT_EQ(server.count("Files/Inbox/new in archive.txt"), 1u);
    } else {
        EXPECT_EQ(readFile(local().absolute(QStringLiteral("Files/b.txt"))), "delta");
        EXPECT_EQ(readFile(local().absolute(QStringLiteral("Files/d.txt"))), "beta");
    }
    expectASecondPassChangesNothing();
}

const SwapCut SwapCutRows[] = {
    {"FilesStoppedAfterTheFirstRename", false, Ending::Stop, 2, "takes its new name"},
    {"FilesKilledBeforeTheMoveAside", false, Ending::Kill, 1, ""},
    {"FilesKilledAfterTheMoveAside", false, Ending::Kill, 2, "takes its name back"},
    {"FilesKilledBetweenTheTwoRenames", false, Ending::Kill, 3, "takes its new name"},
    {"FoldersStoppedAfterTheFirstRename", true, Ending::Stop, 2, "takes its new name"},
    {"FoldersKilledBeforeTheMoveAside", true, Ending::Kill, 1, ""},
    {"FoldersKilledAfterTheMoveAside", true, Ending::Kill, 2, "takes its name back"},
    {"FoldersKilledBetweenTheTwoRenames", true, Ending::Kill, 3, "takes its new name"},
};

INSTANTIATE_TEST_SUITE_P(Rows, SwapCutTest, ::testing::ValuesIn(SwapCutRows),
                         [](const auto &row) { return std::string(row.param.name); });

// Two names swapped on the server inside Files/Inbox: one item waits under a
// temporary name while the user renames Inbox or moves it into Archive, as
// the run goes on, with a stop, or while the program is stopped after a
// kill. The item is found where its folder went and stands under a name the
// user sees; its record goes only then, and nothing comes down again.
enum class WhileAside
{
    RunGoesOn,
    RunStops,
    Killed
};

struct FolderMovedAside
{
    const char *name;
    WhileAside when;
    // The rename on disk the user's change comes just before, counted as
    // in SwapCut: 2 is the first item's own rename, 3 the waiting item's.
    int atRename;
    bool intoArchive;
};

void PrintTo(const FolderMovedAside &row, std::ostream *out)
{
    *out << row.name;
}

void swapInInbox(SyncModifier &server)
{
    swapNames(server, QStringLiteral("Files/Inbox/a.txt"), QStringLiteral("Files/Inbox/e.txt"));
}

// Where Inbox ends.
QString moveInbox(SyncModifier &disk, bool intoArchive)
{
    if (intoArchive) {
        disk.move(QStringLiteral("Files/Inbox"), QStringLiteral("Files/Archive"));
        return QStringLiteral("Files/Archive/Inbox");
    }
    disk.rename(QStringLiteral("Files/Inbox"), QStringLiteral("Inbox2"));
    return QStringLiteral("Files/Inbox2");
}

class FolderMovedAsideTest : public QueueMoveTest,
                             public ::testing::WithParamInterface<FolderMovedAside>
{};

TEST_P(FolderMovedAsideTest, TheWaitingItemFollowsItsFolder)
{
    const FolderMovedAside &row = GetParam();
    syncedStartWithE();
    swapInInbox(remote());
    const QString record = MovedAsideRecord::pathBeside(contentFilePath());
    const bool killed = row.when == WhileAside::Killed;
    std::vector<Saved> atKill;
    QString folder;
    const auto disk = std::make_shared<CuttingFileUtils>(
        row.atRename, killed ? CuttingFileUtils::After::Freeze : CuttingFileUtils::After::GoOn,
        [&] {
            if (killed)
                atKill = {save(contentFilePath()), save(record)};
            else
                folder = moveInbox(local(), row.intoArchive);
            if (row.when != WhileAside::RunGoesOn)
                engine().abortSync();
        });
    if (killed)
        engine().setFileUtils(disk);
    engine().syncQueue().setFileUtils(disk);
    nextPass();
    if (killed) {
        ASSERT_EQ(atKill.size(), 2u) << logText().toStdString();
        ASSERT_TRUE(QFileInfo::exists(record));
        restartEngine();
        for (const Saved &saved : atKill)
            restore(saved);
        folder = moveInbox(local(), row.intoArchive);
        startEngine();
    } else {
        ASSERT_FALSE(folder.isEmpty()) << logText().toStdString();
        EXPECT_TRUE(movedAsideLeft(rootPath()).isEmpty()) << logText().toStdString();
        EXPECT_FALSE(QFileInfo::exists(record));
        if (row.when == WhileAside::RunStops)
            restartOnDisk();
    }
    EXPECT_TRUE(movedAsideLeft(rootPath()).isEmpty()) << logText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(record));

    clearRequests();
    nextPass();
    nextPass();
    EXPECT_TRUE(movedAsideLeft(rootPath()).isEmpty());
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    EXPECT_EQ(transfers(), 0) << "nothing came down or went up again";
    EXPECT_EQ(readFile(local().absolute(folder + QStringLiteral("/a.txt"))), "echo");
    EXPECT_EQ(readFile(local().absolute(folder + QStringLiteral("/e.txt"))), "alpha");
    const auto server = serverTree();
    EXPECT_EQ(server.count("Files/Inbox/"), 0u);
    EXPECT_EQ(server.size(), localTree().size());
    // A rename the user's change made fail is reported under the path it had.
    if (row.when != WhileAside::RunGoesOn) {
        EXPECT_TRUE(engine().errorTexts().isEmpty()) << logText().toStdString();
    }
    expectASecondPassChangesNothing();
}

const FolderMovedAside FolderMovedAsideRows[] = {
    {"RenamedAsTheRunGoesOn", WhileAside::RunGoesOn, 2, false},
    {"RenamedAsTheRunGoesOnBeforeItsOwnRename", WhileAside::RunGoesOn, 3, false},
    {"MovedAsTheRunGoesOn", WhileAside::RunGoesOn, 3, true},
    {"RenamedWithAStop", WhileAside::RunStops, 2, false},
    {"MovedWithAStopBeforeItsOwnRename", WhileAside::RunStops, 3, true},
    {"RenamedWhileStoppedAfterAKill", WhileAside::Killed, 2, false},
    {"RenamedWhileStoppedAfterAKillBeforeItsOwnRename", WhileAside::Killed, 3, false},
    {"MovedWhileStoppedAfterAKill", WhileAside::Killed, 2, true},
    {"MovedWhileStoppedAfterAKillBeforeItsOwnRename", WhileAside::Killed, 3, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, FolderMovedAsideTest, ::testing::ValuesIn(FolderMovedAsideRows),
                         [](const auto &row) { return std::string(row.param.name); });

// While the waiting item is below the root its record stays, and names the
// place its renamed folder took: a run and starts that cannot move the item
// keep it for the next time, and the first start that can settles it. The
// folder is renamed while the program is stopped after a kill, or as the
// run goes on, the disk refusing the item's renames from then on.
class RecordKeptTest : public QueueMoveTest, public ::testing::WithParamInterface<bool>
{};

TEST_P(RecordKeptTest, WhileItsItemIsBelowTheRoot)
{
    const bool killed = GetParam();
    syncedStartWithE();
    swapInInbox(remote());
    const QString record = MovedAsideRecord::pathBeside(contentFilePath());
    const QString waiting = QStringLiteral("Files/Inbox2/.corvane-swap-1");
    const FaultyFileUtils::Fault refused = {FaultyFileUtils::Op::Rename,
                                            QStringLiteral("*/.corvane-swap-*"), EACCES};
    std::vector<Saved> atKill;
    CuttingFileUtils *cutting = nullptr;
    const auto disk = std::make_shared<CuttingFileUtils>(
        2, killed ? CuttingFileUtils::After::Freeze : CuttingFileUtils::After::GoOn, [&] {
            if (killed) {
                atKill = {save(contentFilePath()), save(record)};
                engine().abortSync();
                return;
            }
            moveInbox(local(), false);
            cutting->add(refused);
        });
    cutting = disk.get();
    engine().setFileUtils(disk);
    engine().syncQueue().setFileUtils(disk);
    nextPass();
    ASSERT_EQ(atKill.size(), killed ? 2u : 0u) << logText().toStdString();
    const auto expectRecorded = [&] {
        EXPECT_TRUE(QFileInfo::exists(local().absolute(waiting)));
        const QList<MovedAsideEntry> entries = MovedAsideRecord::read(record);
        ASSERT_EQ(entries.size(), 1) << logText().toStdString();
        EXPECT_EQ(entries.first().aside.toStdString(), waiting.toStdString());
        EXPECT_EQ(entries.first().own.toStdString(), "Files/Inbox2/e.txt");
    };
    if (!killed)
        expectRecorded();

    const auto refusing = std::make_shared<FaultyFileUtils>(FileUtils::create(nullptr),
                                                            QList<FaultyFileUtils::Fault>{refused});
    for (int start = 0; start < 2; ++start) {
        restartEngine();
        if (killed && start == 0) {
            for (const Saved &saved : atKill)
                restore(saved);
            moveInbox(local(), false);
        }
        engine().setFileUtils(refusing);
        engine().syncQueue().setFileUtils(refusing);
        startEngine();
        expectRecorded();
    }

    restartOnDisk();
    EXPECT_TRUE(movedAsideLeft(rootPath()).isEmpty()) << logText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(record));
    clearRequests();
    nextPass();
    nextPass();
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    EXPECT_EQ(transfers(), 0);
    EXPECT_EQ(readFile(local().absolute(QStringLiteral("Files/Inbox2/a.txt"))), "echo");
    EXPECT_EQ(readFile(local().absolute(QStringLiteral("Files/Inbox2/e.txt"))), "alpha");
    expectASecondPassChangesNothing();
}

INSTANTIATE_TEST_SUITE_P(Rows, RecordKeptTest, ::testing::Bool(), [](const auto &row) {
    return std::string(row.param ? "RenamedWhileStoppedAfterAKill" : "RenamedAsTheRunGoesOn");
});

// A new file takes the name the first item left before the waiting item's
// own rename: that rename fails, and the item's old name is the first
// item's now. The item takes a conflict-copy name of its old one, in sight,
// and the user's file stays as the user wrote it.
TEST_F(QueueMoveTest, ANewFileUnderTheFreedNameLeavesTheWaitingItemInSight)
{
    syncedStart(addD);
    swapNames(remote(), QStringLiteral("Files/b.txt"), QStringLiteral("Files/d.txt"));
    QString freed;
    int renames = 0;
    const auto disk = std::make_shared<FaultyFileUtils>(FileUtils::create(nullptr));
    disk->add({FaultyFileUtils::Op::Rename, QStringLiteral("*"), 0, [&](const QString &from) {
                   if (++renames == 2)
                       freed = from;
                   else if (renames == 3)
                       writeFile(freed, "the user's");
               }});
    engine().syncQueue().setFileUtils(disk);
    application().clear();
    nextPass();
    ASSERT_EQ(renames, 3) << logText().toStdString();
    EXPECT_TRUE(movedAsideLeft(rootPath()).isEmpty()) << logText().toStdString();
    EXPECT_EQ(readFile(freed), "the user's");
    const bool waitedWasD = VPath::fileName(freed) == QStringLiteral("b.txt");
    const QString copy = local().absolute(waitedWasD ? QStringLiteral("Files/d.conflict 1.txt")
                                                     : QStringLiteral("Files/b.conflict 1.txt"));
    EXPECT_EQ(readFile(copy), waitedWasD ? "delta" : "beta") << logText().toStdString();
    EXPECT_FALSE(QFile::exists(MovedAsideRecord::pathBeside(contentFilePath())));

    disk->clear();
    nextPass();
    nextPass();
    EXPECT_TRUE(movedAsideLeft(rootPath()).isEmpty());
    EXPECT_EQ(readFile(copy), waitedWasD ? "delta" : "beta");
    const std::string usersSum = sha1("the user's").toHex().toStdString();
    const auto onDisk = localTree();
    EXPECT_TRUE(std::any_of(onDisk.cbegin(), onDisk.cend(), [&](const auto &entry) {
        return entry.second == usersSum;
    })) << "the user's file is kept";
    clearRequests();
    nextPass();
    EXPECT_TRUE(serverChanges().empty());
    EXPECT_EQ(transfers(), 0);
}

TEST_F(QueueMoveTest, RenameWhileStoppedReachesTheServerAsARename)
{
    syncedStart();
    local().rename(QStringLiteral("Files/b.txt"), QStringLiteral("renamed.txt"));
    local().rename(QStringLiteral("Files/Inbox"), QStringLiteral("Outbox"));
    restartOnDisk();
    clearRequests();
    tick();
    EXPECT_EQ(serverChanges(), (Changes{{"document_revisions.update", 1}, {"folders.update", 1}}));
    EXPECT_EQ(transfers(), 0);
    EXPECT_TRUE(localEqualsServer());
}

// The program stopped while the same renames were made on both sides: at
// the next start each item is found under its new name with the server's
// bytes, which is no conflict.
TEST_F(QueueMoveTest, TheSameRenamesOnBothSidesWhileStoppedLeaveNoCopy)
{
    syncedStart();
    restartEngine();
    for (SyncModifier *side :
         {static_cast<SyncModifier *>(&remote()), static_cast<SyncModifier *>(&local())}) {
        side->rename(QStringLiteral("Files/b.txt"), QStringLiteral("renamed.txt"));
        side->rename(QStringLiteral("Files/Inbox"), QStringLiteral("Outbox"));
    }
    startEngine();
    clearRequests();
    tick();
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    EXPECT_TRUE(serverChanges().empty());
    EXPECT_EQ(transfers(), 0);
    EXPECT_EQ(readFile(local().absolute(QStringLiteral("Files/renamed.txt"))), QByteArray("beta"));
    EXPECT_EQ(readFile(local().absolute(QStringLiteral("Files/Outbox/a.txt"))),
              QByteArray("alpha"));
    expectASecondPassChangesNothing();
}

// A file renamed or moved on disk whose rename or move reached the server,
// the program stopped or killed before it wrote down the answer, and the
// file edited afterwards: at the next start the file stands alike on both
// sides but for the bytes. The two moves are one and the edit goes up as a
// new revision of the same document, with no conflict copy; a server edit
// made meanwhile is still a change on both sides, so the server's bytes win
// and the user's edit stays beside them on disk under a conflict name.
enum class Cut
{
    Stop,
    Kill
};

struct MovedThenEdited
{
    const char *name;
    bool move;
    Cut cut;
    bool serverEdits = false;
};

void PrintTo(const MovedThenEdited &row, std::ostream *out)
{
    *out << row.name;
}

class MovedThenEditedTest : public QueueMoveTest,
                            public ::testing::WithParamInterface<MovedThenEdited>
{};

TEST_P(MovedThenEditedTest, TheMovesAreOneAndTheEditGoesUp)
{
    using webservice::Fault;
    const MovedThenEdited &row = GetParam();
    syncedStart();
    const int documents = serverDocumentCount();
    const std::string documentId = remote().find(QStringLiteral("Files/b.txt")).documentId;
    const QString moved =
        row.move ? QStringLiteral("Files/Archive/b.txt") : QStringLiteral("Files/renamed.txt");
    if (row.move)
        local().move(QStringLiteral("Files/b.txt"), QStringLiteral("Files/Archive"));
    else
        local().rename(QStringLiteral("Files/b.txt"), QStringLiteral("renamed.txt"));
    const QString atTheAnswer = rootPath() + QStringLiteral(".content-at-the-answer");
    bool cut = false;
    injectFault(row.move ? "documents.move_to_folder" : "document_revisions.update",
                Fault::after([&] {
                    if (row.cut == Cut::Kill)
                        QFile::copy(contentFilePath(), atTheAnswer);
                    cut = true;
                    engine().abortSync();
                }));
    nextPass();
    ASSERT_TRUE(cut) << logText().toStdString();
    ASSERT_EQ(remote().find(moved).documentId, documentId);

    restartEngine();
    if (row.cut == Cut::Kill) {
        ASSERT_TRUE(QFile::exists(atTheAnswer));
        QFile::remove(contentFilePath());
        ASSERT_TRUE(QFile::copy(atTheAnswer, contentFilePath()));
    }
    local().write(moved, "beta, edited");
    if (row.serverEdits)
        remote().write(moved, "beta, edited on the server");
    control().clearFaults();
    startEngine();
    clearRequests();
    tick();
    nextPass();

    EXPECT_EQ(remote().find(moved).documentId, documentId);
    EXPECT_TRUE(remote().find(QStringLiteral("Files/b.txt")).documentId.empty());
    EXPECT_FALSE(QFileInfo::exists(local().absolute(QStringLiteral("Files/b.txt"))));
    EXPECT_EQ(serverDocumentCount(), documents);
    const QString folder = VPath::dirName(moved);
    const QStringList copies =
        QDir(local().absolute(folder)).entryList({QStringLiteral("*conflict*")}, QDir::Files);
    if (row.serverEdits) {
        EXPECT_EQ(readFile(local().absolute(moved)), "beta, edited on the server");
        ASSERT_EQ(copies.size(), 1) << logText().toStdString();
        const QString copy = VPath::join(folder, copies.first());
        EXPECT_EQ(readFile(local().absolute(copy)), "beta, edited");
        local().remove(copy);
    } else {
        EXPECT_EQ(readFile(local().absolute(moved)), "beta, edited");
        EXPECT_TRUE(copies.isEmpty()) << copies.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(requestCount("document_revisions.download"), 0);
        EXPECT_EQ(transfers(), 1) << logText().toStdString();
    }
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    expectASecondPassChangesNothing();
}

const MovedThenEdited MovedThenEditedRows[] = {
    {"RenamedThenStopped", false, Cut::Stop},
    {"RenamedThenKilled", false, Cut::Kill},
    {"MovedThenStopped", true, Cut::Stop},
    {"MovedThenKilled", true, Cut::Kill},
    {"RenamedThenKilledAndEditedOnTheServerToo", false, Cut::Kill, true},
    {"MovedThenKilledAndEditedOnTheServerToo", true, Cut::Kill, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, MovedThenEditedTest, ::testing::ValuesIn(MovedThenEditedRows),
                         [](const auto &row) { return std::string(row.param.name); });

// A folder made on disk and created on the server by the last pass, then
// renamed while the program is stopped: on disk alone, on both sides
// differently, or alike. The next start knows it by its id, as one that
// came from the server: the rename goes up as a rename, two different
// names are a conflict the server's name wins (the local folder keeps a
// conflict name, on disk only), and nothing is doubled on the server.
struct StoppedRename
{
    const char *name;
    const char *serverName; // empty: the server keeps the name
    const char *diskName;
    // Where the folder ends on both sides, and the downloads it costs.
    const char *ending;
    int transfers;
    // The local folder under its conflict name; empty when there is none.
    const char *conflictCopy = "";
};

void PrintTo(const StoppedRename &row, std::ostream *out)
{
    *out << row.name;
}

class StoppedRenameTest : public QueueMoveTest, public ::testing::WithParamInterface<StoppedRename>
{};

TEST_P(StoppedRenameTest, AFolderMadeHereIsKnownByItsId)
{
    const StoppedRename &row = GetParam();
    syncedStart();
    local().mkdir(QStringLiteral("Files/Made here"));
    local().write(QStringLiteral("Files/Made here/m.txt"), "made");
    nextPass();
    ASSERT_TRUE(localEqualsServer()) << logText().toStdString();
    const auto before = serverTree();
    const int documents = serverDocumentCount();

    restartEngine();
    const QString serverName = QString::fromUtf8(row.serverName);
    if (!serverName.isEmpty())
        remote().rename(QStringLiteral("Files/Made here"), serverName);
    local().rename(QStringLiteral("Files/Made here"), QString::fromUtf8(row.diskName));
    startEngine();
    clearRequests();
    tick();
    nextPass();
    EXPECT_EQ(transfers(), row.transfers) << logText().toStdString();
    EXPECT_EQ(serverDocumentCount(), documents);
    const auto server = serverTree();
    EXPECT_EQ(server.size(), before.size());
    const std::string ending = std::string("Files/") + row.ending;
    EXPECT_EQ(server.count(ending + "/"), 1u);
    EXPECT_EQ(server.count(ending + "/m.txt"), 1u);
    EXPECT_EQ(server.count("Files/Made here/"), 0u);
    EXPECT_FALSE(QFileInfo::exists(local().absolute(QStringLiteral("Files/Made here"))));
    const QStringList copies =
        QDir(local().absolute(QStringLiteral("Files"))).entryList({QStringLiteral("*.conflict*")});
    const QString conflictCopy = QString::fromUtf8(row.conflictCopy);
    EXPECT_EQ(copies.join(QLatin1Char('|')).toStdString(), conflictCopy.toStdString());
    if (!conflictCopy.isEmpty()) {
        const QString copied = QStringLiteral("Files/%1/m.txt").arg(conflictCopy);
        EXPECT_EQ(readFile(local().absolute(copied)), "made");
        local().remove(QStringLiteral("Files/") + conflictCopy);
    }
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    expectASecondPassChangesNothing();
}

const StoppedRename StoppedRenameRows[] = {
    {"RenamedOnDisk", "", "Renamed here", "Renamed here", 0},
    {"RenamedDifferentlyOnBothSides", "Server name", "Local name", "Server name", 1,
     "Local name.conflict 1"},
    {"RenamedAlikeOnBothSides", "Same name", "Same name", "Same name", 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, StoppedRenameTest, ::testing::ValuesIn(StoppedRenameRows),
                         [](const auto &row) { return std::string(row.param.name); });

// A folder made on disk whose creation reached the server, the program then
// killed before the folder's record was saved: the content file is as it
// was when the creation went out, the folder bears the server's id. Its
// file went up before the kill or not. The next start finds the server's
// folder new where the local folder bears its id and name: that is the same
// folder, recorded with no conflict copy and nothing doubled. Renamed on
// disk while stopped, it no longer stands where the server's is: it is made
// anew under its new name, and the server's comes down.
struct CreateCut
{
    const char *name;
    bool fileWentUp;
    const char *diskName;
    // The server folder under Files/ at the end that holds m.txt, and one
    // that stays empty.
    const char *withFile;
    const char *empty = "";
};

void PrintTo(const CreateCut &row, std::ostream *out)
{
    *out << row.name;
}

class CreateCutTest : public QueueMoveTest, public ::testing::WithParamInterface<CreateCut>
{};

TEST_P(CreateCutTest, TheFolderMadeHereIsTheServersAfterARestart)
{
    using webservice::Fault;
    const CreateCut &row = GetParam();
    syncedStart();
    const int documents = serverDocumentCount();
    const auto before = serverTree();
    std::optional<Saved> atKill;
    injectFault("folders.create",
                Fault::after([this, &atKill] { atKill = save(contentFilePath()); }));
    // What the killed program would not have done.
    if (!row.fileWentUp) {
        injectFault("folder_uploads.new", Fault::withStatus(500).always());
        injectFault("uploads.new", Fault::withStatus(500).always());
    }
    local().mkdir(QStringLiteral("Files/Made here"));
    local().write(QStringLiteral("Files/Made here/m.txt"), "made");
    clearRequests();
    nextPass();
    ASSERT_EQ(requestCount("folders.create"), 1) << logText().toStdString();
    ASSERT_TRUE(atKill.has_value());
    ASSERT_EQ(serverDocumentCount(), documents + (row.fileWentUp ? 1 : 0));

    control().clearFaults();
    restartEngine();
    restore(*atKill);
    const QString diskName = QString::fromUtf8(row.diskName);
    if (diskName != QStringLiteral("Made here"))
        local().rename(QStringLiteral("Files/Made here"), diskName);
    startEngine();
    clearRequests();
    tick();
    nextPass();
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    const QStringList copies =
        QDir(local().absolute(QStringLiteral("Files"))).entryList({QStringLiteral("*.conflict*")});
    EXPECT_TRUE(copies.isEmpty()) << copies.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(serverDocumentCount(), documents + 1);
    const auto server = serverTree();
    const std::string withFile = std::string("Files/") + row.withFile;
    EXPECT_EQ(server.count(withFile + "/"), 1u);
    EXPECT_EQ(server.count(withFile + "/m.txt"), 1u);
    const std::string empty = row.empty;
    EXPECT_EQ(server.size(), before.size() + 2 + (empty.empty() ? 0 : 1));
    if (!empty.empty()) {
        EXPECT_EQ(server.count("Files/" + empty + "/"), 1u);
    }
    EXPECT_EQ(readFile(local().absolute(QStringLiteral("Files/") + diskName + "/m.txt")), "made");
    expectASecondPassChangesNothing();
}

const CreateCut CreateCutRows[] = {
    {"KilledBeforeTheUpload", false, "Made here", "Made here"},
    {"KilledAfterTheUpload", true, "Made here", "Made here"},
    {"KilledThenRenamedOnDisk", false, "Renamed here", "Renamed here", "Made here"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CreateCutTest, ::testing::ValuesIn(CreateCutRows),
                         [](const auto &row) { return std::string(row.param.name); });

// While the program is stopped, another device moves Inbox/a.txt and the
// folder Inbox/sub out of Inbox, removes Inbox and gives its name to
// something else; meanwhile the user edited Inbox/a.txt and wrote
// Inbox/sub/new.txt. Whatever takes the name (a new folder, an older folder
// or a file renamed onto it, a folder moved there) and whenever the removal
// runs, the moves out of Inbox run first: the edit and the new file go up
// at their new places, nothing of the user's goes to the trash and no old
// bytes come down over the edit.
struct TakenName
{
    const char *name;
    // What the other device does once Inbox is gone (a.txt and sub are in
    // Files/Archive then, or in Files/New Archive, which it made for them).
    std::function<void(SyncModifier &server)> take = {};
    // What both sides hold at Files/Inbox in the end ("" for nothing).
    const char *atTheName;
    // Where the other device moves a.txt and sub out of Inbox, and where
    // they end (nothing: there).
    const char *fileTo = "Files/Archive";
    const char *subTo = "Files/Archive";
    const char *fileAt = nullptr;
    const char *subAt = nullptr;
    // A folder inside Inbox, removed with it, holds a.txt.
    bool fromASubFolder = false;
    // Passes after the start (the first one included) until both sides
    // are equal.
    int passes = 2;
};

void PrintTo(const TakenName &row, std::ostream *out)
{
    *out << row.name;
}

class TakenNameTest : public QueueMoveTest, public ::testing::WithParamInterface<TakenName>
{};

TEST_P(TakenNameTest, TheMovesOutOfTheRemovedFolderRunFirst)
{
    const TakenName &row = GetParam();
    syncedStart();
    const QString inbox = QStringLiteral("Files/Inbox");
    const QString holder = row.fromASubFolder ? QStringLiteral("Files/Inbox/deep") : inbox;
    const QString file = VPath::join(holder, QStringLiteral("a.txt"));
    if (row.fromASubFolder) {
        remote().mkdir(holder);
        remote().move(QStringLiteral("Files/Inbox/a.txt"), holder);
    }
    remote().mkdir(QStringLiteral("Files/Inbox/sub"));
    remote().write(QStringLiteral("Files/Inbox/sub/s.txt"), "sierra");
    remote().mkdir(QStringLiteral("Files/Old"));
    remote().write(QStringLiteral("Files/Old/o.txt"), "oscar");
    nextPass();
    ASSERT_TRUE(localEqualsServer()) << logText().toStdString();

    const QString fileTo = QString::fromUtf8(row.fileTo);
    const QString subTo = QString::fromUtf8(row.subTo);
    for (const QString &folder : {fileTo, subTo}) {
        if (!serverTree().count((folder + QLatin1Char('/')).toStdString()))
            remote().mkdir(folder);
    }
    remote().move(file, fileTo);
    remote().move(QStringLiteral("Files/Inbox/sub"), subTo);
    remote().remove(inbox);
    if (row.take)
        row.take(remote());
    const QByteArray edit = "alpha, edited while the program was stopped";
    const QByteArray added = "new beside sierra";
    local().write(file, edit);
    local().write(QStringLiteral("Files/Inbox/sub/new.txt"), added);

    const QString fileAt =
        row.fileAt ? QString::fromUtf8(row.fileAt) : VPath::join(fileTo, QStringLiteral("a.txt"));
    const QString subAt =
        row.subAt ? QString::fromUtf8(row.subAt) : VPath::join(subTo, QStringLiteral("sub"));
    restartOnDisk();
    tick();
    for (int pass = 1; pass < row.passes; ++pass)
        nextPass();

    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    const auto server = serverTree();
    const auto sumAt = [&](const QString &path) {
        const auto found = server.find(path.toStdString());
        return found == server.end() ? std::string("<missing>") : found->second;
    };
    const auto sumOf = [](const QByteArray &bytes) { return sha1(bytes).toHex().toStdString(); };
    EXPECT_EQ(sumAt(fileAt), sumOf(edit)) << logText().toStdString();
    EXPECT_EQ(sumAt(VPath::join(subAt, QStringLiteral("new.txt"))), sumOf(added));
    EXPECT_EQ(sumAt(VPath::join(subAt, QStringLiteral("s.txt"))), sumOf("sierra"));
    const std::set<std::string> trash = trashSums();
    EXPECT_EQ(trash.count(sumOf(edit)), 0u) << "the edit went to the trash";
    EXPECT_EQ(trash.count(sumOf(added)), 0u) << "the new file went to the trash";
    const std::string atTheName = row.atTheName;
    EXPECT_EQ(server.count(atTheName.empty() ? "Files/Inbox/" : atTheName),
              atTheName.empty() ? 0u : 1u);
    if (atTheName.empty()) {
        EXPECT_EQ(server.count("Files/Inbox"), 0u);
    }
    const QStringList copies =
        QDir(local().absolute(QStringLiteral("Files"))).entryList({QStringLiteral("*conflict*")});
    EXPECT_TRUE(copies.isEmpty()) << copies.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(engine().errorTexts().isEmpty());
    EXPECT_TRUE(movedAsideLeft(rootPath()).isEmpty());
    expectASecondPassChangesNothing();
}

void newInbox(SyncModifier &server)
{
    server.mkdir(QStringLiteral("Files/Inbox"));
}

const TakenName TakenNameRows[] = {
    // The removal at its own turn, after the moves.
    {.name = "NothingTakesTheName", .atTheName = ""},
    {.name = "NothingTakesTheNameOfAFolderHoldingTheMovedFile",
     .atTheName = "",
     .fromASubFolder = true},
    // The new folder, made before the moves, needs the name first.
    {.name = "NewFolderAtTheName", .take = newInbox, .atTheName = "Files/Inbox/"},
    {.name = "NewFolderAtTheNameOfAFolderHoldingTheMovedFile",
     .take = newInbox,
     .atTheName = "Files/Inbox/",
     .fromASubFolder = true},
    {.name = "NewFolderAtTheNameWhileTheMovesGoIntoANewFolder",
     .take = newInbox,
     .atTheName = "Files/Inbox/",
     .fileTo = "Files/New Archive",
     .subTo = "Files/New Archive"},
    // The file goes into a folder made after the new one: the new folder
    // waits for the next pass, and nothing goes before its move.
    {.name = "NewFolderAtTheNameBeforeTheFolderTheFileGoesInto",
     .take =
         [](SyncModifier &server) {
             newInbox(server);
             server.mkdir(QStringLiteral("Files/Later"));
             server.move(QStringLiteral("Files/Archive/a.txt"), QStringLiteral("Files/Later"));
         },
     .atTheName = "Files/Inbox/",
     .fileAt = "Files/Later/a.txt",
     .passes = 3},
    {.name = "OlderFolderRenamedOntoTheName",
     .take =
         [](SyncModifier &server) {
             server.rename(QStringLiteral("Files/Old"), QStringLiteral("Inbox"));
         },
     .atTheName = "Files/Inbox/o.txt"},
    {.name = "OlderFolderRenamedOntoTheNameWhileTheMovesGoIntoANewFolder",
     .take =
         [](SyncModifier &server) {
             server.rename(QStringLiteral("Files/Old"), QStringLiteral("Inbox"));
         },
     .atTheName = "Files/Inbox/o.txt",
     .subTo = "Files/New Archive"},
    {.name = "FolderMovedOntoTheName",
     .take =
         [](SyncModifier &server) {
             server.move(QStringLiteral("Files/Archive/2019"), QStringLiteral("Files"));
             server.rename(QStringLiteral("Files/2019"), QStringLiteral("Inbox"));
         },
     .atTheName = "Files/Inbox/",
     .subTo = "Files/New Archive"},
    {.name = "FileRenamedOntoTheName",
     .take =
         [](SyncModifier &server) {
             server.rename(QStringLiteral("Files/b.txt"), QStringLiteral("Inbox"));
         },
     .atTheName = "Files/Inbox"},
    // What moves out of Inbox takes its name itself.
    {.name = "FolderMovedOutTakesTheName",
     .take =
         [](SyncModifier &server) {
             server.move(QStringLiteral("Files/Archive/sub"), QStringLiteral("Files"));
             server.rename(QStringLiteral("Files/sub"), QStringLiteral("Inbox"));
         },
     .atTheName = "Files/Inbox/s.txt",
     .subAt = "Files/Inbox"},
    {.name = "FileMovedOutTakesTheName",
     .take =
         [](SyncModifier &server) {
             server.move(QStringLiteral("Files/Archive/a.txt"), QStringLiteral("Files"));
             server.rename(QStringLiteral("Files/a.txt"), QStringLiteral("Inbox"));
         },
     .atTheName = "Files/Inbox",
     .fileAt = "Files/Inbox"},
};

INSTANTIATE_TEST_SUITE_P(Rows, TakenNameTest, ::testing::ValuesIn(TakenNameRows),
                         [](const auto &row) { return std::string(row.param.name); });

// The server moves Inbox/sub out of Inbox, removes Inbox and gives sub its
// name, while the user wrote Inbox/sub/new.txt: Inbox waits aside for its
// removal while sub takes the name. The run ends by a stop or a kill at a
// rename on disk: 2 moves Inbox aside, 3 moves sub onto the name (a stop
// lets that rename and its operation finish, a kill comes just before it).
// After a restart nothing stays hidden, the new file reaches the server in
// sub and not the trash.
struct TakenNameCut
{
    const char *name;
    Ending ending;
    int atRename;
};

void PrintTo(const TakenNameCut &row, std::ostream *out)
{
    *out << row.name;
}

class TakenNameCutTest : public QueueMoveTest, public ::testing::WithParamInterface<TakenNameCut>
{};

TEST_P(TakenNameCutTest, NothingIsHiddenOrLostAfterARestart)
{
    const TakenNameCut &row = GetParam();
    syncedStart();
    remote().mkdir(QStringLiteral("Files/Inbox/sub"));
    remote().write(QStringLiteral("Files/Inbox/sub/s.txt"), "sierra");
    nextPass();
    ASSERT_TRUE(localEqualsServer()) << logText().toStdString();
    remote().move(QStringLiteral("Files/Inbox/sub"), QStringLiteral("Files/Archive"));
    remote().remove(QStringLiteral("Files/Inbox"));
    remote().move(QStringLiteral("Files/Archive/sub"), QStringLiteral("Files"));
    remote().rename(QStringLiteral("Files/sub"), QStringLiteral("Inbox"));
    const QByteArray added = "new beside sierra";
    local().write(QStringLiteral("Files/Inbox/sub/new.txt"), added);

    const QString record = MovedAsideRecord::pathBeside(contentFilePath());
    std::vector<Saved> atKill;
    const bool kill = row.ending == Ending::Kill;
    const auto disk = std::make_shared<CuttingFileUtils>(
        row.atRename, kill ? CuttingFileUtils::After::Freeze : CuttingFileUtils::After::GoOn, [&] {
            if (kill)
                atKill = {save(contentFilePath()), save(record)};
            engine().abortSync();
        });
    if (kill)
        engine().setFileUtils(disk);
    engine().syncQueue().setFileUtils(disk);
    nextPass();
    ASSERT_EQ(atKill.size(), kill ? 2u : 0u) << logText().toStdString();

    restartEngine();
    for (const Saved &saved : atKill)
        restore(saved);
    startEngine();
    EXPECT_TRUE(movedAsideLeft(rootPath()).isEmpty()) << logText().toStdString();
    tick();
    nextPass();
    nextPass();
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    EXPECT_TRUE(movedAsideLeft(rootPath()).isEmpty()) << logText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(record));
    const auto server = serverTree();
    const auto sumOf = [](const QByteArray &bytes) { return sha1(bytes).toHex().toStdString(); };
    const auto found = server.find("Files/Inbox/new.txt");
    EXPECT_TRUE(found != server.end() && found->second == sumOf(added)) << logText().toStdString();
    EXPECT_EQ(server.count("Files/Inbox/s.txt"), 1u);
    EXPECT_EQ(trashSums().count(sumOf(added)), 0u) << "the new file went to the trash";
    expectASecondPassChangesNothing();
}

const TakenNameCut TakenNameCutRows[] = {
    {"KilledBeforeTheRemovedFolderMovesAside", Ending::Kill, 2},
    {"KilledWhileTheRemovedFolderWaitsAside", Ending::Kill, 3},
    {"StoppedWhileTheRemovedFolderWaitsAside", Ending::Stop, 3},
};

INSTANTIATE_TEST_SUITE_P(Rows, TakenNameCutTest, ::testing::ValuesIn(TakenNameCutRows),
                         [](const auto &row) { return std::string(row.param.name); });

// A server rename never takes the place of a file the engine does not know:
// the rename fails as a file-system failure and both files stay.
TEST_F(QueueMoveTest, ServerRenameOntoAnUnknownFileLeavesBoth)
{
    syncedStart();
    remote().rename(QStringLiteral("Files/b.txt"), QStringLiteral("taken.txt"));
    local().write(QStringLiteral("Files/taken.txt"), "the user's");
    passWithoutRescan();
    EXPECT_EQ(readFile(local().absolute(QStringLiteral("Files/b.txt"))), QByteArray("beta"));
    EXPECT_EQ(readFile(local().absolute(QStringLiteral("Files/taken.txt"))),
              QByteArray("the user's"));
    EXPECT_EQ(errorTextFor(QStringLiteral("Files/taken.txt")), LockedFileText);
    EXPECT_TRUE(
        logText().contains(QStringLiteral("SyncQueue::localRenameFile error: can't rename")));
}

// A file manager's "replace" of a folder: rename(2) puts the folder in the
// place of an empty one. The engine hears of it only by the monitor's
// report: no rescan runs before the pass that carries it, so the intake alone
// must see it for what it is.
class ReplaceHarness : public QueueMoveTest
{
protected:
    bool holdsTheirs() const
    {
        for (const auto &[path, sum] : serverTree()) {
            if (QString::fromStdString(path).endsWith(QStringLiteral("/theirs.txt")))
                return true;
        }
        return false;
    }

    void replaceFolder(const QString &from, const QString &onto)
    {
        ASSERT_EQ(::rename(QFile::encodeName(local().absolute(from)).constData(),
                           QFile::encodeName(local().absolute(onto)).constData()),
                  0)
            << strerror(errno);
        // As the monitor reports it.
        reportLocalChanges(
            {{LocalChange::Renamed, local().absolute(from), local().absolute(onto)}});
        tick();
    }
};

struct Replace
{
    const char *name;
    // The folder moved onto the empty one, holding a.txt and Sub/d.txt.
    const char *from;
    const char *target;
    // Requests that change the server's tree.
    Changes serverChanges;
    // Whether the pass that brought the last changes down ran after a
    // rescan of the disk; without one, the items it made were never looked
    // at on disk again.
    bool rescanBefore = true;
    // Folders the empty folder held once, gone since (deleted or moved
    // away): its journal names them, yet they are no longer in it.
    bool heldFoldersOnce = false;
};

void PrintTo(const Replace &row, std::ostream *out)
{
    *out << row.name;
}

class ReplaceTest : public ReplaceHarness, public ::testing::WithParamInterface<Replace>
{};

// The server's folder follows under the new name and place with the same
// documents, moved rather than copied; the empty folder it replaced is gone
// there too, and nothing comes down again.
TEST_P(ReplaceTest, TheFolderMovesOnTheServerAndTheEmptyOneGoes)
{
    const Replace &row = GetParam();
    const QString from = QString::fromUtf8(row.from);
    const QString target = QString::fromUtf8(row.target);
    syncedStart();
    if (!QFileInfo::exists(local().absolute(from))) {
        remote().mkdir(from);
        remote().write(from + QStringLiteral("/a.txt"), "alpha");
    }
    remote().mkdir(from + QStringLiteral("/Sub"));
    remote().write(from + QStringLiteral("/Sub/d.txt"), "delta");
    remote().mkdir(QStringLiteral("Files/Outbox"));
    if (row.heldFoldersOnce) {
        remote().mkdir(target + QStringLiteral("/Deleted"));
        remote().mkdir(target + QStringLiteral("/Away"));
        remote().write(target + QStringLiteral("/Away/away.txt"), "away");
        remote().remove(target + QStringLiteral("/Deleted"));
        remote().move(target + QStringLiteral("/Away"), QStringLiteral("Files/Archive"));
    }
    if (row.rescanBefore)
        nextPass();
    else
        passWithoutRescan();
    ASSERT_TRUE(localEqualsServer());
    const int documents = serverDocumentCount();
    const std::string prefix = target.toStdString();

    clearRequests();
    replaceFolder(from, target);
    passWithoutRescan();
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    EXPECT_EQ(serverChanges(), row.serverChanges);
    EXPECT_EQ(transfers(), 0) << "nothing downloaded or uploaded again";
    EXPECT_EQ(serverDocumentCount(), documents);
    const auto server = serverTree();
    EXPECT_EQ(server.count(from.toStdString() + "/"), 0u);
    EXPECT_EQ(server.count(prefix + "/a.txt"), 1u);
    EXPECT_EQ(server.count(prefix + "/Sub/d.txt"), 1u);
    EXPECT_TRUE(engine().errorTexts().isEmpty());

    expectASecondPassChangesNothing();
    EXPECT_EQ(serverDocumentCount(), documents);
}

const Replace ReplaceRows[] = {
    {"InTheSameFolder",
     "Files/Inbox",
     "Files/Outbox",
     {{"folders.destroy", 1}, {"folders.update", 1}}},
    {"InAnotherFolder",
     "Files/Inbox",
     "Files/Archive/2019",
     {{"folders.destroy", 1}, {"folders.update", 1}, {"folders.move_to_folder", 1}}},
    {"BroughtDownByThePreviousPass",
     "Files/Fresh",
     "Files/Outbox",
     {{"folders.destroy", 1}, {"folders.update", 1}}},
    {"NoRescanSinceItCameDown",
     "Files/Fresh",
     "Files/Archive/2019",
     {{"folders.destroy", 1}, {"folders.update", 1}, {"folders.move_to_folder", 1}},
     false},
    {"EmptiedOnTheServerBefore",
     "Files/Inbox",
     "Files/Outbox",
     {{"folders.destroy", 1}, {"folders.update", 1}},
     true,
     true},
};

INSTANTIATE_TEST_SUITE_P(Rows, ReplaceTest, ::testing::ValuesIn(ReplaceRows),
                         [](const auto &row) { return std::string(row.param.name); });

// Another device puts a document into the empty folder after this pass took
// its listing: the folder is no longer empty, and the service would delete
// the document with it. It stays on the server, and both sides end equal.
TEST_F(ReplaceHarness, ADocumentPutIntoTheReplacedFolderMeanwhileStays)
{
    syncedStart();
    remote().mkdir(QStringLiteral("Files/Outbox"));
    nextPass();
    ASSERT_TRUE(localEqualsServer());
    const int documents = serverDocumentCount();

    // After the room list the pass goes by (the tick's room check asks for
    // it, and the pass's listing reuses it), before its queue runs.
    injectFault("rooms.list", webservice::Fault::after([this] {
                    remote().write(QStringLiteral("Files/Outbox/theirs.txt"), "theirs");
                }));
    clearRequests();
    replaceFolder(QStringLiteral("Files/Inbox"), QStringLiteral("Files/Outbox"));
    ASSERT_TRUE(logText().contains(QStringLiteral("replaced by"))) << logText().toStdString();
    EXPECT_EQ(requestCount("folders.destroy"), 0);
    EXPECT_TRUE(holdsTheirs()) << logText().toStdString();
    EXPECT_EQ(serverDocumentCount(), documents + 1);

    // From here on the two folders meet as any folder put where the server
    // has one: nothing of either is lost, and theirs comes down.
    for (int pass = 0; pass < 2; ++pass)
        nextPass();
    EXPECT_TRUE(holdsTheirs());
    EXPECT_EQ(serverDocumentCount(), documents + 1);
    EXPECT_EQ(readFile(local().absolute(QStringLiteral("Files/Outbox/theirs.txt"))),
              QByteArray("theirs"))
        << logText().toStdString();
    clearRequests();
    nextPass();
    EXPECT_TRUE(serverChanges().empty());
    EXPECT_EQ(transfers(), 0);
}

// The check before the replaced folder's deletion keeps the folder whenever
// it cannot say that the server's folder holds nothing: it holds a
// sub-folder deselected for this computer, which neither the folder tree
// nor the documents pages name, or the check could not be made. The move
// of the folder put there is withdrawn with it: never two folders of one
// name on the server, nothing of either folder lost, and the next pass
// decides again.
enum class KeepCause
{
    DeselectedBeforeTheFirstListing,
    DeselectedSinceTheLastPass,
    MovedInThenDeselected,
    JournalNoLongerReachesBack,
    DocumentsPageFails,
    JournalFails,
    RoomChangesBeforeTheDocumentsPage,
    RoomChangesBeforeTheJournal,
    DeletionFails,
    // As before the first listing, and the listing read events since: they
    // began after the deselection and name nothing of it.
    DeselectedBeforeTheEventsRead,
    // The replaced folder made while the engine runs: the events the
    // listing read since name all it holds.
    DeselectedInAFolderMadeSince,
    // The same, with a full listing, which reads no events, since the
    // deselection, and events read after it.
    DeselectedBeforeAFullListing,
};

struct Kept
{
    const char *name;
    KeepCause cause;
    // The cause is gone by the next pass, which replaces the folder after all.
    bool passes;
};

void PrintTo(const Kept &row, std::ostream *out)
{
    *out << row.name;
}

class KeptReplaceTest : public ReplaceHarness, public ::testing::WithParamInterface<Kept>
{
protected:
    // Outbox/Old with a document and a sub-folder of its own, deselected
    // for this computer.
    void makeHiddenOld()
    {
        remote().mkdir(QStringLiteral("Files/Outbox/Old"));
        remote().write(QStringLiteral("Files/Outbox/Old/old.txt"), "old");
        remote().mkdir(QStringLiteral("Files/Outbox/Old/Older"));
        remote().write(QStringLiteral("Files/Outbox/Old/Older/older.txt"), "older");
        control().selectFolder(filesRoomId(),
                               remote().find(QStringLiteral("Files/Outbox/Old")).folderId, false);
    }

    // Old made elsewhere, moved into Outbox, then deselected.
    void moveInHiddenOld()
    {
        remote().mkdir(QStringLiteral("Files/Old"));
        remote().write(QStringLiteral("Files/Old/old.txt"), "old");
        remote().move(QStringLiteral("Files/Old"), QStringLiteral("Files/Outbox"));
        control().selectFolder(filesRoomId(),
                               remote().find(QStringLiteral("Files/Outbox/Old")).folderId, false);
    }

    // Brings the server's Outbox down empty and sets the cause up.
    void arrange(KeepCause cause)
    {
        using webservice::Fault;
        const bool madeSince = cause == KeepCause::DeselectedInAFolderMadeSince ||
                               cause == KeepCause::DeselectedBeforeAFullListing;
        syncedStart([&](SyncModifier &server) {
            if (!madeSince)
                server.mkdir(QStringLiteral("Files/Outbox"));
            if (cause == KeepCause::DeselectedBeforeTheFirstListing ||
                cause == KeepCause::DeselectedBeforeTheEventsRead)
                makeHiddenOld();
            if (cause == KeepCause::MovedInThenDeselected)
                moveInHiddenOld();
        });
        if (madeSince) {
            remote().mkdir(QStringLiteral("Files/Outbox"));
            nextPass();
            makeHiddenOld();
            if (cause == KeepCause::DeselectedBeforeAFullListing)
                timers().fullListingIn.storeRelease(0);
            nextPass();
        }
        if (cause == KeepCause::DeselectedBeforeTheEventsRead ||
            cause == KeepCause::DeselectedBeforeAFullListing) {
            remote().mkdir(QStringLiteral("Files/Later"));
            nextPass();
        }
        if (cause == KeepCause::DeselectedSinceTheLastPass) {
            remote().mkdir(QStringLiteral("Files/Outbox/Old"));
            remote().write(QStringLiteral("Files/Outbox/Old/old.txt"), "old");
            nextPass();
            ASSERT_TRUE(QFileInfo::exists(local().absolute(QStringLiteral("Files/Outbox/Old"))));
            control().selectFolder(
                filesRoomId(), remote().find(QStringLiteral("Files/Outbox/Old")).folderId, false);
            nextPass();
        }
        ASSERT_TRUE(localEqualsServer());
        ASSERT_TRUE(QDir(local().absolute(QStringLiteral("Files/Outbox")))
                        .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        const std::string room = filesRoomId();
        switch (cause) {
        case KeepCause::DocumentsPageFails:
            injectFault("folders.show", Fault::withStatus(500));
            break;
        case KeepCause::JournalNoLongerReachesBack:
            control().expireEvents(room, control().roomRevision(room));
            break;
        case KeepCause::JournalFails:
            injectFault("events.list", Fault::withStatus(500));
            break;
        case KeepCause::RoomChangesBeforeTheDocumentsPage:
            injectFault("rooms.show",
                        Fault::after([this, room] { control().raiseRevision(room); }));
            break;
        case KeepCause::RoomChangesBeforeTheJournal:
            // Between the documents page and the journal, a folder is made
            // inside the replaced one and moved out again: the journal shows
            // that the folder took something after its listing was read.
            injectFault("folders.show", Fault::after([this] {
                            remote().mkdir(QStringLiteral("Files/Outbox/Passing"));
                            remote().move(QStringLiteral("Files/Outbox/Passing"),
                                          QStringLiteral("Files"));
                        }));
            break;
        case KeepCause::DeletionFails:
            injectFault("folders.destroy", Fault::withStatus(500));
            break;
        default:
            break;
        }
    }

    // Sibling folders of one name in the room, deselected ones included.
    int twinFolders()
    {
        webservice::ServiceModel &model = server().model();
        const auto guard = model.lock();
        const webservice::Room *room = model.room(filesRoomId());
        std::map<std::pair<std::string, std::string>, int> names;
        int twins = 0;
        for (const webservice::Folder &folder : room->tree.folders()) {
            if (++names[{folder.parentId, folder.name}] > 1)
                ++twins;
        }
        return twins;
    }
};

TEST_P(KeptReplaceTest, NothingIsLostOrDoubledAndTheNextPassDecidesAgain)
{
    const Kept &row = GetParam();
    arrange(row.cause);
    const int documents = serverDocumentCount();
    const auto before = serverTree();
    const bool hidden = row.cause == KeepCause::DeselectedBeforeTheFirstListing ||
                        row.cause == KeepCause::DeselectedSinceTheLastPass ||
                        row.cause == KeepCause::MovedInThenDeselected ||
                        row.cause == KeepCause::DeselectedBeforeTheEventsRead ||
                        row.cause == KeepCause::DeselectedInAFolderMadeSince ||
                        row.cause == KeepCause::DeselectedBeforeAFullListing;

    clearRequests();
    replaceFolder(QStringLiteral("Files/Inbox"), QStringLiteral("Files/Outbox"));
    ASSERT_TRUE(logText().contains(QStringLiteral("replaced by"))) << logText().toStdString();
    EXPECT_FALSE(remote().find(QStringLiteral("Files/Outbox")).folderId.empty());
    EXPECT_EQ(requestCount("folders.update"), 0) << "the move onto the kept folder is withdrawn";
    EXPECT_EQ(twinFolders(), 0);
    EXPECT_EQ(serverDocumentCount(), documents) << logText().toStdString();
    EXPECT_FALSE(remote().find(QStringLiteral("Files/Inbox/a.txt")).documentId.empty());
    if (!row.passes) {
        EXPECT_EQ(requestCount("folders.destroy"), 0);
    }

    control().clearFaults();
    clearRequests();
    for (int pass = 0; pass < 2; ++pass)
        passWithoutRescan();
    EXPECT_EQ(twinFolders(), 0);
    EXPECT_EQ(serverDocumentCount(), documents);
    if (row.passes) {
        EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
        EXPECT_EQ(requestCount("folders.destroy"), 1);
        EXPECT_EQ(requestCount("folders.update"), 1);
        const auto server = serverTree();
        EXPECT_EQ(server.count("Files/Inbox/"), 0u);
        EXPECT_EQ(server.count("Files/Outbox/a.txt"), 1u);
    } else {
        // The two meet as any folder put where the server has one: the
        // server's stays as it was, the one put in its place on disk stays
        // beside it as a conflict copy, and Inbox comes down again.
        EXPECT_EQ(serverTree(), before);
        EXPECT_EQ(readFile(local().absolute(QStringLiteral("Files/Outbox.conflict 1/a.txt"))),
                  QByteArray("alpha"));
        auto disk = localTree();
        std::erase_if(disk, [](const auto &entry) {
            return entry.first.find("Outbox.conflict 1") != std::string::npos;
        });
        EXPECT_EQ(disk, before) << logText().toStdString();
    }
    clearRequests();
    nextPass();
    EXPECT_TRUE(serverChanges().empty());
    EXPECT_EQ(transfers(), 0);
    EXPECT_EQ(serverDocumentCount(), documents);
    EXPECT_EQ(twinFolders(), 0);
    if (hidden) {
        EXPECT_FALSE(remote().find(QStringLiteral("Files/Outbox/Old/old.txt")).documentId.empty());
    }
}

const Kept KeptRows[] = {
    {"DeselectedBeforeTheFirstListing", KeepCause::DeselectedBeforeTheFirstListing, false},
    {"DeselectedSinceTheLastPass", KeepCause::DeselectedSinceTheLastPass, false},
    {"MovedInThenDeselected", KeepCause::MovedInThenDeselected, false},
    {"JournalNoLongerReachesBack", KeepCause::JournalNoLongerReachesBack, false},
    {"DocumentsPageFails", KeepCause::DocumentsPageFails, true},
    {"JournalFails", KeepCause::JournalFails, true},
    {"RoomChangesBeforeTheDocumentsPage", KeepCause::RoomChangesBeforeTheDocumentsPage, true},
    {"RoomChangesBeforeTheJournal", KeepCause::RoomChangesBeforeTheJournal, true},
    {"DeletionFails", KeepCause::DeletionFails, true},
    {"DeselectedBeforeTheEventsRead", KeepCause::DeselectedBeforeTheEventsRead, false},
    {"DeselectedInAFolderMadeSince", KeepCause::DeselectedInAFolderMadeSince, false},
    {"DeselectedBeforeAFullListing", KeepCause::DeselectedBeforeAFullListing, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, KeptReplaceTest, ::testing::ValuesIn(KeptRows),
                         [](const auto &row) { return std::string(row.param.name); });

// The look into the replaced folder reads the room's journal from where the
// engine's listing stands: however long the history the room gathered, the
// replace costs the same few requests.
struct History
{
    const char *name;
    // Events another device adds to the room's journal.
    int events;
};

void PrintTo(const History &row, std::ostream *out)
{
    *out << row.name;
}

class ReplaceCostTest : public ReplaceHarness, public ::testing::WithParamInterface<History>
{};

TEST_P(ReplaceCostTest, TheRequestsOfAReplaceDoNotGrowWithTheRoomsHistory)
{
    syncedStart();
    remote().mkdir(QStringLiteral("Files/Outbox"));
    nextPass();
    const std::string room = filesRoomId();
    const std::string archive = remote().find(QStringLiteral("Files/Archive")).folderId;
    // Renamed back and forth: the history grows, the tree stays as it was.
    for (int event = 0; event < GetParam().events; ++event)
        control().renameFolder(room, archive, event % 2 == 0 ? "Archive old" : "Archive");
    nextPass();
    ASSERT_TRUE(localEqualsServer());
    const int documents = serverDocumentCount();

    clearRequests();
    replaceFolder(QStringLiteral("Files/Inbox"), QStringLiteral("Files/Outbox"));
    EXPECT_EQ(requestCounts(), (std::map<std::string, int>{{"rooms.list", 2},
                                                           {"rooms.show", 1},
                                                           {"folders.show", 1},
                                                           {"events.list", 1},
                                                           {"folders.destroy", 1},
                                                           {"folders.update", 1}}))
        << logText().toStdString();
    EXPECT_TRUE(localEqualsServer());
    EXPECT_EQ(serverDocumentCount(), documents);
    EXPECT_EQ(serverTree().count("Files/Outbox/a.txt"), 1u);
    expectASecondPassChangesNothing();
}

const History HistoryRows[] = {
    {"HundredEvents", 100},
    {"ThousandEvents", 1000},
};

INSTANTIATE_TEST_SUITE_P(Rows, ReplaceCostTest, ::testing::ValuesIn(HistoryRows),
                         [](const auto &row) { return std::string(row.param.name); });

// Another device changes the room all the time, elsewhere: after every
// documents page and while the journal is read. The look into the replaced
// folder still finds it empty, and the replace goes through at once.
TEST_F(ReplaceHarness, ARoomThatChangesDuringEveryLookStillLetsTheReplaceThrough)
{
    using webservice::Fault;
    syncedStart();
    remote().mkdir(QStringLiteral("Files/Outbox"));
    nextPass();
    ASSERT_TRUE(localEqualsServer());
    const int documents = serverDocumentCount();
    const std::string room = filesRoomId();
    const std::string archive = remote().find(QStringLiteral("Files/Archive")).folderId;
    auto renames = std::make_shared<std::atomic<int>>(0);
    const auto renameArchive = [this, room, archive, renames] {
        control().renameFolder(room, archive, "Archive " + std::to_string(++*renames));
    };
    injectFault("folders.show", Fault::after(renameArchive).always());
    injectFault("events.list", Fault::after(renameArchive).forTimes(3));

    clearRequests();
    replaceFolder(QStringLiteral("Files/Inbox"), QStringLiteral("Files/Outbox"));
    for (int pass = 0; pass < 2 && requestCount("folders.destroy") == 0; ++pass)
        passWithoutRescan();
    EXPECT_EQ(requestCount("folders.destroy"), 1);
    EXPECT_EQ(requestCount("folders.update"), 1);
    EXPECT_FALSE(logText().contains(QStringLiteral("couldn't look into folder")))
        << logText().toStdString();

    control().clearFaults();
    nextPass();
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    EXPECT_EQ(serverDocumentCount(), documents);
    const auto server = serverTree();
    EXPECT_EQ(server.count("Files/Inbox/"), 0u);
    EXPECT_EQ(server.count("Files/Outbox/a.txt"), 1u);
    expectASecondPassChangesNothing();
}

// A replace changes the server in two steps: the replaced folder's deletion,
// then the move onto its name. A stop, a crash or a failure between the two
// leaves the move to the next run: nothing hidden, lost or doubled.
enum class Break
{
    PassCancelled,
    Quit,
    // The content file as it was when the deletion went out.
    Crash,
    MoveFails,
};

struct Interrupted
{
    const char *name;
    Break cut;
};

void PrintTo(const Interrupted &row, std::ostream *out)
{
    *out << row.name;
}

class InterruptedReplaceTest : public ReplaceHarness,
                               public ::testing::WithParamInterface<Interrupted>
{
protected:
    QString savedContent() const { return rootPath() + QStringLiteral(".content-at-deletion"); }

    void breakAfterTheDeletion(Break cut)
    {
        using webservice::Fault;
        switch (cut) {
        case Break::PassCancelled:
            injectFault("folders.destroy", Fault::after([this] { engine().cancelPass(); }));
            break;
        case Break::Quit:
            injectFault("folders.destroy", Fault::after([this] { engine().abortSync(); }));
            break;
        case Break::Crash:
            injectFault("folders.destroy", Fault::after([this] {
                            QFile::copy(contentFilePath(), savedContent());
                            engine().abortSync();
                        }));
            break;
        case Break::MoveFails:
            injectFault("folders.update", Fault::withStatus(500));
            break;
        }
    }

    void resume(Break cut)
    {
        if (cut == Break::Quit || cut == Break::Crash) {
            restartEngine();
            if (cut == Break::Crash) {
                ASSERT_TRUE(QFile::exists(savedContent()));
                QFile::remove(contentFilePath());
                ASSERT_TRUE(QFile::copy(savedContent(), contentFilePath()));
            }
            startEngine();
        }
        nextPass();
    }
};

TEST_P(InterruptedReplaceTest, TheNextRunMovesTheFolderOnce)
{
    const Break cut = GetParam().cut;
    syncedStart([](SyncModifier &server) { server.mkdir(QStringLiteral("Files/Outbox")); });
    const int documents = serverDocumentCount();
    breakAfterTheDeletion(cut);
    clearRequests();
    replaceFolder(QStringLiteral("Files/Inbox"), QStringLiteral("Files/Outbox"));
    ASSERT_EQ(requestCount("folders.destroy"), 1) << logText().toStdString();
    EXPECT_TRUE(remote().find(QStringLiteral("Files/Outbox")).folderId.empty());
    EXPECT_FALSE(remote().find(QStringLiteral("Files/Inbox/a.txt")).documentId.empty());
    EXPECT_EQ(readFile(local().absolute(QStringLiteral("Files/Outbox/a.txt"))),
              QByteArray("alpha"));
    EXPECT_EQ(serverDocumentCount(), documents);

    control().clearFaults();
    clearRequests();
    resume(cut);
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    EXPECT_EQ(requestCount("folders.update"), 1);
    EXPECT_EQ(requestCount("folders.destroy"), 0);
    EXPECT_EQ(transfers(), 0);
    EXPECT_EQ(serverDocumentCount(), documents);
    const auto server = serverTree();
    EXPECT_EQ(server.count("Files/Inbox/"), 0u);
    EXPECT_EQ(server.count("Files/Outbox/a.txt"), 1u);
    expectASecondPassChangesNothing();
}

const Interrupted InterruptedRows[] = {
    {"PassCancelled", Break::PassCancelled},
    {"Quit", Break::Quit},
    {"Crash", Break::Crash},
    {"MoveFails", Break::MoveFails},
};

INSTANTIATE_TEST_SUITE_P(Rows, InterruptedReplaceTest, ::testing::ValuesIn(InterruptedRows),
                         [](const auto &row) { return std::string(row.param.name); });

// Names that differ only in letter case or accents sit side by side here,
// not on the server or on other computers: nothing is created, renamed or
// moved next to an item whose name differs only so, and the user hears of
// it once. The item on disk is one the engine leaves alone.
struct Clash
{
    const char *name;
    std::function<void(SyncModifier &server)> change;
    const char *onDisk;
    bool folder;
    // Where the server's item would have gone, and what stays as it was.
    const char *blocked;
    const char *untouched;
    int passes = 1;
};

void PrintTo(const Clash &row, std::ostream *out)
{
    *out << row.name;
}

class ClashTest : public QueueMoveTest, public ::testing::WithParamInterface<Clash>
{
protected:
    bool heardOfIt()
    {
        return application()
            .balloons()
            .join(QLatin1Char('\n'))
            .contains(QStringLiteral("letter case"));
    }
};

TEST_P(ClashTest, NothingTakesANameThatDiffersOnlyInCase)
{
    const Clash &row = GetParam();
    const QString onDisk = QString::fromUtf8(row.onDisk);
    const QString blocked = QString::fromUtf8(row.blocked);
    syncedStart();
    row.change(remote());
    if (row.folder)
        local().mkdir(onDisk);
    else
        local().write(onDisk, "the user's");
    application().clear();
    for (int pass = 0; pass < row.passes; ++pass)
        passWithoutRescan();
    EXPECT_FALSE(QFileInfo::exists(local().absolute(blocked))) << logText().toStdString();
    EXPECT_TRUE(QFileInfo::exists(local().absolute(onDisk)));
    EXPECT_TRUE(QFileInfo::exists(local().absolute(QString::fromUtf8(row.untouched))));
    EXPECT_TRUE(errorTextFor(blocked).contains(QStringLiteral("letter case")))
        << logText().toStdString();
    EXPECT_TRUE(heardOfIt());

    application().clear();
    passWithoutRescan();
    EXPECT_FALSE(QFileInfo::exists(local().absolute(blocked)));
    EXPECT_FALSE(heardOfIt());
}

const Clash ClashRows[] = {
    {"RenamedFile",
     [](SyncModifier &server) {
         server.rename(QStringLiteral("Files/b.txt"), QStringLiteral("Taken.txt"));
     },
     "Files/taken.TXT", false, "Files/Taken.txt", "Files/b.txt"},
    {"MovedFile",
     [](SyncModifier &server) {
         server.move(QStringLiteral("Files/b.txt"), QStringLiteral("Files/Archive"));
     },
     "Files/Archive/B.txt", false, "Files/Archive/b.txt", "Files/b.txt"},
    {"RenamedFolder",
     [](SyncModifier &server) {
         server.rename(QStringLiteral("Files/Inbox"), QStringLiteral("Cafe\u0301"));
     },
     "Files/Caf\u00e9", true, "Files/Cafe\u0301", "Files/Inbox/a.txt"},
    {"NewFile", [](SyncModifier &server) { server.write(QStringLiteral("Files/New.txt"), "new"); },
     "Files/new.txt", false, "Files/New.txt", "Files/b.txt"},
    {"NewFolder", [](SyncModifier &server) { server.mkdir(QStringLiteral("Files/Docs")); },
     "Files/DOCS", true, "Files/Docs", "Files/b.txt"},
    {"NewRoom",
     [](SyncModifier &server) {
         server.mkdir(QStringLiteral("photos"));
         server.write(QStringLiteral("photos/p.txt"), "picture");
     },
     "Photos", true, "photos", "Files/b.txt"},
    // A room rename arrives with the full listing of the second pass.
    {"RenamedRoom",
     [](SyncModifier &server) {
         server.rename(QStringLiteral("Other"), QStringLiteral("Elsewhere"));
     },
     "ELSEWHERE", true, "Elsewhere", "Other/c.txt", 2},
};

INSTANTIATE_TEST_SUITE_P(Rows, ClashTest, ::testing::ValuesIn(ClashRows),
                         [](const auto &row) { return std::string(row.param.name); });

// What the trash does not take stays where it is, keeps its id and its
// record, and is reported; nothing is downloaded over it. Once the trash
// works again the next pass finishes the deletion.
struct FailedTrash
{
    const char *name;
    const char *path;
    const QString &text;
    const char *stream;
};

void PrintTo(const FailedTrash &row, std::ostream *out)
{
    *out << row.name;
}

class FailedTrashTest : public QueueMoveTest, public ::testing::WithParamInterface<FailedTrash>
{};

TEST_P(FailedTrashTest, KeepsTheItemAndReportsIt)
{
    const FailedTrash &row = GetParam();
    const QString path = QString::fromUtf8(row.path);
    const QString stream = QString::fromUtf8(row.stream);
    syncedStart();
    const QString id = readAlternateStream(local().absolute(path), stream);
    ASSERT_FALSE(id.isEmpty());
    remote().remove(path);
    blockTrash();
    clearRequests();
    nextPass();
    EXPECT_TRUE(QFileInfo::exists(local().absolute(path)));
    EXPECT_EQ(readAlternateStream(local().absolute(path), stream), id);
    EXPECT_EQ(errorTextFor(path), row.text);
    EXPECT_EQ(transfers(), 0);
    EXPECT_TRUE(serverChanges().empty());

    unblockTrash();
    nextPass();
    EXPECT_FALSE(QFileInfo::exists(local().absolute(path)));
    EXPECT_TRUE(QFileInfo::exists(trashed(VPath::fileName(path))));
    EXPECT_TRUE(errorTextFor(path).isEmpty());
    EXPECT_TRUE(localEqualsServer());
}

const FailedTrash FailedTrashRows[] = {
    {"File", "Files/b.txt", LockedFileText, "com.veltrane.corvane.DocumentId"},
    {"Folder", "Files/Inbox", LockedFolderText, "com.veltrane.corvane.FolderId"},
};

INSTANTIATE_TEST_SUITE_P(Rows, FailedTrashTest, ::testing::ValuesIn(FailedTrashRows),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(QueueMoveTest, FailedTrashOfARoomKeepsTheRoom)
{
    syncedStart();
    remote().remove(QStringLiteral("Other"));
    blockTrash();
    nextPass();
    EXPECT_TRUE(QFileInfo::exists(local().absolute(QStringLiteral("Other/c.txt"))));
    EXPECT_TRUE(engine().knownContent().findRoomByName(QStringLiteral("Other")));
    EXPECT_EQ(errorTextFor(QStringLiteral("Other")), QStringLiteral("File/folder is locked: %1"));
}

// A folder or room folder the disk refuses to make is reported and made by
// the next pass once the disk takes it.
class RefusedFolderTest : public QueueMoveTest, public ::testing::WithParamInterface<const char *>
{};

TEST_P(RefusedFolderTest, IsReportedAndMadeAtTheNextPass)
{
    const QString path = QString::fromUtf8(GetParam());
    syncedStart();
    remote().mkdir(path);
    remote().write(path + QStringLiteral("/inside.txt"), "inside");
    // The folder, or the staging folder it is made under beside its place.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString staging = path.left(slash + 1) + QLatin1Char('.') + path.mid(slash + 1) +
                            QStringLiteral(".corvane-*");
    const auto disk = std::make_shared<FaultyFileUtils>(
        FileUtils::create(nullptr),
        QList<FaultyFileUtils::Fault>{
            {FaultyFileUtils::Op::MakeFolder, QStringLiteral("*/") + path, EACCES},
            {FaultyFileUtils::Op::MakeFolder, QStringLiteral("*/") + staging, EACCES}});
    engine().syncQueue().setFileUtils(disk);
    nextPass();
    EXPECT_FALSE(QFileInfo::exists(local().absolute(path)));
    EXPECT_FALSE(errorTextFor(path).isEmpty()) << logText().toStdString();
    EXPECT_FALSE(localEqualsServer());

    disk->clear();
    nextPass();
    EXPECT_TRUE(QFileInfo(local().absolute(path)).isDir());
    EXPECT_TRUE(errorTextFor(path).isEmpty());
    EXPECT_TRUE(localEqualsServer());
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusedFolderTest, ::testing::Values("Files/Docs", "photos"),
                         [](const auto &row) {
                             return std::string(row.param[0] == 'F' ? "Folder" : "Room");
                         });

// An item whose records are gone by the time it runs ends with a line in the
// log and changes nothing on either side.
TEST_F(QueueMoveTest, ItemsWhoseRecordsAreGoneEndQuietly)
{
    syncedStart();
    const QueueItemKind kinds[] = {
        QueueItemKind::LocalRenameRoom,    QueueItemKind::LocalDeleteRoom,
        QueueItemKind::LocalRenameFolder,  QueueItemKind::LocalDeleteFolder,
        QueueItemKind::LocalRenameFile,    QueueItemKind::LocalDeleteFile,
        QueueItemKind::ServerRenameFolder, QueueItemKind::ServerRenameFile,
        QueueItemKind::ServerCopyFile,
    };
    clearRequests();
    for (const QueueItemKind kind : kinds) {
        QueueItem item(kind);
        item.room = ::Room::create();
        item.folder = Folder::create();
        item.file = File::create();
        item.localFile = LocalFile::create();
        EXPECT_EQ(engine().syncQueue().dispatch(item), 0) << operationName(kind).toStdString();
        item = QueueItem(kind);
        EXPECT_EQ(engine().syncQueue().dispatch(item), 0) << operationName(kind).toStdString();
    }
    EXPECT_TRUE(serverChanges().empty());
    EXPECT_TRUE(localEqualsServer());
    EXPECT_EQ(engine().knownContent().rooms().size(), 2);
    EXPECT_TRUE(logText().contains(QStringLiteral("SyncQueue::localRenameFile error:")));
    EXPECT_TRUE(logText().contains(QStringLiteral("SyncQueue::serverCopyFile error:")));
}

// A file moved into another room while another device writes a new
// revision of it, after the pass read the listing and before the server
// copies it: the copy holds the other device's bytes. A moved file with
// bytes of its own sends them as the copy's next revision; an empty one,
// which is never sent, takes the copy's bytes. The original comes back at
// its old place with the new revision, and nothing stays apart.
struct MovedWhileWrittenElsewhere
{
    const char *name;
    const char *moved;
    const char *atTheCopy;
};

void PrintTo(const MovedWhileWrittenElsewhere &row, std::ostream *out)
{
    *out << row.name;
}

class MovedWhileWrittenElsewhereTest
    : public QueueMoveTest,
      public ::testing::WithParamInterface<MovedWhileWrittenElsewhere>
{};

TEST_P(MovedWhileWrittenElsewhereTest, TheCopyAndTheFileAgree)
{
    using webservice::Fault;
    const MovedWhileWrittenElsewhere &row = GetParam();
    const QString original = QStringLiteral("Files/m.txt");
    const QString moved = QStringLiteral("Other/m.txt");
    syncedStart([&](SyncModifier &server) { server.write(original, row.moved); });
    local().move(original, QStringLiteral("Other"));
    // A new file goes up before the copy: its completion is the moment
    // between the listing and the copy.
    local().write(QStringLiteral("Other/n.txt"), "november");
    std::atomic<bool> written = false;
    injectFault("uploads.create", Fault::after([&] {
                    remote().write(original, "written elsewhere");
                    written = true;
                }));
    nextPass();
    ASSERT_TRUE(written) << logText().toStdString();
    ASSERT_EQ(requestCount("documents.copy_to_room"), 1) << logText().toStdString();
    nextPass();

    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    EXPECT_EQ(readFile(local().absolute(moved)), row.atTheCopy);
    EXPECT_EQ(readFile(local().absolute(original)), "written elsewhere");
    const QStringList copies =
        QDir(local().absolute(QStringLiteral("Other"))).entryList({QStringLiteral("*conflict*")});
    EXPECT_TRUE(copies.isEmpty()) << copies.join(QLatin1Char('|')).toStdString();
    expectASecondPassChangesNothing();
}

INSTANTIATE_TEST_SUITE_P(Rows, MovedWhileWrittenElsewhereTest,
                         ::testing::Values(MovedWhileWrittenElsewhere{"WithBytes", "mike", "mike"},
                                           MovedWhileWrittenElsewhere{"Empty", "",
                                                                      "written elsewhere"}),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
