// The engine's own bookkeeping: what the queue and the session use of it.
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/FileDatabase.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "sync/listing/AccountLister.h"
#include "sync/queue/SyncQueue.h"
#include "tests/sync/EngineTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Builds real engines on an OfflineAccount. The engine is held by pointer so a test can destroy it
// midway and check what destruction writes.
class VSyncFilesTest : public ::testing::Test
{
protected:
    // Replaces any earlier engine, which ends the life of any reference returned before.
    VSyncFiles &newEngine()
    {
        engine =
            std::make_unique<VSyncFiles>(&account.logger, account.account.get(), account.conf.get(),
                                         account.application.get(), account.connection.get());
        return *engine;
    }

    // Each room gets the service "files", which the rooms-info test expects for a room whose
    // service it leaves alone.
    static void addRoom(AccountContent &content, const QString &id, const QString &name)
    {
        const RoomPtr room = Room::create();
        room->setId(id);
        room->setName(name);
        room->setService(QStringLiteral("files"));
        content.addRoom(room);
    }

    // Reads the account database from its file with a fresh FileDatabase, so the ids show what has
    // been written to disk, not what the engine holds.
    QStringList savedRoomIds() const
    {
        FileDatabase database(nullptr);
        database.setPath(account.account->databaseFilePath());
        AccountContent content;
        database.readAccount(content);
        QStringList ids;
        for (const RoomPtr &room : content.rooms())
            ids.append(room->id());
        return ids;
    }

    OfflineAccount account;
    std::unique_ptr<VSyncFiles> engine;
};

// A new engine has no content, listing or local tree, and is neither stopped nor cancelled.
TEST_F(VSyncFilesTest, OffersTheQueueItsContentsServicesAndAnEmptyQueue)
{
    VSyncFiles &e = newEngine();
    EXPECT_TRUE(e.knownContent().rooms().isEmpty());
    EXPECT_EQ(e.listedContent(), nullptr);
    EXPECT_EQ(e.localRoot(), nullptr);
    EXPECT_EQ(e.logger(), &account.logger);
    EXPECT_EQ(e.connection(), account.connection.get());
    EXPECT_NE(e.fileUtils(), nullptr);
    EXPECT_NE(e.iconCache(), nullptr);
    EXPECT_FALSE(e.stopRequested());
    EXPECT_FALSE(e.isCancelled());
    e.syncQueue().buildQueue();
    EXPECT_TRUE(e.syncQueue().isEmpty());
    e.syncQueue().removeQueuedUpload(LocalFile::create());
    // cancelPass sets isCancelled, and abortSync sets stopRequested.
    e.cancelPass();
    EXPECT_TRUE(e.isCancelled());
    e.abortSync();
    EXPECT_TRUE(e.stopRequested());
}

TEST_F(VSyncFilesTest, PathsUnderTheRoot)
{
    VSyncFiles &e = newEngine();
    const QString root = account.root;
    EXPECT_EQ(e.absoluteRootPath(), root);
    EXPECT_EQ(e.absolutePath(QStringLiteral("Photos/a.jpg")), root + "/Photos/a.jpg");
    // Under the root the native path is expected to be the path itself. Outside the root it is
    // empty, and accountToRootPath behaves the same way.
    EXPECT_EQ(e.toNativePath(root + "/Photos/a.jpg"), root + "/Photos/a.jpg");
    EXPECT_EQ(e.toNativePath(account.folder + "/elsewhere"), QString());
    EXPECT_EQ(e.accountToRootPath(root + "/Photos"), root + "/Photos");
    EXPECT_EQ(e.accountToRootPath(QStringLiteral("/other/Photos")), QString());

    // A hand-built tree: the root item, named by the root path, with one child, Photos.
    e.setLocalRoot(LocalFile::create());
    e.localRoot()->setName(root);
    const LocalFilePtr photos = LocalFile::create();
    photos->setName(QStringLiteral("Photos"));
    e.localRoot()->addChild(photos);
    EXPECT_EQ(e.findLocalFile(root), e.localRoot());
    // The lookup of "photos" is expected to find the child named "Photos", so case is ignored.
    EXPECT_EQ(e.findLocalFile(root + "/photos"), photos);
    EXPECT_EQ(e.findLocalFile(root + "/Notes"), nullptr);
    // A path outside the root finds nothing, even one under the account folder.
    EXPECT_EQ(e.findLocalFile(account.folder + "/x"), nullptr);
}

// Of a.txt, b.txt, sub, sub/c.txt and the symbolic link link.txt, only a.txt and b.txt are
// expected to be taken.
TEST_F(VSyncFilesTest, UploadCommandTakesOnlyTheRegularFilesDirectlyInAFolder)
{
    VSyncFiles &e = newEngine();
    const QString chosen = account.folder + QStringLiteral("/Chosen");
    QDir().mkpath(chosen + "/sub");
    for (const QString &name :
         {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("sub/c.txt")}) {
        QFile file(chosen + '/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFile::link(chosen + "/a.txt", chosen + "/link.txt");
    // syncIn is set far off, so the check after the command shows that the command made the pass
    // due.
    e.timers().syncIn.storeRelease(100);
    e.performSyncAction(
        ControlSyncAction{ControlSyncAction::Upload, chosen, QStringLiteral("Notes")});
    // Each entry holds the file's path, the chosen folder's name and the target room.
    EXPECT_EQ(e.externFiles(), (QSet<ExternFile>{{chosen + "/a.txt", "Chosen", "Notes"},
                                                 {chosen + "/b.txt", "Chosen", "Notes"}}));
    EXPECT_TRUE(SyncTimers::due(e.timers().syncIn));

    e.performSyncAction(
        ControlSyncAction{ControlSyncAction::Upload, chosen + "/sub/c.txt", "Notes"});
    // A single file has no chosen folder, so its second field is empty.
    EXPECT_TRUE(e.externFiles().contains(ExternFile{chosen + "/sub/c.txt", QString(), "Notes"}));
    e.removeExternFile(chosen + "/a.txt", "Chosen", "Notes");
    // Three entries less a.txt leave b.txt and sub/c.txt.
    EXPECT_EQ(e.externFiles().size(), 2);
}

// Both refresh types make a rooms listing that is 500 ticks away due at once.
TEST_F(VSyncFilesTest, RefreshCommandsMakeTheRoomsListingDue)
{
    VSyncFiles &e = newEngine();
    for (int type : {int(ControlSyncAction::RefreshAll), int(ControlSyncAction::RefreshRoom)}) {
        e.timers().roomsListingIn.storeRelease(500);
        e.performSyncAction(ControlSyncAction{type, account.root + "/Photos", QString()});
        EXPECT_TRUE(SyncTimers::due(e.timers().roomsListingIn)) << type;
    }
}

// With the interval at an hour (3600 * 1000 ms), saveContent writes at once, while a save after a
// new file waits for flushContent or the interval.
TEST_F(VSyncFilesTest, NewFileSavesWaitForTheIntervalOtherSavesDoNot)
{
    VSyncFiles &e = newEngine();
    e.startSync();
    e.setContentSaveInterval(3600 * 1000);
    addRoom(e.knownContent(), QStringLiteral("r1"), QStringLiteral("Photos"));
    e.saveContent();
    EXPECT_EQ(savedRoomIds(), QStringList{"r1"});

    addRoom(e.knownContent(), QStringLiteral("r2"), QStringLiteral("Notes"));
    e.saveContentAfterNewFile();
    EXPECT_TRUE(e.contentSavePending());
    EXPECT_EQ(savedRoomIds(), QStringList{"r1"});
    e.flushContent();
    EXPECT_EQ(savedRoomIds(), (QStringList{"r1", "r2"}));
    EXPECT_FALSE(e.contentSavePending());

    addRoom(e.knownContent(), QStringLiteral("r3"), QStringLiteral("Work"));
    e.saveContentAfterNewFile();
    // With the interval at 0, the next save after a new file writes at once and takes r3, still
    // pending, with it.
    e.setContentSaveInterval(0);
    addRoom(e.knownContent(), QStringLiteral("r4"), QStringLiteral("Home"));
    e.saveContentAfterNewFile();
    EXPECT_EQ(savedRoomIds(), (QStringList{"r1", "r2", "r3", "r4"}));
}

// stopSync writes the pending save, and destroying the engine writes r2 too, though no save was
// asked for after it was added. The inner block ends before e, which dangles after the reset,
// could be used.
TEST_F(VSyncFilesTest, StoppingAndDestroyingWriteAPendingSave)
{
    {
        VSyncFiles &e = newEngine();
        e.startSync();
        e.setContentSaveInterval(3600 * 1000);
        e.saveContent();
        addRoom(e.knownContent(), QStringLiteral("r1"), QStringLiteral("Photos"));
        e.saveContentAfterNewFile();
        e.stopSync();
        EXPECT_EQ(savedRoomIds(), QStringList{"r1"});
        addRoom(e.knownContent(), QStringLiteral("r2"), QStringLiteral("Notes"));
        engine.reset();
    }
    EXPECT_EQ(savedRoomIds(), (QStringList{"r1", "r2"}));
}

// The signal carries a map from room name to service: Photos was changed to flickr, and Notes kept
// addRoom's "files".
TEST_F(VSyncFilesTest, RoomsInfoMapsRoomNamesToServices)
{
    VSyncFiles &e = newEngine();
    addRoom(e.knownContent(), QStringLiteral("r1"), QStringLiteral("Photos"));
    e.knownContent().rooms().first()->setService(QStringLiteral("flickr"));
    addRoom(e.knownContent(), QStringLiteral("r2"), QStringLiteral("Notes"));
    QSignalSpy spy(&e, &VSyncFiles::syncInfo);
    e.emitRoomsInfo();
    ASSERT_EQ(spy.size(), 1);
    const auto info = spy.first().first().value<ControlSyncInfo>();
    EXPECT_EQ(info.values, (QMap<QString, QString>{{"Photos", "flickr"}, {"Notes", "files"}}));
}

// One reportError call and what it should show. code is the VStatus code, and kind is the number
// passed as reportError's third argument.
struct ErrorCase
{
    int code;
    int kind;
    QString message;
    QString expected; // empty: nothing reported
};

TEST_F(VSyncFilesTest, ReportedErrorsGoToTheNotifierOncePerNewText)
{
    const QList<ErrorCase> cases = {
        {VStatus::NetworkError, 6, {}, {}},
        {VStatus::Aborted, 13, {}, {}},
        {VStatus::NoLocalSpace,
         6,
         {},
         "There is not enough space on your disk to download new files (%1)"},
        {VStatus::NoLocalSpace,
         14,
         {},
         "There is not enough space on your disk to upload new files (%1)"},
        {VStatus::NotEnoughSpace,
         13,
         {},
         "There is not enough space in your room to upload new files (%1)"},
        {VStatus::InvalidName,
         6,
         {},
         "A file cannot be donwloaded because its name is not valid (%1)"},
        {VStatus::InvalidName,
         11,
         {},
         "A folder cannot be renamed because its name is not valid (%1)"},
        {VStatus::InvalidName, 0, {}, "Invalid name: %1"},
        {VStatus::LocalFileError,
         5,
         {},
         "You are using a folder which has been modified by another user. Files open in the folder "
         "need to be closed (%1)"},
        {VStatus::LocalFileError, 1, {}, "File/folder is locked: %1"},
        {VStatus::NotFound, 7, {}, {}},
        {VStatus::NotFound, 7, "Server says no", "Server says no"},
    };
    VSyncFiles &e = newEngine();
    int index = 0;
    for (const ErrorCase &c : cases) {
        // Each case gets its own path, file0 to file11, so no text repeats an earlier one.
        const QString path = account.root + QStringLiteral("/file%1").arg(index++);
        // Cleared so that the balloons checked are only this case's.
        account.application->clear();
        e.reportError(VStatus(c.code, c.message), path, c.kind);
        // The balloons are expected only after the notifier is told the pass finished.
        e.notifier().notify(SyncEventCode::PassFinished);
        // %1 takes the path; the server-message case has none and is shown as it is.
        const QString shown = c.expected.contains("%1") ? c.expected.arg(path) : c.expected;
        EXPECT_EQ(account.application->balloons(),
                  c.expected.isEmpty() ? QStringList() : QStringList{shown})
            << c.code << " " << c.kind;
        // The stored text is the server's message when there is one, else the template, unfilled;
        // it is empty when nothing is reported.
        EXPECT_EQ(e.errorTexts().value(path), c.expected.isEmpty()  ? QString()
                                              : c.message.isEmpty() ? c.expected
                                                                    : c.message);
    }
    account.application->clear();
    // file2 already carries the NoLocalSpace kind 6 text from the third case. The same text again
    // brings no balloon, though errorsReported stays true.
    const QString again = account.root + QStringLiteral("/file2");
    e.reportError(VStatus(VStatus::NoLocalSpace, QString()), again, 6);
    e.notifier().notify(SyncEventCode::PassFinished);
    EXPECT_TRUE(account.application->balloons().isEmpty());
    EXPECT_TRUE(e.errorsReported());
}

// Removing the room item detaches the sub folder from the room's root folder and the file from the
// sub folder. The room itself stays in the known content.
TEST_F(VSyncFilesTest, RemoveFromTreeDetachesLinkedRecordsButNotARootFolder)
{
    VSyncFiles &e = newEngine();
    addRoom(e.knownContent(), QStringLiteral("r1"), QStringLiteral("Photos"));
    const RoomPtr room = e.knownContent().rooms().first();
    const FolderPtr sub = Folder::create();
    sub->setId(QStringLiteral("f1"));
    sub->setName(QStringLiteral("2012"));
    room->rootFolder()->addFolder(sub);
    const FilePtr file = File::create();
    file->setDocumentId(QStringLiteral("d1"));
    file->setFilename(QStringLiteral("a.jpg"));
    sub->addFile(file);

    const LocalFilePtr roomItem = LocalFile::create();
    roomItem->setName(QStringLiteral("Photos"));
    roomItem->setRoom(room);
    const LocalFilePtr subItem = LocalFile::create();
    subItem->setName(QStringLiteral("2012"));
    subItem->setFolder(sub);
    roomItem->addChild(subItem);
    const LocalFilePtr fileItem = LocalFile::create();
    fileItem->setName(QStringLiteral("a.jpg"));
    fileItem->setFile(file);
    subItem->addChild(fileItem);

    e.removeFromTree(roomItem);
    EXPECT_TRUE(room->rootFolder()->subFolders().isEmpty());
    EXPECT_TRUE(sub->files().isEmpty());
    EXPECT_EQ(e.knownContent().rooms().size(), 1);
}

} // namespace
