#include "tools/webservice/server/ListeningThread.h"

#include <QProcess>

#include <httplib.h>

#include <gtest/gtest.h>

// A child process started while a server listens must not keep its port:
// the server started again on that port right after a stop gets it, even
// while the child still runs.
TEST(ListeningThreadTest, AChildStartedWhileListeningDoesNotKeepThePort)
{
    httplib::Server first;
    webservice::ListeningThread firstThread;
    const int port = firstThread.start(first, "127.0.0.1", 0);
    ASSERT_GT(port, 0);
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(child.waitForStarted());
    firstThread.stop();

    httplib::Server second;
    webservice::ListeningThread secondThread;
    EXPECT_EQ(secondThread.start(second, "127.0.0.1", port), port);
    secondThread.stop();
    child.kill();
    child.waitForFinished();
}
