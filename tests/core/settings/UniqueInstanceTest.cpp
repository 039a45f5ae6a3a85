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

TEST(UniqueInstance, LockFileIsNamedFromTheUserIdInTheRuntimeFolder)
{
    const UniqueInstanceLinux lock(kKey);
    const QString name = QStringLiteral("unique-%1-unique-corvane").arg(::getuid());
    EXPECT_EQ(lock.name(), name);
    {
        const ScopedEnvironmentVariable noRuntime("XDG_RUNTIME_DIR", QByteArray());
        EXPECT_EQ(lock.lockFilePath(), VPath::join(VPath().dataLocation(), name));
    }

    const QString runtime = TestEnvironment::makeDir("runtime");
    useRuntimeDir(runtime);
    EXPECT_EQ(lock.lockFilePath(), runtime + "/" + name);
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

TEST(UniqueInstance, ALockFileThatCannotBeMadeIsNotAnotherInstance)
{
    const QString blocker = TestEnvironment::makeDir("runtime") + "/file";
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A file, not a folder, in place of both folders: fails for root too.
    useRuntimeDir(blocker);
    const ScopedEnvironmentVariable data("XDG_DATA_HOME", QFile::encodeName(blocker));
    const std::unique_ptr<UniqueInstance> lock = UniqueInstance::create(kKey);
    EXPECT_TRUE(lock->tryAcquire());
    EXPECT_FALSE(lock->failure().isEmpty());
    EXPECT_FALSE(lock->isRunning());
}

// A runtime folder that others may write to is passed over for the data
// folder: anyone could put a link or a file of their own at the lock's name.
TEST(UniqueInstance, ARuntimeFolderThatOthersMayWriteToIsPassedOver)
{
    const UniqueInstanceLinux lock(kKey);
    const QString dataFolderLock = VPath::join(VPath().dataLocation(), lock.name());
    const QString runtime = TestEnvironment::makeDir("runtime");
    useRuntimeDir(runtime);
    for (const mode_t mode : {0777, 0770, 01777}) {
        ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), mode), 0);
        EXPECT_EQ(lock.lockFilePath(), dataFolderLock) << std::oct << mode;
    }
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    EXPECT_EQ(lock.lockFilePath(), runtime + "/" + lock.name());
}

// A link at the lock file's name is never followed: its target is neither
// created nor locked, and the program runs on without a lock.
TEST(UniqueInstance, ALinkAtTheLockFilesNameIsNotFollowed)
{
    const QString runtime = TestEnvironment::makeDir("runtime");
    useRuntimeDir(runtime);
    const QString target = TestEnvironment::makeDir("elsewhere") + "/created-through-the-link";
    const std::unique_ptr<UniqueInstanceLinux> lock = std::make_unique<UniqueInstanceLinux>(kKey);
    ASSERT_TRUE(QFile::link(target, lock->lockFilePath()));

    EXPECT_TRUE(lock->tryAcquire());
    EXPECT_FALSE(lock->failure().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_FALSE(lock->isRunning());
}
