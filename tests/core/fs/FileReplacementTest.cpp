#include "core/fs/FileReplacement.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Leftover
{
    const char *name; // beside "record"
    const char *suffix;
    bool goes;
};

void PrintTo(const Leftover &row, std::ostream *out)
{
    *out << row.name << " (suffix \"" << row.suffix << "\")";
}

class StaleScratchTest : public ::testing::TestWithParam<Leftover>
{};

// Exactly the names a replacement's scratch gets: "<name>.", six letters or
// digits, then the suffix asked for.
TEST_P(StaleScratchTest, OnlyAScratchNameOfTheFileGoes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("record"));
    writeFile(record, "the record");
    const QString leftover = dir.filePath(QLatin1String(GetParam().name));
    writeFile(leftover, "left beside it");

    EXPECT_EQ(FileReplacement::removeStaleScratches(record, QLatin1String(GetParam().suffix)),
              GetParam().goes ? 1 : 0);
    EXPECT_EQ(QFileInfo::exists(leftover), !GetParam().goes);
    EXPECT_EQ(readFile(record), "the record");
}

INSTANTIATE_TEST_SUITE_P(
    Names, StaleScratchTest,
    ::testing::Values(Leftover{"record.Ab12Cd", "", true}, Leftover{"record.000000", "", true},
                      Leftover{"record.Ab12Cd.written", ".written", true},
                      Leftover{"record.Ab12Cd.written", "", false},
                      Leftover{"record.Ab12Cd", ".written", false},
                      Leftover{"record.Ab12C", "", false}, Leftover{"record.Ab12Cde", "", false},
                      Leftover{"record.Ab-2Cd", "", false}, Leftover{"record.Ab12Cd~", "", false},
                      Leftover{"other.Ab12Cd", "", false}, Leftover{"xrecord.Ab12Cd", "", false},
                      Leftover{"record.notes", "", false}));

// A link or a folder of a scratch's name is not a scratch: it stays, and
// so does what a link points to.
TEST(StaleScratch, ALinkOrAFolderOfAScratchNameStays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("record"));
    const QString target = dir.filePath(QStringLiteral("target"));
    writeFile(target, "pointed to");
    ASSERT_TRUE(QFile::link(target, record + QStringLiteral(".L1nk00")));
    ASSERT_TRUE(QDir().mkdir(record + QStringLiteral(".F0lder")));
    writeFile(record + QStringLiteral(".F0lder/inside"), "kept");

    EXPECT_EQ(FileReplacement::removeStaleScratches(record), 0);
    EXPECT_TRUE(QFileInfo(record + QStringLiteral(".L1nk00")).isSymLink());
    EXPECT_EQ(readFile(target), "pointed to");
    EXPECT_EQ(readFile(record + QStringLiteral(".F0lder/inside")), "kept");
}

// A replacement cut short leaves nothing a later cleanup must know of once
// a replacement completes: the scratch a kill left goes, the file stays.
TEST(StaleScratch, TheScratchOfAnUnfinishedReplacementGoes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("record"));
    ASSERT_TRUE(FileReplacement::replace(record, "whole", 0600));
    const QString scratch = FileReplacement::makeScratch(record, 0600);
    ASSERT_FALSE(scratch.isEmpty());

    EXPECT_EQ(FileReplacement::removeStaleScratches(record), 1);
    EXPECT_FALSE(QFileInfo::exists(scratch));
    EXPECT_EQ(readFile(record), "whole");
}

} // namespace
