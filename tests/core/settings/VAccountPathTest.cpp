/*
 * Tests VAccountPath, which places one account's sync root, a Corvane folder, under a base
 * recorded in Conf for its host, and parks it in the data folder or unparks it back. Every layout
 * made by the fixture shares its VPath, Logger and Conf, so what one layout records, such as the
 * base or the owner's user id, is seen by the next. The cases cover naming, keeping every file
 * through parking, ownership by user id, moving places named by e-mail to ones named by id, and
 * moving the root.
 */
#include "core/settings/VAccountPath.h"
#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "tests/core/settings/AccountTrees.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class VAccountPathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A new number per test gives each its own folder and host, so places named by host, such
        // as the parked path in the data folder, differ from test to test.
        ++counter_;
        dir_ = TestEnvironment::makeDir(QStringLiteral("account-%1").arg(counter_));
        base_ = dir_ + "/base";
        ASSERT_TRUE(QDir().mkpath(base_));
        // The shortcut goes into the home folder rather than this test's folder, which is why
        // TearDown removes it.
        ASSERT_TRUE(QDir().mkpath(QDir::homePath() + "/Links"));
        host_ = QStringLiteral("api%1.example").arg(counter_);
        conf_ = Conf::create();
        conf_->setPreconfFile(dir_ + "/preconf.ini");
        conf_->setConfFile(dir_ + "/Conf.ini");
        // The base the root is made in; root() expects base_ plus "/Corvane".
        conf_->setSyncDir(base_);
    }

    void TearDown() override { QFile::remove(QDir::homePath() + "/Links/Corvane.lnk"); }

    // User id 7 unless given; a layout of another id stands for another user of the same host.
    std::unique_ptr<VAccountPath> account(qint64 userId = 7)
    {
        return std::make_unique<VAccountPath>("ann@example.com", host_, userId, &paths_, &logger_,
                                              conf_.get());
    }

    QString root() const { return base_ + "/Corvane"; }

    VPath paths_;
    Logger logger_;
    std::unique_ptr<Conf> conf_;
    QString dir_;
    QString base_;
    QString host_;
    static inline int counter_ = 0;
};

TEST_F(VAccountPathTest, NamesTheContentFileAndParkedPlacesByHostAndAccount)
{
    auto layout = account(42);
    // With id 42 and host api1.example, the content file is "<conf>/api1.example_42.xml" and the
    // parked place "<data>/Drive/42/api1.example"; the legacy place uses the e-mail instead of the
    // id.
    const QString conf = paths_.confDir();
    EXPECT_EQ(layout->rootPath(), root());
    EXPECT_EQ(layout->localPath(), root());
    EXPECT_EQ(layout->databaseFilePath(), conf + "/" + host_ + "_42.xml");
    EXPECT_EQ(layout->parkedPath(), paths_.dataLocation() + "/Drive/42/" + host_);
    EXPECT_EQ(layout->legacyParkedPath(),
              paths_.dataLocation() + "/Drive/ann@example.com/" + host_);

    ASSERT_TRUE(QDir().mkpath(conf));
    // Once a content file named by e-mail exists, databaseFilePath returns it instead of the one
    // named by id.
    writeFile(conf + "/" + host_ + "_ann@example.com.xml", "<old/>");
    EXPECT_EQ(layout->databaseFilePath(), conf + "/" + host_ + "_ann@example.com.xml");

    // A zero id is ignored: the layout keeps 42.
    layout->setUserId(0);
    EXPECT_EQ(layout->userId(), 42);
}

TEST_F(VAccountPathTest, AnEmailThatCouldLeaveTheParkingFolderGivesNoPlace)
{
    // "../../evil" would lead out of the Drive folder, so there is no legacy place; with id 0
    // parking has nowhere to go, fails and leaves the tree.
    VAccountPath layout("../../evil", host_, 0, &paths_, &logger_, conf_.get());
    EXPECT_TRUE(layout.legacyParkedPath().isEmpty());
    makeTree(root(), SampleTree);
    EXPECT_FALSE(layout.doPark());
    EXPECT_EQ(readTree(root()), SampleTree);
}

TEST_F(VAccountPathTest, UnparkingANewAccountCreatesTheRootAndItsShortcut)
{
    auto layout = account();
    // Unparking a new account creates the root, records its base for the host, links the shortcut
    // to it and writes a .directory file into it.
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
    // Parking moves the whole tree, clears the base recorded for the host and removes the
    // shortcut.
    ASSERT_TRUE(layout->doPark());
    EXPECT_FALSE(QFileInfo::exists(root()));
    EXPECT_EQ(readTree(layout->parkedPath()), SampleTree);
    EXPECT_TRUE(conf_->syncDirFor(host_).isEmpty());
    EXPECT_FALSE(QFileInfo(QDir::homePath() + "/Links/Corvane.lnk").isSymLink());

    // Another account's parked tree keeps the parking folder.
    const QString otherParked = account(43)->parkedPath();
    makeTree(otherParked, SampleTree);

    auto again = account();
    ASSERT_TRUE(again->doUnpark());
    EXPECT_EQ(readTree(root()), SampleTree);
    EXPECT_FALSE(QFileInfo::exists(again->parkedPath()));
    // Nothing empty is left of the parking.
    EXPECT_FALSE(QFileInfo::exists(VPath::dirName(again->parkedPath())));
    EXPECT_EQ(readTree(otherParked), SampleTree);

    ASSERT_TRUE(again->doPark());
    // With the other account's parking gone, the unpark below leaves Drive empty, so Drive itself
    // is removed.
    ASSERT_TRUE(QDir(VPath::dirName(otherParked)).removeRecursively());
    ASSERT_TRUE(account()->doUnpark());
    EXPECT_EQ(readTree(root()), SampleTree);
    EXPECT_FALSE(QFileInfo::exists(paths_.dataLocation() + "/Drive"));
}

// A link the user made at the shortcut's place, to a folder of theirs, is
// theirs: parking the account leaves it.
TEST_F(VAccountPathTest, ParkingLeavesAShortcutThatLeadsElsewhere)
{
    auto layout = account();
    ASSERT_TRUE(layout->doUnpark());
    const QString shortcut = QDir::homePath() + "/Links/Corvane.lnk";
    const QString theirs = dir_ + "/theirs";
    ASSERT_TRUE(QDir().mkpath(theirs));
    ASSERT_TRUE(QFile::remove(shortcut));
    // The shortcut is replaced by the user's own link to a folder outside the root.
    ASSERT_TRUE(QFile::link(theirs, shortcut));
    ASSERT_TRUE(layout->doPark());
    EXPECT_EQ(QFileInfo(shortcut).symLinkTarget(), theirs);
}

TEST_F(VAccountPathTest, ParkingWithoutRootOrUserId)
{
    auto none = account();
    // With no root there is nothing to park: parking succeeds and creates no parked place.
    EXPECT_TRUE(none->doPark());
    EXPECT_FALSE(QFileInfo::exists(none->parkedPath()));

    auto noId = account(0);
    makeTree(root(), SampleTree);
    // With id 0 the tree is parked at the place named by e-mail.
    ASSERT_TRUE(noId->doPark());
    EXPECT_EQ(readTree(noId->legacyParkedPath()), SampleTree);
}

TEST_F(VAccountPathTest, TheRootIsRecordedAsItsUsersAndRefusedToAnyOtherUntilParked)
{
    auto ann = account(7);
    ASSERT_TRUE(ann->doUnpark());
    makeTree(root(), SampleTree);
    // Unparking records the user id as the root's owner for the host.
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
    // Parking resets the owner to 0, so another user may unpark; the tree stays in ann's parked
    // place.
    EXPECT_EQ(conf_->syncOwnerFor(host_), 0);
    ASSERT_TRUE(other->doUnpark());
    EXPECT_TRUE(readTree(root()).empty());
    EXPECT_EQ(conf_->syncOwnerFor(host_), 8);
    EXPECT_EQ(readTree(ann->parkedPath()), SampleTree);
}

TEST_F(VAccountPathTest, MigratesTheOlderParkedPlaceAndContentFile)
{
    auto layout = account(9);
    makeTree(layout->legacyParkedPath(), SampleTree);
    ASSERT_TRUE(QDir().mkpath(paths_.confDir()));
    writeFile(layout->legacyDatabaseFilePath(), "<content/>");

    // Unparking moves the e-mail-named parked tree into the root and the e-mail-named content file
    // to the name by id.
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
    // A root under the old name "my Corvane" is renamed to Corvane.
    ASSERT_TRUE(layout->doUnpark());
    EXPECT_EQ(readTree(root()), SampleTree);
    EXPECT_FALSE(QFileInfo::exists(base_ + "/my Corvane"));
}

TEST_F(VAccountPathTest, AStoredHomeBaseIsCorrectedToTheDocumentsFolder)
{
    const QString documents = paths_.documentsLocation();
    ASSERT_TRUE(QDir().mkpath(documents + "/Corvane"));
    // A base recorded as the home folder is read as the documents folder and stored back
    // corrected; the test removes what it made there, since it lies outside the test folder.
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

    // Moving carries the whole tree, the recorded base and the shortcut's target to the new base.
    ASSERT_TRUE(layout->setUserPath(other));
    EXPECT_EQ(layout->rootPath(), other + "/Corvane");
    EXPECT_EQ(readTree(other + "/Corvane"), SampleTree);
    EXPECT_FALSE(QFileInfo::exists(root()));
    EXPECT_EQ(conf_->syncDirFor(host_), other);
    EXPECT_EQ(QFileInfo(QDir::homePath() + "/Links/Corvane.lnk").symLinkTarget(),
              other + "/Corvane");
}

TEST_F(VAccountPathTest, RefusesToMoveTheRootIntoItself)
{
    auto layout = account();
    ASSERT_TRUE(layout->doUnpark());
    makeTree(root(), SampleTree);
    const QString link = dir_ + "/link-into-root";
    ASSERT_TRUE(QFile::link(root() + "/room", link));

    // A base inside the root, a link leading inside it, and the root itself are each refused,
    // leaving the root and its tree in place.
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

    // A plain file as the new base fails, and neither it, the root nor the recorded base changes.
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
    // With no root the move succeeds without creating anything, and no base is recorded for the
    // host.
    EXPECT_TRUE(layout->setUserPath(other));
    EXPECT_EQ(layout->rootPath(), other + "/Corvane");
    EXPECT_FALSE(QFileInfo::exists(other));
    EXPECT_TRUE(conf_->syncDirFor(host_).isEmpty());
}

} // namespace
