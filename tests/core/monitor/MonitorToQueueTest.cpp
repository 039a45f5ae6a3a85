// The directory monitor feeding the local change queue, as the sync engine
// binds them: the program's own announced renames are swallowed, the user's
// are queued.

#include "core/fs/FileUtilsLinux.h"
#include "core/fs/StagedDownloadFile.h"
#include "core/monitor/IDirMonitor.h"
#include "core/monitor/LocalChangeQueue.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

namespace {

LocalChangeQueue &queueOf(void *user)
{
    return *static_cast<LocalChangeQueue *>(user);
}

void added(const QString &path, void *user)
{
    queueOf(user).addCreated(path);
}
void removed(const QString &path, void *user)
{
    queueOf(user).addDeleted(path);
}
void modified(const QString &path, void *user)
{
    queueOf(user).addModified(path);
}
void renamed(const QString &from, const QString &to, void *user)
{
    queueOf(user).addRenamed(from, to);
}
void failed(int, void *) {}

class MonitorToQueue : public ::testing::Test
{
protected:
    const QString root = TestEnvironment::makeDir("synced");
    LocalChangeQueue queue;
    FileUtilsLinux files{nullptr};
    QList<LocalChange> taken;

    std::unique_ptr<IDirMonitor> watch()
    {
        return IDirMonitor::create(root, &queue, added, removed, modified, renamed, failed);
    }

    // Takes what the queue holds until the wanted change has come.
    bool waitForChange(const LocalChange &wanted)
    {
        return QTest::qWaitFor(
            [&] {
                drain();
                return taken.contains(wanted);
            },
            20000);
    }

    void drain()
    {
        LocalChange change;
        while (queue.takeFirst(change))
            taken.append(change);
    }

    QString at(const QString &name) const { return root + '/' + name; }
};

} // namespace

TEST_F(MonitorToQueue, AnnouncedRenamesAreSwallowedAndTheUsersAreQueued)
{
    writeFile(at("a.txt"), "a");
    const auto monitor = watch();

    queue.expectRename(at("a.txt"), at("a.conflict 1.txt"));
    ASSERT_TRUE(files.rename(at("a.txt"), at("a.conflict 1.txt")));
    ASSERT_TRUE(::rename(QFile::encodeName(at("a.conflict 1.txt")).constData(),
                         QFile::encodeName(at("c.txt")).constData()) == 0);

    ASSERT_TRUE(
        waitForChange(LocalChange(LocalChange::Renamed, at("a.conflict 1.txt"), at("c.txt"))));
    EXPECT_FALSE(
        taken.contains(LocalChange(LocalChange::Renamed, at("a.txt"), at("a.conflict 1.txt"))));
    EXPECT_EQ(taken.size(), 1);
}

// Downloads as the sync makes them: staging files created, filled, synced
// and renamed onto their targets (the renames announced), and one cut and
// discarded. Nothing of it is queued; the user's file written afterwards is.
TEST_F(MonitorToQueue, ADownloadsStagingFileQueuesNothing)
{
    const auto monitor = watch();
    for (int i = 0; i < 5; ++i) {
        StagedDownloadFile staged(at(QStringLiteral("doc%1.txt").arg(i)));
        ASSERT_TRUE(staged.open()) << staged.errorString().toStdString();
        ASSERT_EQ(staged.write("downloaded"), 10);
        ASSERT_TRUE(staged.makeDurable());
        ASSERT_EQ(staged.write(" content"), 8);
        ASSERT_TRUE(staged.commit(-1, QByteArray(), &queue).isOk());
    }
    {
        StagedDownloadFile cut(at("cut.txt"));
        ASSERT_TRUE(cut.open());
        ASSERT_EQ(cut.write("half"), 4);
        cut.discard();
    }
    writeFile(at("user.txt"), "the user's");

    ASSERT_TRUE(waitForChange(LocalChange(LocalChange::Added, at("user.txt"))));
    QStringList staging;
    for (const LocalChange &change : std::as_const(taken)) {
        for (const QString &path : {change.path.absolutePath(), change.newPath.absolutePath()}) {
            if (StagedDownloadFile::isStagingName(QFileInfo(path).fileName()))
                staging.append(path);
        }
    }
    EXPECT_TRUE(staging.isEmpty()) << staging.join(QLatin1Char('\n')).toStdString();
}
