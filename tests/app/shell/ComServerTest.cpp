/*
 * Exercises the local socket server the program uses as its channel. The checks cover the private
 * runtime folder that holds the socket, a second server that must leave a live socket to the
 * first, a stale socket file that must be replaced, a listen failure that must be logged, and
 * connection-closed reports. readLog and leaveStaleSocket are helpers for the tests below. Most
 * tests drive the server through ChannelServerRunner and connect with a plain QLocalSocket,
 * polling counters or spies with a timeout because the server signals from its own thread.
 */
#include "app/shell/ComServer.h"
#include "core/base/Logger.h"
#include "tests/support/ChannelServerRunner.h"
#include "tests/support/QueuedSpy.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTest>

namespace {
// Yields an empty array when the log can't be opened, so a missing log makes the later contains
// checks fail instead of erroring.
QByteArray readLog(const QString &path)
{
    QFile log(path);
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

// A socket file that nobody listens on, as a killed program leaves it.
bool leaveStaleSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // sun_path must also hold the terminating zero, which the zero-initialised address already
    // supplies; a name as long as the whole array is refused before binding.
    if (size_t(encoded.size()) >= sizeof address.sun_path) {
        ::close(fd);
        return false;
    }
    std::copy(encoded.begin(), encoded.end(), address.sun_path);
    // Binding creates the socket file on disk; closing without listening or unlinking leaves the
    // file behind with nothing to accept connections.
    const bool bound =
        ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Checks the environment every test relies on: XDG_RUNTIME_DIR lies under the test root, is a
// directory owned by this user with mode exactly 0700, and the channel socket is "com-Corvane"
// inside it.
TEST(ComServerTest, EveryTestProcessHasAPrivateRuntimeFolder)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    ASSERT_FALSE(runtime.isEmpty());
    EXPECT_TRUE(runtime.startsWith(TestEnvironment::root() + QLatin1Char('/')));
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(runtime).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::getuid());
    // The 07777 mask drops the file-type bits but keeps setuid, setgid and sticky, so any extra
    // bit also fails the check.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(ChannelServerRunner::socketPath(), runtime + QStringLiteral("/com-Corvane"));
}

// A second instance finds the channel held: it leaves the first one's socket
// alone and runs without a channel of its own.
TEST(ComServerTest, ASecondServerLeavesTheLiveSocketToTheFirst)
{
    const QString logPath = TestEnvironment::makeDir("log") + "/corvane.txt";
    Logger firstLog(TestEnvironment::makeDir("log") + "/first.txt");
    Logger secondLog(logPath);
    // Both runners use the same static socket path, so the second start meets the first one's live
    // socket.
    ChannelServerRunner first(&firstLog);
    ChannelServerRunner second(&secondLog);
    // Counted on this thread: the servers signal from their own.
    QObject counting;
    int firstOpened = 0;
    int secondOpened = 0;
    QObject::connect(
        &first.server(), &ComServer::connectionOpened, &counting, [&] { ++firstOpened; },
        Qt::QueuedConnection);
    QObject::connect(
        &second.server(), &ComServer::connectionOpened, &counting, [&] { ++secondOpened; },
        Qt::QueuedConnection);
    first.start();
    ASSERT_TRUE(first.server().isListening());
    second.start();

    EXPECT_FALSE(second.server().isListening());
    EXPECT_TRUE(first.server().isListening());
    EXPECT_TRUE(readLog(logPath).contains(
        "ComServer warning: another instance holds the channel at " +
        QFile::encodeName(ChannelServerRunner::socketPath()) + "; this one runs without it"));
    // The probe of the second was one connection to the first.
    QTRY_COMPARE_WITH_TIMEOUT(firstOpened, 1, 10000);

    QLocalSocket client;
    client.connectToServer(ChannelServerRunner::socketPath());
    ASSERT_TRUE(client.waitForConnected(5000));
    // One probe from the second server plus this client make two openings on the first; the second
    // server never accepted anything.
    QTRY_COMPARE_WITH_TIMEOUT(firstOpened, 2, 10000);
    EXPECT_EQ(secondOpened, 0);
    EXPECT_TRUE(QFileInfo::exists(ChannelServerRunner::socketPath()));
}

// What a killed program left is taken over.
TEST(ComServerTest, AStaleSocketIsReplaced)
{
    // The stale file exists before the runner starts, so the server has to replace it to listen;
    // otherwise connecting is refused.
    ASSERT_TRUE(leaveStaleSocket(ChannelServerRunner::socketPath()));
    ChannelServerRunner runner;
    runner.start();
    ASSERT_TRUE(runner.server().isListening());
    QLocalSocket client;
    client.connectToServer(ChannelServerRunner::socketPath());
    EXPECT_TRUE(client.waitForConnected(5000)) << "the stale socket would refuse";
}

TEST(ComServerTest, FailedListenIsLogged)
{
    const QString logPath = TestEnvironment::makeDir("log") + "/corvane.txt";
    Logger logger(logPath);
    // A private runtime folder whose path is too long for a socket's name.
    const QString folder = TestEnvironment::makeDir(QString(110, QLatin1Char('r')));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    const ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", QFile::encodeName(folder));
    // Built directly with the server name, so its socket path is derived from the XDG_RUNTIME_DIR
    // set just above.
    ComServer server(ChannelSocketPath::ServerName, &logger);
    server.start();
    EXPECT_FALSE(server.isListening());
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("ComServer error: cannot listen on " +
                                       QFile::encodeName(folder) + "/com-Corvane"));
}

TEST(ComServerTest, ClosedConnectionIsReportedOnce)
{
    ChannelServerRunner runner;
    QueuedSpy closed(&runner.server(), &ComServer::connectionClosed);
    runner.start();
    // Two clients connect and disconnect in turn; each QLocalSocket is destroyed at the end of its
    // iteration.
    for (int i = 0; i < 2; ++i) {
        QLocalSocket client;
        client.connectToServer(ChannelServerRunner::socketPath());
        ASSERT_TRUE(client.waitForConnected(5000));
        client.disconnectFromServer();
    }
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 2, 10000);
    // The first argument of each report is the connection id, and the two connections must have
    // different ids.
    EXPECT_NE(closed[0][0].toULongLong(), closed[1][0].toULongLong());
}
} // namespace
