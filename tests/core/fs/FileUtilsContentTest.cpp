/*
 * Tests the content side of FileUtilsLinux: the SHA-1 checksum of a file, a temporary copy of a
 * whole file, a slice copied from a byte range of an open file, and the device-to-device copy that
 * createTempCopy goes through. Each test reads the log written by its own Logger to see which
 * failures and fallbacks were reported. Each also counts files left in the program's copy folder
 * and in the system temp folder, which SetUp points at a per-test folder through TMPDIR. A
 * subclass overrides the device copy to change the source right after it is read, so the check
 * that the source stayed unchanged can be driven.
 */
#include "core/base/Logger.h"
#include "core/fs/FileUtilsLinux.h"
#include "core/fs/LockedFile.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Deterministic content whose bytes vary with position, so a copy that dropped, repeated or
// shifted a block would not compare equal.
QByteArray pattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 7919) >> 3);
    return data;
}

// Appends to the source right after its content has been copied: a writer
// that ignored our lock and changed the file while we read it.
class FileUtilsWithMeddler : public FileUtilsLinux
{
public:
    FileUtilsWithMeddler(Logger *logger, QString victim)
        : FileUtilsLinux(logger)
        , victim_(std::move(victim))
    {}
    using FileUtilsLinux::copy;
    // Returns the real copy's result unchanged. createTempCopy must notice the byte appended
    // afterwards and fail, even though the copy itself succeeded.
    bool copy(QIODevice &source, QIODevice &destination) override
    {
        const bool copied = FileUtilsLinux::copy(source, destination);
        QFile file(victim_);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write("!");
        return copied;
    }

private:
    QString victim_;
};

class FileContent : public ::testing::Test
{
protected:
    // Members initialise in declaration order, and the fixture relies on it: logPath needs dir,
    // the logger needs logPath, and files keeps a pointer to the logger.
    const QString dir = TestEnvironment::makeDir("content");
    const QString tempDir = TestEnvironment::makeDir("tmp");
    const QString logPath = dir + "/log.txt";
    Logger logger{logPath};
    FileUtilsLinux files{&logger};

    // Points the system temp folder at this test's own folder, so tempFiles can tell what a call
    // left behind there.
    void SetUp() override { qputenv("TMPDIR", QFile::encodeName(tempDir)); }

    QString at(const QString &name) const { return dir + '/' + name; }
    QStringList logLines() const
    {
        return QString::fromUtf8(readFile(logPath)).split('\n', Qt::SkipEmptyParts);
    }
    // Copies and slices left behind, in the program's copy folder (its lock
    // aside) or in the system's temporary folder.
    QStringList tempFiles() const
    {
        QStringList left = QDir(tempDir).entryList(QDir::Files | QDir::Hidden);
        for (const QString &name :
             QDir(FileUtils::copyFolder()).entryList(QDir::Files | QDir::Hidden)) {
            // The lock file belongs to the copy folder itself and stays across calls, so it is not
            // counted as a leftover.
            if (name != QStringLiteral(".lock"))
                left << name;
        }
        return left;
    }
};

} // namespace

TEST_F(FileContent, ChecksumIsTheSha1OfTheWholeContent)
{
    struct Case
    {
        const char *name;
        QByteArray content;
        QByteArray hexDigest;
    };
    // One byte over 3 MiB, so the content is hashed across many blocks and a lost tail byte would
    // change the digest.
    const QByteArray big = pattern(3 * 1024 * 1024 + 1);
    const Case cases[] = {
        {"empty", {}, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"larger than any read block", big,
         QCryptographicHash::hash(big, QCryptographicHash::Sha1).toHex()},
    };
    for (const Case &testCase : cases) {
        writeFile(at(testCase.name), testCase.content);
        const QByteArray digest = files.getChecksum(at(testCase.name));
        // The checksum is the raw 20-byte digest, not its hex text.
        EXPECT_EQ(digest.size(), 20) << testCase.name;
        EXPECT_EQ(digest.toHex(), testCase.hexDigest) << testCase.name;
    }
    // A successful checksum logs nothing.
    EXPECT_TRUE(logLines().isEmpty()) << logLines().join('\n').toStdString();
}

TEST_F(FileContent, ChecksumOfAMissingFileIsEmptyAndLogged)
{
    // Both the locked and the unlocked open are tried, and each failure is logged once.
    EXPECT_TRUE(files.getChecksum(at("missing")).isEmpty());
    const QStringList lines = logLines();
    EXPECT_EQ(lines.filter("FileUtils::getChecksum error: could not open file with locking").size(),
              1);
    EXPECT_EQ(
        lines.filter("FileUtils::getChecksum error: could not open file without locking").size(),
        1);
}

TEST_F(FileContent, LockedFilesAreStillReadAfterLoggingTheFallback)
{
    writeFile(at("held.txt"), "held content");
    LockedFile holder(at("held.txt"));
    // Another holder keeps the file locked. Both calls below must fall back to an unlocked open
    // and still read the content, leaving one fallback line each.
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite, 2));

    EXPECT_EQ(files.getChecksum(at("held.txt")),
              QCryptographicHash::hash("held content", QCryptographicHash::Sha1));
    const std::unique_ptr<QTemporaryFile> copy = files.createTempCopy(at("held.txt"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->readAll(), "held content");

    const QStringList lines = logLines();
    EXPECT_EQ(lines.filter("FileUtils::getChecksum error: could not open file with locking").size(),
              1);
    EXPECT_EQ(
        lines.filter("FileUtils::createTempCopy warning: could not open file with locking").size(),
        1);
    EXPECT_EQ(lines.filter("falling back to non-locked").size(), 2);
}

TEST_F(FileContent, TempCopyHoldsTheContentAndVanishesWithItsOwner)
{
    // Two MiB and 17 bytes, so the copy ends on an uneven last block.
    const QByteArray content = pattern(2 * 1024 * 1024 + 17);
    writeFile(at("source.bin"), content);
    QString copyPath;
    {
        // The copy lives in its own scope so its destruction can be checked. It starts at position
        // 0, sits in the copy folder, and its file disappears with the owning pointer.
        const std::unique_ptr<QTemporaryFile> copy = files.createTempCopy(at("source.bin"));
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->pos(), 0);
        copyPath = copy->fileName();
        EXPECT_TRUE(copyPath.startsWith(FileUtils::copyFolder() + '/')) << copyPath.toStdString();
        EXPECT_EQ(copy->readAll(), content);
        EXPECT_EQ(readFile(copyPath), content);
    }
    EXPECT_FALSE(QFile::exists(copyPath));
    EXPECT_TRUE(tempFiles().isEmpty());
}

TEST_F(FileContent, TempCopyOfAFileModifiedMeanwhileFailsWithoutLeftovers)
{
    writeFile(at("busy.txt"), pattern(100000));
    FileUtilsWithMeddler meddled(&logger, at("busy.txt"));
    // The source grew by one byte after its content was copied. The copy is therefore refused and
    // logged, and its partial file is removed.
    EXPECT_FALSE(meddled.createTempCopy(at("busy.txt")));
    EXPECT_EQ(logLines().filter("FileUtils::createTempCopy error: file was modified").size(), 1);
    EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(',').toStdString();

    // A missing source fails without leaving any file either.
    EXPECT_FALSE(files.createTempCopy(at("missing")));
    EXPECT_TRUE(tempFiles().isEmpty());
}

// Only a regular file at the path itself is read: never what a link there
// points to, and never a FIFO, which would hold the reader forever.
TEST_F(FileContent, NeitherCopyNorChecksumFollowsALinkOrOpensASpecialFile)
{
    writeFile(at("target.txt"), "what the link points to");
    ASSERT_EQ(::symlink(QFile::encodeName(at("target.txt")).constData(),
                        QFile::encodeName(at("link.txt")).constData()),
              0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0600), 0);
    QDir().mkdir(at("folder"));
    // A link, a FIFO and a folder are each refused by both calls. A FIFO opened for reading could
    // block the reader, so the refusal has to come without reading from it.
    for (const char *name : {"link.txt", "fifo", "folder"}) {
        EXPECT_FALSE(files.createTempCopy(at(name))) << name;
        EXPECT_TRUE(files.getChecksum(at(name)).isEmpty()) << name;
    }
    EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(',').toStdString();
    // The target reached by its own path is still copied; only the path through the link was
    // refused.
    EXPECT_TRUE(files.createTempCopy(at("target.txt")));
}

TEST_F(FileContent, SliceHoldsExactlyTheRange)
{
    struct Case
    {
        qint64 start;
        qint64 end;
    };
    const QByteArray content = pattern(10000);
    writeFile(at("whole.bin"), content);
    // Ranges run from start up to but not including end. 0..1 and 9999..10000 are the first and
    // the last byte, and 5000..5000 gives an empty slice that is still returned.
    const Case cases[] = {{4096, 10000}, {0, 10000}, {0, 1}, {9999, 10000}, {5000, 5000}};
    for (const Case &range : cases) {
        QFile source(at("whole.bin"));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const std::unique_ptr<QTemporaryFile> slice =
            files.createSlice(source, range.start, range.end);
        ASSERT_TRUE(slice) << range.start << ".." << range.end;
        // The slice comes back rewound to 0, ready to be read.
        EXPECT_EQ(slice->pos(), 0);
        EXPECT_EQ(slice->size(), range.end - range.start);
        EXPECT_EQ(slice->readAll(), content.mid(range.start, range.end - range.start));
    }
    EXPECT_TRUE(tempFiles().isEmpty());
}

TEST_F(FileContent, SliceBeyondTheEndFailsWithoutLeftovers)
{
    writeFile(at("short.bin"), pattern(10000));
    QFile source(at("short.bin"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // Bytes 9000 to 12000 of a 10000-byte file: the 2000 missing bytes make the read fail, and no
    // partial slice is left.
    EXPECT_FALSE(files.createSlice(source, 9000, 12000));
    EXPECT_EQ(logLines().filter("FileUtils::createSlice error: can't read").size(), 1);
    EXPECT_TRUE(tempFiles().isEmpty());
}

TEST_F(FileContent, DeviceCopyStartsAtTheSourcePositionAndReportsFailures)
{
    QBuffer source;
    source.setData("0123456789");
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // The copy starts at the source's current position, so after seeking to 4 only 456789 arrives.
    ASSERT_TRUE(source.seek(4));
    QBuffer target;
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    ASSERT_TRUE(files.copy(source, target));
    EXPECT_EQ(target.data(), "456789");

    writeFile(at("write-only.txt"), "x");
    QFile unreadable(at("write-only.txt"));
    // A file opened write-only cannot be read, which gives the can't read failure.
    ASSERT_TRUE(unreadable.open(QIODevice::WriteOnly | QIODevice::Append));
    QBuffer sink;
    ASSERT_TRUE(sink.open(QIODevice::WriteOnly));
    EXPECT_FALSE(files.copy(unreadable, sink));

    // The buffer is rewound so its read side succeeds. The same file opened read-only then cannot
    // be written, which gives the can't write failure.
    ASSERT_TRUE(source.seek(0));
    QFile unwritable(at("write-only.txt"));
    ASSERT_TRUE(unwritable.open(QIODevice::ReadOnly));
    EXPECT_FALSE(files.copy(source, unwritable));

    const QStringList lines = logLines();
    EXPECT_EQ(lines.filter("FileUtils::copy error: can't read").size(), 1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("FileUtils::copy error: can't write").size(), 1)
        << lines.join('\n').toStdString();
}
