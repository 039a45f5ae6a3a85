// The directory monitor feeding the local change queue, as the sync engine
// binds them: the program's own announced renames are swallowed, the user's
// are queued.

#include "core/base/SyncRules.h"
#include "core/fs/AlternateStream.h"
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

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// Holds the monitor's thread in its report of one addition until the test
// lets it go, as a busy machine may hold it: what happens on disk meanwhile
// is read afterwards, in one go.
class MonitorHold
{
public:
    void at(const QString &path)
    {
        const std::lock_guard lock(mutex_);
        path_ = path;
    }

    // On the monitor's thread, in each report of an addition.
    void pass(const QString &path)
    {
        std::unique_lock lock(mutex_);
        if (path != path_)
            return;
        held_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 20s, [this] { return released_; });
    }

    bool waitUntilHeld()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [this] { return held_; });
    }

    void release()
    {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    QString path_;
    bool held_ = false;
    bool released_ = false;
};

// What the monitor's callbacks reach.
struct Intake
{
    LocalChangeQueue queue;
    MonitorHold hold;
};

Intake &intakeOf(void *user)
{
    return *static_cast<Intake *>(user);
}

LocalChangeQueue &queueOf(void *user)
{
    return intakeOf(user).queue;
}

void added(const QString &path, void *user)
{
    intakeOf(user).hold.pass(path);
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
    Intake intake;
    LocalChangeQueue &queue = intake.queue;
    MonitorHold &hold = intake.hold;
    FileUtilsLinux files{nullptr};
    QList<LocalChange> taken;

    std::unique_ptr<IDirMonitor> watch()
    {
        return IDirMonitor::create(root, &intake, added, removed, modified, renamed, failed);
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

    // The staging files that the changes taken so far name.
    QStringList stagingPathsTaken() const
    {
        QStringList staging;
        for (const LocalChange &change : taken) {
            for (const QString &path :
                 {change.path.absolutePath(), change.newPath.absolutePath()}) {
                if (StagedDownloadFile::isStagingName(QFileInfo(path).fileName()))
                    staging.append(path);
            }
        }
        return staging;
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
    const QStringList staging = stagingPathsTaken();
    EXPECT_TRUE(staging.isEmpty()) << staging.join(QLatin1Char('\n')).toStdString();
}

// A download begins in a new folder before the monitor has read the
// folder's creation, as on a busy machine: the monitor's look into the new
// folder finds the staging file beside a file of the user's, and queues the
// user's file alone.
TEST_F(MonitorToQueue, AStagingFileFoundInANewFolderQueuesNothing)
{
    const auto monitor = watch();
    hold.at(at("first.txt"));
    writeFile(at("first.txt"), "first");
    ASSERT_TRUE(hold.waitUntilHeld());

    ASSERT_TRUE(QDir().mkdir(at("new")));
    StagedDownloadFile staged(at("new/doc.txt"));
    ASSERT_TRUE(staged.open()) << staged.errorString().toStdString();
    ASSERT_EQ(staged.write("downloaded"), 10);
    writeFile(at("new/user.txt"), "the user's");
    hold.release();
    ASSERT_TRUE(waitForChange(LocalChange(LocalChange::Added, at("new/user.txt"))));

    ASSERT_TRUE(staged.commit(-1, QByteArray(), &queue).isOk());
    writeFile(at("after.txt"), "after");
    ASSERT_TRUE(waitForChange(LocalChange(LocalChange::Added, at("after.txt"))));
    const QStringList staging = stagingPathsTaken();
    EXPECT_TRUE(staging.isEmpty()) << staging.join(QLatin1Char('\n')).toStdString();
}

// A new folder as the sync makes it, read by a monitor that lags behind:
// made under a staging name, given its id, and renamed onto its place with
// the rename announced, all before the monitor reads its creation. Nothing
// of the staging name is queued, and a file the user puts into the folder
// afterwards is.
TEST_F(MonitorToQueue, ANewFoldersStagingFolderQueuesNothing)
{
    const auto monitor = watch();
    hold.at(at("first.txt"));
    writeFile(at("first.txt"), "first");
    ASSERT_TRUE(hold.waitUntilHeld());

    const QString staging = at(SyncRules::stagingName(QStringLiteral("new"), 42));
    ASSERT_TRUE(files.makeFolder(staging));
    ASSERT_TRUE(writeAlternateStream(staging, StreamName::FolderId, QStringLiteral("1002")));
    queue.expectRename(staging, at("new"));
    ASSERT_TRUE(files.rename(staging, at("new")));
    hold.release();
    writeFile(at("new/user.txt"), "the user's");

    ASSERT_TRUE(waitForChange(LocalChange(LocalChange::Added, at("new/user.txt"))));
    const QStringList staged = stagingPathsTaken();
    EXPECT_TRUE(staged.isEmpty()) << staged.join(QLatin1Char('\n')).toStdString();
}
