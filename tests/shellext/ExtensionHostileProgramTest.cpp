#include "shellext/WorkingThread.h"
#include "tests/shellext/ExtensionHost.h"
#include "tests/shellext/ScriptedProgramPeer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
QByteArray itemsReply(int count, const QByteArray &label)
{
    QByteArray out(1, char(count));
    for (quint64 id = 0; id < quint64(count); ++id) {
        char bytes[8];
        std::memcpy(bytes, &id, 8);
        out.append(bytes, 8);
    }
    QByteArrayList labels;
    for (int i = 0; i < count; ++i)
        labels.append(label);
    return out + labels.join('\n');
}

// The extension in the test host, against a program end that sends what the
// program never would.
class ExtensionHostileProgramTest : public ::testing::Test
{
protected:
    void SetUp() override { root_ = TestEnvironment::makeDir("docs") + "/Corvane"; }

    HostRun query(const QByteArray &menuReply, int requestsFirst = 0)
    {
        ScriptedProgramPeer peer(root_, menuReply, requestsFirst);
        // Freed memory goes back at once, so that the host's peak is what it
        // holds, not what the address checker keeps aside.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString checker = environment.value("ASAN_OPTIONS");
        environment.insert("ASAN_OPTIONS",
                           checker + (checker.isEmpty() ? "" : ":") + "quarantine_size_mb=0");
        return runHost({"--query-until", "60000", root_ + "/Photos"}, CORVEXT_HOST, environment);
    }

    QString root_;
};

TEST_F(ExtensionHostileProgramTest, MenuTakesAtMostItsBoundOfItemsWithLabelsCut)
{
    struct Case
    {
        const char *name;
        QByteArray reply;
        int items;
    };
    const Case cases[] = {
        // Small enough to come within the menu's wait on a loaded machine.
        {"127 items with long labels", itemsReply(127, QByteArray(300, 'a')),
         WorkingThread::MaxMenuItems},
        {"one label of 64 KB", itemsReply(1, QByteArray(65536, 'b')), 1},
        {"labels of two-byte letters", itemsReply(2, QString(5000, QChar(0xe9)).toUtf8()), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun run = query(c.reply);
        ASSERT_EQ(run.exitCode, 0) << run.output.left(2000).constData();
        ASSERT_EQ(run.items.size(), c.items);
        for (const QString &item : run.items)
            EXPECT_EQ(item.section(' ', 1).size(), WorkingThread::MaxLabelLength);
    }
}

TEST_F(ExtensionHostileProgramTest, RequestsFromTheProgramAreNotKept)
{
    const QByteArray oneItem = itemsReply(1, "Refresh Photos");
    const HostRun quiet = query(oneItem);
    ASSERT_EQ(quiet.items.size(), 1) << quiet.output.left(2000).constData();
    // Requests that want an answer, which the extension never gives.
    const HostRun flooded = query(oneItem, 200000);
    ASSERT_EQ(flooded.items.size(), 1) << flooded.output.left(2000).constData();
    const qint64 growthKb = flooded.result("memory-peak") - quiet.result("memory-peak");
    EXPECT_LT(growthKb, 24 * 1024) << "peak " << quiet.result("memory-peak") << " KB without, "
                                   << flooded.result("memory-peak") << " KB with the requests";
}
} // namespace
