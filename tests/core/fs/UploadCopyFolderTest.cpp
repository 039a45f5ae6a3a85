/*
 * Checks two cleanup rules of the file layer against real files in the home directory and in a
 * temporary directory. The first test makes an upload copy through FileUtils and plants two
 * numbered run folders beside the own folder: one with a lock file nobody holds, one whose lock a
 * HeldLock keeps. It then expects removeLeftovers to delete and count only the first. The second
 * test opens a StagedDownloadFile and plants a staging-named file beside it. It checks which names
 * count as staging names and that removeAbandoned spares the open object's own staging path.
 */
#include "core/fs/UploadCopyFolder.h"
#include "core/fs/FileUtils.h"
#include "core/fs/StagedDownloadFile.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A descriptor with a lock on a file, as a live process holds it.
class HeldLock
{
public:
    // Opens or creates the file, then tries an exclusive flock without blocking, so held() reports
    // false instead of hanging when another descriptor already holds the lock.
    explicit HeldLock(const QString &path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    // Closing the descriptor releases its flock, so the lock lasts as long as this object.
    ~HeldLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Copying is deleted so two objects never close the same descriptor.
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;

    bool held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

TEST(UploadCopyFolder, CopiesGoToTheOwnFolderAndOnlyAFinishedRunsFolderIsRemoved)
{
    const QString own = UploadCopyFolder::path();
    ASSERT_FALSE(own.isEmpty());
    const QString base = QFileInfo(own).path();
    // The numbered run folders are made in the own folder's parent, which must lie under the home
    // directory.
    EXPECT_TRUE(base.startsWith(QDir::homePath())) << base.toStdString();

    QTemporaryDir source;
    ASSERT_TRUE(source.isValid());
    writeFile(source.filePath(QStringLiteral("a.txt")), "to upload");
    const auto copy =
        FileUtils::create(nullptr)->createTempCopy(source.filePath(QStringLiteral("a.txt")));
    ASSERT_TRUE(copy);
    EXPECT_EQ(QFileInfo(copy->fileName()).path(), own);

    // A killed run: its folder, copies and a lock nobody holds.
    const QString killed = base + QStringLiteral("/7");
    ASSERT_TRUE(QDir().mkpath(killed + QStringLiteral("/sub")));
    writeFile(killed + QStringLiteral("/upload.AbCdEf"), "left behind");
    writeFile(killed + QStringLiteral("/.lock"), "");
    // A live run of another process: its lock is held.
    const QString live = base + QStringLiteral("/8");
    ASSERT_TRUE(QDir().mkpath(live));
    writeFile(live + QStringLiteral("/upload.GhIjKl"), "in use");
    const HeldLock liveLock(live + QStringLiteral("/.lock"));
    ASSERT_TRUE(liveLock.held());

    // The count is 1. Folder 7 goes with its subfolder and files, the held lock keeps folder 8,
    // and the current run's own folder keeps its fresh copy.
    EXPECT_EQ(UploadCopyFolder::removeLeftovers(), 1);
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_TRUE(QFileInfo::exists(live + QStringLiteral("/upload.GhIjKl")));
    EXPECT_TRUE(QFileInfo::exists(copy->fileName()));
    EXPECT_EQ(readFile(copy->fileName()), QByteArray("to upload"));
}

TEST(StagedDownloadFile, OnlyAnAbandonedStagingFileIsRemoved)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    StagedDownloadFile live(dir.filePath(QStringLiteral("a.txt")));
    ASSERT_TRUE(live.open());
    const QString abandoned = dir.filePath(QStringLiteral(".b.txt.corvane-1x2y.part"));
    writeFile(abandoned, "cut short");

    // Only the planted name's shape passes. Without the leading dot, with nothing after the dash,
    // or with text after .part, the name is refused.
    EXPECT_TRUE(StagedDownloadFile::isStagingName(QFileInfo(live.stagingPath()).fileName()));
    EXPECT_TRUE(StagedDownloadFile::isStagingName(QFileInfo(abandoned).fileName()));
    for (const char *name : {"b.txt", ".b.txt", "b.txt.corvane-1x2y.part", ".b.txt.corvane-.part",
                             ".b.txt.corvane-1x2y.part.txt"})
        EXPECT_FALSE(StagedDownloadFile::isStagingName(QString::fromUtf8(name))) << name;

    // The open object's staging file is refused and stays on disk, while a planted file of the
    // same shape is deleted.
    EXPECT_FALSE(StagedDownloadFile::removeAbandoned(live.stagingPath()));
    EXPECT_TRUE(QFileInfo::exists(live.stagingPath()));
    EXPECT_TRUE(StagedDownloadFile::removeAbandoned(abandoned));
    EXPECT_FALSE(QFileInfo::exists(abandoned));
}

} // namespace
