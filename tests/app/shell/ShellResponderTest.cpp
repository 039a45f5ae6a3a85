/*
 * Calls ShellResponder directly, without a socket. The tests cover which selections get a Refresh
 * item, how encoded path lists decode, and when performCommand turns an offered item into a sync
 * action. itemsReply and actionRequest build the expected reply and the action request in the same
 * byte layout the channel uses. The menu helper remembers the connection before building, the same
 * order the channel would follow. The tests then record actions on the fake user handler and
 * refreshStarted on the responder.
 */
#include "app/shell/ShellResponder.h"
#include "shellext/WorkingThread.h"
#include "tests/support/ChannelServerRunner.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <cstring>
#include <unistd.h>

namespace {
QByteArray itemsReply(const QList<quint64> &ids, const QStringList &labels)
{
    // Layout: one count byte, each id as eight bytes in host order, then the labels joined by
    // newlines; itemsReply({0}, {"Refresh Photos"}) is 01, eight zero bytes, "Refresh Photos".
    QByteArray out(1, char(ids.size()));
    for (quint64 id : ids) {
        char bytes[8];
        std::memcpy(bytes, &id, 8);
        out.append(bytes, 8);
    }
    return out + labels.join('\n').toUtf8();
}

QByteArray actionRequest(quint64 id, const QStringList &paths)
{
    // The id takes the first eight bytes and is followed by the same path encoding a menu request
    // uses.
    QByteArray out(8, '\0');
    std::memcpy(out.data(), &id, 8);
    return out + WorkingThread::encodePaths(paths);
}

class ShellResponderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerSharedMetaTypes();
        base_ = TestEnvironment::makeDir("docs");
        root_ = base_ + "/Corvane";
        QDir().mkpath(root_ + "/Photos/Trip");
        QDir().mkpath(root_ + "/Notes");
        // Opening for writing creates an empty file; the temporary QFile closes it at the end of
        // the statement.
        QFile(root_ + "/loose.txt").open(QIODevice::WriteOnly);
        user_.setRoot(root_);
    }

    QByteArray menu(const QStringList &paths, quint64 connection = 1, bool *ok = nullptr)
    {
        // Starting from "stale" shows that buildMenu replaces the reply: the empty expectations
        // below would fail if it appended.
        QByteArray reply("stale");
        responder_.rememberConnection(connection);
        const bool result =
            responder_.buildMenu(WorkingThread::encodePaths(paths), reply, connection);
        if (ok)
            *ok = result;
        return reply;
    }

    QString base_;
    QString root_;
    FakeUserHandler user_;
    ShellResponder responder_{&user_, nullptr};
};

TEST_F(ShellResponderTest, MenuOffersRefreshOnlyForOneItemDirectlyInTheRoot)
{
    struct Case
    {
        const char *name;
        QStringList paths;
        QByteArray reply;
    };
    // A single zero byte means "no items" for a selection inside the root; selections outside the
    // root get an entirely empty reply instead, yet buildMenu still returns true.
    const QByteArray none(1, '\0');
    const Case cases[] = {
        {"one room folder", {root_ + "/Photos"}, itemsReply({0}, {"Refresh Photos"})},
        {"a file directly in the root",
         {root_ + "/loose.txt"},
         itemsReply({0}, {"Refresh loose.txt"})},
        {"two room folders", {root_ + "/Photos", root_ + "/Notes"}, none},
        {"a folder inside a room", {root_ + "/Photos/Trip"}, none},
        {"the root itself", {root_}, none},
        {"a name that only begins like the root", {root_ + "X/Photos"}, none},
        {"outside the root", {base_ + "/elsewhere"}, QByteArray()},
        {"the root in other letter case", {base_ + "/corvane/Photos"}, QByteArray()},
        {"a room with a non-ASCII name", {root_ + "/Été"}, itemsReply({0}, {"Refresh Été"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        EXPECT_EQ(menu(c.paths, 1, &ok).toHex(), c.reply.toHex());
        EXPECT_TRUE(ok);
    }
}

TEST_F(ShellResponderTest, NoAccountGivesEmptyReplyAndFalse)
{
    // An empty root stands for no account: the reply is empty and buildMenu returns false.
    user_.setRoot({});
    bool ok = true;
    EXPECT_TRUE(menu({root_ + "/Photos"}, 1, &ok).isEmpty());
    EXPECT_FALSE(ok);
}

TEST_F(ShellResponderTest, EncodedPathsDecodeBack)
{
    struct Case
    {
        QByteArray encoded;
        QStringList paths;
    };
    // The first line is the root and each later line is joined to it with one slash: an empty root
    // gives absolute paths, a root ending in a slash gets no second one, an empty line yields the
    // root itself, a zero byte ends the data, and empty input yields no paths.
    const Case cases[] = {
        {"\nhome/u/Corvane/Photos", {"/home/u/Corvane/Photos"}},
        {"\nr/a.txt\nr/b.txt", {"/r/a.txt", "/r/b.txt"}},
        {QByteArray("\nr/cut\0tail", 11), {"/r/cut"}},
        {"root/\nx", {"root/x"}},
        {"root\n", {"root"}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ShellResponder::decodePaths(c.encoded), c.paths) << c.encoded.constData();
}

TEST_F(ShellResponderTest, OfferedRefreshBecomesOneActionPerPath)
{
    QSignalSpy actions(&user_, &FakeUserHandler::syncActionRequested);
    QSignalSpy started(&responder_, &ShellResponder::refreshStarted);
    const QStringList paths{root_ + "/Photos"};
    // The menu on connection 3 offers id 0 for these paths; the same id, paths and connection then
    // yield exactly one RefreshRoom action with an empty target and one refreshStarted.
    menu(paths, 3);
    EXPECT_TRUE(responder_.performCommand(actionRequest(0, paths), 3));
    ASSERT_EQ(actions.size(), 1);
    const auto action = actions[0][0].value<ControlSyncAction>();
    EXPECT_EQ(action.type, ControlSyncAction::RefreshRoom);
    EXPECT_EQ(action.path, root_ + "/Photos");
    EXPECT_TRUE(action.target.isEmpty());
    EXPECT_EQ(started.size(), 1);
}

TEST_F(ShellResponderTest, ActionsThatWereNotOfferedAreIgnored)
{
    QSignalSpy actions(&user_, &FakeUserHandler::syncActionRequested);
    const QStringList photos{root_ + "/Photos"};
    const QStringList notes{root_ + "/Notes"};
    struct Case
    {
        const char *name;
        QByteArray request;
        quint64 connection;
    };
    menu(photos, 1);
    // Each case differs from the offer made on connection 1 in one respect; performCommand still
    // returns true while doing nothing.
    const Case cases[] = {
        {"another connection", actionRequest(0, photos), 2},
        {"other paths", actionRequest(0, notes), 1},
        {"an id never offered", actionRequest(1, photos), 1},
        {"an upload id", actionRequest((quint64(0) << 32) | 1, photos), 1},
        {"shorter than an id", QByteArray(5, '\0'), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(responder_.performCommand(c.request, c.connection));
    }
    // After the connection is forgotten, even the request that matches the offer exactly is
    // ignored.
    responder_.forgetConnection(1);
    EXPECT_TRUE(responder_.performCommand(actionRequest(0, photos), 1));
    EXPECT_TRUE(actions.isEmpty());
}

TEST_F(ShellResponderTest, RefreshOfALinkLeadingOutOfTheRootIsIgnored)
{
    QSignalSpy actions(&user_, &FakeUserHandler::syncActionRequested);
    const QString outside = TestEnvironment::makeDir("outside");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(root_ + "/Linked").constData()),
              0);
    const QStringList linked{root_ + "/Linked"};
    // The offer only looks at where the selected path sits, so the link is offered like any room;
    // the refresh itself is then refused because the link leads out of the root.
    ASSERT_EQ(menu(linked), itemsReply({0}, {"Refresh Linked"}));
    responder_.performCommand(actionRequest(0, linked), 1);
    const QStringList missing{root_ + "/Gone"};
    // The menu for a path that doesn't exist isn't checked; only the absence of an action below
    // matters.
    menu(missing);
    responder_.performCommand(actionRequest(0, missing), 1);
    EXPECT_TRUE(actions.isEmpty());
}

} // namespace
