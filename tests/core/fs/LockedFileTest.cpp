/*
 * Tests LockedFile, a file device whose open takes a mode and a lock level. A table of handle
 * pairs on one file checks which second open is refused while the first holds its lock.
 * Single-handle tests cover a missing file, open modes, reads and seeks, sizes past 32 bits, and a
 * lock that goes away on close or destruction. makeFile writes the starting content into a test
 * folder, and contentOf reads it back apart from the device under test.
 */
#include "core/fs/LockedFile.h"

#include "tests/support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>

namespace {

// ADD_FAILURE does not stop the test and the path is still returned, so the caller's own checks go
// on and show what broke.
QString makeFile(const QString &name, const QByteArray &content)
{
    const QString path =
        TestEnvironment::makeDir(QStringLiteral("locked")) + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        ADD_FAILURE() << "cannot prepare " << path.toStdString();
    return path;
}

// QFile takes no lock of its own. A failed open returns a marker that no expected content equals.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Shorthand modes for the tables below.
constexpr QIODevice::OpenMode Read = QIODevice::ReadOnly;
constexpr QIODevice::OpenMode Write = QIODevice::WriteOnly;
constexpr QIODevice::OpenMode ReadWrite = QIODevice::ReadWrite;
constexpr QIODevice::OpenMode Append = QIODevice::WriteOnly | QIODevice::Append;

// One row: the first handle opens with firstMode at firstLevel and keeps its lock while the second
// tries secondMode at secondLevel; secondOpens says whether that second open succeeds.
struct Conflict
{
    const char *label;
    QIODevice::OpenMode firstMode;
    int firstLevel;
    QIODevice::OpenMode secondMode;
    int secondLevel;
    bool secondOpens;
};

// gtest finds this by argument lookup and prints a failing row by its label instead of its raw
// bytes.
void PrintTo(const Conflict &c, std::ostream *os)
{
    *os << c.label;
}

class LockConflict : public ::testing::TestWithParam<Conflict>
{};

TEST_P(LockConflict, SecondHandleOpensOnlyWhenTheLocksAgree)
{
    const Conflict &c = GetParam();
    const QString path = makeFile(QStringLiteral("shared.bin"), "original content");
    LockedFile first(path);
    ASSERT_TRUE(first.open(c.firstMode, c.firstLevel)) << first.errorString().toStdString();

    LockedFile second(path);
    EXPECT_EQ(second.open(c.secondMode, c.secondLevel), c.secondOpens);
    if (!c.secondOpens) {
        // A refused open leaves the device closed and puts the would-block errno in errorString as
        // a decimal string.
        EXPECT_FALSE(second.isOpen());
        EXPECT_EQ(second.errorString(), QString::number(EWOULDBLOCK));
        // A refused writer must not have emptied the file the holder guards.
        EXPECT_EQ(contentOf(path), QByteArray("original content"));

        // Once the holder lets go, the same device opens.
        first.close();
        EXPECT_TRUE(second.open(c.secondMode, c.secondLevel)) << second.errorString().toStdString();
    }
}

// Read together, the rows say this: level 0 neither takes nor respects a lock. Level 1 is shared
// between readers but clashes with any writer and with level 2. Level 2 clashes even with readers.
// A level such as 7 is treated as exclusive.
INSTANTIATE_TEST_SUITE_P(
    Table, LockConflict,
    ::testing::Values(Conflict{"readers share level 1", Read, 1, Read, 1, true},
                      Conflict{"level 1 reader keeps writer out", Read, 1, Write, 1, false},
                      Conflict{"level 1 reader keeps read-write out", Read, 1, ReadWrite, 1, false},
                      Conflict{"level 1 writer keeps reader out", ReadWrite, 1, Read, 1, false},
                      Conflict{"level 0 takes no lock", Read, 0, Write, 2, true},
                      Conflict{"level 0 ignores a held lock", Read, 2, ReadWrite, 0, true},
                      Conflict{"level 2 reader keeps reader out", Read, 2, Read, 1, false},
                      Conflict{"level 2 against level 2", ReadWrite, 2, ReadWrite, 2, false},
                      Conflict{"unknown level is exclusive", Read, 7, Read, 1, false},
                      Conflict{"level 1 reader against level 2 reader", Read, 1, Read, 2, false}),
    [](const ::testing::TestParamInfo<Conflict> &param) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes '_'. For example, "level 1 reader keeps writer out" becomes
        // level_1_reader_keeps_writer_out.
        std::string name = param.param.label;
        for (char &ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(LockedFile, MissingFileCannotBeReadButIsCreatedForWriting)
{
    const QString path =
        TestEnvironment::makeDir(QStringLiteral("missing")) + QStringLiteral("/new.txt");
    LockedFile file(path);
    // Opening a missing file for reading fails without creating it; errorString carries the errno
    // as a number in text.
    EXPECT_FALSE(file.open(Read, 1));
    EXPECT_EQ(file.errorString(), QStringLiteral("2"));
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(QFile::exists(path));

    // The failed open leaves the device usable.
    ASSERT_TRUE(file.open(Write, 1));
    EXPECT_EQ(file.write("hello"), 5);
    file.close();
    EXPECT_EQ(contentOf(path), QByteArray("hello"));
}

TEST(LockedFile, NoReadOrWriteModeFails)
{
    const QString path = makeFile(QStringLiteral("f"), "x");
    LockedFile file(path);
    // NotOpen asks for neither reading nor writing, so open refuses it even at level 0, and it
    // still sets an error string.
    EXPECT_FALSE(file.open(QIODevice::NotOpen, 0));
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(file.errorString().isEmpty());
}

// Each case starts from the ten bytes 0123456789 and writes "ab". ReadWrite without Truncate
// overwrites only the first two bytes, giving ab23456789. Append adds them after the tenth byte.
TEST(LockedFile, OpenModesDecideWhatHappensToExistingContent)
{
    const struct
    {
        const char *label;
        QIODevice::OpenMode mode;
        QByteArray expected;
    } cases[] = {
        {"write-only truncates", Write, "ab"},
        {"write-only with append appends", Append, "0123456789ab"},
        {"read-write keeps the tail", ReadWrite, "ab23456789"},
        {"read-write with truncate empties", ReadWrite | QIODevice::Truncate, "ab"},
    };
    for (const auto &c : cases) {
        // A fresh file for each round, since the previous case changed it.
        const QString path = makeFile(QStringLiteral("modes.txt"), "0123456789");
        LockedFile file(path);
        ASSERT_TRUE(file.open(c.mode, 2)) << c.label;
        EXPECT_EQ(file.write("ab"), 2) << c.label;
        EXPECT_TRUE(file.flush());
        file.close();
        EXPECT_EQ(contentOf(path), c.expected) << c.label;
    }
}

TEST(LockedFile, ReadsSeeksAndReportsSize)
{
    const QString path = makeFile(QStringLiteral("data.txt"), "abcdefghij");
    LockedFile file(path);
    // Before open the size is -1 rather than 0, so an unopened device is not mistaken for an empty
    // file.
    EXPECT_EQ(file.size(), -1);
    ASSERT_TRUE(file.open(ReadWrite, 1));
    EXPECT_FALSE(file.isSequential());
    EXPECT_EQ(file.size(), 10);
    EXPECT_EQ(file.read(3), QByteArray("abc"));
    ASSERT_TRUE(file.seek(7));
    EXPECT_EQ(file.pos(), 7);
    EXPECT_EQ(file.read(10), QByteArray("hij"));
    EXPECT_TRUE(file.atEnd());

    // Reading then writing lands the write at the device's position.
    ASSERT_TRUE(file.seek(0));
    EXPECT_EQ(file.read(2), QByteArray("ab"));
    EXPECT_EQ(file.write("XY"), 2);
    file.close();
    EXPECT_EQ(contentOf(path), QByteArray("abXYefghij"));
    // After close, seek fails instead of moving a stale position.
    EXPECT_FALSE(file.seek(0));
}

TEST(LockedFile, SizesAndPositionsBeyondFourGigabytes)
{
    const QString path = makeFile(QStringLiteral("sparse.bin"), "");
    // 5 << 30 is 5368709120, and adding 3 gives 5368709123. That offset does not fit in 32 bits,
    // so a truncated offset would show in seek, size or read.
    const qint64 far = (qint64(5) << 30) + 3;
    LockedFile file(path);
    ASSERT_TRUE(file.open(ReadWrite, 2));
    ASSERT_TRUE(file.seek(far));
    ASSERT_EQ(file.write("z"), 1);
    // Writing one byte at that offset makes the size far + 1, which is 5368709124.
    EXPECT_EQ(file.size(), far + 1);
    ASSERT_TRUE(file.seek(far));
    EXPECT_EQ(file.read(1), QByteArray("z"));
    file.close();
    // QFile's own size confirms the length on disk, apart from LockedFile.
    EXPECT_EQ(QFile(path).size(), far + 1);
}

TEST(LockedFile, CloseReleasesTheLockAndDestructorCloses)
{
    const QString path = makeFile(QStringLiteral("held"), "x");
    {
        LockedFile holder(path);
        ASSERT_TRUE(holder.open(Read, 2));
        LockedFile other(path);
        // The level 2 lock held by holder refuses a level 1 reader inside the scope.
        EXPECT_FALSE(other.open(Read, 1));
    }
    // Succeeding at level 2 here shows that holder's destructor closed the file and dropped its
    // lock.
    LockedFile other(path);
    EXPECT_TRUE(other.open(Read, 2));
}

} // namespace
