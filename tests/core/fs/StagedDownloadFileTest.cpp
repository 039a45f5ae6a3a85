/*
 * Tests StagedDownloadFile, which writes a download into a hidden, locked staging file beside its
 * target. On commit it checks the expected size and digest, makes the bytes durable and renames
 * the staging file over the target. A given LocalChangeQueue is told of that rename, so the
 * monitor's report of it is swallowed. A mismatch, a failed rename, a moved folder or a drop
 * before commit must each leave the target and its folder as they were and withdraw the
 * announcement. The second suite adds ReplaceCondition, which lets commit replace only an absent
 * target, or one unchanged since a DiskStamp and digest were taken.
 */
#include "core/fs/StagedDownloadFile.h"

#include "core/base/SyncRules.h"
#include "core/fs/LockedFile.h"
#include "core/monitor/LocalChangeQueue.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"
#include "tests/support/UnsyncedPages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// The two contents differ in length, so a size check alone can tell them apart.
const QByteArray OldContent("the user's file, as it was");
const QByteArray NewContent("the new revision from the server");

// Returns the path of doc.txt in a folder made for the case. The file exists only when content is
// given, so nullptr models a new target.
QString folderWithTarget(const QString &name, const QByteArray *content)
{
    const QString dir = TestEnvironment::makeDir(name);
    const QString target = dir + QStringLiteral("/doc.txt");
    if (content)
        writeFile(target, *content);
    return target;
}

// Lists hidden entries and folders too, in name order, so a leftover dot-named staging file would
// show beside doc.txt.
QStringList entriesBeside(const QString &target)
{
    return QDir(QFileInfo(target).path())
        .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::Dirs, QDir::Name);
}

// Writes in five-byte pieces so the device sees many small writes. An ASSERT in this void helper
// returns only from the helper, not from the test.
void writeInPieces(QIODevice &device, const QByteArray &bytes)
{
    for (qsizetype at = 0; at < bytes.size(); at += 5)
        ASSERT_EQ(device.write(bytes.mid(at, 5)), bytes.mid(at, 5).size());
}

TEST(StagedDownloadFileTest, VerifiedContentReplacesTargetAndAnnouncesTheRename)
{
    const QString target = folderWithTarget(QStringLiteral("replace"), &OldContent);
    LocalChangeQueue queue;
    StagedDownloadFile staged(target);
    ASSERT_TRUE(staged.open()) << staged.errorString().toStdString();
    const QString staging = staged.stagingPath();
    // The staging file sits in the target's own folder, so the final rename never crosses folders.
    EXPECT_EQ(QFileInfo(staging).path(), QFileInfo(target).path());
    EXPECT_TRUE(QFileInfo(staging).fileName().startsWith(QLatin1Char('.')));
    // The sync knows its own staging files by this name and leaves them out.
    EXPECT_TRUE(staging.contains(SyncRules::stagingFilePattern())) << staging.toStdString();
    writeInPieces(staged, NewContent);
    // Until the commit, the user's file is untouched.
    EXPECT_EQ(readFile(target), OldContent);

    // The arguments are the expected size, the expected digest and the queue to announce the
    // rename to. Both checks match here.
    const VStatus status = staged.commit(NewContent.size(), sha1(NewContent), &queue);
    ASSERT_TRUE(status.isOk()) << status.message().toStdString();
    EXPECT_EQ(readFile(target), NewContent);
    EXPECT_EQ(entriesBeside(target), QStringList{QStringLiteral("doc.txt")});

    // The monitor's report of our own rename is swallowed, nothing else is.
    queue.addRenamed(staging, target);
    queue.addModified(target);
    LocalChange change;
    ASSERT_TRUE(queue.takeFirst(change));
    EXPECT_EQ(change, LocalChange(LocalChange::Modified, target));
    EXPECT_FALSE(queue.takeFirst(change));
}

TEST(StagedDownloadFileTest, NewFileNeedsNoTargetAndNoChecks)
{
    const QString target = folderWithTarget(QStringLiteral("fresh"), nullptr);
    StagedDownloadFile staged(target);
    ASSERT_TRUE(staged.open());
    writeInPieces(staged, NewContent);
    // A size of -1 and an empty digest skip both checks, and a null queue means nothing is
    // announced.
    ASSERT_TRUE(staged.commit(-1, QByteArray(), nullptr).isOk());
    EXPECT_EQ(readFile(target), NewContent);
    EXPECT_EQ(entriesBeside(target), QStringList{QStringLiteral("doc.txt")});
}

// Bytes made durable by whoever filled the file need no sync at the commit;
// bytes written after that are made durable before the rename all the same.
TEST(StagedDownloadFileTest, CommitMakesDurableWhatCameAfterTheLastSync)
{
    if (!canCountUnsyncedPages())
        GTEST_SKIP() << "the kernel cannot count a file's unwritten pages";
    // Two 256 KiB halves. The first is made durable by makeDurable, so only the second is still
    // unsynced at commit.
    const QByteArray first(256 * 1024, 'a');
    const QByteArray second(256 * 1024, 'b');
    const QString target = folderWithTarget(QStringLiteral("durable"), nullptr);
    StagedDownloadFile staged(target);
    ASSERT_TRUE(staged.open());
    ASSERT_EQ(staged.write(first), first.size());
    ASSERT_TRUE(staged.makeDurable());
    // Zero unsynced pages shows that makeDurable wrote the first half through to disk.
    EXPECT_EQ(unsyncedPages(staged.stagingPath()), 0u);

    ASSERT_EQ(staged.write(second), second.size());
    ASSERT_TRUE(staged.commit(-1, sha1(first + second), nullptr).isOk());
    EXPECT_EQ(readFile(target), first + second);
    // Zero unsynced pages on the renamed target shows that commit synced the half written after
    // makeDurable.
    EXPECT_EQ(unsyncedPages(target), 0u);
}

// Each row fails one check. "short" expects one byte more than arrives and "long" one fewer.
// "checksum" has the right size and another digest. "checksum-only" skips the size but gives the
// old file's digest. Every row must end in ServerError.
TEST(StagedDownloadFileTest, MismatchLeavesOldFileExactlyAsItWas)
{
    const struct
    {
        const char *name;
        qint64 size;
        QByteArray digest;
    } cases[] = {
        {"short", NewContent.size() + 1, sha1(NewContent)},
        {"long", NewContent.size() - 1, QByteArray()},
        {"checksum", NewContent.size(), sha1("something else")},
        {"checksum-only", -1, sha1(OldContent)},
    };
    for (const auto &c : cases) {
        const QString target = folderWithTarget(QString::fromLatin1(c.name), &OldContent);
        // The modification time shows that the target was not rewritten at all, not merely
        // rewritten with the same bytes.
        const QDateTime oldTime = QFileInfo(target).lastModified();
        LocalChangeQueue queue;
        StagedDownloadFile staged(target);
        ASSERT_TRUE(staged.open());
        const QString staging = staged.stagingPath();
        writeInPieces(staged, NewContent);
        const VStatus status = staged.commit(c.size, c.digest, &queue);
        EXPECT_EQ(status.code(), VStatus::ServerError) << c.name;
        EXPECT_EQ(readFile(target), OldContent) << c.name;
        EXPECT_EQ(QFileInfo(target).lastModified(), oldTime) << c.name;
        EXPECT_EQ(entriesBeside(target), QStringList{QStringLiteral("doc.txt")}) << c.name;
        // No announcement stays behind to swallow a real rename later.
        queue.addRenamed(staging, target);
        LocalChange change;
        EXPECT_TRUE(queue.takeFirst(change)) << c.name;
    }
}

TEST(StagedDownloadFileTest, CutDownloadIsRemovedWhenDropped)
{
    const QString target = folderWithTarget(QStringLiteral("cut"), &OldContent);
    QString staging;
    {
        StagedDownloadFile staged(target);
        ASSERT_TRUE(staged.open());
        staging = staged.stagingPath();
        // Only seven bytes arrive, as when a transfer is cut off. Leaving the scope without commit
        // must delete the staging file.
        writeInPieces(staged, NewContent.left(7));
        EXPECT_TRUE(QFileInfo::exists(staging));
    }
    EXPECT_FALSE(QFileInfo::exists(staging));
    EXPECT_EQ(readFile(target), OldContent);
    EXPECT_EQ(entriesBeside(target), QStringList{QStringLiteral("doc.txt")});
}

TEST(StagedDownloadFileTest, NoOtherHandleMayOpenTheFileWhileItFills)
{
    const QString target = folderWithTarget(QStringLiteral("locked"), nullptr);
    StagedDownloadFile staged(target);
    ASSERT_TRUE(staged.open());
    LockedFile other(staged.stagingPath());
    // The staging file's lock refuses even a level 1 reader, which LockedFile reports as
    // EWOULDBLOCK.
    EXPECT_FALSE(other.open(QIODevice::ReadOnly, 1));
    EXPECT_EQ(other.errorString(), QString::number(EWOULDBLOCK));
}

TEST(StagedDownloadFileTest, FolderThatIsAFileCannotHoldADownload)
{
    const QString notAFolder = folderWithTarget(QStringLiteral("notdir"), &OldContent);
    // The target's folder is really a regular file, so no staging file can be made. open fails,
    // gives an error and no staging path, and the file in the way is untouched.
    StagedDownloadFile staged(notAFolder + QStringLiteral("/inside.txt"));
    EXPECT_FALSE(staged.open());
    EXPECT_FALSE(staged.errorString().isEmpty());
    EXPECT_TRUE(staged.stagingPath().isEmpty());
    EXPECT_EQ(readFile(notAFolder), OldContent);
}

TEST(StagedDownloadFileTest, FailedRenameKeepsTargetAndDropsTheAnnouncement)
{
    // A target that is a folder with content cannot be replaced by a file.
    const QString target = folderWithTarget(QStringLiteral("busy"), nullptr);
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/child")));
    LocalChangeQueue queue;
    StagedDownloadFile staged(target);
    ASSERT_TRUE(staged.open());
    const QString staging = staged.stagingPath();
    writeInPieces(staged, NewContent);
    // A file cannot be renamed over a folder that has an entry, so commit reports LocalFileError.
    // The staging file is still removed, and the queue yields the later rename, so the
    // announcement was withdrawn.
    const VStatus status = staged.commit(-1, QByteArray(), &queue);
    EXPECT_EQ(status.code(), VStatus::LocalFileError);
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/child")).isDir());
    EXPECT_FALSE(QFileInfo::exists(staging));
    queue.addRenamed(staging, target);
    LocalChange change;
    EXPECT_TRUE(queue.takeFirst(change));
}

// The folder that holds the staging file goes elsewhere between the start
// of the download and its commit; a link to it, or another folder, takes
// its place. Nothing lands in the folder that went, and nothing in its
// place.
TEST(StagedDownloadFileTest, AFolderMovedAwayBeforeTheCommitGetsNothing)
{
    const struct
    {
        const char *name;
        bool linkInItsPlace;
    } cases[] = {{"link", true}, {"other", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString target =
            folderWithTarget(QStringLiteral("moved-") + QLatin1String(c.name), &OldContent);
        const QString folder = QFileInfo(target).path();
        const QString elsewhere =
            TestEnvironment::makeDir(QStringLiteral("elsewhere-") + QLatin1String(c.name)) +
            QStringLiteral("/folder");
        StagedDownloadFile staged(target);
        ASSERT_TRUE(staged.open());
        writeInPieces(staged, NewContent);
        // The filled staging file moves away with its folder.
        ASSERT_TRUE(QDir().rename(folder, elsewhere));
        if (c.linkInItsPlace)
            ASSERT_TRUE(QFile::link(elsewhere, folder));
        else
            ASSERT_TRUE(QDir().mkpath(folder));

        // commit must see that its folder is no longer at the target's path and refuse. It must
        // rename nothing into the moved folder and nothing into whatever now stands in its place.
        const VStatus status = staged.commit(-1, QByteArray(), nullptr);
        EXPECT_EQ(status.code(), VStatus::LocalFileError);
        // The moved folder holds only doc.txt with its old bytes, so the staging file is gone from
        // it as well.
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("doc.txt")});
        EXPECT_EQ(readFile(elsewhere + QStringLiteral("/doc.txt")), OldContent);
        // A link leads back to the moved folder, which is already checked, so only a real new
        // folder needs its own emptiness check.
        if (!c.linkInItsPlace)
            EXPECT_TRUE(
                QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
}

TEST(StagedDownloadFileTest, ReplacementKeepsModeAndIdAttributes)
{
    const QString target = folderWithTarget(QStringLiteral("attrs"), &OldContent);
    const QByteArray path = QFile::encodeName(target);
    // Setting the id attribute first also shows whether the file system takes user attributes at
    // all.
    const char name[] = "user.com.veltrane.corvane.DocumentId";
    if (::setxattr(path.constData(), name, "doc-42", 6, 0) != 0)
        GTEST_SKIP() << "no user extended attributes on this file system";
    // A foreign attribute and a mode other than the default, so the test sees what the commit
    // carries across and what it leaves behind.
    ASSERT_EQ(::setxattr(path.constData(), "user.other", "x", 1, 0), 0);
    ASSERT_EQ(::chmod(path.constData(), 0640), 0);

    StagedDownloadFile staged(target);
    ASSERT_TRUE(staged.open());
    writeInPieces(staged, NewContent);
    ASSERT_TRUE(staged.commit(NewContent.size(), QByteArray(), nullptr).isOk());

    char value[16] = {};
    ASSERT_EQ(::getxattr(path.constData(), name, value, sizeof value), 6);
    EXPECT_EQ(QByteArray(value, 6), QByteArray("doc-42"));
    // Only the sync's own ids travel; other attributes belong to the old file.
    EXPECT_LT(::getxattr(path.constData(), "user.other", value, sizeof value), 0);
    struct stat info
    {};
    ASSERT_EQ(::stat(path.constData(), &info), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

} // namespace

namespace {

// What someone does to the target while the download runs.
enum class Meanwhile
{
    // The target is left as it was when the download began.
    Nothing,
    // New bytes, another size.
    Edit,
    // New bytes of the same size, the modification time put back after, as
    // "cp -p" or "touch -r" do: only the change time tells.
    RewriteKeepingItsTime,
    // An extended attribute, as the program's own ids: the change time alone
    // moves, the bytes stay.
    Attribute,
};

// What the target looks like just before the commit, and whether the
// download may replace it under the condition the sync gave.
struct ConditionCase
{
    const char *name;
    bool targetBefore; // a file at the target when the download began
    Meanwhile meanwhile;
    // The condition handed to commit. For Kind::Any the test builds no condition at all.
    ReplaceCondition::Kind kind;
    // Whether commit may go ahead, and so whether the target ends up holding NewContent.
    bool replaced;
    // The condition knows the bytes of the file it saw.
    bool seenBytesKnown = true;
};

void PrintTo(const ConditionCase &row, std::ostream *out)
{
    *out << row.name;
}

class StagedDownloadConditionTest : public ::testing::TestWithParam<ConditionCase>
{};

// Returns what the target holds afterwards.
QByteArray changeMeanwhile(Meanwhile meanwhile, const QString &target)
{
    const QByteArray file = QFile::encodeName(target);
    // This stat is taken before any change so that the rewrite can put the old times back.
    struct stat before
    {};
    ::stat(file.constData(), &before);
    switch (meanwhile) {
    case Meanwhile::Nothing:
        break;
    case Meanwhile::Edit:
        writeFile(target, "the user's edit, made while the download ran");
        break;
    case Meanwhile::RewriteKeepingItsTime: {
        writeFile(target, OldContent.toUpper());
        // utimensat restores the access and modification times. The change time cannot be set and
        // has moved, and that is what the condition must catch.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        EXPECT_EQ(::utimensat(AT_FDCWD, file.constData(), times, 0), 0);
        break;
    }
    case Meanwhile::Attribute:
        EXPECT_EQ(::setxattr(file.constData(), "user.note", "seen", 4, 0), 0);
        break;
    }
    // A target that is still absent yields "<missing>".
    return QFileInfo::exists(target) ? readFile(target) : QByteArray("<missing>");
}

TEST_P(StagedDownloadConditionTest, ReplacesOnlyWhatIsAsExpected)
{
    const ConditionCase &row = GetParam();
    const QString target =
        folderWithTarget(QString::fromLatin1(row.name), row.targetBefore ? &OldContent : nullptr);
    // A default-built condition stands for Kind::Any. The Any row replaces an edit, so this
    // condition asks nothing.
    ReplaceCondition condition;
    // Unchanged records the target's DiskStamp before the download, plus the old bytes' digest
    // unless the row marks them unknown.
    if (row.kind == ReplaceCondition::Kind::Absent)
        condition = ReplaceCondition::absent();
    else if (row.kind == ReplaceCondition::Kind::Unchanged)
        condition = ReplaceCondition::unchanged(
            DiskStamp::at(target), row.seenBytesKnown ? sha1(OldContent) : QByteArray());

    StagedDownloadFile staged(target);
    ASSERT_TRUE(staged.open());
    writeInPieces(staged, NewContent);
    const QByteArray theirs = changeMeanwhile(row.meanwhile, target);
    ASSERT_FALSE(HasFailure());
    // This checks the row's premise: if size, time or inode changed, the row would pass for the
    // wrong reason.
    if (row.meanwhile == Meanwhile::RewriteKeepingItsTime) {
        ASSERT_TRUE(DiskStamp::at(target).sameSizeTimeAndInode(condition.seen))
            << "the rewrite must keep size, time and inode";
    }
    // holdsFor is checked on its own first, so a wrong verdict is seen apart from what commit does
    // with it.
    EXPECT_EQ(condition.holdsFor(target), row.replaced);

    const VStatus status = staged.commit(NewContent.size(), sha1(NewContent), nullptr, condition);
    EXPECT_EQ(status.isOk(), row.replaced) << status.message().toStdString();
    EXPECT_EQ(readFile(target), row.replaced ? NewContent : theirs);
    // One entry if the target exists and none otherwise: no staging file remains either way.
    EXPECT_EQ(entriesBeside(target).size(), QFileInfo::exists(target) ? 1 : 0);
}

// Absent refuses once a file has appeared. Unchanged refuses an edit and a rewrite with its time
// put back. It accepts a change to an attribute alone only when the seen bytes' digest is known.
// Any replaces whatever is there.
const ConditionCase ConditionCases[] = {
    {"AbsentAndStillAbsent", false, Meanwhile::Nothing, ReplaceCondition::Kind::Absent, true},
    {"AbsentButCreatedMeanwhile", false, Meanwhile::Edit, ReplaceCondition::Kind::Absent, false},
    {"UnchangedAndUntouched", true, Meanwhile::Nothing, ReplaceCondition::Kind::Unchanged, true},
    {"UnchangedButEditedMeanwhile", true, Meanwhile::Edit, ReplaceCondition::Kind::Unchanged,
     false},
    {"UnchangedButRewrittenWithItsTimePutBack", true, Meanwhile::RewriteKeepingItsTime,
     ReplaceCondition::Kind::Unchanged, false},
    // The program's own ids and renames move the change time too: the seen
    // bytes are still there.
    {"UnchangedButAnAttributeWritten", true, Meanwhile::Attribute,
     ReplaceCondition::Kind::Unchanged, true},
    {"UnchangedButAnAttributeWrittenAndTheSeenBytesUnknown", true, Meanwhile::Attribute,
     ReplaceCondition::Kind::Unchanged, false, false},
    {"AnyReplacesAnEdit", true, Meanwhile::Edit, ReplaceCondition::Kind::Any, true},
};

// Row names are already plain identifiers, so they serve as test names as they are.
INSTANTIATE_TEST_SUITE_P(Rows, StagedDownloadConditionTest, ::testing::ValuesIn(ConditionCases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(StagedDownloadConditionTest, UnchangedTargetThatWasRemovedIsNotRecreated)
{
    const QString target = folderWithTarget(QStringLiteral("removed"), &OldContent);
    const DiskStamp seen = DiskStamp::at(target);
    StagedDownloadFile staged(target);
    ASSERT_TRUE(staged.open());
    writeInPieces(staged, NewContent);
    // The target is removed after its stamp was taken. Unchanged must then refuse, and must not
    // treat the missing file as free to create.
    ASSERT_TRUE(QFile::remove(target));
    const VStatus status = staged.commit(NewContent.size(), sha1(NewContent), nullptr,
                                         ReplaceCondition::unchanged(seen, sha1(OldContent)));
    EXPECT_FALSE(status.isOk());
    // Neither a new doc.txt nor the staging file remains.
    EXPECT_TRUE(entriesBeside(target).isEmpty());
}

} // namespace
