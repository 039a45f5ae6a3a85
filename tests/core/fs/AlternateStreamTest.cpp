/*
 * Checks the functions that keep named ids beside a file or folder in user extended attributes,
 * outside its content: writing, reading and removing a value by stream name. Each test makes its
 * own folder through TestEnvironment and checks the item with plain stat, QFileInfo and QFile
 * calls around the stream calls. The cases cover separate streams on one item, ids following
 * renames and moves, missing items, symbolic links, a stored value holding a zero byte, and a file
 * system that keeps no user attributes. That last refusal must reach the logger set through
 * setAlternateStreamLogger only once.
 */
#include "core/fs/AlternateStream.h"
#include "core/base/Logger.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// Returns the path even when the file could not be opened, so a failed create shows up later as a
// missing item rather than here.
QString makeFile(const QString &path, const QByteArray &content = "content")
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

// stat follows links. On failure the zeroed struct gives 0 seconds and 0 ns, so a before and an
// after read would both be 0 and compare equal.
struct timespec modificationTime(const QString &path)
{
    struct stat info = {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mtim;
}

} // namespace

TEST(AlternateStream, IdsRoundTripWithoutTouchingTheItem)
{
    const QString dir = TestEnvironment::makeDir("ids");
    const QString file = makeFile(dir + "/doc.txt");
    const QString folder = dir + "/sub";
    QDir().mkpath(folder);
    // Four writes over two items. The folder gets two streams. The file gets a document id and
    // then an empty room id, so the empty value must round-trip as an empty string without
    // touching the document id.
    const struct
    {
        QString path;
        QString stream;
        QString value;
    } cases[] = {
        {file, StreamName::DocumentId, "5f2a-document"},
        {folder, StreamName::FolderId, "8812"},
        {folder, StreamName::RoomId, QString::fromUtf8("room-é-✓")},
        {file, StreamName::RoomId, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stream.toStdString());
        // Time and size are taken just before the write, so any change the write makes to the
        // content or the modification time is caught.
        const struct timespec before = modificationTime(c.path);
        const qint64 size = QFileInfo(c.path).size();
        ASSERT_TRUE(writeAlternateStream(c.path, c.stream, c.value));
        const struct timespec after = modificationTime(c.path);
        EXPECT_EQ(after.tv_sec, before.tv_sec);
        EXPECT_EQ(after.tv_nsec, before.tv_nsec);
        EXPECT_EQ(QFileInfo(c.path).size(), size);
        EXPECT_EQ(readAlternateStream(c.path, c.stream), c.value);
    }
    // The streams are separate: the document id was not overwritten.
    EXPECT_EQ(readAlternateStream(file, StreamName::DocumentId), "5f2a-document");
    // The file's own bytes are still the ones makeFile wrote.
    QFile content(file);
    ASSERT_TRUE(content.open(QIODevice::ReadOnly));
    EXPECT_EQ(content.readAll(), "content");
}

TEST(AlternateStream, IdsTravelWithRenameAndMove)
{
    const QString dir = TestEnvironment::makeDir("travel");
    QDir().mkpath(dir + "/a/b");
    const QString file = makeFile(dir + "/a/doc.txt");
    ASSERT_TRUE(writeAlternateStream(file, StreamName::DocumentId, "doc-1"));
    ASSERT_TRUE(writeAlternateStream(dir + "/a/b", StreamName::FolderId, "folder-2"));

    // A rename within one folder, a move into a subfolder, then a rename of that subfolder: the
    // ids must stay with the items, not with their old paths.
    ASSERT_TRUE(QFile::rename(file, dir + "/a/renamed.txt"));
    ASSERT_TRUE(QFile::rename(dir + "/a/renamed.txt", dir + "/a/b/moved.txt"));
    ASSERT_TRUE(QDir().rename(dir + "/a/b", dir + "/c"));
    EXPECT_EQ(readAlternateStream(dir + "/c/moved.txt", StreamName::DocumentId), "doc-1");
    EXPECT_EQ(readAlternateStream(dir + "/c", StreamName::FolderId), "folder-2");
}

TEST(AlternateStream, MissingItemsAndIds)
{
    const QString dir = TestEnvironment::makeDir("missing");
    const QString file = makeFile(dir + "/doc.txt");
    // Writing to a missing path fails and must not create the file as a side effect.
    EXPECT_FALSE(writeAlternateStream(dir + "/nothing.txt", StreamName::DocumentId, "x"));
    EXPECT_FALSE(QFile::exists(dir + "/nothing.txt"));
    EXPECT_EQ(readAlternateStream(dir + "/nothing.txt", StreamName::DocumentId), QString());
    EXPECT_EQ(readAlternateStream(file, StreamName::DocumentId), QString());

    // Removing reports whether there was something to remove: false before any write, and false
    // again after the first successful removal.
    EXPECT_FALSE(removeAlternateStream(file, StreamName::DocumentId));
    ASSERT_TRUE(writeAlternateStream(file, StreamName::DocumentId, "doc-1"));
    EXPECT_TRUE(removeAlternateStream(file, StreamName::DocumentId));
    EXPECT_EQ(readAlternateStream(file, StreamName::DocumentId), QString());
    EXPECT_FALSE(removeAlternateStream(file, StreamName::DocumentId));
}

TEST(AlternateStream, ALinkIsNeverFollowedToItsTarget)
{
    const QString dir = TestEnvironment::makeDir("link");
    const QString file = makeFile(dir + "/doc.txt");
    ASSERT_TRUE(writeAlternateStream(file, StreamName::DocumentId, "doc-1"));
    // QFile::link makes a symbolic link, so every call on link.txt below addresses the link
    // itself. The link has no id, and a write through it must leave the target's id unchanged.
    ASSERT_TRUE(QFile::link(file, dir + "/link.txt"));

    EXPECT_EQ(readAlternateStream(dir + "/link.txt", StreamName::DocumentId), QString());
    EXPECT_FALSE(removeAlternateStream(dir + "/link.txt", StreamName::DocumentId));
    EXPECT_FALSE(writeAlternateStream(dir + "/link.txt", StreamName::DocumentId, "doc-2"));
    EXPECT_EQ(readAlternateStream(file, StreamName::DocumentId), "doc-1");
}

TEST(AlternateStream, AValueIsReadUpToItsFirstZeroByte)
{
    const QString file = makeFile(TestEnvironment::makeDir("nul") + "/doc.txt");
    // Seven bytes with a zero in the middle; the explicit length keeps the part after the zero.
    const QByteArray raw("abc\0def", 7);
    // Sets the attribute directly, without writeAlternateStream, under the name the DocumentId
    // stream is read from. Reading must then stop at the zero and return only abc.
    ASSERT_EQ(::setxattr(QFile::encodeName(file).constData(),
                         "user.com.veltrane.corvane.DocumentId", raw.constData(),
                         size_t(raw.size()), 0),
              0);
    EXPECT_EQ(readAlternateStream(file, StreamName::DocumentId), "abc");
}

TEST(AlternateStream, AFileSystemWithoutIdsIsLoggedOnce)
{
    const QString logPath = TestEnvironment::makeDir("log") + "/corvane.txt";
    Logger logger(logPath);
    // The logger is set before the calls so their messages land in this test's file. It is cleared
    // afterwards because the logger object is destroyed at the end of the test.
    setAlternateStreamLogger(&logger);
    // procfs keeps no user extended attributes.
    const QString noIds = QStringLiteral("/proc/self/comm");
    // Two failed writes and one read against the same file system without user attributes, yet the
    // log must carry the message exactly once.
    EXPECT_FALSE(writeAlternateStream(noIds, StreamName::DocumentId, "x"));
    EXPECT_FALSE(writeAlternateStream(noIds, StreamName::DocumentId, "y"));
    EXPECT_EQ(readAlternateStream(noIds, StreamName::DocumentId), QString());
    setAlternateStreamLogger(nullptr);

    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count("keeps no user extended attributes"), 1);
}
