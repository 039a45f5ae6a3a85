/*
 * Carries out each file-system verb on a real folder, with every path taken relative to the root
 * and joined to it by absolute(). Failures end the test through gtest fatal assertions; inside the
 * void helpers these return from the helper only, so the calling verb carries on. Beyond the plain
 * verbs, it forges timestamps through stat and utimensat to reproduce rewrites the clock cannot
 * tell apart.
 */
#include "tests/support/sync/LocalModifier.h"

#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/DiskStamp.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace {
void writeBytes(const QString &file, const QByteArray &bytes, QIODevice::OpenMode mode)
{
    // Parent folders are made first, so one call may create a file several levels deep.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    ASSERT_TRUE(out.open(mode)) << file.toStdString();
    ASSERT_EQ(out.write(bytes), bytes.size()) << file.toStdString();
}

void copyIds(const QString &from, const QString &to)
{
    // Only the three id streams travel, and an empty read writes nothing.
    for (const QString &stream :
         {StreamName::RoomId, StreamName::FolderId, StreamName::DocumentId}) {
        const QString id = readAlternateStream(from, stream);
        if (!id.isEmpty())
            writeAlternateStream(to, stream, id);
    }
}

void copyTree(const QString &from, const QString &to, bool withIds)
{
    if (QFileInfo(from).isDir()) {
        QDir().mkpath(to);
        // Hidden entries are included so dot files come along; ids are copied for each folder too,
        // after its contents.
        for (const QString &name :
             QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            copyTree(from + '/' + name, to + '/' + name, withIds);
    } else {
        ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
    }
    if (withIds)
        copyIds(from, to);
}
} // namespace

QString LocalModifier::absolute(const QString &path) const
{
    return VPath::join(root_, path);
}

void LocalModifier::write(const QString &path, const QByteArray &bytes)
{
    writeBytes(absolute(path), bytes, QIODevice::WriteOnly | QIODevice::Truncate);
}

void LocalModifier::append(const QString &path, const QByteArray &bytes)
{
    writeBytes(absolute(path), bytes, QIODevice::WriteOnly | QIODevice::Append);
}

void LocalModifier::touch(const QString &path)
{
    QFile file(absolute(path));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    // The new time is two seconds past the file's own last modification rather than the clock, so
    // the stamp changes even when the clock is behind it.
    const QDateTime later = QFileInfo(file).lastModified().addSecs(2);
    ASSERT_TRUE(file.setFileTime(later, QFileDevice::FileModificationTime));
}

void LocalModifier::rewriteInTheSameTick(const QString &path, const QByteArray &bytes)
{
    const QByteArray file = QFile::encodeName(absolute(path));
    struct stat before
    {};
    ASSERT_EQ(::stat(file.constData(), &before), 0) << path.toStdString();
    // Equal size is required so that size, time and inode all match the old file and only the
    // content differs.
    ASSERT_EQ(qint64(before.st_size), bytes.size()) << path.toStdString();
    writeBytes(absolute(path), bytes, QIODevice::WriteOnly | QIODevice::Truncate);
    // Access and modification times go back to their values from before the write, to the
    // nanosecond; the change time, which utimensat cannot set, still moves.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.constData(), times, 0), 0) << path.toStdString();
    struct stat after
    {};
    ASSERT_EQ(::stat(file.constData(), &after), 0) << path.toStdString();
    // Truncating in place keeps the inode; this check fails the test should the file have been
    // replaced.
    ASSERT_EQ(after.st_ino, before.st_ino) << path.toStdString();
}

void LocalModifier::waitUntilSettled(const QString &path)
{
    const QByteArray file = QFile::encodeName(absolute(path));
    // The deadline is ten seconds ahead, expressed in nanoseconds; polling every 10 ms, a stamp
    // still unsettled at that point fails the test.
    const qint64 deadlineNs = DiskStamp::nowNs() + 10'000'000'000;
    for (;;) {
        const qint64 now = DiskStamp::nowNs();
        struct stat info
        {};
        ASSERT_EQ(::stat(file.constData(), &info), 0) << path.toStdString();
        if (DiskStamp::isSettled(info, now))
            return;
        ASSERT_LT(now, deadlineNs) << path.toStdString() << " is dated ahead of the clock";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

qint64 LocalModifier::changeTimeNs(const QString &path) const
{
    struct stat info
    {};
    if (::stat(QFile::encodeName(absolute(path)).constData(), &info) != 0)
        return 0;
    // Seconds and nanoseconds are combined into one count: 3 s and 250 ns give 3000000250.
    return qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

void LocalModifier::chmod(const QString &path, QFileDevice::Permissions permissions)
{
    ASSERT_TRUE(QFile::setPermissions(absolute(path), permissions)) << path.toStdString();
}

void LocalModifier::mkdir(const QString &path)
{
    ASSERT_TRUE(QDir().mkpath(absolute(path))) << path.toStdString();
}

void LocalModifier::rename(const QString &path, const QString &newName)
{
    const QString from = absolute(path);
    // The new name stays in the same folder; move, below, keeps the name and changes the folder.
    const QString to = VPath::join(VPath::dirName(from), newName);
    ASSERT_TRUE(QDir().rename(from, to)) << path.toStdString();
}

void LocalModifier::move(const QString &path, const QString &destinationFolder)
{
    const QString from = absolute(path);
    const QString to = VPath::join(absolute(destinationFolder), VPath::fileName(from));
    ASSERT_TRUE(QDir().rename(from, to)) << path.toStdString();
}

void LocalModifier::remove(const QString &path)
{
    const QString target = absolute(path);
    if (QFileInfo(target).isDir())
        ASSERT_TRUE(QDir(target).removeRecursively()) << path.toStdString();
    else
        ASSERT_TRUE(QFile::remove(target)) << path.toStdString();
}

void LocalModifier::copy(const QString &path, const QString &newPath, bool withIds)
{
    copyTree(absolute(path), absolute(newPath), withIds);
}
