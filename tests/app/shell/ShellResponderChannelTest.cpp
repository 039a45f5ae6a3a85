/*
 * Drives ShellResponder's menu builder through the program's real socket server, using a raw
 * client that builds request frames itself. SetUp registers buildMenu as the MENU_ITEMS handler
 * and lets the responder follow the server's connections before the server starts. The test then
 * checks each reply byte for byte and checks how many paths the responder holds after each
 * request. Oversized selections get an empty reply and leave nothing held.
 */
#include "app/shell/ShellResponder.h"
#include "shellext/WorkingThread.h"
#include "tests/channel/ChannelFrames.h"
#include "tests/support/ChannelServerRunner.h"
#include "tests/support/HangLimit.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {
constexpr quint32 MenuItems = quint32(FUNCTION_CODE::MENU_ITEMS);

// The shell responder behind the program's own socket server, asked by a
// client that sends whatever it likes.
class ShellResponderChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerSharedMetaTypes();
        root_ = TestEnvironment::makeDir("docs") + "/Corvane";
        QDir().mkpath(root_ + "/Photos");
        user_.setRoot(root_);
        runner_.server().registerHandler(
            FUNCTION_CODE::MENU_ITEMS,
            new ByteArrayComHelper<ShellResponder>(&responder_, &ShellResponder::buildMenu));
        // Following the server's connections before start lets the responder see the raw client's
        // connection from its first frame.
        responder_.followConnections(&runner_.server());
        runner_.start();
    }

    // Many short lines: each path costs the sender two bytes.
    static QByteArray manyLines(const QByteArray &root, const QByteArray &first, qsizetype count)
    {
        // Layout: root line, first path, then count lines of "a"; for example root "r", first "p"
        // and count 2 give "r\np\na\na".
        QByteArray out = root + '\n' + first;
        out.reserve(out.size() + 2 * count);
        for (qsizetype i = 0; i < count; ++i)
            out.append("\na", 2);
        return out;
    }

    QString root_;
    FakeUserHandler user_;
    ShellResponder responder_{&user_, nullptr};
    ChannelServerRunner runner_;
};

TEST_F(ShellResponderChannelTest, OffersHoldOnlyPathsInsideTheRootAndLargeSelectionsAreRefused)
{
    // The root without its leading slash; with an empty root line, decoding adds the slash back,
    // so the first path is root_/Photos and every "a" line becomes "/a", outside the root.
    const QByteArray inRoot = root_.mid(1).toUtf8();
    const QByteArray none(1, '\0');
    struct Case
    {
        const char *name;
        QByteArray request;
        QByteArray reply;
        qsizetype heldPaths;
    };
    // A reply is a count byte, one eight-byte id per item and the labels; the first case offers id
    // 0 labelled "Refresh Photos" and holds its one path.
    const Case cases[] = {
        {"one room folder", WorkingThread::encodePaths({root_ + "/Photos"}),
         QByteArray(1, '\1') + QByteArray(8, '\0') + "Refresh Photos", 1},
        {"two room folders", WorkingThread::encodePaths({root_ + "/Photos", root_ + "/Notes"}),
         none, 0},
        {"a room folder, then half a million paths outside the root",
         manyLines("", inRoot + "/Photos", (SocketIO::MaxFrameLength - 4096) / 2),
         {},
         0},
        {"more paths inside the root than a selection holds",
         manyLines(root_.toUtf8(), "Photos", ShellResponder::MaxSelectionPaths),
         {},
         0},
    };
    RawChannelClient client;
    ASSERT_TRUE(client.connected());
    int id = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The 64 bytes of headroom keep each request inside one frame, so an empty reply comes
        // from the responder and not from the channel rejecting the frame.
        ASSERT_LT(c.request.size(), SocketIO::MaxFrameLength - 64);
        ASSERT_TRUE(client.send(requestFrame(++id, 1, MenuItems, c.request)));
        const std::optional<ComReply> reply = client.readReply(HangLimitMs);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->requestId, id);
        EXPECT_EQ(reply->data.toHex(), c.reply.toHex());
        // Held paths are checked after every request, so an offer from an earlier case must not
        // outlive a later request that offers nothing.
        EXPECT_EQ(responder_.heldPaths(), c.heldPaths);
    }
}
} // namespace
