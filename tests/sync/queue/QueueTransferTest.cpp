// Transfers of the sync queue end to end: the engine against the web-service
// double with s3rver, a real synced root, one pass at a time.
#include "core/base/SyncRules.h"
#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/FileUtils.h"
#include "core/model/CreatedAheadRecord.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "net/s3/MultipartUploadState.h"
#include "sync/queue/SyncQueue.h"
#include "tests/support/FaultyFileUtils.h"
#include "tests/support/HangLimit.h"
#include "tests/support/TestFiles.h"
#include "tests/sync/queue/QueuePassTest.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using webservice::Fault;

class QueueTransferTest : public QueuePassTest
{
protected:
    // The part after the first count parts is sent where nothing listens: a
    // connection failure, after which the upload can go on.
    void cutPartAfter(int count)
    {
        injectFault("multipart_uploads.part",
                    Fault::withStatus(200, "<part><request><url>http://127.0.0.1:1/part</url>"
                                           "<headers><authorization>AWS k:s</authorization>"
                                           "<date>now</date></headers></request></part>")
                        .skipping(count));
    }
};

TEST_F(QueueTransferTest, FirstPassBringsTheServerTreeDown)
{
    remote().mkdir(QStringLiteral("Files/Inbox"));
    remote().write(QStringLiteral("Files/Inbox/a.txt"), "alpha");
    remote().write(QStringLiteral("Files/b.txt"), "beta");
    remote().write(QStringLiteral("Files/empty.txt"), QByteArray());
    firstPass();
    EXPECT_TRUE(localEqualsServer());
    EXPECT_EQ(readFile(local().absolute(QStringLiteral("Files/empty.txt"))), QByteArray());
    EXPECT_EQ(
        readAlternateStream(local().absolute(QStringLiteral("Files/b.txt")), StreamName::DocumentId)
            .toStdString(),
        remote().find(QStringLiteral("Files/b.txt")).documentId);
}

// Each row changes one side after a first pass; one more pass makes both
// sides equal again.
struct OneSide
{
    const char *name;
    std::function<void(SyncModifier &server, SyncModifier &disk)> change;
    int expectedTransfers;
};

void PrintTo(const OneSide &row, std::ostream *out)
{
    *out << row.name;
}

class OneSideTest : public QueueTransferTest, public ::testing::WithParamInterface<OneSide>
{};

TEST_P(OneSideTest, EndsEqualOnBothSides)
{
    remote().mkdir(QStringLiteral("Files/Inbox"));
    remote().write(QStringLiteral("Files/Inbox/a.txt"), "alpha");
    remote().write(QStringLiteral("Files/b.txt"), "beta");
    firstPass();
    ASSERT_TRUE(localEqualsServer());
    GetParam().change(remote(), local());
    clearRequests();
    nextPass();
    EXPECT_TRUE(localEqualsServer());
    EXPECT_EQ(transfers(), GetParam().expectedTransfers) << logText().toStdString();
}

const OneSide OneSideRows[] = {
    {"NothingChanged", [](SyncModifier &, SyncModifier &) {}, 0},
    {"NewOnServer",
     [](SyncModifier &server, SyncModifier &) { server.write(QStringLiteral("Files/c.txt"), "c"); },
     1},
    {"NewInNewServerFolder",
     [](SyncModifier &server, SyncModifier &) {
         server.mkdir(QStringLiteral("Files/New"));
         server.write(QStringLiteral("Files/New/c.txt"), "c");
     },
     1},
    // 80 characters of three bytes each: 244 bytes with the extension, a name
    // the disk holds, as the download's staging file must be too.
    {"LongCjkNameOnServer",
     [](SyncModifier &server, SyncModifier &) {
         server.write(
             QStringLiteral("Files/") + QString(80, QChar(0x6587)) + QStringLiteral(".txt"), "c");
     },
     1},
    {"ChangedOnServer",
     [](SyncModifier &server, SyncModifier &) {
         server.write(QStringLiteral("Files/Inbox/a.txt"), "alpha, second revision");
     },
     1},
    {"NewLocally",
     [](SyncModifier &, SyncModifier &disk) { disk.write(QStringLiteral("Files/c.txt"), "c"); }, 1},
    {"NewInNewLocalFolder",
     [](SyncModifier &, SyncModifier &disk) {
         disk.mkdir(QStringLiteral("Files/Made here"));
         disk.write(QStringLiteral("Files/Made here/c.txt"), "c");
     },
     1},
    {"ChangedLocally",
     [](SyncModifier &, SyncModifier &disk) {
         disk.write(QStringLiteral("Files/b.txt"), "beta, edited here");
     },
     1},
    {"TouchedLocally",
     [](SyncModifier &, SyncModifier &disk) { disk.touch(QStringLiteral("Files/b.txt")); }, 0},
    // A room made on the server has no events until something is put in it.
    {"NewEmptyRoomOnServer",
     [](SyncModifier &server, SyncModifier &) { server.mkdir(QStringLiteral("共有")); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, OneSideTest, ::testing::ValuesIn(OneSideRows),
                         [](const auto &row) { return std::string(row.param.name); });

// A new room stays off the disk while its service is still filling it, and
// its folder comes down at the first pass after that, empty or not.
TEST_F(QueueTransferTest, NewRoomComesDownOnceItsServiceIsDone)
{
    firstPass();
    const std::string roomId = control().addRoom(userId(), "Music", "files");
    webservice::RoomFlags flags;
    flags.externalServiceSynchronizing = true;
    control().setRoomFlags(roomId, flags);
    nextPass();
    EXPECT_FALSE(QFileInfo::exists(local().absolute(QStringLiteral("Music"))));
    flags.externalServiceSynchronizing = false;
    control().setRoomFlags(roomId, flags);
    nextPass();
    EXPECT_TRUE(QFileInfo(local().absolute(QStringLiteral("Music"))).isDir());
    EXPECT_TRUE(localEqualsServer());
    expectASecondPassChangesNothing();
}

// A data folder made anew has no content file, yet the account's tree is on
// disk where it was. Each room folder that bears its room's id is taken back
// file by file: identical files are linked with no transfer, different bytes
// keep the local file as a conflict copy, and files only here are uploaded.
// A folder that only bears a new room's name still goes to the trash.
TEST_F(QueueTransferTest, AFreshContentFileTakesBackTheRoomFoldersFileByFile)
{
    remote().mkdir(QStringLiteral("Files/Inbox"));
    remote().write(QStringLiteral("Files/Inbox/a.txt"), "alpha");
    remote().write(QStringLiteral("Files/b.txt"), "beta");
    remote().write(QStringLiteral("Files/c.txt"), "gamma");
    firstPass();
    ASSERT_TRUE(localEqualsServer());
    restartEngine();
    ASSERT_TRUE(QFile::remove(contentFilePath()));
    local().write(QStringLiteral("Files/Inbox/here.txt"), "only here");
    local().write(QStringLiteral("Files/c.txt"), "gamma, edited here");
    remote().write(QStringLiteral("Files/there.txt"), "only there");
    control().addRoom(userId(), "Music", "files");
    remote().write(QStringLiteral("Music/m.txt"), "music");
    local().write(QStringLiteral("Music/mine.txt"), "not the room's");
    const std::set<std::string> trashBefore = trashSums();

    clearRequests();
    startEngine();
    tick();

    // c.txt and the two files new on the server come down; a.txt and b.txt
    // stay as they are.
    EXPECT_EQ(requestCount("document_revisions.download"), 3);
    const QString copy = local().absolute(QStringLiteral("Files/c.conflict 1.txt"));
    EXPECT_EQ(readFile(copy), QByteArray("gamma, edited here"));
    ASSERT_TRUE(QFile::remove(copy));
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    EXPECT_FALSE(remote().find(QStringLiteral("Files/Inbox/here.txt")).documentId.empty());
    EXPECT_EQ(serverDocumentCount(), 6);
    std::set<std::string> trashed = trashSums();
    for (const std::string &sum : trashBefore)
        trashed.erase(sum);
    EXPECT_EQ(trashed.size(), 1U);
    expectASecondPassChangesNothing();
}

// The same after the server renamed a room and a folder: the ids on disk
// decide, not the names. The room folder takes the room's new name and the
// folder the folder's, as a rename on the server does; nothing that is here
// comes down again, no folder is made twice on the server, and files new in
// either folder go up into it.
TEST_F(QueueTransferTest, AFreshContentFileFollowsARoomAndAFolderTheServerRenamed)
{
    remote().mkdir(QStringLiteral("Files/Work"));
    remote().write(QStringLiteral("Files/Work/a.txt"), "alpha");
    remote().write(QStringLiteral("Files/Work/b.txt"), "beta");
    control().addRoom(userId(), "Notes", Service);
    remote().write(QStringLiteral("Notes/c.txt"), "gamma");
    remote().write(QStringLiteral("Notes/d.txt"), "delta");
    firstPass();
    ASSERT_TRUE(localEqualsServer());
    restartEngine();
    ASSERT_TRUE(QFile::remove(contentFilePath()));
    remote().rename(QStringLiteral("Notes"), QStringLiteral("Notes renamed"));
    remote().rename(QStringLiteral("Files/Work"), QStringLiteral("Work renamed"));
    local().write(QStringLiteral("Notes/new here.txt"), "new in the room");
    local().write(QStringLiteral("Files/Work/new here.txt"), "new in the folder");
    const std::set<std::string> trashBefore = trashSums();

    clearRequests();
    startEngine();
    tick();

    EXPECT_EQ(requestCount("document_revisions.download"), 0);
    EXPECT_EQ(requestCount("folders.create"), 0);
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    const auto server = serverTree();
    EXPECT_TRUE(server.count("Notes renamed/new here.txt"));
    EXPECT_TRUE(server.count("Files/Work renamed/new here.txt"));
    EXPECT_FALSE(server.count("Files/Work/"));
    EXPECT_EQ(serverDocumentCount(), 6);
    EXPECT_FALSE(QFileInfo::exists(local().absolute(QStringLiteral("Notes"))));
    EXPECT_FALSE(QFileInfo::exists(local().absolute(QStringLiteral("Files/Work"))));
    EXPECT_EQ(trashSums(), trashBefore);
    expectASecondPassChangesNothing();

    // The room folder syncs under its new name.
    local().write(QStringLiteral("Notes renamed/later.txt"), "written later");
    nextPass();
    EXPECT_FALSE(remote().find(QStringLiteral("Notes renamed/later.txt")).documentId.empty());
    EXPECT_TRUE(localEqualsServer());
}

// The server renamed a room and made a new one under its old name: the
// folder under that name is the renamed room's, not the new room's to trash.
// It takes the new name with the file written meanwhile, and the new room
// comes down once the name is free.
TEST_F(QueueTransferTest, ANewRoomUnderTheOldNameOfARenamedRoomTrashesNothing)
{
    control().addRoom(userId(), "Notes", Service);
    remote().write(QStringLiteral("Notes/c.txt"), "gamma");
    firstPass();
    ASSERT_TRUE(localEqualsServer());
    remote().rename(QStringLiteral("Notes"), QStringLiteral("Notes renamed"));
    control().addRoom(userId(), "Notes", Service);
    remote().write(QStringLiteral("Notes/n.txt"), "the new room's");
    local().write(QStringLiteral("Notes/mine.txt"), "written meanwhile");
    const std::set<std::string> trashBefore = trashSums();

    // The partial listing does not read the rename, so the full one of the
    // next pass brings it; the new room comes down at the pass after that.
    clearRequests();
    nextPass();
    nextPass();
    EXPECT_TRUE(QFileInfo::exists(local().absolute(QStringLiteral("Notes renamed/mine.txt"))));
    nextPass();

    EXPECT_EQ(trashSums(), trashBefore);
    EXPECT_EQ(requestCount("document_revisions.download"), 1);
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    EXPECT_FALSE(remote().find(QStringLiteral("Notes renamed/mine.txt")).documentId.empty());
    EXPECT_EQ(readFile(local().absolute(QStringLiteral("Notes/n.txt"))),
              QByteArray("the new room's"));
    expectASecondPassChangesNothing();
}

// A new file the user renames while the server answers its upload's
// completion: the document's id reaches the file under its new name, so that
// the next start takes the rename as the document's, not as a deleted
// document beside a new file.
TEST_F(QueueTransferTest, AFileRenamedWhileItsUploadCompletesKeepsItsDocument)
{
    conf().setParallelTransfers(1);
    remote().mkdir(QStringLiteral("Files/Inbox"));
    firstPass();
    local().write(QStringLiteral("Files/Inbox/new.txt"), "new here");
    std::atomic<bool> renamed{false};
    injectFault("folder_uploads.create", Fault::after([this, &renamed] {
                    if (!renamed.exchange(true))
                        local().rename(QStringLiteral("Files/Inbox/new.txt"),
                                       QStringLiteral("renamed.txt"));
                }));
    nextPass();
    ASSERT_TRUE(renamed.load());
    control().clearFaults();
    const int documents = serverDocumentCount();

    restartOnDisk();
    nextPass();
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    EXPECT_EQ(serverDocumentCount(), documents) << "no second document";
    const auto server = serverTree();
    EXPECT_TRUE(server.count("Files/Inbox/renamed.txt"));
    EXPECT_FALSE(server.count("Files/Inbox/new.txt"));
}

TEST_F(QueueTransferTest, FiveMebibytesGoInOneRequestOneByteMoreInParts)
{
    firstPass();
    local().write(QStringLiteral("Files/exact.bin"), QByteArray(5242880, 'x'));
    clearRequests();
    nextPass();
    EXPECT_EQ(requestCount("uploads.new"), 1);
    EXPECT_EQ(requestCount("multipart_uploads.create"), 0);

    local().write(QStringLiteral("Files/over.bin"), QByteArray(5242881, 'y'));
    clearRequests();
    nextPass();
    EXPECT_EQ(requestCount("uploads.new"), 0);
    EXPECT_EQ(requestCount("multipart_uploads.create"), 1);
    EXPECT_EQ(requestCount("multipart_uploads.part"), 2);
    EXPECT_TRUE(localEqualsServer());
}

TEST_F(QueueTransferTest, CutMultipartUploadResumesWithTheMissingParts)
{
    firstPass();
    const qint64 partSize = 5 * 1024 * 1024;
    local().write(QStringLiteral("Files/big.bin"), QByteArray(3 * partSize + 1000, 'z'));
    cutPartAfter(2);
    clearRequests();
    nextPass();
    EXPECT_EQ(requestCount("multipart_uploads.create"), 1);
    ASSERT_EQ(engine().syncQueue().items().size(), 1) << logText().toStdString();
    const QueueItem kept = engine().syncQueue().items().first();
    EXPECT_EQ(kept.upload->nextPart, 2);
    EXPECT_EQ(kept.upload->partCount, 4);

    clearRequests();
    nextPass();
    EXPECT_EQ(requestCount("multipart_uploads.create"), 0);
    EXPECT_EQ(requestCount("multipart_uploads.part"), 2);
    EXPECT_EQ(requestCount("multipart_uploads.complete"), 1);
    EXPECT_TRUE(engine().syncQueue().isEmpty());
    EXPECT_TRUE(localEqualsServer());
}

// A kept upload carries the name and place the file had when it began; once
// the user has renamed or moved the file, it starts over as the file is now.
TEST_F(QueueTransferTest, AFileRenamedDuringACutUploadKeepsItsNewName)
{
    struct Row
    {
        const char *name;
        const char *to;
    };
    const Row rows[] = {{"renamed", "Files/renamed.bin"},
                        {"moved", "Files/Other/big.bin"},
                        {"moved and renamed", "Files/Other/moved.bin"}};
    remote().mkdir(QStringLiteral("Files/Other"));
    firstPass();
    for (const Row &row : rows) {
        const QString from = QStringLiteral("Files/big.bin");
        const QString to = QString::fromUtf8(row.to);
        local().write(from, QByteArray(2 * 5 * 1024 * 1024 + 10, 'z'));
        cutPartAfter(1);
        nextPass();
        ASSERT_EQ(engine().syncQueue().items().size(), 1) << row.name;

        ASSERT_TRUE(QDir().rename(local().absolute(from), local().absolute(to))) << row.name;
        reportLocalChanges({{LocalChange::Renamed, local().absolute(from), local().absolute(to)}});
        tick();
        for (int pass = 0; pass < 2; ++pass) {
            timers().syncIn.storeRelease(1);
            tick();
        }

        EXPECT_TRUE(localEqualsServer()) << row.name;
        EXPECT_EQ(serverTree().count(row.to), 1u) << row.name;
        EXPECT_EQ(serverTree().count("Files/big.bin"), 0u) << row.name;
        EXPECT_TRUE(QFileInfo::exists(local().absolute(to))) << row.name;
        EXPECT_TRUE(engine().syncQueue().isEmpty()) << row.name;
        local().remove(to);
        nextPass();
    }
}

TEST_F(QueueTransferTest, KeptTemporaryCopyGoesWithTheEngine)
{
    firstPass();
    local().write(QStringLiteral("Files/big.bin"), QByteArray(2 * 5 * 1024 * 1024 + 10, 'z'));
    cutPartAfter(1);
    nextPass();
    ASSERT_EQ(engine().syncQueue().items().size(), 1) << logText().toStdString();
    const QString copy = engine().syncQueue().items().first().upload->tempCopy->fileName();
    ASSERT_TRUE(QFileInfo::exists(copy));
    restartEngine();
    EXPECT_FALSE(QFileInfo::exists(copy));
}

TEST_F(QueueTransferTest, EmptyLocalFilesStayLocal)
{
    firstPass();
    local().write(QStringLiteral("Files/empty.txt"), QByteArray());
    clearRequests();
    nextPass();
    EXPECT_EQ(transfers(), 0);
    EXPECT_EQ(serverTree().count("Files/empty.txt"), 0u);
    EXPECT_TRUE(logText().contains(
        QStringLiteral("SyncQueue::serverCreateFile info: not uploading empty file")));
}

// The user removes a new file after the pass has taken it in and before its
// upload: nothing is sent, and nothing failed.
TEST_F(QueueTransferTest, AFileRemovedBeforeItsUploadIsNoFailure)
{
    firstPass();
    const QString path = local().absolute(QStringLiteral("Files/gone.txt"));
    local().write(QStringLiteral("Files/gone.txt"), "removed before its turn");
    injectFault("rooms.list", Fault::after([path] { EXPECT_TRUE(QFile::remove(path)); }));
    clearRequests();
    nextPass();
    EXPECT_EQ(transfers(), 0);
    EXPECT_EQ(serverTree().count("Files/gone.txt"), 0u);
    const QString log = logText();
    EXPECT_TRUE(
        log.contains(QStringLiteral("SyncQueue::serverCreateFile info: file removed: ") + path))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("serverCreateFile error")));
    EXPECT_FALSE(engine().errorsReported());
    expectASecondPassChangesNothing();
}

TEST_F(QueueTransferTest, IgnoredNamesAndDocumentsWithoutContentAreNeverTransferred)
{
    remote().write(QStringLiteral("Files/closed.txt"), "no content to download");
    control().setDownloadable(filesRoomId(),
                              remote().find(QStringLiteral("Files/closed.txt")).documentId, false);
    firstPass();
    EXPECT_FALSE(QFileInfo::exists(local().absolute(QStringLiteral("Files/closed.txt"))));
    local().write(QStringLiteral("Files/.hidden"), "h");
    local().write(QStringLiteral("Files/Thumbs.db"), "t");
    local().mkdir(QStringLiteral("Files/__MACOSX"));
    local().write(QStringLiteral("Files/__MACOSX/inside.txt"), "m");
    clearRequests();
    nextPass();
    EXPECT_EQ(transfers(), 0);
    EXPECT_EQ(requestCount("folders.create"), 0);
}

TEST_F(QueueTransferTest, FullDiskIsCodeFiveWithItsText)
{
    remote().write(QStringLiteral("Files/a.txt"), "alpha");
    firstPass();
    remote().write(QStringLiteral("Files/b.txt"), "beta");
    engine().syncQueue().setFileUtils(std::make_shared<FaultyFileUtils>(
        FileUtils::create(nullptr),
        QList<FaultyFileUtils::Fault>{{FaultyFileUtils::Op::HasFreeSpace, "*", ENOSPC}}));
    local().write(QStringLiteral("Files/c.txt"), "gamma");
    clearRequests();
    nextPass();
    EXPECT_EQ(transfers(), 0);
    EXPECT_FALSE(QFileInfo::exists(local().absolute(QStringLiteral("Files/b.txt"))));
    EXPECT_TRUE(errorTextFor(QStringLiteral("Files/b.txt"))
                    .startsWith(QStringLiteral(
                        "There is not enough space on your disk to download new files (")));
    EXPECT_TRUE(errorTextFor(QStringLiteral("Files/c.txt"))
                    .startsWith(QStringLiteral(
                        "There is not enough space on your disk to upload new files (")));
}

// The user saves the file while its new revision is on the way: the edit
// stays, the download is dropped.
TEST_F(QueueTransferTest, DownloadRacingALocalEditNeverOverwritesTheEdit)
{
    remote().write(QStringLiteral("Files/a.txt"), "alpha");
    firstPass();
    remote().write(QStringLiteral("Files/a.txt"), "alpha, second revision from elsewhere");
    const QString path = local().absolute(QStringLiteral("Files/a.txt"));
    // Just before the room for the download is asked for, the user saves.
    engine().syncQueue().setFileUtils(std::make_shared<FaultyFileUtils>(
        FileUtils::create(nullptr),
        QList<FaultyFileUtils::Fault>{
            {FaultyFileUtils::Op::HasFreeSpace, "*", 0,
             [path](const QString &) { writeFile(path, "the user's edit"); }}}));
    clearRequests();
    timers().syncIn.storeRelease(1);
    tick();
    EXPECT_EQ(readFile(path), QByteArray("the user's edit"));
    EXPECT_TRUE(
        logText().contains(QStringLiteral("changed on disk during the download, left as it is")));
    EXPECT_TRUE(engine().errorTexts().isEmpty());
}

// Killed after a download replaced the file and before the content file
// recorded the new revision: the next start finds the server's current
// bytes under the file's name, which is no conflict. Nothing is copied
// aside, fetched or sent again.
TEST_F(QueueTransferTest, AKillBetweenADownloadAndItsRecordLeavesNoConflictCopy)
{
    remote().write(QStringLiteral("Files/a.txt"), "alpha");
    firstPass();
    remote().write(QStringLiteral("Files/a.txt"), "alpha, second revision");
    // The content file as the download finds it: what a kill after the
    // file's replacement leaves.
    std::mutex lock;
    QByteArray recorded;
    injectFault("document_revisions.download", Fault::after([&] {
                    const QByteArray bytes = readFile(contentFilePath());
                    const std::lock_guard<std::mutex> guard(lock);
                    recorded = bytes;
                }));
    nextPass();
    ASSERT_EQ(readFile(local().absolute(QStringLiteral("Files/a.txt"))),
              QByteArray("alpha, second revision"));
    restartEngine();
    {
        const std::lock_guard<std::mutex> guard(lock);
        ASSERT_FALSE(recorded.isEmpty());
        writeFile(contentFilePath(), recorded);
    }
    ASSERT_NE(savedTree(), serverTree()) << "the restart must find the old revision recorded";

    startEngine();
    clearRequests();
    tick();
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    EXPECT_EQ(transfers(), 0);
    EXPECT_EQ(serverRevisionCount(), 2);
    EXPECT_TRUE(engine().errorTexts().isEmpty());
    EXPECT_EQ(readFile(local().absolute(QStringLiteral("Files/a.txt"))),
              QByteArray("alpha, second revision"));
    expectASecondPassChangesNothing();
    EXPECT_TRUE(knownEqualsServer());
}

// The same kill, taken right after the download's rename into place: the
// content file and the record beside it as they stand when the landing is
// announced. The user rewrites the file to its size in the clock tick of the
// landing before the kill, and in some rows renames it too.
class LandingKillTest : public QueueTransferTest
{
protected:
    QString recordPath() const { return CreatedAheadRecord::pathBeside(contentFilePath()); }

    // Lands the server's new bytes at name in a pass, keeping what the
    // content file and the record held right before the landing; then the
    // user rewrites the file in the landing's tick. The pass ends as usual:
    // restoring what was kept makes it a kill right after the landing.
    std::vector<Saved> landThenRewrite(const QString &name, const QByteArray &landed)
    {
        const QString target = local().absolute(name);
        std::mutex lock;
        std::vector<Saved> kept;
        onLocalClockRead([&] {
            if (readFile(target) == landed)
                return;
            std::vector<Saved> now{save(contentFilePath()), save(recordPath())};
            const std::lock_guard<std::mutex> guard(lock);
            kept = std::move(now);
        });
        nextPass();
        onLocalClockRead({});
        EXPECT_EQ(readFile(target), landed);
        local().rewriteInTheSameTick(name, landed.toUpper());
        const std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(kept.size(), 2U) << "the landing was never announced";
        return kept;
    }
};

// The file landed with the server's revision, so the rewrite is an edit of
// it and goes up as the next revision, and a rename as the document's
// rename: no conflict copy, nothing fetched again, no document doubled.
struct LandedThenKilled
{
    const char *name;
    // Brings Files/a.txt to both sides first, so that a new revision lands,
    // or not, so that a new document does.
    bool synced;
    // The name the user gives the file after the rewrite; empty: none.
    const char *renamedTo;
    // The name the user gives the file's folder after the rewrite; empty:
    // the file lies in Files itself and no folder is renamed.
    const char *folderRenamedTo = "";
};

void PrintTo(const LandedThenKilled &row, std::ostream *out)
{
    *out << row.name;
}

class LandedThenKilledTest : public LandingKillTest,
                             public ::testing::WithParamInterface<LandedThenKilled>
{};

TEST_P(LandedThenKilledTest, AnEditInTheLandingsTickGoesUpAsTheNextRevision)
{
    const LandedThenKilled &row = GetParam();
    const QString folderRenamedTo = QString::fromUtf8(row.folderRenamedTo);
    const QString folder =
        folderRenamedTo.isEmpty() ? QStringLiteral("Files") : QStringLiteral("Files/in");
    const QString name = folder + QStringLiteral("/a.txt");
    const QString renamedTo = QString::fromUtf8(row.renamedTo);
    QString now = renamedTo.isEmpty() ? name : folder + QLatin1Char('/') + renamedTo;
    if (!folderRenamedTo.isEmpty())
        now = QStringLiteral("Files/") + folderRenamedTo + QLatin1Char('/') + VPath::fileName(now);
    const QByteArray landed = "alpha, the revision that lands";
    const QByteArray edit = landed.toUpper();
    if (!folderRenamedTo.isEmpty())
        remote().mkdir(folder);
    if (row.synced)
        remote().write(name, "alpha");
    firstPass();
    remote().write(name, landed);
    const int revisions = serverRevisionCount();
    const int documents = serverDocumentCount();
    const std::vector<Saved> atLanding = landThenRewrite(name, landed);
    ASSERT_FALSE(HasFailure());
    if (!renamedTo.isEmpty())
        local().rename(name, renamedTo);
    if (!folderRenamedTo.isEmpty())
        local().rename(folder, folderRenamedTo);
    restartEngine();
    for (const Saved &saved : atLanding)
        restore(saved);

    clearRequests();
    startEngine();
    tick();
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    EXPECT_EQ(readFile(local().absolute(now)), edit);
    const auto server = serverTree();
    ASSERT_EQ(server.count(now.toStdString()), 1U) << logText().toStdString();
    EXPECT_EQ(server.at(now.toStdString()), sha1(edit).toHex().toStdString());
    EXPECT_EQ(serverRevisionCount(), revisions + 1) << "the edit is the next revision";
    EXPECT_EQ(serverDocumentCount(), documents);
    EXPECT_EQ(requestCount("document_revisions.download"), 0);
    EXPECT_FALSE(logText().contains(QStringLiteral("conflict:")));
    expectASecondPassChangesNothing();
    EXPECT_TRUE(knownEqualsServer());
    EXPECT_FALSE(QFileInfo::exists(recordPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LandedThenKilledTest,
    ::testing::Values(LandedThenKilled{"NewRevision", true, ""},
                      LandedThenKilled{"NewRevisionRenamed", true, "b.txt"},
                      LandedThenKilled{"NewDocument", false, ""},
                      LandedThenKilled{"NewDocumentRenamed", false, "b.txt"},
                      LandedThenKilled{"NewRevisionItsFolderRenamed", true, "", "out"},
                      LandedThenKilled{"NewDocumentItsFolderRenamed", false, "", "out"}),
    [](const auto &row) { return std::string(row.param.name); });

// The same landing of a new document, rewrite and kill, and then the
// content file is lost: what the engine knew of its files went with it, so
// nothing tells that the rewritten file is the one that landed. The rewrite
// is kept in a conflict copy, the server's bytes come under the name, and
// nothing is sent.
TEST_F(LandingKillTest, AContentFileLostAfterAKilledLandingKeepsTheEditApart)
{
    const QString name = QStringLiteral("Files/a.txt");
    const QByteArray landed = "alpha, the revision that lands";
    firstPass();
    remote().write(name, landed);
    const int revisions = serverRevisionCount();
    const std::vector<Saved> atLanding = landThenRewrite(name, landed);
    ASSERT_FALSE(HasFailure());
    restartEngine();
    for (const Saved &saved : atLanding)
        restore(saved);
    ASSERT_TRUE(QFileInfo::exists(recordPath())) << "the landing left no record";
    ASSERT_TRUE(QFile::remove(contentFilePath()));

    startEngine();
    tick();
    const QString copy = local().absolute(QStringLiteral("Files/a.conflict 1.txt"));
    EXPECT_EQ(readFile(copy), landed.toUpper()) << logText().toStdString();
    EXPECT_EQ(readFile(local().absolute(name)), landed);
    EXPECT_EQ(serverRevisionCount(), revisions);
    ASSERT_TRUE(QFile::remove(copy));
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    expectASecondPassChangesNothing();
}

// A kill after the landing was written down and before the downloaded file
// took its place: the file at the name is still what it was (the older
// revision, or nothing for a new document), and in some rows the user
// rewrites it in that moment. Nothing of the record takes the file at the
// name for the landed revision: the revision comes down again, an edit
// meets it as a conflict and is kept in a conflict copy, and nothing is
// sent over the landed revision.
struct KilledBeforePlacing
{
    const char *name;
    bool synced;
    // What the user writes at the name in that moment; empty: nothing.
    const char *edit;
};

void PrintTo(const KilledBeforePlacing &row, std::ostream *out)
{
    *out << row.name;
}

class KilledBeforePlacingTest : public LandingKillTest,
                                public ::testing::WithParamInterface<KilledBeforePlacing>
{};

TEST_P(KilledBeforePlacingTest, NothingTakesTheFileAtTheNameForTheLandedRevision)
{
    const KilledBeforePlacing &row = GetParam();
    const QString name = QStringLiteral("Files/a.txt");
    const QString target = local().absolute(name);
    const QByteArray landed = "alpha, the revision that lands";
    const QByteArray edit(row.edit);
    if (row.synced)
        remote().write(name, "alpha");
    firstPass();
    // The older file as it stood, inode and all, to put back where the
    // download did not get to replace it.
    const QString older = local().absolute(QStringLiteral("../older-a.txt"));
    if (row.synced) {
        ASSERT_EQ(
            ::link(QFile::encodeName(target).constData(), QFile::encodeName(older).constData()), 0);
    }
    remote().write(name, landed);
    const int revisions = serverRevisionCount();
    const int documents = serverDocumentCount();
    const std::vector<Saved> atLanding = landThenRewrite(name, landed);
    ASSERT_FALSE(HasFailure());
    restartEngine();
    for (const Saved &saved : atLanding)
        restore(saved);
    if (!row.synced) {
        ASSERT_TRUE(QFileInfo::exists(recordPath())) << "the landing left no record";
    }
    ASSERT_TRUE(QFile::remove(target));
    if (row.synced) {
        ASSERT_TRUE(QFile::rename(older, target));
    }
    if (!edit.isEmpty() && row.synced)
        local().rewriteInTheSameTick(name, edit);
    else if (!edit.isEmpty())
        local().write(name, edit);

    clearRequests();
    startEngine();
    tick();
    EXPECT_EQ(readFile(target), landed) << logText().toStdString();
    EXPECT_EQ(serverRevisionCount(), revisions) << "nothing went up over the landed revision";
    EXPECT_EQ(serverDocumentCount(), documents);
    // An edit is kept beside the revision as a conflict copy, which stays on
    // this side.
    const QString copy = local().absolute(QStringLiteral("Files/a.conflict 1.txt"));
    if (edit.isEmpty()) {
        EXPECT_FALSE(QFileInfo::exists(copy));
    } else {
        EXPECT_EQ(readFile(copy), edit) << logText().toStdString();
        ASSERT_TRUE(QFile::remove(copy));
    }
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    expectASecondPassChangesNothing();
    EXPECT_TRUE(knownEqualsServer());
    EXPECT_FALSE(QFileInfo::exists(recordPath()));
}

INSTANTIATE_TEST_SUITE_P(Rows, KilledBeforePlacingTest,
                         ::testing::Values(KilledBeforePlacing{"NewRevision", true, ""},
                                           KilledBeforePlacing{"NewDocument", false, ""},
                                           KilledBeforePlacing{"NewRevisionEditedMeanwhile", true,
                                                               "ALPHA"},
                                           KilledBeforePlacing{"NewDocumentWrittenMeanwhile", false,
                                                               "a file of the user's own"}),
                         [](const auto &row) { return std::string(row.param.name); });

// A synced file rewritten with new bytes of the same size in the clock tick
// of the transfer that brought it to both sides: its size, time and inode
// are what the sync recorded, and only its bytes tell. The rewrite is sent,
// or kept as a conflict copy beside a newer server revision; never lost.
class SameTickEditTest : public QueueTransferTest
{
public:
    // The files a transfer row brings to both sides, with their bytes; each
    // is rewritten with its bytes in upper case.
    static QList<std::pair<QString, QByteArray>> files(int count)
    {
        QList<std::pair<QString, QByteArray>> made;
        for (int i = 0; i < count; ++i) {
            made.append({QStringLiteral("Files/f%1.txt").arg(i),
                         QByteArray("made here, file ") + QByteArray::number(i)});
        }
        return made;
    }

    void rewrite(const QList<std::pair<QString, QByteArray>> &made)
    {
        for (const auto &[path, bytes] : made)
            local().rewriteInTheSameTick(path, bytes.toUpper());
    }

    void uploadedThen(int count, const std::function<void()> &rewriteAt)
    {
        firstPass();
        for (const auto &[path, bytes] : files(count))
            local().write(path, bytes);
        rewriteAt();
        nextPass();
    }

    bool onServer(const QByteArray &bytes) const
    {
        const std::string sum = sha1(bytes).toHex().toStdString();
        for (const auto &[path, serverSum] : serverTree()) {
            if (serverSum == sum)
                return true;
        }
        return false;
    }

    using QueueTransferTest::conf;
    using QueueTransferTest::firstPass;
    using QueueTransferTest::injectFault;
    using QueueTransferTest::nextPass;
    using QueueTransferTest::remote;
    using QueueTransferTest::restartOnDisk;
    using QueueTransferTest::tick;
};

struct SameTickTransfer
{
    const char *name;
    int fileCount;
    // Brings files(fileCount) to both sides, rewriting them in the tick.
    std::function<void(SameTickEditTest &)> run;
};

struct SameTickAfterwards
{
    const char *name;
    std::function<void(SameTickEditTest &, int fileCount)> run;
    // A newer revision on the server wins; the edit is kept beside it.
    bool keptAsConflictCopy;
};

const SameTickTransfer SameTickTransfers[] = {
    {"AfterItsDownload", 1,
     [](SameTickEditTest &t) {
         for (const auto &[path, bytes] : SameTickEditTest::files(1))
             t.remote().write(path, bytes);
         t.firstPass();
         t.rewrite(SameTickEditTest::files(1));
     }},
    {"AfterItsUpload", 1,
     [](SameTickEditTest &t) {
         t.uploadedThen(1, [] {});
         t.rewrite(SameTickEditTest::files(1));
     }},
    // The upload's copy is out; the user saves before the upload completes.
    {"DuringItsUpload", 1,
     [](SameTickEditTest &t) {
         t.uploadedThen(1, [&t] {
             t.injectFault("uploads.create",
                           Fault::after([&t] { t.rewrite(SameTickEditTest::files(1)); }));
         });
     }},
    // Several new files at once: those after the first are completed ahead of
    // their turn, and recorded at it.
    {"AfterItWasSentAhead", 3,
     [](SameTickEditTest &t) {
         t.conf().setParallelTransfers(3);
         t.uploadedThen(3, [] {});
         t.rewrite(SameTickEditTest::files(3));
     }},
};

const SameTickAfterwards SameTickAfterwardsRows[] = {
    {"NextPass", [](SameTickEditTest &t, int) { t.nextPass(); }, false},
    {"Restart",
     [](SameTickEditTest &t, int) {
         t.restartOnDisk();
         t.tick();
     },
     false},
    {"NewServerRevision",
     [](SameTickEditTest &t, int count) {
         for (const auto &[path, bytes] : SameTickEditTest::files(count))
             t.remote().write(path, bytes + ", a longer revision from elsewhere");
         t.nextPass();
     },
     true},
};

void PrintTo(const SameTickTransfer &row, std::ostream *out)
{
    *out << row.name;
}

void PrintTo(const SameTickAfterwards &row, std::ostream *out)
{
    *out << row.name;
}

class SameTickEditRowTest
    : public SameTickEditTest,
      public ::testing::WithParamInterface<std::tuple<SameTickTransfer, SameTickAfterwards>>
{};

TEST_P(SameTickEditRowTest, TheEditIsNeverLost)
{
    const auto &[transfer, afterwards] = GetParam();
    transfer.run(*this);
    ASSERT_FALSE(HasFatalFailure());
    afterwards.run(*this, transfer.fileCount);
    nextPass();
    nextPass();
    for (const auto &[path, bytes] : files(transfer.fileCount)) {
        const QByteArray edit = bytes.toUpper();
        if (afterwards.keptAsConflictCopy) {
            const QByteArray revision = bytes + ", a longer revision from elsewhere";
            EXPECT_EQ(readFile(local().absolute(path)), revision) << path.toStdString();
            EXPECT_TRUE(onServer(revision)) << path.toStdString();
            // The edit is kept beside the newer revision, or went up as the
            // revision before it when the turn of a file sent ahead saw it.
            EXPECT_TRUE(onDisk(edit) ||
                        serverRevisionSums().count(sha1(edit).toHex().toStdString()) != 0)
                << path.toStdString() << "\n"
                << logText().toStdString();
        } else {
            EXPECT_TRUE(onServer(edit)) << path.toStdString() << "\n" << logText().toStdString();
        }
    }
    if (afterwards.keptAsConflictCopy) {
        clearRequests();
        nextPass();
        EXPECT_EQ(transfers(), 0);
        EXPECT_TRUE(serverChanges().empty());
    } else {
        EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
        expectASecondPassChangesNothing();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SameTickEditRowTest,
                         ::testing::Combine(::testing::ValuesIn(SameTickTransfers),
                                            ::testing::ValuesIn(SameTickAfterwardsRows)),
                         [](const auto &row) {
                             return std::string(std::get<0>(row.param).name) +
                                    std::get<1>(row.param).name;
                         });

// The service holds the request that completes an upload; a stop cuts off
// its answer; the next run lists the account before the service acts on it.
class HeldCompletionTest : public QueuePassTest
{
protected:
    // A pass that the stop ends while the service holds the completion.
    void passStoppedAtTheHeldCompletion()
    {
        injectFault("folder_uploads.create", Fault::hang());
        std::thread stopper([this] {
            if (control().waitForHanging(1, HangLimitMs))
                engine().abortSync();
        });
        nextPass();
        stopper.join();
    }

    // A pass during which the service goes on with the held request once
    // the next upload's policy is asked for, that is after the listing,
    // and is done with it once made() holds. False when nothing asked.
    bool passReleasingItAfterTheListing(std::function<bool()> made)
    {
        // Shared with the fault, which outlives this pass.
        const auto released = std::make_shared<std::atomic<bool>>(false);
        injectFault("folder_uploads.new", Fault::after([this, released, made] {
                        if (released->exchange(true))
                            return;
                        control().releaseHangs();
                        QDeadlineTimer deadline(HangLimitMs);
                        while (!made() && !deadline.hasExpired())
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }));
        nextPass();
        control().releaseHangs();
        return released->load();
    }
};

// What the user does while the service still holds a new revision's
// request that a stop cut off, and where the file stands after it.
struct HeldRevisionCase
{
    const char *name;
    std::function<void(SyncModifier &disk)> meanwhile;
    const char *finalPath;
    // The user's bytes go up as one more revision after the held one.
    bool editedAgain;
};

void PrintTo(const HeldRevisionCase &row, std::ostream *out)
{
    *out << row.name;
}

class HeldRevisionTest : public HeldCompletionTest,
                         public ::testing::WithParamInterface<HeldRevisionCase>
{};

const QByteArray HeldRevisionBytes = "sent as the second revision, held by the service";
const QByteArray EditedAgainBytes = "edited again while the service held the revision";

// A stop cuts off a new revision's request while the service still holds
// it; the service makes the revision only once the next run has listed the
// document, and the user has changed the file meanwhile. The revision is
// known for the one sent, and the user's change goes up after it: no
// conflict copy, as for a revision of another device.
TEST_P(HeldRevisionTest, TheRevisionTheServiceMakesAfterTheNextListingIsKnownForTheOneSent)
{
    const HeldRevisionCase &row = GetParam();
    const QString path = QStringLiteral("Files/in/late.txt");
    remote().mkdir(QStringLiteral("Files/in"));
    remote().write(path, "the first revision");
    firstPass();
    const int revisions = serverRevisionCount();
    local().write(path, HeldRevisionBytes);
    passStoppedAtTheHeldCompletion();
    ASSERT_EQ(serverRevisionCount(), revisions) << "the service did not hold the revision";
    control().clearFaults();

    restartOnDisk();
    row.meanwhile(local());
    ASSERT_TRUE(passReleasingItAfterTheListing(
        [this, revisions] { return serverRevisionCount() > revisions; }));
    ASSERT_EQ(serverRevisionCount(), revisions + 1) << "the held revision was not made";
    control().clearFaults();
    nextPass();

    EXPECT_FALSE(logText().contains(QStringLiteral(" conflict: "))) << logText().toStdString();
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    const auto disk = localTree();
    EXPECT_EQ(std::count_if(disk.cbegin(), disk.cend(),
                            [](const auto &entry) {
                                return QString::fromStdString(entry.first)
                                    .contains(SyncRules::conflictCopyPattern());
                            }),
              0);
    const QString finalPath = QString::fromLatin1(row.finalPath);
    EXPECT_EQ(readFile(local().absolute(finalPath)),
              row.editedAgain ? EditedAgainBytes : HeldRevisionBytes);
    EXPECT_TRUE(serverTree().count(finalPath.toStdString())) << "not on the server at its place\n"
                                                             << logText().toStdString();
    EXPECT_EQ(serverRevisionCount(), revisions + (row.editedAgain ? 2 : 1))
        << "the user's change did not go up after the held revision";
    EXPECT_EQ(serverDocumentCount(), 1) << "the file went up as a document of its own";
    // Settled: the user's change stands, and nothing moves back.
    expectASecondPassChangesNothing();
    EXPECT_EQ(readFile(local().absolute(finalPath)),
              row.editedAgain ? EditedAgainBytes : HeldRevisionBytes)
        << "the file left its place";
}

const HeldRevisionCase HeldRevisionRows[] = {
    {"EditedAgain",
     [](SyncModifier &disk) { disk.write(QStringLiteral("Files/in/late.txt"), EditedAgainBytes); },
     "Files/in/late.txt", true},
    {"FolderRenamed",
     [](SyncModifier &disk) { disk.rename(QStringLiteral("Files/in"), QStringLiteral("out")); },
     "Files/out/late.txt", false},
    // The held request names the file by its old name, and the service
    // gives the revision that name when it makes it late.
    {"Renamed",
     [](SyncModifier &disk) {
         disk.rename(QStringLiteral("Files/in/late.txt"), QStringLiteral("renamed.txt"));
     },
     "Files/in/renamed.txt", false},
    {"RenamedAndEditedAgain",
     [](SyncModifier &disk) {
         disk.write(QStringLiteral("Files/in/late.txt"), EditedAgainBytes);
         disk.rename(QStringLiteral("Files/in/late.txt"), QStringLiteral("renamed.txt"));
     },
     "Files/in/renamed.txt", true},
};

INSTANTIATE_TEST_SUITE_P(Rows, HeldRevisionTest, ::testing::ValuesIn(HeldRevisionRows),
                         [](const auto &row) { return std::string(row.param.name); });

// What the user does while the service still holds the request that makes
// a new file's document, which a stop cut off, and where the file stands
// after it.
struct HeldDocumentCase
{
    const char *name;
    std::function<void(SyncModifier &disk)> meanwhile;
    const char *finalPath;
    const QByteArray &finalBytes;
};

void PrintTo(const HeldDocumentCase &row, std::ostream *out)
{
    *out << row.name;
}

class HeldDocumentTest : public HeldCompletionTest,
                         public ::testing::WithParamInterface<HeldDocumentCase>
{};

const QByteArray HeldDocumentBytes = "sent as a new document, held by the service";
const QByteArray EditedInTheWindowBytes = "edited again while the service held the new document";

// A stop cuts off the request that makes a new file's document while the
// service still holds it; the service makes the document only once the next
// run has listed the folder without it, and the user has done something to
// the file meanwhile. The file ends as one document, with the user's latest
// bytes under the user's latest name, and no conflict copy.
TEST_P(HeldDocumentTest, TheDocumentTheServiceMakesAfterTheNextListingIsKnownForTheFileSent)
{
    const HeldDocumentCase &row = GetParam();
    remote().mkdir(QStringLiteral("Files/in"));
    firstPass();
    ASSERT_EQ(serverDocumentCount(), 0);
    local().write(QStringLiteral("Files/in/new.txt"), HeldDocumentBytes);
    passStoppedAtTheHeldCompletion();
    ASSERT_EQ(serverDocumentCount(), 0) << "the service did not hold the document";
    control().clearFaults();

    restartOnDisk();
    row.meanwhile(local());
    ASSERT_TRUE(passReleasingItAfterTheListing([this] { return serverDocumentCount() > 0; }))
        << "the file did not go up again";
    ASSERT_GE(serverDocumentCount(), 1) << "the held document was not made";
    control().clearFaults();
    nextPass();

    EXPECT_FALSE(logText().contains(QStringLiteral(" conflict: "))) << logText().toStdString();
    EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
    const auto disk = localTree();
    EXPECT_EQ(std::count_if(disk.cbegin(), disk.cend(),
                            [](const auto &entry) {
                                return QString::fromStdString(entry.first)
                                    .contains(SyncRules::conflictCopyPattern());
                            }),
              0);
    const QString finalPath = QString::fromLatin1(row.finalPath);
    EXPECT_EQ(readFile(local().absolute(finalPath)), row.finalBytes);
    EXPECT_TRUE(serverTree().count(finalPath.toStdString())) << "not on the server at its place\n"
                                                             << logText().toStdString();
    EXPECT_EQ(serverDocumentCount(), 1) << "the file went up as two documents\n"
                                        << logText().toStdString();
    expectASecondPassChangesNothing();
    EXPECT_EQ(readFile(local().absolute(finalPath)), row.finalBytes) << "the file left its place";
}

const HeldDocumentCase HeldDocumentRows[] = {
    {"NothingMore", [](SyncModifier &) {}, "Files/in/new.txt", HeldDocumentBytes},
    {"EditedAgain",
     [](SyncModifier &disk) {
         disk.write(QStringLiteral("Files/in/new.txt"), EditedInTheWindowBytes);
     },
     "Files/in/new.txt", EditedInTheWindowBytes},
};

INSTANTIATE_TEST_SUITE_P(Rows, HeldDocumentTest, ::testing::ValuesIn(HeldDocumentRows),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(QueueTransferTest, RestartWithNoChangesTransfersNothing)
{
    remote().mkdir(QStringLiteral("Files/Inbox"));
    remote().write(QStringLiteral("Files/Inbox/a.txt"), "alpha");
    firstPass();
    local().write(QStringLiteral("Files/b.txt"), "beta");
    nextPass();
    ASSERT_TRUE(localEqualsServer());
    restartOnDisk();
    clearRequests();
    tick();
    EXPECT_EQ(transfers(), 0);
    EXPECT_TRUE(localEqualsServer());
}

} // namespace
