#include "channel/ChannelSocketPath.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

class ChannelSocketPathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        temp_ = TestEnvironment::makeDir(QStringLiteral("tmp-%1").arg(++counter_));
        qputenv("TMPDIR", encoded(temp_));
        folder_ = temp_ + QStringLiteral("/corvane-%1").arg(::getuid());
    }
    void TearDown() override { qunsetenv("TMPDIR"); }

    static inline int counter_ = 0;
    // The fallback is what these tests look at.
    const ScopedEnvironmentVariable noRuntime_{"XDG_RUNTIME_DIR", QByteArray()};
    QString temp_;
    QString folder_;
};

TEST_F(ChannelSocketPathTest, RuntimeFolderIsUsedWhenSet)
{
    qputenv("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(ChannelSocketPath::socketPath(), "/run/user/4242/com-Corvane");
}

TEST_F(ChannelSocketPathTest, MissingFolderIsCreatedPrivate)
{
    EXPECT_EQ(ChannelSocketPath::socketPath(), folder_ + "/com-Corvane");
    struct stat info = {};
    ASSERT_EQ(::stat(encoded(folder_).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // Both ends compute it: a second call accepts the folder as it is.
    EXPECT_EQ(ChannelSocketPath::socketPath(), folder_ + "/com-Corvane");
}

TEST_F(ChannelSocketPathTest, FolderThatOthersCouldReachIsRefused)
{
    const QString elsewhere = TestEnvironment::makeDir("elsewhere");
    ::chmod(encoded(elsewhere).constData(), 0700);
    struct Case
    {
        const char *name;
        void (*make)(const QString &folder, const QString &elsewhere);
    };
    const Case cases[] = {{"group and others may enter",
                           [](const QString &f, const QString &) {
                               ::mkdir(encoded(f).constData(), 0700);
                               ::chmod(encoded(f).constData(), 0755);
                           }},
                          {"sticky bit",
                           [](const QString &f, const QString &) {
                               ::mkdir(encoded(f).constData(), 0700);
                               ::chmod(encoded(f).constData(), 01700);
                           }},
                          {"a link to a private folder",
                           [](const QString &f, const QString &e) {
                               ::symlink(encoded(e).constData(), encoded(f).constData());
                           }},
                          {"a file", [](const QString &f, const QString &) {
                               QFile file(f);
                               file.open(QIODevice::WriteOnly);
                           }}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(folder_);
        QDir(folder_).removeRecursively();
        c.make(folder_, elsewhere);
        QString error;
        EXPECT_TRUE(ChannelSocketPath::socketPath(ChannelSocketPath::ServerName, &error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(ChannelPeerTest, PeerOfThisUserIsAccepted)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_TRUE(ChannelSocketPath::peerIsSameUser(fds[0]));
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_FALSE(ChannelSocketPath::peerIsSameUser(-1));
}
} // namespace
