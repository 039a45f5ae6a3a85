// What a killed run leaves on disk goes at the next start: a download's
// staging file beside its target, unless a download still holds it, and
// the scratch file of a record's rewrite beside the content file.
#include "core/model/CreatedAheadRecord.h"
#include "core/model/MovedAsideRecord.h"
#include "tests/support/TestFiles.h"
#include "tests/support/sync/SyncHarness.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

class LeftoverFilesTest : public SyncHarness
{};

TEST_F(LeftoverFilesTest, AnAbandonedStagingFileGoesAtTheNextStartAndAHeldOneStays)
{
    remote().mkdir(QStringLiteral("Files/Inbox"));
    remote().write(QStringLiteral("Files/Inbox/a.txt"), "alpha");
    startEngine();
    tick();
    ASSERT_TRUE(localEqualsServer());
    restartEngine();

    const QString abandoned =
        local().absolute(QStringLiteral("Files/Inbox/.a.txt.corvane-k1ll3d.part"));
    writeFile(abandoned, "cut short by a kill");
    const QString held = local().absolute(QStringLiteral("Files/.b.txt.corvane-l1ve.part"));
    writeFile(held, "still on its way");
    const int fd = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    clearRequests();
    startEngine();
    tick();
    ::close(fd);

    EXPECT_FALSE(QFileInfo::exists(abandoned));
    EXPECT_TRUE(QFileInfo::exists(held));
    EXPECT_TRUE(
        logText().contains(QStringLiteral("removed an unfinished download %1").arg(abandoned)));
    EXPECT_EQ(changeRequests(), std::vector<std::string>());
    EXPECT_TRUE(localEqualsServer());
}

// Only the names a rewrite gives its scratch go; a file of the user's
// beside them stays.
TEST_F(LeftoverFilesTest, ARecordsScratchFileGoesAtTheNextStart)
{
    startEngine();
    tick();
    restartEngine();
    const QString ahead = CreatedAheadRecord::pathBeside(contentFilePath());
    const QString aside = MovedAsideRecord::pathBeside(contentFilePath());
    const QStringList scratches{ahead + QStringLiteral(".k1LL3d"),
                                aside + QStringLiteral(".Zz9zZ9")};
    const QStringList others{ahead + QStringLiteral(".notes"), ahead + QStringLiteral(".k1LL3d~"),
                             contentFilePath() + QStringLiteral(".k1LL3d")};
    for (const QString &path : scratches + others)
        writeFile(path, "left by a kill");

    startEngine();
    for (const QString &path : scratches)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    for (const QString &path : others)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}

} // namespace
