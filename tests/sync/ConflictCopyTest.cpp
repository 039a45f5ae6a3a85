// Conflict copies, the name rule and the trash rule, on a synced account.
#include "core/base/SyncRules.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/FileUtils.h"
#include "core/fs/LockedFile.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "sync/engine/local/ConflictCopier.h"
#include "tests/support/FaultyFileUtils.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"
#include "tests/support/sync/SyncHarness.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

namespace {

class ConflictCopyTest : public SyncHarness
{
protected:
    // A first pass that brings the server's files down, so that each has a
    // local item linked to its record.
    void syncFirst()
    {
        startEngine();
        tick();
        // A fatal assertion here returns only from syncFirst, not from the calling test; a test
        // that calls it keeps running after a failed first pass, and its own checks then fail
        // instead.
        ASSERT_TRUE(localEqualsServer());
    }

    // path gives the absolute local path, which the log lines and engine calls use; native passes
    // it through the engine's toNativePath, which is the form the shown problem texts carry.
    QString path(const QString &relative) { return local().absolute(relative); }
    QString native(const QString &relative) { return engine().toNativePath(path(relative)); }

    // The texts of events 9 and 30 since the last call, as the end of a
    // pass shows them.
    QStringList shownProblems()
    {
        // Clearing first and then announcing a finished pass makes the returned balloons only
        // those raised since the previous call; tests call it once before the action to drop
        // whatever the first sync raised.
        application().clear();
        engine().notifier().notify(SyncEventCode::PassFinished);
        return application().balloons();
    }

    static QString trashFolder()
    {
        // The trash lives under the generic data location; trashed() reads its files subfolder,
        // and breakTrash() replaces this folder with a plain file.
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/Trash");
    }

    // The home trash cannot be made: a plain file stands where it belongs.
    static void breakTrash()
    {
        // Order matters: the old trash goes first, then its parent is made, so that writeFile can
        // put a plain file where the folder was.
        QDir(trashFolder()).removeRecursively();
        QDir().mkpath(QFileInfo(trashFolder()).path());
        writeFile(trashFolder(), "not a folder");
    }

    static QStringList trashed()
    {
        // Only the names of trashed items are returned; a missing folder gives an empty list.
        return QDir(trashFolder() + QStringLiteral("/files"))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }
};

// Traced through the rows: "archive.tar.gz" splits at its last dot into "archive.tar" and ".gz",
// giving "archive.tar.conflict 1.gz"; the dot in the folder "v1.2" is never used; "notes." keeps
// its empty extension after the number.
TEST(ConflictCopyName, SplitsOnlyTheItemsOwnNameAtItsLastDot)
{
    const struct
    {
        const char *path;
        int number;
        const char *expected;
    } rows[] = {
        {"/r/report.doc", 1, "/r/report.conflict 1.doc"},
        {"/r/Plans", 1, "/r/Plans.conflict 1"},
        {"/r/archive.tar.gz", 1, "/r/archive.tar.conflict 1.gz"},
        {"/r/v1.2/Plans", 9, "/r/v1.2/Plans.conflict 9"},
        {"/r/v1.2/notes.", 2, "/r/v1.2/notes.conflict 2."},
    };
    for (const auto &row : rows) {
        const QString copy = ConflictCopier::copyName(QString::fromUtf8(row.path), row.number);
        EXPECT_EQ(copy, QString::fromUtf8(row.expected));
        // Every name the copier makes must also match the pattern the sync rules use to spot
        // conflict copies, so a copy is recognised for what it is.
        EXPECT_TRUE(copy.contains(SyncRules::conflictCopyPattern())) << row.expected;
    }
}

TEST_F(ConflictCopyTest, CopyTakesTheFirstFreeNumberAndLeavesTheSyncedState)
{
    remote().write(QStringLiteral("Files/report.doc"), "server");
    syncFirst();
    // The first pass stamped a document id on the file; it must be there, or the later check that
    // the copy's id is empty would prove nothing.
    const QString documentId =
        readAlternateStream(path(QStringLiteral("Files/report.doc")), StreamName::DocumentId);
    ASSERT_FALSE(documentId.isEmpty());
    // Numbers 1 and 2 are taken, so the copy must take 3, the first free one.
    local().write(QStringLiteral("Files/report.conflict 1.doc"), "older copy");
    local().write(QStringLiteral("Files/report.conflict 2.doc"), "old copy");
    shownProblems();

    ASSERT_TRUE(engine().renameConflictingFile(path(QStringLiteral("Files/report.doc")), 8));

    // The copy keeps the file's content but drops its id, and both the known record and the local
    // item are gone, so the next pass sees the original name as free.
    EXPECT_EQ(readFile(path(QStringLiteral("Files/report.conflict 3.doc"))), "server");
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Files/report.doc"))));
    EXPECT_TRUE(readAlternateStream(path(QStringLiteral("Files/report.conflict 3.doc")),
                                    StreamName::DocumentId)
                    .isEmpty());
    EXPECT_FALSE(engine().knownContent().findFile(documentId));
    EXPECT_FALSE(engine().findLocalFile(path(QStringLiteral("Files/report.doc"))));
    // Exactly one problem is shown, naming the original item in native form.
    EXPECT_EQ(shownProblems(),
              QStringList{QStringLiteral("The file you have saved has been modified by another "
                                         "user (%1)")
                              .arg(native(QStringLiteral("Files/report.doc")))});
}

TEST_F(ConflictCopyTest, FolderCopyClearsTheIdsOfEverythingInside)
{
    remote().mkdir(QStringLiteral("Files/Plans"));
    remote().write(QStringLiteral("Files/Plans/a.txt"), "a");
    syncFirst();

    ASSERT_TRUE(engine().renameConflictingFile(path(QStringLiteral("Files/Plans")), 0));

    // A name with no dot gets the number appended at its end.
    const QString copy = path(QStringLiteral("Files/Plans.conflict 1"));
    // The id is cleared on the copied folder and on each item inside it, while the content stays.
    EXPECT_TRUE(readAlternateStream(copy, StreamName::FolderId).isEmpty());
    EXPECT_TRUE(
        readAlternateStream(copy + QStringLiteral("/a.txt"), StreamName::DocumentId).isEmpty());
    EXPECT_EQ(readFile(copy + QStringLiteral("/a.txt")), "a");
    EXPECT_FALSE(engine().findLocalFile(path(QStringLiteral("Files/Plans"))));
    EXPECT_EQ(shownProblems(), QStringList{QStringLiteral("Another folder exists with the same "
                                                          "name (%1)")
                                               .arg(native(QStringLiteral("Files/Plans")))});
}

TEST_F(ConflictCopyTest, FolderCopyLeavesTheIdsOfLinkTargetsAlone)
{
    remote().mkdir(QStringLiteral("Files/Plans"));
    remote().write(QStringLiteral("Files/Plans/a.txt"), "a");
    remote().write(QStringLiteral("Files/b.txt"), "b");
    syncFirst();
    const QString target = path(QStringLiteral("Files/b.txt"));
    const QString documentId = readAlternateStream(target, StreamName::DocumentId);
    ASSERT_FALSE(documentId.isEmpty());
    // The link inside the folder points at a synced file outside it; clearing the copy's ids must
    // not follow the link and strip the target's id.
    ASSERT_TRUE(QFile::link(target, path(QStringLiteral("Files/Plans/b-link.txt"))));

    ASSERT_TRUE(engine().renameConflictingFile(path(QStringLiteral("Files/Plans")), 0));

    EXPECT_TRUE(readAlternateStream(path(QStringLiteral("Files/Plans.conflict 1/a.txt")),
                                    StreamName::DocumentId)
                    .isEmpty());
    EXPECT_EQ(readAlternateStream(target, StreamName::DocumentId), documentId);
}

// Every number up to MaxCopies is taken, so no free number is left for the new copy.
TEST_F(ConflictCopyTest, WithAllNineTakenTheNewestCopyGoesToTheTrash)
{
    remote().write(QStringLiteral("Files/a.txt"), "server");
    syncFirst();
    for (int number = 1; number <= ConflictCopier::MaxCopies; ++number) {
        const QString copy = ConflictCopier::copyName(path(QStringLiteral("Files/a.txt")), number);
        writeFile(copy, QByteArray::number(number));
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Copy 4 is the newest.
        const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(number == 4 ? 0 : -3600);
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    }

    ASSERT_TRUE(engine().renameConflictingFile(path(QStringLiteral("Files/a.txt")), 1));

    // The newest copy goes to the trash and its number is reused for the new copy; copy 3 keeps
    // its content, so only one old copy is given up.
    EXPECT_EQ(readFile(path(QStringLiteral("Files/a.conflict 4.txt"))), "server");
    EXPECT_EQ(readFile(path(QStringLiteral("Files/a.conflict 3.txt"))), "3");
    EXPECT_EQ(trashed(), QStringList{QStringLiteral("a.conflict 4.txt")});
}

// With every number taken and the trash unable to take an item, the rename must fail without
// deleting any old copy.
TEST_F(ConflictCopyTest, ACopyTheTrashDoesNotTakeIsNeverDeletedAndTheItemStays)
{
    remote().write(QStringLiteral("Files/a.txt"), "server");
    syncFirst();
    for (int number = 1; number <= ConflictCopier::MaxCopies; ++number)
        writeFile(ConflictCopier::copyName(path(QStringLiteral("Files/a.txt")), number), "copy");
    breakTrash();
    shownProblems();

    EXPECT_FALSE(engine().renameConflictingFile(path(QStringLiteral("Files/a.txt")), 1));

    // The item keeps its name, content and local item, and the shown text is the one used for a
    // locked file.
    EXPECT_EQ(readFile(path(QStringLiteral("Files/a.txt"))), "server");
    for (int number = 1; number <= ConflictCopier::MaxCopies; ++number)
        EXPECT_EQ(readFile(ConflictCopier::copyName(path(QStringLiteral("Files/a.txt")), number)),
                  "copy");
    EXPECT_TRUE(engine().findLocalFile(path(QStringLiteral("Files/a.txt"))));
    EXPECT_EQ(shownProblems(),
              QStringList{VSyncFiles::lockedFileText().arg(native(QStringLiteral("Files/a.txt")))});
}

TEST_F(ConflictCopyTest, AFileOpenElsewhereIsNotRenamed)
{
    remote().write(QStringLiteral("Files/a.txt"), "server");
    syncFirst();
    // Another handle holds the file open while the rename is tried.
    LockedFile holder(path(QStringLiteral("Files/a.txt")));
    ASSERT_TRUE(holder.open(QIODevice::ReadOnly, 2));

    EXPECT_FALSE(engine().renameConflictingFile(path(QStringLiteral("Files/a.txt")), 1));

    EXPECT_TRUE(QFile::exists(path(QStringLiteral("Files/a.txt"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Files/a.conflict 1.txt"))));
    EXPECT_TRUE(logText().contains(
        QStringLiteral("VSyncFiles::renameConflictingFile error: file is write locked, aborting %1")
            .arg(path(QStringLiteral("Files/a.txt")))));
}

// With all numbers taken and the file held elsewhere, the rename must stop before any old copy is
// sent to the trash.
TEST_F(ConflictCopyTest, AFileOpenElsewhereCostsNoOldCopy)
{
    remote().write(QStringLiteral("Files/a.txt"), "server");
    syncFirst();
    for (int number = 1; number <= ConflictCopier::MaxCopies; ++number)
        writeFile(ConflictCopier::copyName(path(QStringLiteral("Files/a.txt")), number), "copy");
    LockedFile holder(path(QStringLiteral("Files/a.txt")));
    ASSERT_TRUE(holder.open(QIODevice::ReadOnly, 2));

    EXPECT_FALSE(engine().renameConflictingFile(path(QStringLiteral("Files/a.txt")), 1));

    for (int number = 1; number <= ConflictCopier::MaxCopies; ++number)
        EXPECT_EQ(readFile(ConflictCopier::copyName(path(QStringLiteral("Files/a.txt")), number)),
                  "copy");
    EXPECT_TRUE(trashed().isEmpty());
}

TEST(ConflictCopyProbe, OnlyAnotherHolderKeepsAFileFromItsCopy)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &)> prepare;
        ConflictCopier::FileUse use;
        bool existsAfter;
    };
    // The holder lives outside the cases so that the handle opened in a prepare step stays open
    // through the probe; the lambda captures it by reference.
    std::unique_ptr<LockedFile> holder;
    const QList<Case> cases = {
        {"a plain file", [](const QString &file) { writeFile(file, "x"); },
         ConflictCopier::FileUse::Free, true},
        {"a read-only file",
         [](const QString &file) {
             writeFile(file, "x");
             // A read-only file still probes as Free: its permissions alone do not count as use.
             QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup |
                                             QFileDevice::ReadOther);
         },
         ConflictCopier::FileUse::Free, true},
        {"a file held by another handle",
         [&holder](const QString &file) {
             writeFile(file, "x");
             holder = std::make_unique<LockedFile>(file);
             holder->open(QIODevice::ReadOnly, 2);
         },
         ConflictCopier::FileUse::OpenElsewhere, true},
        {"a file already gone", [](const QString &) {}, ConflictCopier::FileUse::Gone, false},
    };
    const QString dir = TestEnvironment::makeDir("probe");
    for (const Case &c : cases) {
        // Each case gets its own file, named after the case.
        const QString file = dir + QLatin1Char('/') + QString::fromLatin1(c.name);
        c.prepare(file);
        EXPECT_EQ(ConflictCopier::probeFile(file), c.use) << c.name;
        // Probing neither makes nor removes the file: only the case that made nothing sees it
        // missing.
        EXPECT_EQ(QFileInfo::exists(file), c.existsAfter) << c.name;
        // Closing the handle here keeps one case's holder from affecting the next.
        holder.reset();
    }
}

// Only an item in use is asked to be closed; any other refusal of the rename
// says what the disk answered. Either is shown once, and logged with the
// disk's answer.
TEST_F(ConflictCopyTest, AFailedRenameSaysWhyOnce)
{
    struct Row
    {
        int error;
        const char *relative;
        QString text;
    };
    remote().write(QStringLiteral("Files/a.txt"), "server");
    remote().mkdir(QStringLiteral("Files/Plans"));
    remote().write(QStringLiteral("Files/Plans/p.txt"), "plans");
    syncFirst();
    // The system's own message for EACCES, which the shown text for that error carries.
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    // EBUSY rows expect the locked texts; EACCES rows expect the could-not-be-renamed texts with
    // the disk's answer; %1 is filled with the native path later.
    const QList<Row> rows = {
        {EBUSY, "Files/a.txt", VSyncFiles::lockedFileText()},
        {EBUSY, "Files/Plans", VSyncFiles::lockedFolderText()},
        {EACCES, "Files/a.txt",
         QStringLiteral("The file could not be renamed to keep your version as a conflict copy: ") +
             denied + QStringLiteral(" (%1)")},
        {EACCES, "Files/Plans",
         QStringLiteral(
             "The folder could not be renamed to keep your version as a conflict copy: ") +
             denied + QStringLiteral(" (%1)")},
    };
    // The faulty disk wraps the engine's current file utilities and replaces them, so its rules
    // apply to the engine's own renames.
    const auto disk = std::make_shared<FaultyFileUtils>(engine().fileUtils());
    engine().setFileUtils(disk);
    for (const Row &row : rows) {
        const QString relative = QString::fromUtf8(row.relative);
        // Rules from the previous row are dropped, leaving exactly one failing rule.
        disk->clear();
        // A disk on which every rename fails with the row's error.
        disk->add({FaultyFileUtils::Op::Rename, QStringLiteral("*"), row.error});
        // Rows reuse the same items, so each row clears the item's recorded error before checking
        // what gets shown.
        engine().clearError(native(relative));
        shownProblems();

        // Two failed attempts, yet the check below expects a single shown problem: a repeat of the
        // same failure is not shown again.
        EXPECT_FALSE(engine().renameConflictingFile(path(relative), 1));
        EXPECT_FALSE(engine().renameConflictingFile(path(relative), 1));

        EXPECT_EQ(shownProblems(), QStringList{row.text.arg(native(relative))})
            << row.error << " " << row.relative;
        // The log names the source, the first copy name and the disk's answer for the row's error.
        EXPECT_TRUE(logText().contains(
            QStringLiteral("VSyncFiles::renameConflictingFile error: move file %1 to %2: %3")
                .arg(path(relative), ConflictCopier::copyName(path(relative), 1),
                     QString::fromLocal8Bit(std::strerror(row.error)))))
            << row.relative;
    }
}

TEST_F(ConflictCopyTest, AVanishedItemOnlyLeavesTheSyncedState)
{
    remote().write(QStringLiteral("Files/a.txt"), "server");
    syncFirst();
    // The record is taken before the file is removed, so its document id is still at hand for the
    // check below.
    const FilePtr record = engine().findLocalFile(path(QStringLiteral("Files/a.txt")))->file();
    ASSERT_TRUE(record);
    QFile::remove(path(QStringLiteral("Files/a.txt")));

    // A vanished item counts as handled: the call succeeds and only drops the synced state.
    EXPECT_TRUE(engine().renameConflictingFile(path(QStringLiteral("Files/a.txt")), 1));

    EXPECT_FALSE(engine().knownContent().findFile(record->documentId()));
    EXPECT_FALSE(engine().findLocalFile(path(QStringLiteral("Files/a.txt"))));
    // The folder is empty, so no copy was made of the missing item.
    EXPECT_TRUE(QDir(path(QStringLiteral("Files")))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                    .isEmpty());
}

TEST_F(ConflictCopyTest, NameRuleRefusesWhatOtherDevicesOrThisDiskCannotHold)
{
    // The last two rows sit on either side of a length limit: 127 copies of e plus one ASCII
    // letter pass, 128 copies of e are refused.
    const QString e = QString::fromUtf8("\xc3\xa9");
    const struct
    {
        QString name;
        bool valid;
    } rows[] = {
        {QStringLiteral("plain.txt"), true},
        {QStringLiteral("back\\slash"), true},
        {QStringLiteral("dot."), false},
        {QStringLiteral("space "), false},
        {QStringLiteral("what?"), false},
        {QStringLiteral("a:b"), false},
        {QStringLiteral("a|b"), false},
        {QStringLiteral("a<b>"), false},
        {QStringLiteral("\"q\""), false},
        {QStringLiteral("star*"), false},
        {e.repeated(127) + QStringLiteral("a"), true},
        {e.repeated(128), false},
    };
    // The rule is given both the full path and the item's own name.
    for (const auto &row : rows)
        EXPECT_EQ(engine().isValidFilename(path(QStringLiteral("Files/") + row.name), row.name),
                  row.valid)
            << row.name.toStdString();
}

TEST_F(ConflictCopyTest, TrashAnswersWhetherItTookTheItem)
{
    local().mkdir(QStringLiteral("Files"));
    local().write(QStringLiteral("Files/keep."), "k");
    local().write(QStringLiteral("Files/go.txt"), "g");

    // A name ending in a dot is refused by the trash, stays on disk, and the reason is logged.
    EXPECT_FALSE(engine().moveFileToRecycleBin(path(QStringLiteral("Files/keep."))));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("Files/keep."))));
    EXPECT_TRUE(logText().contains(QStringLiteral("VSyncFiles::moveFileToRecycleBin error: LFN: "
                                                  "won't trash %1 as it would trash %1")
                                       .arg(path(QStringLiteral("Files/keep.")))));
    // An accepted item leaves its folder and shows up under the trash's files folder.
    EXPECT_TRUE(engine().moveFileToRecycleBin(path(QStringLiteral("Files/go.txt"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Files/go.txt"))));
    EXPECT_EQ(trashed(), QStringList{QStringLiteral("go.txt")});

    // Once the trash cannot be made, moving an item fails and the item stays with its content.
    breakTrash();
    local().write(QStringLiteral("Files/stays.txt"), "s");
    EXPECT_FALSE(engine().moveFileToRecycleBin(path(QStringLiteral("Files/stays.txt"))));
    EXPECT_EQ(readFile(path(QStringLiteral("Files/stays.txt"))), "s");
}

} // namespace
