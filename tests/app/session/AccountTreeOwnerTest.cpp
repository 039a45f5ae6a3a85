#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/settings/Conf.h"
#include "core/settings/VAccountPath.h"
#include "tests/core/settings/AccountTrees.h"
#include "tests/support/FaultyFileUtils.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>

// Whose a synced root is, on a real tree on disk: the settings record it and
// the root folder carries it too, and a park that cannot finish keeps it.
namespace {

class AccountTreeOwnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ++counter_;
        dir_ = TestEnvironment::makeDir(QStringLiteral("tree-owner-%1").arg(counter_));
        base_ = dir_ + "/base";
        ASSERT_TRUE(QDir().mkpath(base_));
        ASSERT_TRUE(QDir().mkpath(QDir::homePath() + "/Links"));
        host_ = QStringLiteral("owner%1.example").arg(counter_);
        conf_ = Conf::create();
        conf_->setPreconfFile(dir_ + "/preconf.ini");
        conf_->setConfFile(dir_ + "/Conf.ini");
        conf_->setSyncDir(base_);
    }

    void TearDown() override { QFile::remove(QDir::homePath() + "/Links/Corvane.lnk"); }

    std::unique_ptr<VAccountPath> account(qint64 userId)
    {
        return std::make_unique<VAccountPath>(QStringLiteral("u%1@example.com").arg(userId), host_,
                                              userId, &paths_, &logger_, conf_.get());
    }

    // The settings forget every owner, as in a fresh data folder.
    void forgetSettingsRecord() { conf_->removeSyncOwnerFor(host_); }

    QString root() const { return base_ + "/Corvane"; }

    // The folders next to the root that hold a set-aside tree.
    QStringList setAsideFolders() const
    {
        return QDir(base_).entryList({QStringLiteral("Corvane - *")}, QDir::Dirs);
    }

    VPath paths_;
    Logger logger_;
    std::unique_ptr<Conf> conf_;
    QString dir_;
    QString base_;
    QString host_;
    static inline int counter_ = 0;
};

// The parked place lies on another file system (the move becomes a copy),
// and the root's file system refuses every removal after the copy.
TEST_F(AccountTreeOwnerTest, AParkThatCannotRemoveTheOriginalLeavesTheTreeItsOwners)
{
    auto ann = account(7);
    ASSERT_TRUE(ann->doUnpark());
    makeTree(root(), SampleTree);
    auto faulty = std::make_shared<FaultyFileUtils>(
        FileUtils::create(nullptr),
        QList<FaultyFileUtils::Fault>{{FaultyFileUtils::Op::Rename, root() + "*", EXDEV},
                                      {FaultyFileUtils::Op::Trash, root(), EROFS}});
    ann->setFileUtils(faulty);

    EXPECT_FALSE(ann->doPark());
    EXPECT_EQ(readTree(root()), SampleTree);
    EXPECT_EQ(conf_->syncOwnerFor(host_), 7);
    // One tree only: the copy is gone again.
    EXPECT_FALSE(QFileInfo::exists(ann->parkedPath()));
    EXPECT_TRUE(setAsideFolders().isEmpty());

    // The next user is refused the tree; its owner keeps it.
    auto bob = account(8);
    EXPECT_FALSE(bob->doUnpark());
    EXPECT_EQ(readTree(root()), SampleTree);
    EXPECT_TRUE(account(7)->doUnpark());
    EXPECT_EQ(readTree(root()), SampleTree);
}

TEST_F(AccountTreeOwnerTest, TheRootFolderNamesItsOwnerWhenTheSettingsForgetIt)
{
    auto ann = account(7);
    ASSERT_TRUE(ann->doUnpark());
    makeTree(root(), SampleTree);
    EXPECT_EQ(VAccountPath::ownerMarkedOn(root(), host_), 7);
    forgetSettingsRecord();

    // Another user never adopts it.
    EXPECT_FALSE(account(8)->doUnpark());
    EXPECT_EQ(readTree(root()), SampleTree);
    EXPECT_EQ(conf_->syncOwnerFor(host_), 0);
    // Its owner does, where it is, and the settings know it again.
    EXPECT_TRUE(account(7)->doUnpark());
    EXPECT_EQ(readTree(root()), SampleTree);
    EXPECT_EQ(conf_->syncOwnerFor(host_), 7);
    EXPECT_TRUE(setAsideFolders().isEmpty());
}

// The root is a link to the folder the user chose: the mark is written on
// that folder and read there too, not on the link.
TEST_F(AccountTreeOwnerTest, ALinkedRootNamesItsOwnerWhenTheSettingsForgetIt)
{
    const QString chosen = dir_ + "/chosen";
    ASSERT_TRUE(QDir().mkpath(chosen));
    ASSERT_TRUE(QFile::link(chosen, root()));
    ASSERT_TRUE(account(7)->doUnpark());
    makeTree(root(), SampleTree);
    EXPECT_EQ(VAccountPath::ownerMarkedOn(root(), host_), 7);
    EXPECT_EQ(VAccountPath::ownerMarkedOn(chosen, host_), 7);
    forgetSettingsRecord();

    EXPECT_FALSE(account(8)->doUnpark());
    EXPECT_EQ(readTree(chosen), SampleTree);
    EXPECT_TRUE(account(7)->doUnpark());
    EXPECT_TRUE(QFileInfo(root()).isSymLink());
    EXPECT_EQ(readTree(root()), SampleTree);
    EXPECT_TRUE(setAsideFolders().isEmpty());
}

TEST_F(AccountTreeOwnerTest, TheSettingsRecordWinsOverADifferentMark)
{
    ASSERT_TRUE(account(7)->doUnpark());
    makeTree(root(), SampleTree);
    ASSERT_TRUE(writeAlternateStream(root(), StreamName::Owner, "8@" + host_));

    EXPECT_FALSE(account(8)->doUnpark());
    EXPECT_TRUE(account(7)->doUnpark());
    EXPECT_EQ(readTree(root()), SampleTree);
    // The unpark writes the mark again with the settings' owner.
    EXPECT_EQ(VAccountPath::ownerMarkedOn(root(), host_), 7);
}

TEST_F(AccountTreeOwnerTest, ARootMarkedForAnotherHostIsNeverAdopted)
{
    ASSERT_TRUE(QDir().mkpath(root() + "/room"));
    writeFile(root() + "/room/a.txt", "alpha");
    ASSERT_TRUE(writeAlternateStream(root(), StreamName::Owner, "7@elsewhere.example"));

    EXPECT_FALSE(account(7)->doUnpark());
    EXPECT_EQ(readFile(root() + "/room/a.txt"), "alpha");
    EXPECT_EQ(conf_->syncOwnerFor(host_), 0);
}

} // namespace
