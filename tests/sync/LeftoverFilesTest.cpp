// What a killed run leaves on disk goes at the next start: a download's
// staging file beside its target, unless a download still holds it.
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

} // namespace
