/*
 * Drives the extension's test host with a selection whose encoded menu request nearly fills the
 * channel's largest frame, against a peer that stalls on large frames and answers large menu
 * queries late. The checks: the large request reached the peer whole, the last query still got the
 * refresh item, every timed query stayed within the menu wait plus a margin, and unloading stayed
 * within the stop wait plus that margin.
 */
#include "channel/SocketIO.h"
#include "shellext/WorkingThread.h"
#include "tests/shellext/ExtensionHost.h"
#include "tests/shellext/SlowReadingPeer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {
// Taken from the extension itself, so the check follows whatever wait the menu query really uses.
constexpr qint64 MenuBoundMs = WorkingThread::MenuQueryWaitMs;
constexpr qint64 MarginMs = 300;

class ExtensionLargeSelectionTest : public ::testing::Test
{
protected:
    void SetUp() override { root_ = TestEnvironment::makeDir("docs") + "/Corvane"; }

    // A selection whose menu request comes close to the longest frame the
    // program accepts, listed in a file for the host.
    QString writeLargeSelection() const
    {
        const QString name = root_ + "/Photos/" + QString(200, QLatin1Char('p'));
        QStringList paths;
        qsizetype size = 0;
        // Each entry adds its length plus one separator; the loop stops while the raw total, with
        // room for one more entry and its number suffix, is still 1024 below the frame limit.
        while (size + name.size() + 16 < SocketIO::MaxFrameLength - 1024) {
            paths.append(name + QString::number(paths.size()));
            size += paths.last().size() + 1;
        }
        const QByteArray encoded = WorkingThread::encodePaths(paths);
        // The encoded request must land between 8192 and 64 bytes under the limit: large enough to
        // trip the peer's slow path, yet still a frame the program accepts.
        EXPECT_GT(encoded.size(), SocketIO::MaxFrameLength - 8192);
        EXPECT_LT(encoded.size(), SocketIO::MaxFrameLength - 64);
        const QString file = TestEnvironment::makeDir("selection") + "/paths.txt";
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(paths.join('\n').toUtf8());
        return file;
    }

    QString root_;
};

TEST_F(ExtensionLargeSelectionTest, LargeSelectionToASlowReaderLeavesLaterMenusAndTheExitFree)
{
    SlowReadingPeer peer(root_);
    const QString selection = writeLargeSelection();
    const HostRun run = runHost({"--paths-from", selection, "--query-until", "3000", "--then-until",
                                 "30000", root_ + "/Photos"},
                                CORVEXT_HOST, QProcessEnvironment::systemEnvironment(), 90000);
    ASSERT_EQ(run.exitCode, 0) << run.output.constData();
    EXPECT_GE(peer.largeRequests(), 1) << "the large selection reached the program whole";
    ASSERT_FALSE(run.queryResults.isEmpty()) << run.output.constData();
    EXPECT_EQ(run.queryResults.last(), 1) << run.output.constData();
    EXPECT_EQ(run.items.last(), "100 Refresh Photos");
    for (qint64 ms : run.queryMs)
        EXPECT_LE(ms, MenuBoundMs + MarginMs);
    ASSERT_TRUE(run.results.contains("unload")) << run.output.constData();
    // The unload line's first number is compared as milliseconds, so a send still stuck behind the
    // slow reader must not hold up the exit.
    EXPECT_LE(run.result("unload"), WorkingThread::StopWaitMs + MarginMs);
}
} // namespace
