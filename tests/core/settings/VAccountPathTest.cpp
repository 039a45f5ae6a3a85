#include "core/settings/VAccountPath.h"
#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

#include <gtest/gtest.h>

#include <map>

namespace {

using Tree = std::map<QString, QByteArray>;

// A small tree with a nested folder, a hidden file and an empty folder.
const Tree SampleTree = {
    {"room/a.txt", "alpha"},
    {"room/sub/b.bin", QByteArray(70000, 'b')},
    {"room/.hidden", "h"},
    {"other/empty/", ""},
};

void makeTree(const QString &root, const Tree &tree)
{
    for (const auto &[name, content] : tree) {
        const QString path = root + "/" + name;
        if (name.endsWith('/')) {
            ASSERT_TRUE(QDir().mkpath(path));
            continue;
        }
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        writeFile(path, content);
    }
}

// Every file and empty folder under root, folders with a trailing '/'; the
// folder icon file is ours, not the user's.
Tree readTree(const QString &root)
{
    Tree tree;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString name = base.relativeFilePath(it.filePath());
        if (name == ".directory")
            continue;
        if (it.fileInfo().isDir()) {
            if (QDir(it.filePath()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                tree[name + "/"] = "";
        } else {
            tree[name] = readFile(it.filePath());
        }
    }
    return tree;
}

class VAccountPathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ++counter_;
        dir_ = TestEnvironment::makeDir(QStringLiteral("account-%1").arg(counter_));
        base_ = dir_ + "/base";
        ASSERT_TRUE(QDir().mkpath(base_));
        ASSERT_TRUE(QDir().mkpath(QDir::homePath() + "/Links"));
        host_ = QStringLiteral("api%1.example").arg(counter_);
        conf_ = Conf::create();
        conf_->setPreconfFile(dir_ + "/preconf.ini");
        conf_->setConfFile(dir_ + "/Conf.ini");
        conf_->setSyncDir(base_);
    }

    void TearDown() override
    {
        QFile::remove(QDir::homePath() + "/Links/Corvane.lnk");
        if (!shmDir_.isEmpty())
            QDir(shmDir_).removeRecursively();
    }

    std::unique_ptr<VAccountPath> account(qint64 userId = 7)
    {
        return std::make_unique<VAccountPath>("ann@example.com", host_, userId, &paths_, &logger_,
                                              conf_.get());
    }

    QString root() const { return base_ + "/Corvane"; }

    // A folder on another file system than the test's root, or empty.
    QString otherFileSystem()
    {
        if (QStorageInfo("/dev/shm").device() == QStorageInfo(dir_).device() ||
            !QFileInfo("/dev/shm").isWritable())
            return QString();
        shmDir_ = QStringLiteral("/dev/shm/corvane-account-%1-%2")
                      .arg(QCoreApplication::applicationPid())
                      .arg(counter_);
        EXPECT_TRUE(QDir().mkpath(shmDir_));
        return shmDir_;
    }

    VPath paths_;
    Logger logger_;
    std::unique_ptr<Conf> conf_;
    QString dir_;
    QString base_;
    QString host_;
    QString shmDir_;
    static inline int counter_ = 0;
};

TEST_F(VAccountPathTest, NamesTheContentFileAndParkedPlacesByHostAndAccount)
{
    auto layout = account(42);
    const QString conf = paths_.confDir();
    EXPECT_EQ(layout->rootPath(), root());
    EXPECT_EQ(layout->localPath(), root());
    EXPECT_EQ(layout->databaseFilePath(), conf + "/" + host_ + "_42.xml");
    EXPECT_EQ(layout->parkedPath(), paths_.dataLocation() + "/Drive/42/" + host_);
    EXPECT_EQ(layout->legacyParkedPath(),
              paths_.dataLocation() + "/Drive/ann@example.com/" + host_);

    ASSERT_TRUE(QDir().mkpath(conf));
    writeFile(conf + "/" + host_ + "_ann@example.com.xml", "<old/>");
    EXPECT_EQ(layout->databaseFilePath(), conf + "/" + host_ + "_ann@example.com.xml");

    layout->setUserId(0);
    EXPECT_EQ(layout->userId(), 42);
}

TEST_F(VAccountPathTest, AnEmailThatCouldLeaveTheParkingFolderGivesNoPlace)
{
    VAccountPath layout("../../evil", host_, 0, &paths_, &logger_, conf_.get());
    EXPECT_TRUE(layout.legacyParkedPath().isEmpty());
    makeTree(root(), SampleTree);
    EXPECT_FALSE(layout.doPark());
    EXPECT_EQ(readTree(root()), SampleTree);
}

TEST_F(VAccountPathTest, UnparkingANewAccountCreatesTheRootAndItsShortcut)
{
    auto layout = account();
    ASSERT_TRUE(layout->doUnpark());
    EXPECT_TRUE(QFileInfo(root()).isDir());
    EXPECT_EQ(conf_->syncDirFor(host_), base_);
    EXPECT_EQ(QFileInfo(QDir::homePath() + "/Links/Corvane.lnk").symLinkTarget(), root());
    EXPECT_TRUE(QFile::exists(root() + "/.directory"));
}

TEST_F(VAccountPathTest, ParkingAndUnparkingKeepEveryFile)
{
    auto layout = account();
    ASSERT_TRUE(layout->doUnpark());
    makeTree(root(), SampleTree);
    ASSERT_TRUE(layout->doPark());
    EXPECT_FALSE(QFileInfo::exists(root()));
    EXPECT_EQ(readTree(layout->parkedPath()), SampleTree);
    EXPECT_TRUE(conf_->syncDirFor(host_).isEmpty());
    EXPECT_FALSE(QFileInfo(QDir::homePath() + "/Links/Corvane.lnk").isSymLink());

    auto again = account();
    ASSERT_TRUE(again->doUnpark());
    EXPECT_EQ(readTree(root()), SampleTree);
    EXPECT_FALSE(QFileInfo::exists(again->parkedPath()));
}

TEST_F(VAccountPathTest, ParkingWithoutRootOrUserId)
{
    auto none = account();
    EXPECT_TRUE(none->doPark());
    EXPECT_FALSE(QFileInfo::exists(none->parkedPath()));

    auto noId = account(0);
    makeTree(root(), SampleTree);
    ASSERT_TRUE(noId->doPark());
    EXPECT_EQ(readTree(noId->legacyParkedPath()), SampleTree);
}

TEST_F(VAccountPathTest, TheRootIsRecordedAsItsUsersAndRefusedToAnyOtherUntilParked)
{
    auto ann = account(7);
    ASSERT_TRUE(ann->doUnpark());
    makeTree(root(), SampleTree);
    EXPECT_EQ(conf_->syncOwnerFor(host_), 7);

    // Another user's layout never takes the root, whatever lies in it.
    auto other = account(8);
    EXPECT_FALSE(other->doUnpark());
    EXPECT_EQ(readTree(root()), SampleTree);
    EXPECT_FALSE(QFileInfo::exists(other->parkedPath()));
    EXPECT_EQ(conf_->syncOwnerFor(host_), 7);
    // Its owner's does, again and again.
    EXPECT_TRUE(account(7)->doUnpark());
    EXPECT_EQ(readTree(root()), SampleTree);

    // Parked, the root is nobody's: the other user starts with an empty one.
    ASSERT_TRUE(ann->doPark());
    EXPECT_EQ(conf_->syncOwnerFor(host_), 0);
    ASSERT_TRUE(other->doUnpark());
    EXPECT_TRUE(readTree(root()).empty());
    EXPECT_EQ(conf_->syncOwnerFor(host_), 8);
    EXPECT_EQ(readTree(ann->parkedPath()), SampleTree);
}

TEST_F(VAccountPathTest, AFailedParkLeavesTheRootInPlace)
{
    auto layout = account(9000 + counter_);
    makeTree(root(), SampleTree);
    // A file where the parked place's folder should be: neither rename nor
    // copy can get there.
    const QString blocker = VPath::dirName(layout->parkedPath());
    ASSERT_TRUE(QDir().mkpath(VPath::dirName(blocker)));
    writeFile(blocker, "in the way");
    EXPECT_FALSE(layout->doPark());
    EXPECT_EQ(readTree(root()), SampleTree);
    EXPECT_EQ(readFile(blocker), "in the way");
    QFile::remove(blocker);
}

TEST_F(VAccountPathTest, UnparkingBesideAFilledRootSetsTheRootAside)
{
    auto layout = account();
    const Tree rootFiles = {{"mine.txt", "kept"}};
    makeTree(root(), rootFiles);
    makeTree(layout->parkedPath(), SampleTree);

    ASSERT_TRUE(layout->doUnpark());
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

class VAccountPathEmptySideTest : public VAccountPathTest,
                                  public ::testing::WithParamInterface<EmptySide>
{};

TEST_P(VAccountPathEmptySideTest, TheFilledSideWins)
{
    const EmptySide side = GetParam();
    auto layout = account();
    const Tree rootFiles = {{"mine.txt", "root"}};
    ASSERT_TRUE(QDir().mkpath(root()));
    ASSERT_TRUE(QDir().mkpath(layout->parkedPath()));
    if (side.rootFilled)
        makeTree(root(), rootFiles);
    if (side.parkedFilled)
        makeTree(layout->parkedPath(), SampleTree);

    ASSERT_TRUE(layout->doUnpark());
    EXPECT_EQ(readTree(root()), side.expectedRoot);
    EXPECT_FALSE(QFileInfo::exists(layout->parkedPath()));
    EXPECT_TRUE(QDir(base_).entryList({"Corvane - *"}, QDir::Dirs).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Unpark, VAccountPathEmptySideTest,
                         ::testing::Values(EmptySide{"EmptyRoot", false, true, SampleTree},
                                           EmptySide{"EmptyParked", true, false,
                                                     Tree{{"mine.txt", "root"}}}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(VAccountPathTest, MigratesTheOlderParkedPlaceAndContentFile)
{
    auto layout = account(9);
    makeTree(layout->legacyParkedPath(), SampleTree);
    ASSERT_TRUE(QDir().mkpath(paths_.confDir()));
    writeFile(layout->legacyDatabaseFilePath(), "<content/>");

    ASSERT_TRUE(layout->doUnpark());
    EXPECT_EQ(readTree(root()), SampleTree);
    EXPECT_FALSE(QFileInfo::exists(layout->legacyParkedPath()));
    EXPECT_EQ(layout->databaseFilePath(), layout->userIdDatabaseFilePath());
    EXPECT_EQ(readFile(layout->databaseFilePath()), "<content/>");
}

TEST_F(VAccountPathTest, TheOldRootNameBecomesTheRoot)
{
    makeTree(base_ + "/my Corvane", SampleTree);
    auto layout = account();
    ASSERT_TRUE(layout->doUnpark());
    EXPECT_EQ(readTree(root()), SampleTree);
    EXPECT_FALSE(QFileInfo::exists(base_ + "/my Corvane"));
}

TEST_F(VAccountPathTest, AStoredHomeBaseIsCorrectedToTheDocumentsFolder)
{
    const QString documents = paths_.documentsLocation();
    ASSERT_TRUE(QDir().mkpath(documents + "/Corvane"));
    conf_->setSyncDirFor(host_, QDir::homePath());
    auto layout = account();
    EXPECT_EQ(layout->rootPath(), documents + "/Corvane");
    EXPECT_EQ(conf_->syncDirFor(host_), documents);
    QDir(documents + "/Corvane").removeRecursively();
}

TEST_F(VAccountPathTest, MovingTheRootKeepsEveryFile)
{
    auto layout = account();
    ASSERT_TRUE(layout->doUnpark());
    makeTree(root(), SampleTree);
    const QString other = dir_ + "/other";
    ASSERT_TRUE(QDir().mkpath(other));

    ASSERT_TRUE(layout->setUserPath(other));
    EXPECT_EQ(layout->rootPath(), other + "/Corvane");
    EXPECT_EQ(readTree(other + "/Corvane"), SampleTree);
    EXPECT_FALSE(QFileInfo::exists(root()));
    EXPECT_EQ(conf_->syncDirFor(host_), other);
    EXPECT_EQ(QFileInfo(QDir::homePath() + "/Links/Corvane.lnk").symLinkTarget(),
              other + "/Corvane");
}

TEST_F(VAccountPathTest, MovingTheRootToAnotherFileSystemKeepsEveryFile)
{
    const QString other = otherFileSystem();
    if (other.isEmpty())
        GTEST_SKIP() << "no second file system";
    auto layout = account();
    ASSERT_TRUE(layout->doUnpark());
    makeTree(root(), SampleTree);

    ASSERT_TRUE(layout->setUserPath(other));
    EXPECT_EQ(readTree(other + "/Corvane"), SampleTree);
    EXPECT_FALSE(QFileInfo::exists(root()));

    // Back again, through parking across the two file systems.
    ASSERT_TRUE(layout->doPark());
    EXPECT_EQ(readTree(layout->parkedPath()), SampleTree);
    EXPECT_FALSE(QFileInfo::exists(other + "/Corvane"));
    ASSERT_TRUE(layout->doUnpark());
    EXPECT_EQ(readTree(layout->rootPath()), SampleTree);
}

TEST_F(VAccountPathTest, AnExistingRootAtTheNewBaseIsSetAsideNotMerged)
{
    auto layout = account();
    ASSERT_TRUE(layout->doUnpark());
    makeTree(root(), SampleTree);
    const QString other = dir_ + "/other";
    const Tree theirs = {{"theirs.txt", "t"}};
    makeTree(other + "/Corvane", theirs);

    ASSERT_TRUE(layout->setUserPath(other));
    EXPECT_EQ(readTree(other + "/Corvane"), SampleTree);
    const QStringList aside = QDir(other).entryList({"Corvane - *"}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readTree(other + "/" + aside.first()), theirs);
}

TEST_F(VAccountPathTest, RefusesToMoveTheRootIntoItself)
{
    auto layout = account();
    ASSERT_TRUE(layout->doUnpark());
    makeTree(root(), SampleTree);
    const QString link = dir_ + "/link-into-root";
    ASSERT_TRUE(QFile::link(root() + "/room", link));

    for (const QString &base : {root() + "/room", link, root()}) {
        SCOPED_TRACE(base.toStdString());
        EXPECT_FALSE(layout->setUserPath(base));
        EXPECT_EQ(layout->rootPath(), root());
        EXPECT_EQ(readTree(root()), SampleTree);
    }
}

TEST_F(VAccountPathTest, AFailedMoveLeavesBothPlacesAsTheyWere)
{
    auto layout = account();
    ASSERT_TRUE(layout->doUnpark());
    makeTree(root(), SampleTree);
    const QString notAFolder = dir_ + "/plain-file";
    writeFile(notAFolder, "x");

    EXPECT_FALSE(layout->setUserPath(notAFolder));
    EXPECT_EQ(layout->rootPath(), root());
    EXPECT_EQ(readTree(root()), SampleTree);
    EXPECT_EQ(readFile(notAFolder), "x");
    EXPECT_EQ(conf_->syncDirFor(host_), base_);
}

TEST_F(VAccountPathTest, MovingAMissingRootOnlyChangesThePath)
{
    auto layout = account();
    const QString other = dir_ + "/other";
    EXPECT_TRUE(layout->setUserPath(other));
    EXPECT_EQ(layout->rootPath(), other + "/Corvane");
    EXPECT_FALSE(QFileInfo::exists(other));
    EXPECT_TRUE(conf_->syncDirFor(host_).isEmpty());
}

} // namespace
