// A document recorded beside the content file by a run that ended before
// its turn is linked at the next start to the file at its place, by its id
// attribute. A folder on the way that the user replaced by a link in the
// meantime leads outside the synced root: nothing there gets an id.
#include "core/fs/AlternateStream.h"
#include "core/model/CreatedAheadRecord.h"
#include "tests/support/sync/SyncHarness.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Synced: the folder Files/b. The engine is stopped; the service has made
// the document of Files/b/kept.txt, whose record the run left beside the
// content file.
class RecordedAheadLinkTest : public SyncHarness
{
protected:
    void SetUp() override
    {
        SyncHarness::SetUp();
        remote().mkdir(QStringLiteral("Files/b"));
        startEngine();
        tick();
        ASSERT_TRUE(localEqualsServer());
        const std::string folderId = remote().find(QStringLiteral("Files/b")).folderId;
        restartEngine();

        remote().write(QStringLiteral("Files/b/kept.txt"), "kept");
        entry_.path = QStringLiteral("Files/b/kept.txt");
        entry_.documentId =
            QString::fromStdString(remote().find(QStringLiteral("Files/b/kept.txt")).documentId);
        entry_.size = 4;
        entry_.parentId = QString::fromStdString(folderId);
        entry_.parentType = ParentType::Folder;
        entry_.token = QStringLiteral("kept");
        ASSERT_FALSE(entry_.documentId.isEmpty());
        ASSERT_TRUE(
            CreatedAheadRecord::append(CreatedAheadRecord::pathBeside(contentFilePath()), entry_));
    }

    CreatedAheadEntry entry_;
};

TEST_F(RecordedAheadLinkTest, AFolderReplacedByALinkLeadsNoIdOutsideTheRoot)
{
    // The user put a link in the folder's place, to a folder elsewhere that
    // holds a file of that name.
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString elsewhere = outside.filePath(QStringLiteral("kept.txt"));
    QFile file(elsewhere);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not synced");
    file.close();
    ASSERT_TRUE(QDir(local().absolute(QStringLiteral("Files/b"))).removeRecursively());
    ASSERT_TRUE(QFile::link(outside.path(), local().absolute(QStringLiteral("Files/b"))));

    startEngine();
    EXPECT_EQ(readAlternateStream(elsewhere, StreamName::DocumentId), QString())
        << "an id written outside the root";
}

// The file at its place, reached without a link, gets the document's id.
TEST_F(RecordedAheadLinkTest, TheFileAtItsPlaceGetsTheDocumentsId)
{
    local().write(QStringLiteral("Files/b/kept.txt"), "kept");
    startEngine();
    EXPECT_EQ(readAlternateStream(local().absolute(QStringLiteral("Files/b/kept.txt")),
                                  StreamName::DocumentId),
              entry_.documentId);
}

} // namespace
