#include "app/shell/ComServer.h"
#include "core/base/Logger.h"
#include "tests/support/ChannelServerRunner.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

namespace {
TEST(ComServerTest, FailedListenIsLogged)
{
    const QString logPath = TestEnvironment::makeDir("log") + "/corvane.txt";
    Logger logger(logPath);
    qputenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-folder");
    ComServer server(ChannelSocketPath::ServerName, &logger);
    server.start();
    EXPECT_FALSE(server.isListening());
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("ComServer error: cannot listen on "
                                       "/nonexistent-runtime-folder/com-Corvane"));
}

TEST(ComServerTest, ClosedConnectionIsReportedOnce)
{
    ChannelServerRunner runner;
    QSignalSpy closed(&runner.server(), &ComServer::connectionClosed);
    runner.start();
    for (int i = 0; i < 2; ++i) {
        QLocalSocket client;
        client.connectToServer(ChannelServerRunner::socketPath());
        ASSERT_TRUE(client.waitForConnected(5000));
        client.disconnectFromServer();
    }
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 2, 10000);
    EXPECT_NE(closed[0][0].toULongLong(), closed[1][0].toULongLong());
}
} // namespace
