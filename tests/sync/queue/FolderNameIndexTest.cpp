// The names of the folders a pass writes into, read once per folder and kept
// current by the monitor's reports and the queue's own claims.
#include "sync/queue/FolderNameIndex.h"

#include "core/fs/FileUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace {

// One case: after changes the folder and tells the index after SetUp's first reading, asked is the
// name looked up, ownName is passed as the asking item's own name, and clash is the sibling name
// expected back, empty for none.
struct IndexCase
{
    const char *name;
    // What happens to the folder (and the index) after its first reading.
    std::function<void(const QDir &folder, FolderNameIndex &index)> after;
    QString asked;
    QString ownName;
    QString clash;
};

void PrintTo(const IndexCase &row, std::ostream *out)
{
    *out << row.name;
}

// One real FileUtils, made on the first call and shared by every case and by every call from the
// case lambdas.
FileUtils &disk()
{
    static const std::shared_ptr<FileUtils> real = FileUtils::create(nullptr);
    return *real;
}

// Makes an empty file; a failed open stops only this helper, as a gtest fatal assertion returns
// from the function it is in.
void touch(const QDir &folder, const QString &name)
{
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

class FolderNameIndexTest : public ::testing::TestWithParam<IndexCase>
{
protected:
    // Every case starts from Files holding Report.txt, already read once: the findClash on
    // first.txt makes that reading, so whatever a case does afterwards reaches the index only
    // through its notes or the disk checks the cases test.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        folder_ = QDir(dir_.filePath(QStringLiteral("Files")));
        ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("Files")));
        touch(folder_, QStringLiteral("Report.txt"));
        // The first question reads the folder.
        ASSERT_TRUE(
            index_.findClash(disk(), folder_.path(), QStringLiteral("first.txt")).isEmpty());
    }

    QTemporaryDir dir_;
    QDir folder_;
    FolderNameIndex index_;
};

// Runs the case's change, then asks; the ownName argument lets an item's own name (as in
// report.txt against Report.txt) count as no clash.
TEST_P(FolderNameIndexTest, FindsTheSiblingWhoseNameDiffersOnlyInCase)
{
    const IndexCase &row = GetParam();
    row.after(folder_, index_);
    EXPECT_EQ(index_.findClash(disk(), folder_.path(), row.asked, row.ownName), row.clash);
}

// Each row names what the index must or must not report after one kind of change since the first
// reading.
const IndexCase IndexCases[] = {
    {"FromTheFirstReading", [](const QDir &, FolderNameIndex &) {}, QStringLiteral("REPORT.txt"),
     QString(), QStringLiteral("Report.txt")},
    {"TheSameNameIsNoClash", [](const QDir &, FolderNameIndex &) {}, QStringLiteral("Report.txt"),
     QString(), QString()},
    {"TheItemsOwnNameIsNoClash", [](const QDir &, FolderNameIndex &) {},
     QStringLiteral("report.txt"), QStringLiteral("Report.txt"), QString()},
    {"AccentsInAnotherNormalisation",
     [](const QDir &folder, FolderNameIndex &index) {
         // The same accented name appears in two Unicode normalisation forms: the one created and
         // noted here must clash with the other form asked below.
         touch(folder, QString::fromUtf8("caf\xc3\xa9"));
         index.noteAdded(folder.filePath(QString::fromUtf8("caf\xc3\xa9")));
     },
     QString::fromUtf8("cafe\xcc\x81"), QString(), QString::fromUtf8("caf\xc3\xa9")},
    {"ReportedByTheMonitorAfterTheReading",
     [](const QDir &folder, FolderNameIndex &index) {
         touch(folder, QStringLiteral("Notes.md"));
         index.noteAdded(folder.filePath(QStringLiteral("Notes.md")));
     },
     QStringLiteral("notes.md"), QString(), QStringLiteral("Notes.md")},
    {"RenamedIntoTheFolderByTheUser",
     [](const QDir &folder, FolderNameIndex &index) {
         touch(folder, QStringLiteral("Plan.odt"));
         // A rename from outside the folder into it counts as an addition at the destination.
         index.noteRenamed(folder.filePath(QStringLiteral("elsewhere/plan")),
                           folder.filePath(QStringLiteral("Plan.odt")));
     },
     QStringLiteral("PLAN.odt"), QString(), QStringLiteral("Plan.odt")},
    {"ClaimedByAnEarlierItemAndCreated",
     [](const QDir &folder, FolderNameIndex &index) {
         // This asking claims photo.jpg for an earlier item; once the file exists, a later
         // Photo.JPG must clash with it.
         ASSERT_TRUE(index.findClash(disk(), folder.path(), QStringLiteral("photo.jpg")).isEmpty());
         touch(folder, QStringLiteral("photo.jpg"));
     },
     QStringLiteral("Photo.JPG"), QString(), QStringLiteral("photo.jpg")},
    {"ClaimedButNeverCreated",
     [](const QDir &folder, FolderNameIndex &index) {
         // The claim alone, with no file created, must give no clash.
         ASSERT_TRUE(index.findClash(disk(), folder.path(), QStringLiteral("photo.jpg")).isEmpty());
     },
     QStringLiteral("Photo.JPG"), QString(), QString()},
    {"GoneSinceTheReading",
     [](const QDir &folder, FolderNameIndex &) {
         // Removed behind the index's back: the case expects a name read earlier no longer to
         // count once it is gone from disk.
         ASSERT_TRUE(QFile::remove(folder.filePath(QStringLiteral("Report.txt"))));
     },
     QStringLiteral("REPORT.txt"), QString(), QString()},
    {"FolderReplacedIsReadAgain",
     [](const QDir &folder, FolderNameIndex &index) {
         const QString away = folder.path() + QStringLiteral("-old");
         ASSERT_TRUE(QDir().rename(folder.path(), away));
         ASSERT_TRUE(QDir().mkdir(folder.path()));
         touch(folder, QStringLiteral("Budget.ods"));
         // The note reports the folder itself leaving its path for Files-old; the fresh folder at
         // the old path must then be read again, so Budget.ods is found.
         index.noteRenamed(folder.path(), away);
     },
     QStringLiteral("budget.ods"), QString(), QStringLiteral("Budget.ods")},
};

// Tests are named after each row's name, so every name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Cases, FolderNameIndexTest, ::testing::ValuesIn(IndexCases),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
