/*
 * These tests check where the channel's socket is placed, and which folders are refused. When
 * XDG_RUNTIME_DIR names a folder that only this user can write, the socket sits directly in it. In
 * every other case the socket goes into a corvane-<uid> folder under TMPDIR. That folder is
 * created 0700 when it is missing, and it is refused, with an error, when others could reach it.
 * SetUp points TMPDIR at a fresh folder for each test, so the fallback folder never exists at the
 * start of a test. A last test checks the peer check on a socket pair.
 */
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
// POSIX calls take the path in the local file name encoding, not as a QString.
QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// chmod after mkdir sets the exact mode, including bits that mkdir's mode would lose to the umask.
// It also applies when the folder already exists.
QString folderWithMode(const QString &folder, mode_t mode)
{
    ::mkdir(encoded(folder).constData(), 0700);
    ::chmod(encoded(folder).constData(), mode);
    return folder;
}

class ChannelSocketPathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The counter gives every test a folder name no earlier test has used, so a fallback
        // folder left by one test is never found by the next.
        temp_ = TestEnvironment::makeDir(QStringLiteral("tmp-%1").arg(++counter_));
        qputenv("TMPDIR", encoded(temp_));
        // This is the fallback folder that socketPath is expected to choose once the runtime
        // folder is passed over.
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
    const QString runtime = TestEnvironment::makeDir("runtime-set");
    // Mode 0755 is still accepted here because others cannot write to the folder. The same mode on
    // the fallback folder is refused, in the last test below.
    for (const mode_t mode : {0700, 0755}) {
        ASSERT_EQ(::chmod(encoded(runtime).constData(), mode), 0);
        qputenv("XDG_RUNTIME_DIR", encoded(runtime));
        EXPECT_EQ(ChannelSocketPath::socketPath(), runtime + "/com-Corvane") << mode;
    }
}

// A runtime folder that another user could write to, or that is no folder
// of this user, is passed over for the checked folder of the temporary
// folder: whoever writes there could put a socket of their own at the name.
TEST_F(ChannelSocketPathTest, RuntimeFolderThatOthersCouldWriteIsPassedOver)
{
    const QString elsewhere = TestEnvironment::makeDir("elsewhere");
    ::chmod(encoded(elsewhere).constData(), 0700);
    struct Case
    {
        const char *name;
        QString (*make)(const QString &folder, const QString &elsewhere);
    };
    const Case cases[] = {
        {"group may write",
         [](const QString &f, const QString &) { return folderWithMode(f, 0770); }},
        {"others may write",
         [](const QString &f, const QString &) { return folderWithMode(f, 0707); }},
        {"a shared temporary folder",
         [](const QString &f, const QString &) { return folderWithMode(f, 01777); }},
        {"owned by another user",
         [](const QString &f, const QString &) {
             // Root can give a folder away; anyone else finds one of root's.
             if (::getuid() != 0)
                 return QStringLiteral("/");
             folderWithMode(f, 0700);
             // If chown is refused, the path comes back empty, and the loop's assertion stops the
             // test instead of checking a folder that is still this user's own.
             return ::chown(encoded(f).constData(), 65534, 65534) == 0 ? f : QString();
         }},
        {"a link to a private folder",
         [](const QString &f, const QString &e) {
             ::symlink(encoded(e).constData(), encoded(f).constData());
             return f;
         }},
        {"a file",
         [](const QString &f, const QString &) {
             QFile file(f);
             file.open(QIODevice::WriteOnly);
             return f;
         }},
        {"missing", [](const QString &f, const QString &) { return f; }}};
    int counter = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString runtime =
            c.make(temp_ + QStringLiteral("/runtime-%1").arg(++counter), elsewhere);
        ASSERT_FALSE(runtime.isEmpty());
        qputenv("XDG_RUNTIME_DIR", encoded(runtime));
        // Every case expects the same fallback folder. The first call creates it, and each later
        // call accepts it as it is.
        EXPECT_EQ(ChannelSocketPath::socketPath(), folder_ + "/com-Corvane");
    }
}

TEST_F(ChannelSocketPathTest, MissingFolderIsCreatedPrivate)
{
    EXPECT_EQ(ChannelSocketPath::socketPath(), folder_ + "/com-Corvane");
    struct stat info = {};
    ASSERT_EQ(::stat(encoded(folder_).constData(), &info), 0);
    // The mask keeps the permission bits together with the setuid, setgid and sticky bits, and
    // drops the file type. So 0700 here also rules out a sticky bit.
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
        // The previous case may have left a file, a link or a folder at this path. Both removals
        // clear it before the next case builds its own.
        QFile::remove(folder_);
        QDir(folder_).removeRecursively();
        c.make(folder_, elsewhere);
        QString error;
        // A refused folder gives an empty path together with a non-empty error text.
        EXPECT_TRUE(ChannelSocketPath::socketPath(ChannelSocketPath::ServerName, &error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(ChannelPeerTest, PeerOfThisUserIsAccepted)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Both ends of the pair belong to this process, so the peer is of the same user.
    EXPECT_TRUE(ChannelSocketPath::peerIsSameUser(fds[0]));
    ::close(fds[0]);
    ::close(fds[1]);
    // An invalid descriptor is never taken as a peer of this user.
    EXPECT_FALSE(ChannelSocketPath::peerIsSameUser(-1));
}
} // namespace
