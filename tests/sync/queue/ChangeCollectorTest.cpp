/*
 * Tests ChangeCollector, which compares three views of an account (the known content, the content
 * listed by the server, and the local folder tree) and files each difference into one list of
 * ChangeLists. The fixture builds all three under a temporary directory through SyncedTrees, so
 * they start linked as after a finished pass. Each test then changes one or more sides, calls
 * collect, and checks which lists hold what. As the tests check, collect returns false for an
 * unchanged tree and true when known records were dropped.
 */
#include "sync/queue/ChangeCollector.h"
#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/FileUtils.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "tests/support/TestFiles.h"
#include "tests/sync/queue/SyncedTrees.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// A small account on three sides: the known and listed contents and a real
// folder tree, linked as after a finished pass.
class ChangeCollectorTest : public ::testing::Test
{
public:
    using RoomPair = SyncedTrees::Room;
    using FilePair = SyncedTrees::Document;

    // The root LocalFile names the temporary directory, and refresh reads its state from disk. The
    // ASSERT stops the test when no temporary directory could be made.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = LocalFile::create();
        root->setName(dir.path());
        root->refresh();
    }

    // Each call wraps the same known, listed and root members, so a room or file made through it
    // appears in all three views at once.
    SyncedTrees trees() { return {known, listed, root}; }
    RoomPair syncedRoom(const QString &id, const QString &name) { return trees().room(id, name); }
    FilePair syncedFile(const RoomPair &room, const QString &documentId, const QString &name,
                        const QByteArray &content)
    {
        return trees().file(room, documentId, name, content);
    }
    static LocalFilePtr localFile(const LocalFilePtr &parent, const QString &name,
                                  const QByteArray &content)
    {
        return SyncedTrees::localFile(parent, name, content);
    }
    static FilePtr document(const QString &documentId, qint64 revision, const QString &name,
                            const QByteArray &content)
    {
        return SyncedTrees::document(documentId, revision, name, content);
    }

    // Builds a new collector over the current state for each call. lists is never cleared here, so
    // a test that collects twice calls lists.reset() in between.
    bool collect()
    {
        ChangeCollector collector({&known, &listed, root}, setAside, *fileUtils, &logger, lists);
        return collector.collect();
    }

    QTemporaryDir dir;
    AccountContent known;
    AccountContent listed;
    LocalFilePtr root;
    QList<LocalFilePtr> setAside;
    std::shared_ptr<FileUtils> fileUtils = FileUtils::create(nullptr);
    QTemporaryDir logDir;
    // Members are built in declaration order, so logDir exists before the logger opens its file
    // there. The read-only parent test reads that file back.
    Logger logger{logDir.filePath(QStringLiteral("log.txt"))};
    ChangeLists lists;
};

// With all three sides linked and unchanged, collect has nothing to save and leaves every list
// empty.
TEST_F(ChangeCollectorTest, SyncedTreeGivesNoChange)
{
    const RoomPair room = syncedRoom(QStringLiteral("r1"), QStringLiteral("Photos"));
    syncedFile(room, QStringLiteral("d1"), QStringLiteral("a.txt"), "alpha");
    EXPECT_FALSE(collect());
    EXPECT_TRUE(lists.isEmpty());
}

// Sums the sizes of all the lists, so a test can check that a change landed in exactly one list
// and nowhere else. A list left out of this sum would let a stray entry go unnoticed.
qsizetype entryCount(const ChangeLists &l)
{
    return l.roomsGoneOnServer.size() + l.roomsNewOnServer.size() + l.roomsRenamedOnServer.size() +
           l.foldersGoneOnServer.size() + l.foldersNewOnServer.size() +
           l.foldersMovedOnServer.size() + l.filesGoneOnServer.size() + l.filesNewOnServer.size() +
           l.filesChangedOnServer.size() + l.filesMovedOnServer.size() +
           l.foldersGoneLocally.size() + l.foldersNewLocally.size() + l.foldersMovedLocally.size() +
           l.filesGoneLocally.size() + l.filesChangedLocally.size() + l.filesMovedLocally.size() +
           l.filesNewLocally.size() + l.copiesMadeLocally.size();
}

// Each row changes one side of a synced file and names the one list that
// must hold the change afterwards.
struct OneSideChange
{
    // Printed by PrintTo and used as the test's name suffix.
    const char *name;
    // Mutates one side of the synced file, or of its room, before collect runs.
    std::function<void(ChangeCollectorTest::FilePair &, const ChangeCollectorTest::RoomPair &)>
        change;
    // Picks the one list that must hold exactly one entry afterwards.
    std::function<qsizetype(const ChangeLists &)> listSize;
};

// gtest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages instead of its raw bytes.
void PrintTo(const OneSideChange &row, std::ostream *out)
{
    *out << row.name;
}

class OneSideChangeTest : public ChangeCollectorTest,
                          public ::testing::WithParamInterface<OneSideChange>
{};

// Both counts must be 1: the change lands in its own list, and no other list gets an entry.
TEST_P(OneSideChangeTest, LandsInItsList)
{
    const RoomPair room = syncedRoom(QStringLiteral("r1"), QStringLiteral("Photos"));
    FilePair file = syncedFile(room, QStringLiteral("d1"), QStringLiteral("a.txt"), "alpha");
    GetParam().change(file, room);
    collect();
    EXPECT_EQ(GetParam().listSize(lists), 1);
    EXPECT_EQ(entryCount(lists), 1);
}

const OneSideChange OneSideChanges[] = {
    {"NewRevisionOnServer", [](auto &f, auto &) { f.listed->setId(2); },
     [](const ChangeLists &l) { return l.filesChangedOnServer.size(); }},
    {"RenamedOnServer", [](auto &f, auto &) { f.listed->setFilename(QStringLiteral("b.txt")); },
     [](const ChangeLists &l) { return l.filesMovedOnServer.size(); }},
    {"GoneOnServer", [](auto &f, auto &r) { r.listed->rootFolder()->removeFile(f.listed); },
     [](const ChangeLists &l) { return l.filesGoneOnServer.size(); }},
    {"NewOnServer",
     [](auto &, auto &r) {
         // A document with the new id "d2" exists only in the listing, so no known or local item
         // matches it.
         r.listed->rootFolder()->addFile(ChangeCollectorTest::document(
             QStringLiteral("d2"), 5, QStringLiteral("new.txt"), "new"));
     },
     [](const ChangeLists &l) { return l.filesNewOnServer.size(); }},
    {"GrownLocally",
     [](auto &f, auto &) {
         // A longer file changes the size. refresh makes the LocalFile reread the disk; without it
         // the collector would see the old state.
         writeFile(f.local->fullPath(), "alpha and more");
         f.local->refresh();
     },
     [](const ChangeLists &l) { return l.filesChangedLocally.size(); }},
    {"SameSizeOtherBytesLocally",
     [](auto &f, auto &) {
         // "omega" has as many bytes as "alpha", so size alone cannot tell them apart. The known
         // date is moved back so that the dates differ. The collector must then look at the bytes,
         // since the touch test below shows that the same bytes with another date give no entry.
         writeFile(f.local->fullPath(), "omega");
         f.known->setDate(QStringLiteral("2001-01-01T00:00:00Z"));
         f.local->refresh();
     },
     [](const ChangeLists &l) { return l.filesChangedLocally.size(); }},
    {"RenamedLocally",
     [](auto &f, auto &) {
         // The file is renamed both on disk and in the LocalFile tree, while the known and listed
         // records keep "a.txt".
         const QString to =
             VPath::join(VPath::dirName(f.local->fullPath()), QStringLiteral("c.txt"));
         ASSERT_TRUE(QFile::rename(f.local->fullPath(), to));
         f.local->setName(QStringLiteral("c.txt"));
         f.local->refresh();
     },
     [](const ChangeLists &l) { return l.filesMovedLocally.size(); }},
    {"GoneLocally",
     [](auto &f, auto &r) {
         // The file is taken off the disk and out of the room's tree, and the pair drops its local
         // handle, leaving only known and listed records.
         QFile::remove(f.local->fullPath());
         r.local->removeChild(f.local);
         f.local.reset();
     },
     [](const ChangeLists &l) { return l.filesGoneLocally.size(); }},
    {"NewLocally",
     [](auto &, auto &r) {
         // The new file is on disk and in the room's tree, with no known or listed record.
         const LocalFilePtr item = LocalFile::create();
         writeFile(r.local->fullPath() + QStringLiteral("/fresh.txt"), "fresh");
         item->setName(QStringLiteral("fresh.txt"));
         r.local->addChild(item);
     },
     [](const ChangeLists &l) { return l.filesNewLocally.size(); }},
};

// Names each instance after its row, for example
// Rows/OneSideChangeTest.LandsInItsList/GoneLocally.
INSTANTIATE_TEST_SUITE_P(Rows, OneSideChangeTest, ::testing::ValuesIn(OneSideChanges),
                         [](const auto &row) { return std::string(row.param.name); });

// Only the known date differs from the disk. With the same bytes there is no list entry, and
// collect brings the known date up to the file's modification time.
TEST_F(ChangeCollectorTest, TouchWithSameBytesOnlyBringsTheDateUp)
{
    const RoomPair room = syncedRoom(QStringLiteral("r1"), QStringLiteral("Photos"));
    const FilePair file = syncedFile(room, QStringLiteral("d1"), QStringLiteral("a.txt"), "alpha");
    file.known->setDate(QStringLiteral("2001-01-01T00:00:00Z"));
    collect();
    EXPECT_TRUE(lists.isEmpty());
    EXPECT_EQ(file.known->date(), file.local->lastModifiedUtc());
}

// A dot name, Thumbs.db, a partial-transfer name and a __MACOSX folder are all skipped. The
// __MACOSX folder is added to the tree with a file inside, so its content would be reported if the
// folder were walked. Only kept.txt may be new.
TEST_F(ChangeCollectorTest, IgnoredAndHiddenNamesAreNeverNew)
{
    const RoomPair room = syncedRoom(QStringLiteral("r1"), QStringLiteral("Photos"));
    localFile(room.local, QStringLiteral(".hidden"), "x");
    localFile(room.local, QStringLiteral("Thumbs.db"), "x");
    localFile(room.local, QStringLiteral(".a.txt.corvane-1.part"), "x");
    ASSERT_TRUE(QDir(room.local->fullPath()).mkdir(QStringLiteral("__MACOSX")));
    const LocalFilePtr mac = LocalFile::create();
    mac->setName(QStringLiteral("__MACOSX"));
    room.local->addChild(mac);
    localFile(mac, QStringLiteral("inside.txt"), "x");
    localFile(room.local, QStringLiteral("kept.txt"), "x");
    collect();
    ASSERT_EQ(lists.filesNewLocally.size(), 1);
    EXPECT_EQ(lists.filesNewLocally.first()->name(), QStringLiteral("kept.txt"));
    EXPECT_TRUE(lists.foldersNewLocally.isEmpty());
}

TEST_F(ChangeCollectorTest, RootInsideAHiddenFolderStillSyncs)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral(".config")));
    // The root itself now lies below a dot-named folder. The hidden-name rule applies to names
    // inside the root, not to the root's own path, so kept.txt is still reported.
    root->setName(dir.filePath(QStringLiteral(".config")));
    const RoomPair room = syncedRoom(QStringLiteral("r1"), QStringLiteral("Photos"));
    localFile(room.local, QStringLiteral("kept.txt"), "x");
    collect();
    EXPECT_EQ(lists.filesNewLocally.size(), 1);
}

// A copy carrying the source's id is a server copy only while it holds the
// source's bytes.
TEST_F(ChangeCollectorTest, CopyWithIdIsACopyOnlyWithTheSameBytes)
{
    const RoomPair room = syncedRoom(QStringLiteral("r1"), QStringLiteral("Photos"));
    const RoomPair other = syncedRoom(QStringLiteral("r2"), QStringLiteral("Notes"));
    syncedFile(room, QStringLiteral("d1"), QStringLiteral("a.txt"), "alpha");
    // Same bytes as the source, written in another room and tagged with the source's document id
    // in an alternate stream. It is reported as a copy.
    const LocalFilePtr same = localFile(other.local, QStringLiteral("a.txt"), "alpha");
    writeAlternateStream(same->fullPath(), StreamName::DocumentId, QStringLiteral("d1"));
    ASSERT_TRUE(QDir(other.local->fullPath()).mkdir(QStringLiteral("sub")));
    const LocalFilePtr sub = LocalFile::create();
    sub->setName(QStringLiteral("sub"));
    other.local->addChild(sub);
    // Carries the same id but holds other bytes. It is reported as a new file, and its id stream
    // is cleared, as the last check shows.
    const LocalFilePtr edited = localFile(sub, QStringLiteral("a.txt"), "alpha, edited");
    writeAlternateStream(edited->fullPath(), StreamName::DocumentId, QStringLiteral("d1"));
    collect();
    ASSERT_EQ(lists.copiesMadeLocally.size(), 1);
    EXPECT_EQ(lists.copiesMadeLocally.first().copy, same);
    ASSERT_EQ(lists.filesNewLocally.size(), 1);
    EXPECT_EQ(lists.filesNewLocally.first(), edited);
    EXPECT_TRUE(readAlternateStream(edited->fullPath(), StreamName::DocumentId).isEmpty());
}

// The source's bytes and id, but under another name in the same room. It is not a copy; it becomes
// a new file and loses the id.
TEST_F(ChangeCollectorTest, IdOfADocumentWithAnotherNameIsDropped)
{
    const RoomPair room = syncedRoom(QStringLiteral("r1"), QStringLiteral("Photos"));
    syncedFile(room, QStringLiteral("d1"), QStringLiteral("a.txt"), "alpha");
    const LocalFilePtr renamedCopy = localFile(room.local, QStringLiteral("b.txt"), "alpha");
    writeAlternateStream(renamedCopy->fullPath(), StreamName::DocumentId, QStringLiteral("d1"));
    collect();
    EXPECT_TRUE(lists.copiesMadeLocally.isEmpty());
    ASSERT_EQ(lists.filesNewLocally.size(), 1);
    EXPECT_TRUE(readAlternateStream(renamedCopy->fullPath(), StreamName::DocumentId).isEmpty());
}

// Both files are moved on disk and in the tree into the other room. The unedited one becomes a
// copy of its known source, and the edited one a new file. Neither counts as moved or changed.
TEST_F(ChangeCollectorTest, FileMovedIntoAnotherRoomIsACopyUnlessEdited)
{
    const RoomPair room = syncedRoom(QStringLiteral("r1"), QStringLiteral("Photos"));
    const RoomPair other = syncedRoom(QStringLiteral("r2"), QStringLiteral("Notes"));
    const FilePair kept = syncedFile(room, QStringLiteral("d1"), QStringLiteral("a.txt"), "alpha");
    const FilePair edited = syncedFile(room, QStringLiteral("d2"), QStringLiteral("b.txt"), "beta");
    for (const FilePair &file : {kept, edited}) {
        const QString to = other.local->fullPath() + QLatin1Char('/') + file.local->name();
        ASSERT_TRUE(QFile::rename(file.local->fullPath(), to));
        other.local->addChild(file.local);
    }
    writeFile(edited.local->fullPath(), "beta, edited");
    edited.local->refresh();
    collect();
    ASSERT_EQ(lists.copiesMadeLocally.size(), 1);
    EXPECT_EQ(lists.copiesMadeLocally.first().source, kept.known);
    ASSERT_EQ(lists.filesNewLocally.size(), 1);
    EXPECT_EQ(lists.filesNewLocally.first(), edited.local);
    EXPECT_TRUE(lists.filesMovedLocally.isEmpty());
    EXPECT_TRUE(lists.filesChangedLocally.isEmpty());
}

// The listing marks the room as synchronized by an external service. Neither the new server
// document nor the new local file is reported.
TEST_F(ChangeCollectorTest, RoomSyncingOnItsServiceIsLeftOut)
{
    const RoomPair room = syncedRoom(QStringLiteral("r1"), QStringLiteral("Photos"));
    syncedFile(room, QStringLiteral("d1"), QStringLiteral("a.txt"), "alpha");
    room.listed->setExternalServiceSynchronizing(true);
    room.listed->rootFolder()->addFile(document(QStringLiteral("d2"), 3, QStringLiteral("n"), "n"));
    localFile(room.local, QStringLiteral("fresh.txt"), "fresh");
    collect();
    EXPECT_TRUE(lists.isEmpty());
}

// Each row holds a synced room the server's list could not read in one of
// the ways a listing holds it; the last two rows are the room gone from a
// list that could all be read, or whose only unreadable entry has no id
// (another room, since every room held has an id).
struct UnreadableRoomRow
{
    const char *name;
    // Whether the listing still holds the room after the server's list is read.
    bool listingKeepsRoom;
    // The room ids the listing marks as unreadable; an empty QString stands for an entry without a
    // readable id.
    QSet<QString> unreadable;
    // Whether the held room must be reported in roomsGoneOnServer instead of being left alone.
    bool gone;
};

void PrintTo(const UnreadableRoomRow &row, std::ostream *out)
{
    *out << row.name;
}

class UnreadableRoomTest : public ChangeCollectorTest,
                           public ::testing::WithParamInterface<UnreadableRoomRow>
{};

// Neither synced nor taken for gone: changes on either side of such a room
// wait, its records stay, and the readable room beside it is compared as
// always.
TEST_P(UnreadableRoomTest, IsLeftAsItIsBesideAReadableRoom)
{
    const RoomPair held = syncedRoom(QStringLiteral("r1"), QStringLiteral("Photos"));
    const FilePair kept =
        syncedFile(held, QStringLiteral("d1"), QStringLiteral("kept.txt"), "kept");
    const RoomPair readable = syncedRoom(QStringLiteral("r2"), QStringLiteral("Files"));
    syncedFile(readable, QStringLiteral("d2"), QStringLiteral("a.txt"), "alpha");
    localFile(held.local, QStringLiteral("fresh.txt"), "fresh");
    writeFile(kept.local->fullPath(), "kept, edited here");
    // In the rows where the listing does not keep the room, the room is taken out of the listing,
    // so only the unreadable set can protect it.
    if (!GetParam().listingKeepsRoom)
        listed.removeRoom(held.listed);
    listed.setUnreadableRooms(GetParam().unreadable);
    readable.listed->rootFolder()->addFile(
        document(QStringLiteral("d3"), 4, QStringLiteral("new.txt"), "new"));

    collect();

    // The readable room's new document is reported in every row, whatever happens to the held
    // room.
    EXPECT_EQ(lists.filesNewOnServer.size(), 1);
    if (GetParam().gone) {
        EXPECT_EQ(lists.roomsGoneOnServer, QList<RoomPtr>{held.known});
        return;
    }
    // The single entry is the readable room's new document. The new local file and the local edit
    // in the held room add nothing, and the records of r1 and d1 stay known.
    EXPECT_EQ(entryCount(lists), 1);
    EXPECT_EQ(known.findRoom(QStringLiteral("r1")), held.known);
    EXPECT_EQ(known.findFile(QStringLiteral("d1")), kept.known);
}

// r1 named as unreadable protects the room whether or not it is listed. An unreadable entry with
// an empty id does not protect r1, and an empty set does not either, so in those rows the room is
// gone.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnreadableRoomTest,
    ::testing::Values(UnreadableRoomRow{"KeptByTheListing", true, {QStringLiteral("r1")}, false},
                      UnreadableRoomRow{"NamedButNotListed", false, {QStringLiteral("r1")}, false},
                      UnreadableRoomRow{
                          "GoneBesideARoomWithoutAReadableId", false, {QString()}, true},
                      UnreadableRoomRow{"GoneFromAWholeList", false, {}, true}),
    [](const ::testing::TestParamInfo<UnreadableRoomRow> &row) {
        return std::string(row.param.name);
    });

// r1 renamed on the server is reported as renamed. r2, whose local folder left the tree, is
// reported new on the server again and dropped from known. r3, known with no folder, is dropped
// silently. r4, gone from the listing, is reported gone. The dropped records make collect return
// true.
TEST_F(ChangeCollectorTest, RoomsComparedByIdAndFolder)
{
    const RoomPair renamed = syncedRoom(QStringLiteral("r1"), QStringLiteral("Photos"));
    renamed.listed->setName(QStringLiteral("Pictures"));
    const RoomPair lostFolder = syncedRoom(QStringLiteral("r2"), QStringLiteral("Notes"));
    root->removeChild(lostFolder.local);
    const RoomPtr goneBare = Room::create();
    goneBare->setId(QStringLiteral("r3"));
    known.addRoom(goneBare);
    const RoomPair goneWithFolder = syncedRoom(QStringLiteral("r4"), QStringLiteral("Old"));
    listed.removeRoom(goneWithFolder.listed);

    const bool mustSave = collect();

    EXPECT_TRUE(mustSave);
    EXPECT_EQ(lists.roomsRenamedOnServer, QList<RoomPtr>{renamed.listed});
    EXPECT_EQ(lists.roomsNewOnServer, QList<RoomPtr>{lostFolder.listed});
    EXPECT_EQ(lists.roomsGoneOnServer, QList<RoomPtr>{goneWithFolder.known});
    EXPECT_FALSE(known.findRoom(QStringLiteral("r3")));
    EXPECT_FALSE(known.findRoom(QStringLiteral("r2")));
}

// With the listed root's flags set to FolderFlags::Writable, the collector does not list the new
// local folder and logs the reason. It still walks into the folder, so the file inside is reported
// as new.
TEST_F(ChangeCollectorTest, NewFolderUnderReadOnlyParentIsLoggedAndItsContentWalked)
{
    const RoomPair room = syncedRoom(QStringLiteral("r1"), QStringLiteral("Photos"));
    room.listed->rootFolder()->setFlags(FolderFlags::Writable);
    ASSERT_TRUE(QDir(room.local->fullPath()).mkdir(QStringLiteral("new")));
    const LocalFilePtr folder = LocalFile::create();
    folder->setName(QStringLiteral("new"));
    room.local->addChild(folder);
    localFile(folder, QStringLiteral("inside.txt"), "x");
    collect();
    EXPECT_TRUE(lists.foldersNewLocally.isEmpty());
    EXPECT_EQ(lists.filesNewLocally.size(), 1);
    EXPECT_TRUE(readFile(logger.path())
                    .contains("SyncQueue::findLocalCreated info: will not create folder because "
                              "parent readonly"));
}

// New server folders come parent first, so a parent is made before its child.
TEST_F(ChangeCollectorTest, ServerTreeChangesComeParentFirstAndDeletionsChildFirst)
{
    const RoomPair room = syncedRoom(QStringLiteral("r1"), QStringLiteral("Photos"));
    const FolderPtr top = Folder::create();
    top->setId(QStringLiteral("f1"));
    top->setName(QStringLiteral("top"));
    room.listed->rootFolder()->addFolder(top);
    const FolderPtr below = Folder::create();
    below->setId(QStringLiteral("f2"));
    below->setName(QStringLiteral("below"));
    top->addFolder(below);
    collect();
    EXPECT_EQ(lists.foldersNewOnServer, (QList<FolderPtr>{top, below}));

    // The same tree known and no longer listed: children go first.
    room.listed->rootFolder()->removeFolder(top);
    // The same folder objects move from listed to known, so the equality check below compares
    // identities. The deletions must then come child first.
    room.known->rootFolder()->addFolder(top);
    lists.reset();
    collect();
    EXPECT_EQ(lists.foldersGoneOnServer, (QList<FolderPtr>{below, top}));
}

// Two collections of the same state give equal signatures, and one more new local file changes the
// signature.
TEST_F(ChangeCollectorTest, SignatureTellsCollectionsApart)
{
    const RoomPair room = syncedRoom(QStringLiteral("r1"), QStringLiteral("Photos"));
    localFile(room.local, QStringLiteral("fresh.txt"), "fresh");
    collect();
    const QByteArray first = lists.signature();
    lists.reset();
    collect();
    EXPECT_EQ(lists.signature(), first);
    localFile(room.local, QStringLiteral("more.txt"), "more");
    lists.reset();
    collect();
    EXPECT_NE(lists.signature(), first);
}

} // namespace
