/*
 * Checks AccountTreeMover as it moves a sync root with park, unpark and moveRoot, and removes one
 * with discard. It checks both the result (Renamed, Copied or Failed) and the trees left on disk.
 * Each test gets a fresh folder from a static counter; trees are written and compared with
 * makeTree and readTree. LossyCopy replaces the file operations to force the copy path and make
 * every copy incomplete. otherFileSystem finds a second device under /dev/shm for a real
 * cross-device move and makes the test skip when there is none.
 */
#include "core/settings/AccountTreeMover.h"
#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/fs/FileUtilsLinux.h"
#include "tests/core/settings/AccountTrees.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The real file operations, except that the tree at source cannot be
// renamed away (as across file systems) and that a copy leaves one file
// out, as a copy cut short by a full or vanishing disk would.
class LossyCopy : public FileUtilsLinux
{
public:
    // source is the one path whose rename is refused; lost is a path relative to the copy's target
    // that is deleted after each copy.
    LossyCopy(Logger *logger, QString source, QString lost)
        : FileUtilsLinux(logger)
        , source_(std::move(source))
        , lost_(std::move(lost))
    {}

    bool rename(const QString &from, const QString &to) override
    {
        // Refusing only source_ forces the mover to copy that tree, while other renames, such as
        // setting a target aside and giving it its name back, still work.
        return from != source_ && FileUtilsLinux::rename(from, to);
    }
    bool copy(const QString &from, const QString &to) override
    {
        // Reports success only when the copy worked and the lost file could then be removed from
        // it, so a successful copy always lacks that file; the tests still expect Failed.
        return FileUtilsLinux::copy(from, to) && QFile::remove(VPath::join(to, lost_));
    }

private:
    const QString source_;
    const QString lost_;
};

class AccountTreeMoverTest : public ::testing::Test
{
protected:
    // The counter gives every test, including each parameterized case, its own folder; parked_
    // lies several levels down, so its parent folders do not exist yet.
    void SetUp() override
    {
        ++counter_;
        dir_ = TestEnvironment::makeDir(QStringLiteral("tree-mover-%1").arg(counter_));
        base_ = dir_ + "/base";
        parked_ = dir_ + "/data/Drive/7/api.example";
        ASSERT_TRUE(QDir().mkpath(base_));
    }

    void TearDown() override
    {
        // Removed only when otherFileSystem made it, since it lies outside the test's own folder.
        if (!shmDir_.isEmpty())
            QDir(shmDir_).removeRecursively();
    }

    QString root() const { return base_ + "/Corvane"; }

    // A folder on another file system than the test's root, or empty.
    QString otherFileSystem()
    {
        // On the same device a rename would succeed and no copy would happen, so an empty result
        // makes the caller skip; a /dev/shm that is not writable gives the same result.
        if (QStorageInfo("/dev/shm").device() == QStorageInfo(dir_).device() ||
            !QFileInfo("/dev/shm").isWritable())
            return QString();
        // The process id and counter keep the folder name apart from other runs and other tests.
        shmDir_ = QStringLiteral("/dev/shm/corvane-account-%1-%2")
                      .arg(QCoreApplication::applicationPid())
                      .arg(counter_);
        EXPECT_TRUE(QDir().mkpath(shmDir_));
        return shmDir_;
    }

    Logger logger_;
    AccountTreeMover mover_{FileUtils::create(&logger_), &logger_};
    QString dir_;
    QString base_;
    QString parked_;
    QString shmDir_;
    static inline int counter_ = 0;
};

TEST_F(AccountTreeMoverTest, AFailedParkLeavesTheRootInPlace)
{
    makeTree(root(), SampleTree);
    // A file where the parked place's folder should be: neither rename nor
    // copy can get there.
    const QString blocker = VPath::dirName(parked_);
    ASSERT_TRUE(QDir().mkpath(VPath::dirName(blocker)));
    writeFile(blocker, "in the way");
    EXPECT_EQ(mover_.park(root(), parked_), TreeMove::Failed);
    EXPECT_EQ(readTree(root()), SampleTree);
    EXPECT_EQ(readFile(blocker), "in the way");
    QFile::remove(blocker);
}

TEST_F(AccountTreeMoverTest, UnparkingBesideAFilledRootSetsTheRootAside)
{
    const Tree rootFiles = {{"mine.txt", "kept"}};
    makeTree(root(), rootFiles);
    makeTree(parked_, SampleTree);

    // The root already holds a file, so it is set aside under a name with a date-time suffix,
    // which the pattern below checks, and the parked tree takes its place.
    EXPECT_EQ(mover_.unpark(parked_, root()), TreeMove::Renamed);
    EXPECT_EQ(readTree(root()), SampleTree);
    const QStringList aside = QDir(base_).entryList({"Corvane - *"}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(
        QRegularExpression(R"(^Corvane - \d{4}-\d\d-\d\d-\d{6}$)").match(aside.first()).hasMatch());
    EXPECT_EQ(readTree(base_ + "/" + aside.first()), rootFiles);
}

struct EmptySide
{
    const char *name;
    bool rootFilled;
    bool parkedFilled;
    Tree expectedRoot;
};

class AccountTreeMoverEmptySideTest : public AccountTreeMoverTest,
                                      public ::testing::WithParamInterface<EmptySide>
{};

// With one side empty there is nothing to keep aside: the filled side ends at the root, the parked
// place is gone and no folder is set aside. Any result but Failed is accepted.
TEST_P(AccountTreeMoverEmptySideTest, TheFilledSideWins)
{
    const EmptySide side = GetParam();
    const Tree rootFiles = {{"mine.txt", "root"}};
    ASSERT_TRUE(QDir().mkpath(root()));
    ASSERT_TRUE(QDir().mkpath(parked_));
    if (side.rootFilled)
        makeTree(root(), rootFiles);
    if (side.parkedFilled)
        makeTree(parked_, SampleTree);

    EXPECT_NE(mover_.unpark(parked_, root()), TreeMove::Failed);
    EXPECT_EQ(readTree(root()), side.expectedRoot);
    EXPECT_FALSE(QFileInfo::exists(parked_));
    EXPECT_TRUE(QDir(base_).entryList({"Corvane - *"}, QDir::Dirs).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Unpark, AccountTreeMoverEmptySideTest,
                         ::testing::Values(EmptySide{"EmptyRoot", false, true, SampleTree},
                                           EmptySide{"EmptyParked", true, false,
                                                     Tree{{"mine.txt", "root"}}}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(AccountTreeMoverTest, MovingTheRootToAnotherFileSystemKeepsEveryFile)
{
    const QString other = otherFileSystem();
    if (other.isEmpty())
        GTEST_SKIP() << "no second file system";
    makeTree(root(), SampleTree);

    const QString newRoot = other + "/Corvane";
    // Across devices the root is copied, not renamed, and the original is removed.
    EXPECT_EQ(mover_.moveRoot(root(), newRoot), TreeMove::Copied);
    EXPECT_EQ(readTree(newRoot), SampleTree);
    EXPECT_FALSE(QFileInfo::exists(root()));

    // Back again, through parking across the two file systems.
    EXPECT_EQ(mover_.park(newRoot, parked_), TreeMove::Copied);
    // discard is called on the old place after parking; afterwards that place no longer exists and
    // the parked tree is whole.
    EXPECT_TRUE(mover_.discard(newRoot));
    EXPECT_EQ(readTree(parked_), SampleTree);
    EXPECT_FALSE(QFileInfo::exists(newRoot));
    EXPECT_EQ(mover_.unpark(parked_, newRoot), TreeMove::Copied);
    EXPECT_EQ(readTree(newRoot), SampleTree);
}

TEST_F(AccountTreeMoverTest, AnExistingRootAtTheNewBaseIsSetAsideNotMerged)
{
    makeTree(root(), SampleTree);
    const QString other = dir_ + "/other";
    const Tree theirs = {{"theirs.txt", "t"}};
    makeTree(other + "/Corvane", theirs);

    // On the same file system the move is a rename; the tree already at the target is set aside
    // rather than merged.
    EXPECT_EQ(mover_.moveRoot(root(), other + "/Corvane"), TreeMove::Renamed);
    EXPECT_EQ(readTree(other + "/Corvane"), SampleTree);
    const QStringList aside = QDir(other).entryList({"Corvane - *"}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readTree(other + "/" + aside.first()), theirs);
}

// A copy that lost a file never replaces the original: the incomplete copy
// goes, the original stays whole, and a tree set aside at the target gets
// its name back.
TEST_F(AccountTreeMoverTest, AnIncompleteCopyIsRemovedAndTheOriginalKept)
{
    // Every copy of a tree loses room/sub/b.bin, and the root itself cannot be renamed, so every
    // move of it must copy.
    AccountTreeMover lossy(std::make_shared<LossyCopy>(&logger_, root(), "room/sub/b.bin"),
                           &logger_);
    const QString newRoot = dir_ + "/other/Corvane";
    const Tree theirs = {{"theirs.txt", "t"}};
    makeTree(newRoot, theirs);
    makeTree(root(), SampleTree);

    // After the failed copy, the target's earlier tree is back under its own name and no set-aside
    // folder is left over.
    EXPECT_EQ(lossy.moveRoot(root(), newRoot), TreeMove::Failed);
    EXPECT_EQ(readTree(root()), SampleTree);
    EXPECT_EQ(readTree(newRoot), theirs);
    EXPECT_TRUE(QDir(dir_ + "/other").entryList({"Corvane - *"}, QDir::Dirs).isEmpty());

    // Parking fails in the same way and leaves nothing at the parked place.
    EXPECT_EQ(lossy.park(root(), parked_), TreeMove::Failed);
    EXPECT_EQ(readTree(root()), SampleTree);
    EXPECT_FALSE(QFileInfo::exists(parked_));
}

} // namespace
