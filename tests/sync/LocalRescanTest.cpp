// The start: the tree rebuilt from disk, repairs of older records, and what
// never enters the tree.
#include "core/fs/AlternateStream.h"
#include "core/model/File.h"
#include "core/model/LocalFile.h"
#include "tests/support/FaultyFileUtils.h"
#include "tests/support/TestFiles.h"
#include "tests/support/sync/SyncHarness.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <functional>
#include <memory>

namespace {

// Helpers for the rescan tests: paths under the local root, tree lookup, and a first pass ending
// with the local side equal to the server.
class LocalRescanTest : public SyncHarness
{
protected:
    QString abs(const QString &relative) { return local().absolute(relative); }
    // A null result means the path is not in the tree, which the tests check with bool or
    // ASSERT_TRUE.
    LocalFilePtr item(const QString &relative)
    {
        return engine().findExactLocalFile(abs(relative));
    }

    // The asserts record a fatal failure and return from this helper if the tick leaves the first
    // pass pending or the local side unlike the server.
    void firstPass()
    {
        startEngine();
        tick();
        ASSERT_FALSE(engine().firstPassPending());
        ASSERT_TRUE(localEqualsServer());
    }

    // Sums the requests of all four routes that begin an upload, so a test counts uploads
    // whichever route the engine picks.
    int uploads() const
    {
        int count = 0;
        for (const char *route : {"uploads.new", "folder_uploads.new", "multipart_uploads.create",
                                  "folder_multipart_uploads.create"})
            count += requestCount(route);
        return count;
    }
};

// One migration case: how the saved record is aged, what is written while stopped (empty:
// nothing), the log text the repair leaves (empty: none logged), and the uploads expected.
struct MigrationRow
{
    const char *name;
    // Makes the saved record as an older program left it.
    std::function<void(File &)> age;
    QByteArray changedWhileStopped;
    const char *logged;
    int uploads;
};

void PrintTo(const MigrationRow &row, std::ostream *out)
{
    *out << row.name;
}

class MigrationTest : public LocalRescanTest, public ::testing::WithParamInterface<MigrationRow>
{};

TEST_P(MigrationTest, OlderRecordsAreRepairedWithoutHidingRealChanges)
{
    const MigrationRow &row = GetParam();
    remote().write(QStringLiteral("Files/a.txt"), "alpha");
    firstPass();
    // Ages the record of the synced file and saves the content, so the restarted engine loads the
    // aged record.
    row.age(*item(QStringLiteral("Files/a.txt"))->file());
    engine().saveContent();
    restartEngine();
    if (!row.changedWhileStopped.isEmpty())
        writeFile(abs(QStringLiteral("Files/a.txt")), row.changedWhileStopped);
    startEngine();

    const FilePtr record = item(QStringLiteral("Files/a.txt"))->file();
    ASSERT_TRUE(record);
    // Tests the first character: an empty logged string selects the branch where no migration may
    // be logged at all.
    if (*row.logged) {
        EXPECT_TRUE(logText().contains(QString::fromUtf8(row.logged)));
        // A logged repair leaves the record matching the unchanged file: the checksum of "alpha"
        // and its 5 bytes.
        EXPECT_EQ(record->checksum(), sha1("alpha"));
        EXPECT_EQ(record->size(), 5);
    } else {
        EXPECT_FALSE(logText().contains(QStringLiteral("VSyncFiles::doFileMigrations")));
    }
    clearRequests();
    tick();
    // The third row's stopped write makes the file differ from the server, so one upload goes out;
    // in the others the repaired record matches and nothing does.
    EXPECT_EQ(uploads(), row.uploads);
    EXPECT_TRUE(localEqualsServer());
}

INSTANTIATE_TEST_SUITE_P(
    Records, MigrationTest,
    ::testing::Values(
        MigrationRow{"NoChecksumSameSize",
                     [](File &f) { f.setChecksum({}); },
                     {},
                     "same size, different checksum, assume no modification",
                     0},
        MigrationRow{"WrongSizeSameChecksum",
                     [](File &f) { f.setSize(999); },
                     {},
                     "different size and same checksum(or none), compatibility assume the same",
                     0},
        MigrationRow{"NoChecksumChangedWhileStopped", [](File &f) { f.setChecksum({}); },
                     "alpha, and then some", "", 1}),
    [](const ::testing::TestParamInfo<MigrationRow> &row) { return std::string(row.param.name); });

TEST_F(LocalRescanTest, TheStartTrashesRoomConflictCopiesAndLeavesHiddenItemsOut)
{
    remote().write(QStringLiteral("Files/a.txt"), "alpha");
    firstPass();
    restartEngine();
    local().mkdir(QStringLiteral("Files.conflict 1"));
    local().write(QStringLiteral("Files.conflict 1/a.txt"), "old");
    local().mkdir(QStringLiteral("Files.conflict 12"));
    local().write(QStringLiteral("Files/.hidden"), "h");
    local().mkdir(QStringLiteral("Files/.dir"));
    local().write(QStringLiteral("Files/b.conflict 2.txt"), "copy");
    startEngine();

    EXPECT_FALSE(QFileInfo::exists(abs(QStringLiteral("Files.conflict 1"))));
    EXPECT_TRUE(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                     QStringLiteral("/Trash/files/Files.conflict 1"))
                    .exists());
    EXPECT_TRUE(QFileInfo::exists(abs(QStringLiteral("Files.conflict 12"))));
    const LocalFilePtr room = item(QStringLiteral("Files"));
    ASSERT_TRUE(room);
    QStringList names;
    // Only a.txt is a child of the room: the hidden file, the hidden folder and b.conflict 2.txt
    // never entered the tree.
    for (const LocalFilePtr &child : room->children())
        names.append(child->name());
    EXPECT_EQ(names, QStringList{QStringLiteral("a.txt")});
    EXPECT_TRUE(item(QStringLiteral("Files.conflict 12")));
}

TEST_F(LocalRescanTest, AFolderCopiedWithItsIdLosesTheIdAndCountsAsNew)
{
    remote().mkdir(QStringLiteral("Files/Inbox"));
    remote().write(QStringLiteral("Files/Inbox/a.txt"), "a");
    firstPass();
    const QString folderId = item(QStringLiteral("Files/Inbox"))->folder()->id();
    restartEngine();
    local().copy(QStringLiteral("Files/Inbox"), QStringLiteral("Files/Copy"), true);
    startEngine();

    // The original keeps its id in its record and in its FolderId stream; the copy has no folder
    // record and an empty stream.
    EXPECT_EQ(item(QStringLiteral("Files/Inbox"))->folder()->id(), folderId);
    EXPECT_FALSE(item(QStringLiteral("Files/Copy"))->folder());
    EXPECT_EQ(readAlternateStream(abs(QStringLiteral("Files/Inbox")), StreamName::FolderId),
              folderId);
    EXPECT_TRUE(
        readAlternateStream(abs(QStringLiteral("Files/Copy")), StreamName::FolderId).isEmpty());
}

TEST_F(LocalRescanTest, AStoppedRescanThrowsTheTreeAwayAndTheNextTickRebuildsIt)
{
    remote().write(QStringLiteral("Files/a.txt"), "alpha");
    firstPass();
    // A rescan after an abort leaves no local root at all, not a part-built tree.
    engine().abortSync();
    engine().rescanLocalTree();
    EXPECT_FALSE(engine().localRoot());

    restartEngine();
    startEngine();
    // The root is cleared after the start, and the tick alone must rebuild the tree, with the
    // file's record attached again.
    engine().setLocalRoot(LocalFilePtr());
    tick();
    ASSERT_TRUE(item(QStringLiteral("Files/a.txt")));
    EXPECT_TRUE(item(QStringLiteral("Files/a.txt"))->file());
}

// A folder that is there but cannot be read keeps what it held; one that
// is gone loses it.
TEST_F(LocalRescanTest, AFolderThatCannotBeListedKeepsItsItems)
{
    // Each row gives the errno that listing Files/Inbox fails with and whether a.txt below it
    // stays in the tree.
    const struct
    {
        const char *name;
        int error;
        bool kept;
    } rows[] = {{"closed", EACCES, true}, {"gone", ENOENT, false}};
    remote().mkdir(QStringLiteral("Files/Inbox"));
    remote().write(QStringLiteral("Files/Inbox/a.txt"), "a");
    firstPass();
    const std::shared_ptr<FileUtils> real = engine().fileUtils();
    const QString warning = QStringLiteral("cannot read folder");
    for (const auto &row : rows) {
        const qsizetype warnedBefore = logText().count(warning);
        engine().setFileUtils(std::make_shared<FaultyFileUtils>(
            real, QList<FaultyFileUtils::Fault>{
                      {FaultyFileUtils::Op::ListEntries, "*/Files/Inbox", row.error}}));
        engine().rescanLocalTree();
        EXPECT_EQ(bool(item(QStringLiteral("Files/Inbox/a.txt"))), row.kept) << row.name;
        // A warning is logged only when the items are kept; a folder that is gone adds none.
        EXPECT_EQ(logText().count(warning) > warnedBefore, row.kept) << row.name;
        // Readable again, the folder gives its item back.
        engine().setFileUtils(real);
        engine().rescanLocalTree();
        EXPECT_TRUE(item(QStringLiteral("Files/Inbox/a.txt"))) << row.name;
    }
}

} // namespace
