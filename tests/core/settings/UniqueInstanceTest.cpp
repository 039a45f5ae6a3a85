#include "core/base/VPath.h"
#include "core/settings/UniqueInstanceLinux.h"
#include "tests/core/ChildProcess.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kKey = QStringLiteral("unique-corvane");

void useRuntimeDir(const QString &dir)
{
    ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(dir).constData(), 1);
}

} // namespace

TEST(UniqueInstance, LockFileIsNamedFromTheUserIdInTheDataFolderWhateverTheRuntimeFolder)
{
    const UniqueInstanceLinux lock(kKey);
    const QString name = QStringLiteral("unique-%1-unique-corvane").arg(::getuid());
    EXPECT_EQ(lock.name(), name);
    const QString inDataFolder = VPath::join(VPath().dataLocation(), name);
    {
        const ScopedEnvironmentVariable noRuntime("XDG_RUNTIME_DIR", QByteArray());
        EXPECT_EQ(lock.lockFilePath(), inDataFolder);
    }
    useRuntimeDir(TestEnvironment::makeDir("runtime"));
    EXPECT_EQ(lock.lockFilePath(), inDataFolder);
}

TEST(UniqueInstance, ASecondHolderIsRefusedUntilTheFirstReleases)
{
    useRuntimeDir(TestEnvironment::makeDir("runtime"));
    const std::unique_ptr<UniqueInstance> first = UniqueInstance::create(kKey);
    const std::unique_ptr<UniqueInstance> second = UniqueInstance::create(kKey);
    EXPECT_FALSE(second->isRunning());
    ASSERT_TRUE(first->tryAcquire());
    EXPECT_TRUE(first->tryAcquire()); // holding it already
    EXPECT_FALSE(second->tryAcquire());
    EXPECT_TRUE(second->isRunning());
    EXPECT_TRUE(second->failure().isEmpty());

    // Another key is another lock.
    EXPECT_TRUE(UniqueInstance::create("other-key")->tryAcquire());

    first->release();
    first->release(); // nothing held: no effect
    EXPECT_FALSE(second->isRunning());
    EXPECT_TRUE(second->tryAcquire());
}

TEST(UniqueInstance, AKilledHolderFreesTheLock)
{
    useRuntimeDir(TestEnvironment::makeDir("runtime"));
    ChildProcess holder(
        [] {
            static std::unique_ptr<UniqueInstance> lock = UniqueInstance::create(kKey);
            return QByteArray(lock->tryAcquire() ? "held" : "refused");
        },
        /*stayAlive=*/true);
    ASSERT_EQ(holder.result(), "held");

    const std::unique_ptr<UniqueInstance> mine = UniqueInstance::create(kKey);
    EXPECT_TRUE(mine->isRunning());
    EXPECT_FALSE(mine->tryAcquire());
    holder.kill();
    EXPECT_FALSE(mine->isRunning());
    EXPECT_TRUE(mine->tryAcquire());
}

TEST(UniqueInstance, AStartedProgramDoesNotInheritTheLock)
{
    useRuntimeDir(TestEnvironment::makeDir("runtime"));
    const std::unique_ptr<UniqueInstance> first = UniqueInstance::create(kKey);
    ASSERT_TRUE(first->tryAcquire());
    QProcess child; // stands for a started installer: runs until its input closes
    child.start(QStringLiteral("cat"), QStringList());
    ASSERT_TRUE(child.waitForStarted());
    first->release();

    const std::unique_ptr<UniqueInstance> second = UniqueInstance::create(kKey);
    EXPECT_TRUE(second->tryAcquire());
    child.closeWriteChannel();
    EXPECT_TRUE(child.waitForFinished());
}

// Without a lock nothing would keep a second copy off the same data: a lock
// that cannot be taken refuses the start, and says why.
TEST(UniqueInstance, ALockFileThatCannotBeMadeRefusesWithAReason)
{
    const QString blocker = TestEnvironment::makeDir("runtime") + "/file";
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A file, not a folder, in place of the data folder: fails for root too.
    const ScopedEnvironmentVariable data("XDG_DATA_HOME", QFile::encodeName(blocker));
    const std::unique_ptr<UniqueInstance> lock = UniqueInstance::create(kKey);
    EXPECT_FALSE(lock->tryAcquire());
    EXPECT_FALSE(lock->failure().isEmpty());
    EXPECT_FALSE(lock->isRunning());
}

// A start from a session with a runtime folder and one without (a cron job,
// an ssh login) look for the same lock.
TEST(UniqueInstance, StartsWithAndWithoutARuntimeFolderShareOneLock)
{
    const QString runtime = TestEnvironment::makeDir("runtime");
    ChildProcess holder(
        [runtime] {
            ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime).constData(), 1);
            static std::unique_ptr<UniqueInstance> lock = UniqueInstance::create(kKey);
            return QByteArray(lock->tryAcquire() ? "held" : "refused");
        },
        /*stayAlive=*/true);
    ASSERT_EQ(holder.result(), "held");

    const ScopedEnvironmentVariable noRuntime("XDG_RUNTIME_DIR", QByteArray());
    const std::unique_ptr<UniqueInstance> mine = UniqueInstance::create(kKey);
    EXPECT_TRUE(mine->isRunning());
    EXPECT_FALSE(mine->tryAcquire());
    EXPECT_TRUE(mine->failure().isEmpty()) << "another holder, not a failure";
    holder.kill();
    EXPECT_TRUE(mine->tryAcquire());
}

// A link at the lock file's name is never followed: its target is neither
// created nor locked, and the start is refused with a reason.
TEST(UniqueInstance, ALinkAtTheLockFilesNameIsNotFollowed)
{
    const QString target = TestEnvironment::makeDir("elsewhere") + "/created-through-the-link";
    const std::unique_ptr<UniqueInstanceLinux> lock = std::make_unique<UniqueInstanceLinux>(kKey);
    ASSERT_TRUE(VPath::mkpath(VPath().dataLocation()));
    ASSERT_TRUE(QFile::link(target, lock->lockFilePath()));

    EXPECT_FALSE(lock->tryAcquire());
    EXPECT_TRUE(lock->failure().contains(lock->lockFilePath())) << lock->failure().toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_FALSE(lock->isRunning());
}

// Nor is a fifo at its name opened for good: the start does not hang on it.
TEST(UniqueInstance, AFifoAtTheLockFilesNameRefusesWithAReason)
{
    const std::unique_ptr<UniqueInstanceLinux> lock = std::make_unique<UniqueInstanceLinux>(kKey);
    ASSERT_TRUE(VPath::mkpath(VPath().dataLocation()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(lock->lockFilePath()).constData(), 0600), 0);
    EXPECT_FALSE(lock->tryAcquire());
    EXPECT_FALSE(lock->failure().isEmpty());
}
