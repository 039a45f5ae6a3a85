#include "core/fs/DiskStamp.h"
#include "core/model/LocalFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Well within any file system's clock tick.
constexpr qint64 ReadAtOnceNs = 50'000'000;

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

// A rewrite of the same size with the modification time put back keeps the
// size, the time and the inode, and within the file system's clock tick the
// change time too: nothing on disk tells it from the file stamped. So a
// stamp read within a tick of the file's last change is not trusted (its
// bytes are compared instead), and one read more than a tick later is.
TEST(DiskStamp, AStampReadWithinAClockTickOfTheFilesLastChangeIsNotTrusted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a.txt"));
    const LocalFilePtr item = LocalFile::create();
    item->setName(path);
    struct stat info
    {};
    // Read at once: on a loaded machine a try may come too late to say
    // anything, and is made again.
    bool readAtOnce = false;
    for (int attempt = 0; attempt < 20 && !readAtOnce; ++attempt) {
        writeFile(path, "written just now");
        item->refresh();
        const qint64 readByNs = DiskStamp::nowNs();
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        const DiskStamp written = DiskStamp::of(info);
        if (readByNs - std::max(written.modifiedNs, written.changedNs) >= ReadAtOnceNs)
            continue;
        readAtOnce = true;
        ASSERT_TRUE(item->stamp().isSet());
        EXPECT_FALSE(item->settledStamp().isSet()) << "a stamp read at once was trusted";
    }
    ASSERT_TRUE(readAtOnce) << "no stamp was read within a clock tick of the write";

    const DiskStamp stamp = DiskStamp::of(info);
    const qint64 lastChangeNs = std::max(stamp.modifiedNs, stamp.changedNs);
    EXPECT_FALSE(DiskStamp::isSettled(info, lastChangeNs + 1));
    EXPECT_TRUE(DiskStamp::isSettled(info, lastChangeNs + 2'000'000'001));

    // Once the clock has passed the tick, the same file's stamp holds.
    while (!DiskStamp::isSettled(info, DiskStamp::nowNs()))
        std::this_thread::yield();
    item->refresh();
    EXPECT_EQ(item->settledStamp(), stamp);
}
