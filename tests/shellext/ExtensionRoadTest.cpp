/*
 * Runs the extension's test host against a real channel server whose handlers answer root-path,
 * menu-item and menu-action calls through a ShellResponder over a fake user. Counting wrappers
 * record how many status polls and menu queries reach the program, and a gate can hold menu
 * requests back to stand for a slow program. Each test starts the server through startProgram,
 * runs the host with query, invoke, verb or command-string arguments, and checks the printed
 * result lines, the query times against the menu bound, and what the fake user received.
 */
#include "app/shell/ShellResponder.h"
#include "channel/ComHandler.h"
#include "shellext/Corvext.h"
#include "tests/shellext/ExtensionHost.h"
#include "tests/support/ChannelServerRunner.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>

namespace {
// The file manager's thread waits at most this long for a menu; the margin
// covers the host's own work on a loaded machine.
constexpr qint64 MenuBoundMs = 500;
constexpr qint64 MarginMs = 300;

// Counts the calls that reach a handler.
class CountingHandler : public ComHandler
{
public:
    // Owns the wrapped handler through a unique_ptr; the counter belongs to the fixture and must
    // outlive the handler.
    CountingHandler(ComHandler *inner, std::atomic<int> &count)
        : inner_(inner)
        , count_(count)
    {}
    QByteArray handle(const QByteArray &request, quint64 connection) override
    {
        // Counted before delegating, so a request that then blocks at the gate has already been
        // counted.
        ++count_;
        return inner_->handle(request, connection);
    }

private:
    std::unique_ptr<ComHandler> inner_;
    std::atomic<int> &count_;
};

// Holds every menu request until the test opens the gate: a program that
// answers its status but is too slow with menus.
class GatedHandler : public ComHandler
{
public:
    GatedHandler(ComHandler *inner, QSemaphore &gate)
        : inner_(inner)
        , gate_(gate)
    {}
    QByteArray handle(const QByteArray &request, quint64 connection) override
    {
        // The semaphore starts with no permits, so every call waits until one is released. Each
        // call then hands its permit straight back, so one release opens the gate for all waiting
        // and later calls in turn.
        gate_.acquire();
        gate_.release();
        return inner_->handle(request, connection);
    }

private:
    std::unique_ptr<ComHandler> inner_;
    QSemaphore &gate_;
};

class ExtensionRoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerSharedMetaTypes();
        root_ = TestEnvironment::makeDir("docs") + "/Corvane";
        QDir().mkpath(root_ + "/Photos/Trip");
        QDir().mkpath(root_ + "/Notes");
        QDir().mkpath(root_ + "/Été");
        // Creates an empty file; the temporary QFile closes it when it is destroyed.
        QFile(root_ + "/Photos/a.jpg").open(QIODevice::WriteOnly);
        user_.setRoot(root_);
    }

    // Opens the gate so that menu calls still held by a slow-menu test can return before the
    // server runner is torn down.
    void TearDown() override { gate_.release(); }

    // The root-path handler is wrapped to count status polls. For menus, the optional gate sits
    // inside the counter, so queries are counted even while held. Handlers are registered before
    // the server starts accepting connections.
    void startProgram(bool slowMenus = false)
    {
        ComServer &server = runner_.server();
        server.registerHandler(FUNCTION_CODE::GET_ROOT_PATH,
                               new CountingHandler(new StringComHelper<FakeUserHandler>(
                                                       &user_, &FakeUserHandler::rootFolderPath),
                                                   statusPolls_));
        ComHandler *items =
            new ByteArrayComHelper<ShellResponder>(&responder_, &ShellResponder::buildMenu);
        if (slowMenus)
            items = new GatedHandler(items, gate_);
        server.registerHandler(FUNCTION_CODE::MENU_ITEMS, new CountingHandler(items, menuQueries_));
        server.registerHandler(
            FUNCTION_CODE::MENU_ACTION,
            new ByteArrayComHelper<ShellResponder>(&responder_, &ShellResponder::performCommand));
        responder_.followConnections(&server);
        runner_.start();
    }

    // Requires at least one timed query, so a run that never queried cannot pass the per-query
    // bound vacuously.
    static void expectWithinBound(const HostRun &run)
    {
        ASSERT_FALSE(run.queryMs.isEmpty()) << run.output.constData();
        for (qint64 ms : run.queryMs)
            EXPECT_LE(ms, MenuBoundMs + MarginMs);
    }

    QString root_;
    FakeUserHandler user_;
    ShellResponder responder_{&user_, nullptr};
    std::atomic<int> statusPolls_{0};
    std::atomic<int> menuQueries_{0};
    QSemaphore gate_;
    // Declared last, so it is destroyed first, while the gate, responder and fake user its
    // handlers point to still exist.
    ChannelServerRunner runner_;
};

// The host loads the extension, queries until items appear and invokes item 0. The action then
// travels over the channel to the fake user, so the signal is awaited for up to 20 s after the
// host has exited.
TEST_F(ExtensionRoadTest, RoomFolderOffersRefreshAndChoosingItReachesTheSession)
{
    startProgram();
    QSignalSpy actions(&user_, &FakeUserHandler::syncActionRequested);
    const HostRun run = runHost({"--query-until", "20000", "--invoke", "0", root_ + "/Photos"});
    EXPECT_EQ(run.result("can-unload"), CORVEXT_S_FALSE);
    EXPECT_EQ(run.result("initialize"), CORVEXT_S_OK);
    ASSERT_EQ(run.queryResults.last(), 1) << run.output.constData();
    EXPECT_EQ(run.items, QStringList{"100 Refresh Photos"});
    expectWithinBound(run);
    EXPECT_EQ(run.result("invoke"), CORVEXT_S_OK);
    EXPECT_EQ(run.exitCode, 0);

    QTRY_COMPARE_WITH_TIMEOUT(actions.size(), 1, 20000);
    const auto action = actions[0][0].value<ControlSyncAction>();
    EXPECT_EQ(action.type, ControlSyncAction::RefreshRoom);
    EXPECT_EQ(action.path, root_ + "/Photos");
}

TEST_F(ExtensionRoadTest, FolderWithoutSelectionIsItsOwnTarget)
{
    startProgram();
    const HostRun run = runHost({"--query-until", "20000", "--folder", root_ + "/Été"});
    ASSERT_EQ(run.queryResults.last(), 1) << run.output.constData();
    EXPECT_EQ(run.items, QStringList{"100 Refresh Été"});
}

// No server is started, so nothing listens on the channel: the query must fail with 0 at once,
// within 250 ms, rather than wait for the bound.
TEST_F(ExtensionRoadTest, NoProgramGivesNoItemsAtOnce)
{
    const HostRun run = runHost({"--query", root_ + "/Photos"});
    ASSERT_EQ(run.queryResults, QList<int>{0}) << run.output.constData();
    EXPECT_LE(run.queryMs.first(), 250);
    EXPECT_EQ(run.exitCode, 0);
}

// The gate stays shut for the whole run, so menu queries are counted but never answered.
TEST_F(ExtensionRoadTest, SlowProgramNeverHoldsTheFileManagerLongerThanTheBound)
{
    startProgram(true);
    const HostRun run = runHost({"--query-until", "4000", root_ + "/Photos"});
    expectWithinBound(run);
    for (int rc : run.queryResults)
        EXPECT_EQ(rc, 0);
    // The program was asked and the file manager gave up waiting for it.
    EXPECT_GE(menuQueries_.load(), 1);
    // The longest query must come within 100 ms of the bound, which shows the host really waited
    // for the program rather than giving up early.
    EXPECT_GE(*std::max_element(run.queryMs.cbegin(), run.queryMs.cend()), MenuBoundMs - 100);
}

// A status poll happens for every selection. The program is asked for the first three cases, yet
// no item comes back. A path holding a newline is refused before any menu query goes out.
TEST_F(ExtensionRoadTest, SelectionsOtherThanOneRoomFolderGetNothing)
{
    startProgram();
    struct Case
    {
        const char *name;
        QStringList paths;
        bool programAsked;
    };
    const Case cases[] = {
        {"two room folders", {root_ + "/Photos", root_ + "/Notes"}, true},
        {"a file inside a room", {root_ + "/Photos/a.jpg"}, true},
        {"a folder inside a room", {root_ + "/Photos/Trip"}, true},
        {"a name holding a newline", {root_ + "/Pho\ntos"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Counters are read before each run because they accumulate across cases on the same
        // server.
        const int asked = menuQueries_.load();
        const int polled = statusPolls_.load();
        const HostRun run = runHost(QStringList{"--query-until", "2500"} + c.paths);
        ASSERT_FALSE(run.queryResults.isEmpty()) << run.output.constData();
        for (int rc : run.queryResults)
            EXPECT_EQ(rc, 0);
        EXPECT_TRUE(run.items.isEmpty());
        EXPECT_GT(statusPolls_.load(), polled);
        EXPECT_EQ(menuQueries_.load() > asked, c.programAsked);
    }
}

TEST_F(ExtensionRoadTest, DefaultActionOnlyAddsNothingAndAsksNothing)
{
    startProgram();
    // With flags value 1 the extension still polls the status, but it never sends a menu query.
    const HostRun run = runHost({"--flags", "1", "--query-until", "2500", root_ + "/Photos"});
    for (int rc : run.queryResults)
        EXPECT_EQ(rc, 0);
    EXPECT_GE(statusPolls_.load(), 1);
    EXPECT_EQ(menuQueries_.load(), 0);
}

// A copy of the host under another file name: the status-poll count stays 0, so the extension
// refuses before touching the channel.
TEST_F(ExtensionRoadTest, AnyOtherHostLeavesTheExtensionInert)
{
    startProgram();
    const QString other = TestEnvironment::makeDir("other") + "/file-dialog";
    ASSERT_TRUE(QFile::copy(CORVEXT_HOST, other));
    // Owner read, write and execute bits, so the copied host can be started.
    QFile::setPermissions(other, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const HostRun run = runHost({"--query-until", "2500", root_ + "/Photos"}, other);
    ASSERT_FALSE(run.queryResults.isEmpty()) << run.output.constData();
    EXPECT_TRUE(run.items.isEmpty());
    EXPECT_EQ(statusPolls_.load(), 0);
    EXPECT_EQ(run.exitCode, 0);
}

TEST_F(ExtensionRoadTest, CommandStringsFollowTheirTypeAndBufferSize)
{
    startProgram();
    const QString label = "Refresh Photos";
    // The buffer sizes count characters. For "Refresh Photos" (14), fits is 15, leaving room for
    // the terminating character, and tight is 14, leaving none.
    const QString fits = QString::number(label.size() + 1);
    const QString tight = QString::number(label.size());
    struct Case
    {
        const char *name;
        QStringList arguments;
        int rc;
        QString text;
    };
    const Case cases[] = {
        {"wide verb", {"0", QString::number(CORVEXT_GCS_VERBW), fits}, CORVEXT_S_OK, label},
        {"wide verb without room for the end",
         {"0", QString::number(CORVEXT_GCS_VERBW), tight},
         CORVEXT_E_INVALIDARG,
         {}},
        {"help text", {"0", QString::number(CORVEXT_GCS_HELPTEXTA), fits}, CORVEXT_S_OK, label},
        {"validate", {"0", QString::number(CORVEXT_GCS_VALIDATEA), fits}, CORVEXT_E_INVALIDARG, {}},
        {"narrow verb", {"0", QString::number(CORVEXT_GCS_VERBA), fits}, CORVEXT_E_INVALIDARG, {}},
        {"offset past the items",
         {"1", QString::number(CORVEXT_GCS_VERBW), fits},
         CORVEXT_E_INVALIDARG,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun run = runHost(QStringList{"--query-until", "20000", "--command-string"} +
                                    c.arguments + QStringList{root_ + "/Photos"});
        ASSERT_EQ(run.queryResults.last(), 1) << run.output.constData();
        EXPECT_EQ(run.result("command-string"), c.rc);
        // The text after the result code is what the host printed from the buffer; it is empty for
        // every refused case.
        EXPECT_EQ(run.results.value("command-string").section(' ', 1), c.text);
    }
}

TEST_F(ExtensionRoadTest, VerbsAsTextAndUnknownOffsetsAreRefused)
{
    startProgram();
    // Invoking by the verb text "refresh" and by offset 1, past the single item, must each be
    // refused, giving two invoke lines in that order.
    const HostRun run = runHost(
        {"--query-until", "20000", "--verb", "refresh", "--invoke", "1", root_ + "/Photos"});
    ASSERT_EQ(run.queryResults.last(), 1) << run.output.constData();
    const QList<QString> invokes = run.results.values("invoke");
    EXPECT_EQ(invokes, (QList<QString>{QString::number(CORVEXT_E_INVALIDARG),
                                       QString::number(CORVEXT_E_INVALIDARG)}));
}

TEST_F(ExtensionRoadTest, OtherClassIdIsNotAvailable)
{
    const HostRun run = runHost(
        {"--clsid", "{00000000-0000-0000-0000-000000000000}", "--query", root_ + "/Photos"});
    // A class id other than the extension's is refused at the class-object step.
    EXPECT_EQ(run.result("class-object"), CORVEXT_E_CLASSNOTAVAILABLE);
}
} // namespace
