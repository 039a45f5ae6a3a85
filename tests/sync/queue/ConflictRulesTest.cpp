// The conflict rules of the queue build, through the harness: both sides are
// changed after a first pass, and the queue the next build makes (or the next
// whole pass) shows how each case was settled.
#include "core/base/SyncRules.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/FreedesktopTrash.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/LocalFile.h"
#include "net/api/ServiceInfo.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"
#include "sync/queue/conflicts/ConflictGroup.h"
#include "tests/support/TestFiles.h"
#include "tests/sync/queue/QueuePassTest.h"

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <set>
#include <vector>

namespace {

using Kinds = std::vector<int>;

// What a row may change: both sides and the service itself.
struct Sides
{
    SyncModifier &server;
    SyncModifier &disk;
    webservice::WebServiceControl &control;
    int userId;
    std::string filesRoomId;
};

using Change = std::function<void(Sides &)>;

class ConflictRulesTest : public QueuePassTest
{
protected:
    // The account before each row: Files/a.txt, Files/Inbox/b.txt.
    void syncStartingTree(const Change &prepare = {})
    {
        remote().write(QStringLiteral("Files/a.txt"), "alpha");
        remote().mkdir(QStringLiteral("Files/Inbox"));
        remote().write(QStringLiteral("Files/Inbox/b.txt"), "beta");
        if (prepare) {
            Sides sides = this->sides();
            prepare(sides);
        }
        firstPass();
        ASSERT_TRUE(localEqualsServer());
    }

    Sides sides() { return {remote(), local(), control(), userId(), filesRoomId()}; }

    void change(const Change &apply)
    {
        Sides sides = this->sides();
        apply(sides);
    }

    // Lists the server in full (quota and room flags come with it) and
    // builds the queue without running it.
    void buildOnly()
    {
        timers().fullListingIn.storeRelease(0);
        ASSERT_TRUE(engine().retrieveServerContent().isOk());
        engine().rescanLocalTree();
        queue().buildQueue();
    }

    void nextFullPass()
    {
        timers().fullListingIn.storeRelease(0);
        nextPass();
    }

    SyncQueue &queue() { return engine().syncQueue(); }

    Kinds kinds()
    {
        Kinds result;
        for (const QueueItem &item : queue().items())
            result.push_back(static_cast<int>(item.kind));
        return result;
    }

    std::string kindsText()
    {
        std::string text;
        for (int kind : kinds())
            text += std::to_string(kind) + " ";
        return text + "\n" + logText().toStdString();
    }

    bool onDisk(const QString &path) { return QFileInfo::exists(local().absolute(path)); }
    // Empty for a file that is not there.
    QByteArray diskBytes(const QString &path)
    {
        return onDisk(path) ? readFile(local().absolute(path)) : QByteArray();
    }
    bool onServer(const std::string &path) const { return serverTree().count(path) != 0; }
};

// One row: a change of both sides after the first pass, and the kinds of the
// items the next build queues, in the queue's order.
struct BuildRow
{
    const char *name;
    Change change;
    Kinds expected;
    Change prepare = {};
};

void PrintTo(const BuildRow &row, std::ostream *out)
{
    *out << row.name;
}

class ConflictBuildTest : public ConflictRulesTest, public ::testing::WithParamInterface<BuildRow>
{};

TEST_P(ConflictBuildTest, QueuesWhatSettlesTheCase)
{
    syncStartingTree(GetParam().prepare);
    change(GetParam().change);
    buildOnly();
    EXPECT_EQ(kinds(), GetParam().expected) << kindsText();
}

constexpr int LocalCreateRoom = 0;
constexpr int LocalDeleteRoom = 2;
constexpr int LocalCreateFolder = 3;
constexpr int LocalRenameFolder = 4;
constexpr int LocalDeleteFolder = 5;
constexpr int LocalCreateFile = 6;
constexpr int LocalRenameFile = 8;
constexpr int LocalDeleteFile = 9;
constexpr int ServerCreateFolder = 10;
constexpr int ServerCreateFile = 13;
constexpr int ServerModifyFile = 14;
constexpr int ServerRenameFile = 15;

// A second room that takes sub-folders, made before the first pass.
void addOtherRoom(Sides &s)
{
    const std::string room = s.control.addRoom(s.userId, "Other", "files");
    webservice::RoomFlags flags;
    flags.supportsSubfolders = true;
    s.control.setRoomFlags(room, flags);
}

const BuildRow BuildRows[] = {
    // Local deletions are never sent: the item comes back down.
    {"LocalFileDeletionBringsTheFileBack",
     [](Sides &s) { s.disk.remove(QStringLiteral("Files/a.txt")); }, Kinds{LocalCreateFile}},
    {"LocalFolderDeletionBringsTheFolderBack",
     [](Sides &s) { s.disk.remove(QStringLiteral("Files/Inbox")); },
     Kinds{LocalCreateFolder, LocalCreateFile}},
    {"LocalRenameIsAServerRename",
     [](Sides &s) { s.disk.rename(QStringLiteral("Files/a.txt"), QStringLiteral("c.txt")); },
     Kinds{ServerRenameFile}},
    {"LocalMoveIsAServerMove",
     [](Sides &s) { s.disk.move(QStringLiteral("Files/a.txt"), QStringLiteral("Files/Inbox")); },
     Kinds{ServerRenameFile}},
    // The server's revision wins; the local one keeps only its conflict
    // name, and the server's version comes down to the file's place.
    {"EditOnBothSides",
     [](Sides &s) {
         s.server.write(QStringLiteral("Files/a.txt"), "alpha from the server");
         s.disk.write(QStringLiteral("Files/a.txt"), "alpha edited here");
     },
     Kinds{LocalCreateFile}},
    // Both sides hold the same new bytes: nothing to keep aside or fetch.
    {"EditOnBothSidesAlike",
     [](Sides &s) {
         s.server.write(QStringLiteral("Files/a.txt"), "alpha edited alike");
         s.disk.write(QStringLiteral("Files/a.txt"), "alpha edited alike");
     },
     Kinds{}},
    {"EditAndRenameOnBothSidesAlike",
     [](Sides &s) {
         for (SyncModifier *side : {&s.server, &s.disk}) {
             side->write(QStringLiteral("Files/a.txt"), "alpha edited alike");
             side->rename(QStringLiteral("Files/a.txt"), QStringLiteral("c.txt"));
         }
     },
     Kinds{}},
    {"ServerEditLocalMove",
     [](Sides &s) {
         s.server.write(QStringLiteral("Files/a.txt"), "alpha from the server");
         s.disk.rename(QStringLiteral("Files/a.txt"), QStringLiteral("c.txt"));
     },
     Kinds{LocalCreateFile}},
    {"MovedOnBothSides",
     [](Sides &s) {
         s.server.rename(QStringLiteral("Files/a.txt"), QStringLiteral("server.txt"));
         s.disk.rename(QStringLiteral("Files/a.txt"), QStringLiteral("local.txt"));
     },
     Kinds{LocalCreateFile}},
    {"ServerMoveLocalEdit",
     [](Sides &s) {
         s.server.rename(QStringLiteral("Files/a.txt"), QStringLiteral("server.txt"));
         s.disk.write(QStringLiteral("Files/a.txt"), "alpha edited here");
     },
     Kinds{LocalCreateFile}},
    {"ServerMoveOntoANewLocalFile",
     [](Sides &s) {
         s.server.rename(QStringLiteral("Files/a.txt"), QStringLiteral("c.txt"));
         s.disk.write(QStringLiteral("Files/c.txt"), "made here");
     },
     Kinds{LocalRenameFile}},
    {"IdenticalNewFilesAreLinked",
     [](Sides &s) {
         s.server.write(QStringLiteral("Files/same.txt"), "same bytes");
         s.disk.write(QStringLiteral("Files/same.txt"), "same bytes");
     },
     Kinds{}},
    {"DifferentNewFilesAtOnePlace",
     [](Sides &s) {
         s.server.write(QStringLiteral("Files/c.txt"), "from the server");
         s.disk.write(QStringLiteral("Files/c.txt"), "made here");
     },
     Kinds{LocalCreateFile}},
    {"NewFoldersAtOnePlace",
     [](Sides &s) {
         s.server.mkdir(QStringLiteral("Files/New"));
         s.disk.mkdir(QStringLiteral("Files/New"));
         s.disk.write(QStringLiteral("Files/New/c.txt"), "made here");
     },
     Kinds{LocalCreateFolder}},
    // An empty folder without an id, as this program leaves one it made for
    // a new server folder when a kill cuts it off before it bears the id,
    // holds nothing to set aside: it is taken for the server's folder, and
    // the folder's file comes down into it.
    {"EmptyNewFolderAtTheServersNewFolder",
     [](Sides &s) {
         s.server.mkdir(QStringLiteral("Files/New"));
         s.server.write(QStringLiteral("Files/New/d.txt"), "from the server");
         s.disk.mkdir(QStringLiteral("Files/New"));
     },
     Kinds{LocalCreateFile}},
    {"FolderMovedOnBothSides",
     [](Sides &s) {
         s.server.rename(QStringLiteral("Files/Inbox"), QStringLiteral("Server name"));
         s.disk.rename(QStringLiteral("Files/Inbox"), QStringLiteral("Local name"));
     },
     Kinds{LocalCreateFolder, LocalCreateFile}},
    {"ServerFolderMovedOntoANewLocalFolder",
     [](Sides &s) {
         s.server.rename(QStringLiteral("Files/Inbox"), QStringLiteral("New"));
         s.disk.mkdir(QStringLiteral("Files/New"));
         s.disk.write(QStringLiteral("Files/New/c.txt"), "made here");
     },
     Kinds{LocalRenameFolder}},
    // A new local file where the server moved a folder is in its way as
    // much as a new local folder: it takes a conflict name.
    {"ServerFolderMovedOntoANewLocalFile",
     [](Sides &s) {
         s.server.rename(QStringLiteral("Files/Inbox"), QStringLiteral("c.txt"));
         s.disk.write(QStringLiteral("Files/c.txt"), "made here");
     },
     Kinds{LocalRenameFolder}},
    // So is a file kept for the user's edit of a document the server
    // removed.
    {"ServerFolderMovedOntoAFileItRemovedAndTheUserEdited",
     [](Sides &s) {
         s.server.remove(QStringLiteral("Files/a.txt"));
         s.server.rename(QStringLiteral("Files/Inbox"), QStringLiteral("a.txt"));
         s.disk.write(QStringLiteral("Files/a.txt"), "alpha edited here");
     },
     Kinds{LocalRenameFolder}},
    {"ServerFileMovedOntoALocallyMovedFile",
     [](Sides &s) {
         s.server.rename(QStringLiteral("Files/a.txt"), QStringLiteral("x.txt"));
         s.disk.move(QStringLiteral("Files/Inbox/b.txt"), QStringLiteral("Files"));
         s.disk.rename(QStringLiteral("Files/b.txt"), QStringLiteral("x.txt"));
     },
     Kinds{LocalRenameFile, LocalCreateFile}},
    // A folder moved into another room stays where the server has it and
    // comes down there again; the moved one is new in its room.
    {"LocalFolderMovedToAnotherRoom",
     [](Sides &s) { s.disk.move(QStringLiteral("Files/Inbox"), QStringLiteral("Other")); },
     Kinds{LocalCreateFolder, ServerCreateFolder, LocalCreateFile, ServerCreateFile}, addOtherRoom},
    {"NewLocalFolderWhereSubFoldersAreRefused",
     [](Sides &s) {
         s.disk.mkdir(QStringLiteral("Flat/New"));
         s.disk.write(QStringLiteral("Flat/New/c.txt"), "made here");
     },
     Kinds{}, [](Sides &s) { s.control.addRoom(s.userId, "Flat", "files"); }},
    // A local edit wins over a deletion on the server, a local rename does
    // not.
    {"ServerDeleteLocalEdit",
     [](Sides &s) {
         s.server.remove(QStringLiteral("Files/a.txt"));
         s.disk.write(QStringLiteral("Files/a.txt"), "alpha edited here");
     },
     Kinds{ServerCreateFile}},
    {"ServerDeleteLocalRename",
     [](Sides &s) {
         s.server.remove(QStringLiteral("Files/a.txt"));
         s.disk.rename(QStringLiteral("Files/a.txt"), QStringLiteral("c.txt"));
     },
     Kinds{LocalDeleteFile}},
    // Nothing is sent into a tree the server removed; the synced file the
    // user moved into it comes back down at its own place.
    {"LocalChangesInsideAServerDeletedFolder",
     [](Sides &s) {
         s.server.remove(QStringLiteral("Files/Inbox"));
         s.disk.write(QStringLiteral("Files/Inbox/b.txt"), "beta edited here");
         s.disk.write(QStringLiteral("Files/Inbox/c.txt"), "made here");
         s.disk.mkdir(QStringLiteral("Files/Inbox/New"));
         s.disk.move(QStringLiteral("Files/a.txt"), QStringLiteral("Files/Inbox"));
     },
     Kinds{LocalDeleteFile, LocalDeleteFolder, LocalCreateFile}},
    {"LocalChangesInsideAServerDeletedRoom",
     [](Sides &s) {
         s.control.removeRoom(s.filesRoomId);
         s.disk.write(QStringLiteral("Files/c.txt"), "made here");
         s.disk.write(QStringLiteral("Files/Inbox/b.txt"), "beta edited here");
     },
     Kinds{LocalDeleteFile, LocalDeleteFile, LocalDeleteFolder, LocalDeleteRoom}},
    // The document's own file moved into another room after the server
    // deleted it goes up as a new document there, not as a copy.
    {"ServerDeleteLocalMoveToAnotherRoom",
     [](Sides &s) {
         s.server.remove(QStringLiteral("Files/a.txt"));
         s.disk.move(QStringLiteral("Files/a.txt"), QStringLiteral("Other"));
     },
     Kinds{ServerCreateFile}, addOtherRoom},
    // Used quota at the allowed quota stops uploads only.
    {"QuotaUsedUpBlocksUploadsOnly",
     [](Sides &s) {
         s.control.setQuota(s.userId, 1000, 1000);
         s.disk.write(QStringLiteral("Files/c.txt"), "made here");
         s.disk.write(QStringLiteral("Files/a.txt"), "alpha edited here");
         s.disk.mkdir(QStringLiteral("Files/New"));
         s.disk.rename(QStringLiteral("Files/Inbox/b.txt"), QStringLiteral("b2.txt"));
         s.server.write(QStringLiteral("Files/d.txt"), "from the server");
     },
     Kinds{ServerCreateFolder, ServerRenameFile, LocalCreateFile}},
    {"QuotaWithoutLimitBlocksNothing",
     [](Sides &s) {
         s.control.setQuota(s.userId, 1000, 0);
         s.disk.write(QStringLiteral("Files/c.txt"), "made here");
         s.disk.write(QStringLiteral("Files/a.txt"), "alpha edited here");
     },
     Kinds{ServerCreateFile, ServerModifyFile}},
    {"ReadOnlyRoomTakesNoUploads",
     [](Sides &s) {
         s.disk.write(QStringLiteral("Files/c.txt"), "made here");
         s.disk.write(QStringLiteral("Files/a.txt"), "alpha edited here");
     },
     Kinds{},
     [](Sides &s) {
         webservice::RoomFlags flags;
         flags.readonly = true;
         s.control.setRoomFlags(s.filesRoomId, flags);
     }},
    {"UnsupportedExtensionIsNotUploaded",
     [](Sides &s) {
         s.disk.write(QStringLiteral("Photos/notes.txt"), "text");
         s.disk.write(QStringLiteral("Photos/Photo.JPG"), "picture");
     },
     Kinds{ServerCreateFile},
     [](Sides &s) {
         webservice::ExternalService service;
         service.code = "photos";
         service.name = "Photos";
         service.extensions = {"jpg"};
         s.control.addService(service);
         s.control.addRoom(s.userId, "Photos", "photos");
     }},
    // A name that differs from the server's only in case is another name
    // on this disk: the local item is left as it is and not uploaded.
    {"NewFilesDifferingOnlyInCase",
     [](Sides &s) {
         s.server.write(QStringLiteral("Files/Readme.txt"), "from the server");
         s.disk.write(QStringLiteral("Files/README.txt"), "made here");
     },
     Kinds{LocalCreateFile}},
    {"NewFoldersDifferingOnlyInCase",
     [](Sides &s) {
         s.server.mkdir(QStringLiteral("Files/Docs"));
         s.disk.mkdir(QStringLiteral("Files/docs"));
         s.disk.write(QStringLiteral("Files/docs/c.txt"), "made here");
     },
     Kinds{LocalCreateFolder}},
    {"NewFileBesideASyncedFileDifferingOnlyInCase",
     [](Sides &s) { s.disk.write(QStringLiteral("Files/A.txt"), "made here"); }, Kinds{}},
    {"MoveOntoTheNameOfASyncedFileDifferingOnlyInCase",
     [](Sides &s) {
         s.disk.move(QStringLiteral("Files/Inbox/b.txt"), QStringLiteral("Files"));
         s.disk.rename(QStringLiteral("Files/b.txt"), QStringLiteral("A.TXT"));
     },
     Kinds{}},
};

INSTANTIATE_TEST_SUITE_P(Rows, ConflictBuildTest, ::testing::ValuesIn(BuildRows),
                         [](const auto &row) { return std::string(row.param.name); });

// A group of rules that asks for a new collection each time it runs, after
// changing what its step says (or nothing), up to a bound that only a guard
// that never fires reaches.
class AskingAgainRules : public ConflictGroup
{
public:
    using Step = std::function<void(SyncQueue &queue, int round)>;
    static constexpr int Bound = 20;

    AskingAgainRules(SyncQueue &queue, bool &repeat, int &rounds, const Step &step)
        : ConflictGroup(queue, repeat)
        , rounds_(rounds)
        , step_(step)
    {}

    bool apply() override
    {
        if (++rounds_ > Bound)
            return false;
        step_(queue(), rounds_);
        askRepeat();
        return true;
    }

private:
    int &rounds_;
    const Step &step_;
};

TEST_F(ConflictRulesTest, RulesThatAskAgainWithoutAChangeEndTheBuild)
{
    struct Row
    {
        const char *name;
        AskingAgainRules::Step step;
        int rounds;
    };
    // The known checksum of a file whose date did not change is not read by
    // the collection: a change the lists do not show, but a change.
    const auto changeKnownChecksum = [](SyncQueue &queue, int round) {
        const QString id = readAlternateStream(queue.engine().localRoot()->fullPath() +
                                                   QStringLiteral("/Files/a.txt"),
                                               StreamName::DocumentId);
        if (round == 1)
            queue.engine().knownContent().findFile(id)->setChecksum(QByteArray(20, 'x'));
    };
    const QList<Row> rows = {
        {"nothing changed", [](SyncQueue &, int) {}, 1},
        {"the known content changed once", changeKnownChecksum, 2},
    };
    const QString guardLine =
        QStringLiteral("conflict rules asked for a new collection without any change");
    syncStartingTree();
    for (const Row &row : rows) {
        local().write(QStringLiteral("Files/new.txt"), "a new file");
        int rounds = 0;
        queue().setLeadingRuleGroup([&rounds, &row](SyncQueue &queue, bool &repeat) {
            return AskingAgainRules(queue, repeat, rounds, row.step).apply();
        });
        const qsizetype logged = logText().count(guardLine);
        buildOnly();
        EXPECT_EQ(rounds, row.rounds) << row.name;
        EXPECT_EQ(logText().count(guardLine), logged + 1) << row.name;
        EXPECT_TRUE(queue().isEmpty()) << row.name;
    }
}

TEST_F(ConflictRulesTest, EditOnBothSidesKeepsTheLocalVersionAside)
{
    syncStartingTree();
    remote().write(QStringLiteral("Files/a.txt"), "alpha from the server");
    local().write(QStringLiteral("Files/a.txt"), "alpha edited here");
    buildOnly();
    EXPECT_FALSE(engine().knownContent().findFile(
        QString::fromStdString(remote().find(QStringLiteral("Files/a.txt")).documentId)))
        << "the local version no longer stands for the document";
    EXPECT_EQ(diskBytes(QStringLiteral("Files/a.txt")) +
                  diskBytes(QStringLiteral("Files/a.conflict 1.txt")),
              QByteArray("alpha edited here"))
        << "the local version is on disk once, under its name or a conflict name";
}

TEST_F(ConflictRulesTest, EditOnBothSidesLeavesAConflictCopyAndTheServerVersion)
{
    syncStartingTree();
    remote().write(QStringLiteral("Files/a.txt"), "alpha from the server");
    local().write(QStringLiteral("Files/a.txt"), "alpha edited here");
    nextFullPass();
    EXPECT_EQ(diskBytes(QStringLiteral("Files/a.conflict 1.txt")), QByteArray("alpha edited here"))
        << logText().toStdString();
    EXPECT_EQ(diskBytes(QStringLiteral("Files/a.txt")), QByteArray("alpha from the server"));
}

TEST_F(ConflictRulesTest, IdenticalNewFilesAreLinkedWithoutTransfer)
{
    syncStartingTree();
    remote().write(QStringLiteral("Files/same.txt"), "same bytes");
    local().write(QStringLiteral("Files/same.txt"), "same bytes");
    clearRequests();
    nextFullPass();
    EXPECT_EQ(transfers(), 0) << logText().toStdString();
    const std::string documentId = remote().find(QStringLiteral("Files/same.txt")).documentId;
    const FilePtr known = engine().knownContent().findFile(QString::fromStdString(documentId));
    ASSERT_TRUE(known);
    ASSERT_TRUE(known->localFile());
    EXPECT_EQ(known->localFile()->name(), QStringLiteral("same.txt"));
    EXPECT_EQ(known->date(), known->localFile()->lastModifiedUtc());
    EXPECT_TRUE(localEqualsServer());
}

// A second computer with the same tree links all of it in one build.
TEST_F(ConflictRulesTest, ManyIdenticalNewFilesAreLinkedInOneCollection)
{
    syncStartingTree();
    for (int i = 0; i < 20; ++i) {
        const QString path = QStringLiteral("Files/Inbox/same%1.txt").arg(i);
        remote().write(path, QByteArray::number(i));
        local().write(path, QByteArray::number(i));
    }
    buildOnly();
    EXPECT_TRUE(kinds().empty()) << kindsText();
    for (int i = 0; i < 20; ++i) {
        const std::string id =
            remote().find(QStringLiteral("Files/Inbox/same%1.txt").arg(i)).documentId;
        const FilePtr known = engine().knownContent().findFile(QString::fromStdString(id));
        ASSERT_TRUE(known && known->localFile()) << i;
    }
    EXPECT_EQ(logText().count(QStringLiteral("conflict rules asked for a new collection")), 0);
}

TEST_F(ConflictRulesTest, ServerDeleteWithLocalEditUploadsANewDocument)
{
    syncStartingTree();
    const std::string oldId = remote().find(QStringLiteral("Files/a.txt")).documentId;
    remote().remove(QStringLiteral("Files/a.txt"));
    local().write(QStringLiteral("Files/a.txt"), "alpha edited here");
    nextFullPass();
    EXPECT_TRUE(localEqualsServer());
    const std::string newId = remote().find(QStringLiteral("Files/a.txt")).documentId;
    EXPECT_FALSE(newId.empty());
    EXPECT_NE(newId, oldId);
}

// The server removes a document and moves a folder onto its name while the
// user edits the document's file: the edit, kept against the removal, stays
// on disk under a conflict name, and the folder comes down under its new
// name with what it holds.
TEST_F(ConflictRulesTest, ServerFolderMovedOntoARemovedFileEditedHereLeavesTheEditAsAConflictCopy)
{
    syncStartingTree();
    remote().remove(QStringLiteral("Files/a.txt"));
    remote().rename(QStringLiteral("Files/Inbox"), QStringLiteral("a.txt"));
    local().write(QStringLiteral("Files/a.txt"), "alpha edited here");
    nextFullPass();
    EXPECT_EQ(diskBytes(QStringLiteral("Files/a.conflict 1.txt")), QByteArray("alpha edited here"))
        << logText().toStdString();
    EXPECT_EQ(diskBytes(QStringLiteral("Files/a.txt/b.txt")), QByteArray("beta"));
    EXPECT_FALSE(logText().contains(QStringLiteral("already exists"))) << logText().toStdString();
    clearRequests();
    nextFullPass();
    EXPECT_TRUE(serverChanges().empty());
    EXPECT_EQ(transfers(), 0);
    // The conflict copy stays on this side only; the rest is the server's.
    local().remove(QStringLiteral("Files/a.conflict 1.txt"));
    EXPECT_TRUE(localEqualsServer());
}

// The user renames a file to the name a server folder takes, by a move or
// as a new folder: the server's folder takes the place, the renamed file
// keeps its bytes under a conflict name, and the document comes back under
// its server name.
class FolderAtALocallyRenamedFileTest : public ConflictRulesTest,
                                        public ::testing::WithParamInterface<bool>
{};

TEST_P(FolderAtALocallyRenamedFileTest, TakesThePlaceAndTheFileComesBack)
{
    syncStartingTree();
    if (GetParam())
        remote().rename(QStringLiteral("Files/Inbox"), QStringLiteral("c.txt"));
    else
        remote().mkdir(QStringLiteral("Files/c.txt"));
    local().rename(QStringLiteral("Files/a.txt"), QStringLiteral("c.txt"));
    nextFullPass();
    EXPECT_TRUE(QFileInfo(local().absolute(QStringLiteral("Files/c.txt"))).isDir())
        << logText().toStdString();
    EXPECT_EQ(diskBytes(QStringLiteral("Files/c.conflict 1.txt")), QByteArray("alpha"));
    EXPECT_EQ(diskBytes(QStringLiteral("Files/a.txt")), QByteArray("alpha"));
    EXPECT_FALSE(onServer("Files/c.txt"));
    EXPECT_FALSE(logText().contains(QStringLiteral("already exists"))) << logText().toStdString();
    clearRequests();
    nextFullPass();
    EXPECT_TRUE(serverChanges().empty());
    EXPECT_EQ(transfers(), 0);
    local().remove(QStringLiteral("Files/c.conflict 1.txt"));
    EXPECT_TRUE(localEqualsServer());
}

INSTANTIATE_TEST_SUITE_P(Server, FolderAtALocallyRenamedFileTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &row) {
                             return std::string(row.param ? "FolderMoved" : "FolderMade");
                         });

TEST_F(ConflictRulesTest, ServerDeleteWithLocalRenameSendsNoRename)
{
    syncStartingTree();
    remote().remove(QStringLiteral("Files/a.txt"));
    local().rename(QStringLiteral("Files/a.txt"), QStringLiteral("c.txt"));
    buildOnly();
    ASSERT_EQ(kinds(), Kinds{LocalDeleteFile});
    const LocalFilePtr renamed = queue().items().front().file->localFile();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name(), QStringLiteral("c.txt"));
    EXPECT_TRUE(queue().isSetAside(renamed));
}

TEST_F(ConflictRulesTest, ServerDeleteWithLocalRenameTrashesTheLocalFile)
{
    syncStartingTree();
    remote().remove(QStringLiteral("Files/a.txt"));
    local().rename(QStringLiteral("Files/a.txt"), QStringLiteral("c.txt"));
    clearRequests();
    nextFullPass();
    EXPECT_FALSE(onDisk(QStringLiteral("Files/c.txt")));
    EXPECT_EQ(readFile(FreedesktopTrash::homeTrash() + QStringLiteral("/files/c.txt")),
              QByteArray("alpha"));
    EXPECT_TRUE(serverChanges().empty());
    EXPECT_TRUE(localEqualsServer());
}

TEST_F(ConflictRulesTest, QuotaUsedUpLetsDownloadsRenamesAndFoldersGoOn)
{
    syncStartingTree();
    control().setQuota(userId(), 2000, 1000);
    local().write(QStringLiteral("Files/c.txt"), "made here");
    local().mkdir(QStringLiteral("Files/New"));
    local().write(QStringLiteral("Files/New/d.txt"), "made here too");
    local().rename(QStringLiteral("Files/Inbox/b.txt"), QStringLiteral("b2.txt"));
    remote().write(QStringLiteral("Files/e.txt"), "from the server");
    nextFullPass();
    EXPECT_TRUE(onServer("Files/New/"));
    EXPECT_TRUE(onServer("Files/Inbox/b2.txt"));
    EXPECT_FALSE(onServer("Files/Inbox/b.txt"));
    EXPECT_FALSE(onServer("Files/c.txt"));
    EXPECT_FALSE(onServer("Files/New/d.txt"));
    EXPECT_EQ(diskBytes(QStringLiteral("Files/e.txt")), QByteArray("from the server"));
    EXPECT_TRUE(logText().contains(QStringLiteral("quota exceeded, skipping uploads")));
}

TEST_F(ConflictRulesTest, EmptyNewFolderWaitsForAFile)
{
    syncStartingTree();
    local().mkdir(QStringLiteral("Files/Empty"));
    nextFullPass();
    EXPECT_FALSE(onServer("Files/Empty/"));
    local().write(QStringLiteral("Files/Empty/c.txt"), "made here");
    nextFullPass();
    EXPECT_TRUE(onServer("Files/Empty/"));
    EXPECT_TRUE(onServer("Files/Empty/c.txt"));
}

TEST_F(ConflictRulesTest, NewServerRoomTakesTheFolderOfItsNameToTheTrash)
{
    syncStartingTree();
    local().mkdir(QStringLiteral("Music"));
    local().write(QStringLiteral("Music/song.txt"), "la la");
    control().addRoom(userId(), "Music", Service);
    buildOnly();
    EXPECT_EQ(kinds(), Kinds{LocalCreateRoom}) << kindsText();
    EXPECT_FALSE(onDisk(QStringLiteral("Music")));
    EXPECT_EQ(readFile(FreedesktopTrash::homeTrash() + QStringLiteral("/files/Music/song.txt")),
              QByteArray("la la"));
}

// A folder the trash does not take stays where it is, is reported, and no
// room is made over it.
TEST_F(ConflictRulesTest, FolderTheTrashRefusesStaysAndNoRoomIsMadeOverIt)
{
    syncStartingTree();
    QDir().mkpath(QFileInfo(FreedesktopTrash::homeTrash()).path());
    writeFile(FreedesktopTrash::homeTrash(), "not a folder");
    local().mkdir(QStringLiteral("Music"));
    local().write(QStringLiteral("Music/song.txt"), "la la");
    control().addRoom(userId(), "Music", Service);
    buildOnly();
    EXPECT_EQ(kinds(), Kinds{}) << kindsText();
    EXPECT_EQ(diskBytes(QStringLiteral("Music/song.txt")), QByteArray("la la"));
    EXPECT_EQ(errorTextFor(QStringLiteral("Music")), QStringLiteral("File/folder is locked: %1"));
    nextFullPass();
    EXPECT_EQ(diskBytes(QStringLiteral("Music/song.txt")), QByteArray("la la"));
    EXPECT_FALSE(engine().knownContent().findRoomByName(QStringLiteral("Music")));
}

// A folder whose name differs from a new room's only in case is not the
// room's place on this disk: it is left alone, and the room is not made
// beside it.
TEST_F(ConflictRulesTest, RoomDifferingOnlyInCaseLeavesTheFolderAlone)
{
    syncStartingTree();
    local().mkdir(QStringLiteral("music"));
    local().write(QStringLiteral("music/song.txt"), "la la");
    control().addRoom(userId(), "Music", Service);
    nextFullPass();
    EXPECT_EQ(diskBytes(QStringLiteral("music/song.txt")), QByteArray("la la"));
    EXPECT_FALSE(onDisk(QStringLiteral("Music")));
    EXPECT_FALSE(errorTextFor(QStringLiteral("Music")).isEmpty());
}

// Each clash is reported once, however often the build meets it.
TEST_F(ConflictRulesTest, NameClashIsReportedOnceAndTheLocalFileKept)
{
    syncStartingTree();
    remote().write(QStringLiteral("Files/Readme.txt"), "from the server");
    local().write(QStringLiteral("Files/README.txt"), "made here");
    const auto clashBalloons = [this] {
        return application().balloons().filter(QStringLiteral("case or accents")).size();
    };
    application().clear();
    nextFullPass();
    EXPECT_EQ(clashBalloons(), 1) << application().calls().join(QLatin1Char('\n')).toStdString();
    application().clear();
    nextFullPass();
    EXPECT_EQ(clashBalloons(), 0) << application().calls().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(diskBytes(QStringLiteral("Files/README.txt")), QByteArray("made here"));
    EXPECT_FALSE(onServer("Files/README.txt"));
    EXPECT_TRUE(onServer("Files/Readme.txt"));
}

// A conflict on an item whose name is at or near the file system's limit of
// 255 bytes: the copy's name is cut to fit, on a character boundary, and
// keeps its tag and extension, so that the case settles in one pass like any
// other.
struct LongNameRow
{
    const char *name;
    QString itemName;
    bool folder;
    // Whether the copy ends with the item's extension.
    bool keepsExtension = true;
};

void PrintTo(const LongNameRow &row, std::ostream *out)
{
    *out << row.name;
}

class LongNameConflictTest : public ConflictRulesTest,
                             public ::testing::WithParamInterface<LongNameRow>
{
protected:
    // The conflict copies beside the item.
    QStringList copiesIn(const QString &folder)
    {
        QStringList copies;
        for (const QString &name :
             QDir(local().absolute(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (name.contains(SyncRules::conflictCopyPattern()))
                copies.append(name);
        }
        return copies;
    }
};

TEST_P(LongNameConflictTest, TheCopyNameFitsAndTheCaseSettles)
{
    const LongNameRow &row = GetParam();
    const QString path = QStringLiteral("Files/") + row.itemName;
    ASSERT_LE(row.itemName.toUtf8().size(), 255);
    ASSERT_GE(row.itemName.toUtf8().size(), 245);
    if (row.folder) {
        syncStartingTree();
        remote().mkdir(path);
        remote().write(path + QStringLiteral("/theirs.txt"), "from the server");
        local().mkdir(path);
        local().write(path + QStringLiteral("/mine.txt"), "made here");
    } else {
        syncStartingTree([&path](Sides &s) { s.server.write(path, "alpha"); });
        remote().write(path, "alpha from the server");
        local().write(path, "alpha edited here");
    }
    nextFullPass();

    const QStringList copies = copiesIn(QStringLiteral("Files"));
    ASSERT_EQ(copies.size(), 1) << logText().toStdString();
    const QString copy = copies.first();
    EXPECT_LE(copy.toUtf8().size(), 255);
    EXPECT_TRUE(QFileInfo::exists(local().absolute(QStringLiteral("Files/") + copy)));
    // The longest start of the name that leaves room for the tag and the
    // extension, never half a character.
    const qsizetype dot = row.itemName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 || !row.keepsExtension ? QString() : row.itemName.mid(dot);
    const QString tail = QStringLiteral(".conflict 1") + extension;
    ASSERT_TRUE(copy.endsWith(tail)) << copy.toStdString();
    const QString base = copy.chopped(tail.size());
    ASSERT_TRUE(row.itemName.startsWith(base)) << copy.toStdString();
    ASSERT_LT(base.size(), row.itemName.size());
    const QString next =
        row.itemName.mid(base.size(), row.itemName.at(base.size()).isHighSurrogate() ? 2 : 1);
    EXPECT_GT((base + next + tail).toUtf8().size(), 255) << "cut shorter than it had to be";
    if (row.folder) {
        EXPECT_EQ(diskBytes(QStringLiteral("Files/") + copy + QStringLiteral("/mine.txt")),
                  QByteArray("made here"));
        EXPECT_EQ(diskBytes(path + QStringLiteral("/theirs.txt")), QByteArray("from the server"));
    } else {
        EXPECT_EQ(diskBytes(QStringLiteral("Files/") + copy), QByteArray("alpha edited here"));
        EXPECT_EQ(diskBytes(path), QByteArray("alpha from the server"));
    }
    EXPECT_TRUE(engine().errorTexts().isEmpty())
        << engine().errorTexts().values().join(QLatin1Char('\n')).toStdString();

    clearRequests();
    nextFullPass();
    EXPECT_TRUE(serverChanges().empty());
    EXPECT_EQ(transfers(), 0);
    EXPECT_EQ(copiesIn(QStringLiteral("Files")), copies);
}

QString repeated(const QString &unit, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += unit;
    return text;
}

// Three-byte characters and four-byte ones (a surrogate pair in a QString)
// where a cut by bytes alone would split one.
const QString Cjk = QString(QChar(0x6587));
const QString Emoji = QString::fromUcs4(U"\U0001F600", 1);

const LongNameRow LongNameRows[] = {
    {"File245", QString(241, QLatin1Char('a')) + QStringLiteral(".txt"), false},
    {"File250", QString(246, QLatin1Char('a')) + QStringLiteral(".txt"), false},
    {"File255", QString(251, QLatin1Char('a')) + QStringLiteral(".txt"), false},
    {"File255WithoutExtension", QString(255, QLatin1Char('a')), false},
    {"File255ThreeByteCharactersAtTheCut",
     QStringLiteral("aa") + repeated(Cjk, 83) + QStringLiteral(".txt"), false},
    {"File255FourByteCharactersAtTheCut",
     QStringLiteral("abc") + repeated(Emoji, 62) + QStringLiteral(".txt"), false},
    // An extension too long to leave room for the base is cut with the name.
    {"File250LongExtension", QStringLiteral("x.") + QString(248, QLatin1Char('e')), false, false},
    {"Folder245", QString(245, QLatin1Char('F')), true},
    {"Folder255", QString(255, QLatin1Char('F')), true},
    {"Folder250WithADot", QString(246, QLatin1Char('F')) + QStringLiteral(".v12"), true},
    {"Folder255ThreeByteCharacters", repeated(Cjk, 85), true},
};

INSTANTIATE_TEST_SUITE_P(Rows, LongNameConflictTest, ::testing::ValuesIn(LongNameRows),
                         [](const auto &row) { return std::string(row.param.name); });

struct ExtensionRow
{
    const char *name;
    QStringList extensions;
    bool supported;
};

class ExtensionTest : public ConflictRulesTest, public ::testing::WithParamInterface<ExtensionRow>
{};

TEST_P(ExtensionTest, ServiceTakesTheExtensionOrNot)
{
    syncStartingTree();
    const QSharedPointer<ServiceInfo> service = engine().service(QString::fromLatin1(Service));
    ASSERT_TRUE(service);
    service->extensions = GetParam().extensions;
    const LocalFilePtr room = engine().localRoot()->findChild(QStringLiteral("Files"));
    ASSERT_TRUE(room);
    const LocalFilePtr item = LocalFile::create();
    item->setName(QString::fromLatin1(GetParam().name));
    room->addChild(item);
    EXPECT_EQ(queue().isExtensionSupported(item), GetParam().supported);
}

const ExtensionRow ExtensionRows[] = {
    {"Photo.JPG", {"jpg"}, true},      {"notes.txt", {"jpg"}, false},
    {"README", {"readme"}, true},      {"archive.tar.GZ", {"GZ"}, true},
    {"archive.gz.tar", {"gz"}, false}, {"notes.txt", {}, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, ExtensionTest, ::testing::ValuesIn(ExtensionRows),
                         [](const auto &row) {
                             std::string name =
                                 std::string(row.param.name) + "_" + std::to_string(row.index);
                             for (char &c : name) {
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             }
                             return name;
                         });

} // namespace
