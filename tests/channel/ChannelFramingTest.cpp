/*
 * Runs the channel server through ChannelServerRunner and drives it from a separate probe process.
 * runProbe passes the probe the bytes to write, split into chosen chunks, and parses the reply
 * frames and end markers that the probe prints. The fixtures register handlers before the server
 * starts, and the tests check how frames are split across writes, malformed input, length and
 * connection limits, the frame budget and reply routing between clients. ChannelPoolTest caps Qt's
 * global pool at two threads to show that held handlers and unrelated pool work do not delay
 * another connection. ChannelRecordsTest checks the wire layout of ComRequest and how ids are
 * assigned.
 */
#include "channel/ChannelSocketPath.h"
#include "channel/ClientHandler.h"
#include "channel/ComReply.h"
#include "channel/ComRequest.h"
#include "channel/FrameBudget.h"
#include "channel/SocketIO.h"
#include "tests/channel/ChannelFrames.h"
#include "tests/support/ChannelServerRunner.h"
#include "tests/support/HangLimit.h"
#include "tests/support/StalledSender.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {
// This fixture registers only these three codes, so any other code, such as 2, reaches no handler.
constexpr quint32 EchoCode = 7;
constexpr quint32 CountCode = 8;
constexpr quint32 GateCode = 9;

// Answers with its request, reversed, so a reply shows which request it serves.
class EchoHandler : public ComHandler
{
public:
    // Reversing makes each reply tell which request it answers: "abc" comes back as "cba".
    QByteArray handle(const QByteArray &request, quint64) override
    {
        QByteArray reversed = request;
        std::reverse(reversed.begin(), reversed.end());
        return reversed;
    }
};

class CountHandler : public ComHandler
{
public:
    explicit CountHandler(std::atomic<int> &count)
        : count_(count)
    {}
    // The count shows that a handler ran even when no reply is sent.
    QByteArray handle(const QByteArray &, quint64) override
    {
        ++count_;
        return "counted";
    }

private:
    std::atomic<int> &count_;
};

// Answers only once the test opens the gate.
class GateHandler : public ComHandler
{
public:
    explicit GateHandler(QSemaphore &gate)
        : gate_(gate)
    {}
    QByteArray handle(const QByteArray &request, quint64) override
    {
        // Blocks the pool thread until the test releases the semaphore.
        gate_.acquire();
        return request;
    }

private:
    QSemaphore &gate_;
};

// closedByServer is set when the probe prints "eof", and timedOut when it prints "timeout".
struct ProbeResult
{
    QList<ComReply> replies;
    bool closedByServer = false;
    bool timedOut = false;
};

// Runs the probe as a second process with the given write chunks.
ProbeResult runProbe(const QList<QByteArray> &chunks, int expect, int timeoutMs = 10000,
                     int pauseMs = 0)
{
    QStringList arguments{
        ChannelServerRunner::socketPath(), "--expect", QString::number(expect), "--timeout",
        QString::number(timeoutMs),        "--pause",  QString::number(pauseMs)};
    for (const QByteArray &chunk : chunks) {
        // Chunks under 4096 bytes go on the command line as hex. Larger ones are written to a file
        // passed as "@path", named after the current argument count so that the chunks of one call
        // do not collide.
        if (chunk.size() < 4096) {
            arguments << QString::fromLatin1(chunk.toHex());
            continue;
        }
        const QString file =
            TestEnvironment::makeDir("chunks") + "/" + QString::number(arguments.size());
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(chunk);
        arguments << "@" + file;
    }
    QProcess probe;
    probe.start(CORVANE_CHANNEL_PROBE, arguments);
    // Waits 60 s, well beyond the timeouts the tests pass.
    EXPECT_TRUE(probe.waitForFinished(60000));
    ProbeResult result;
    const QList<QByteArray> lines = probe.readAllStandardOutput().split('\n');
    // The probe's first line must be "connected". Each "frame" line carries the hex of one reply
    // payload, without its length prefix.
    EXPECT_EQ(lines.value(0), "connected");
    for (const QByteArray &line : lines) {
        if (line.startsWith("frame "))
            result.replies.append(decodeReply(QByteArray::fromHex(line.mid(6))));
        result.closedByServer |= line == "eof";
        result.timedOut |= line == "timeout";
    }
    return result;
}

class ChannelFramingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Handlers are registered before start, so they are in place when the first connection
        // arrives.
        runner_.server().registerHandler(FUNCTION_CODE(EchoCode), new EchoHandler);
        runner_.server().registerHandler(FUNCTION_CODE(CountCode), new CountHandler(counted_));
        runner_.server().registerHandler(FUNCTION_CODE(GateCode), new GateHandler(gate_));
        runner_.start();
    }

    // Releases more permits than any test blocks calls, so no GateHandler call stays blocked when
    // the fixture goes.
    void TearDown() override { gate_.release(100); }

    // Declared before runner_, so these are destroyed after it and handlers that refer to them
    // stay valid while the server shuts down.
    std::atomic<int> counted_{0};
    QSemaphore gate_;
    ChannelServerRunner runner_;
};

struct ChunkingCase
{
    const char *name;
    // Cuts the bytes of two request frames into the writes of the probe.
    QList<QByteArray> (*cut)(const QByteArray &bytes);
    // Passed to the probe as --pause.
    int pauseMs;
};

QList<QByteArray> whole(const QByteArray &bytes)
{
    return {bytes};
}

// Each byte goes out as its own write, so the server sees the length prefix arrive piecemeal.
QList<QByteArray> byteByByte(const QByteArray &bytes)
{
    QList<QByteArray> out;
    for (char c : bytes)
        out.append(QByteArray(1, c));
    return out;
}

QList<QByteArray> threeThenRest(const QByteArray &bytes)
{
    // Cuts inside the first length prefix: 3 bytes, then the fourth, then the rest of the first
    // frame together with all of the second.
    return {bytes.left(3), bytes.mid(3, 1), bytes.mid(4)};
}

QList<QByteArray> oneAndAHalf(const QByteArray &bytes)
{
    // Here each frame is 21 bytes: 4 of prefix, 1 kind, 4 id, 1 wantsReply, 4 code, 4 data length
    // and 3 data. For the 42 bytes of two frames, half is 21 + 10 = 31, so the first write holds
    // one frame and 10 bytes of the next.
    const qsizetype half = bytes.size() / 2 + bytes.size() / 4;
    return {bytes.left(half), bytes.mid(half)};
}

TEST_F(ChannelFramingTest, EveryCuttingOfTwoFramesGetsBothReplies)
{
    const QByteArray bytes =
        requestFrame(41, 1, EchoCode, "abc") + requestFrame(42, 1, EchoCode, "xyz");
    const ChunkingCase cases[] = {{"two frames in one write", whole, 0},
                                  {"byte by byte", byteByByte, 2},
                                  {"three length bytes, then the fourth", threeThenRest, 50},
                                  {"a frame and a half", oneAndAHalf, 50}};
    for (const ChunkingCase &c : cases) {
        SCOPED_TRACE(c.name);
        // An expectation of 2 lets the probe stop as soon as both replies are in.
        const ProbeResult result = runProbe(c.cut(bytes), 2, 10000, c.pauseMs);
        ASSERT_EQ(result.replies.size(), 2);
        // Replies go out as their handlers finish, in any order.
        QList<ComReply> replies = result.replies;
        std::sort(replies.begin(), replies.end(),
                  [](const ComReply &a, const ComReply &b) { return a.requestId < b.requestId; });
        EXPECT_EQ(replies[0].requestId, 41);
        EXPECT_EQ(replies[0].data, "cba");
        EXPECT_EQ(replies[1].requestId, 42);
        EXPECT_EQ(replies[1].data, "zyx");
    }
}

TEST_F(ChannelFramingTest, RequestWithoutReplyRunsItsHandlerButGetsNoReply)
{
    const ProbeResult result = runProbe(
        {requestFrame(1, 0, CountCode, {}) + requestFrame(2, 1, EchoCode, "after")}, 2, 3000);
    ASSERT_EQ(result.replies.size(), 1);
    EXPECT_EQ(result.replies[0].requestId, 2);
    EXPECT_TRUE(result.timedOut);
    // The count is polled because the no-reply handler may still be running after the reply to id
    // 2 has been sent.
    QTRY_COMPARE_WITH_TIMEOUT(counted_.load(), 1, HangLimitMs);
}

TEST_F(ChannelFramingTest, UnknownCodeGetsEmptyReply)
{
    // The reply still carries the request's id even though no handler answers the code.
    const ProbeResult result = runProbe({requestFrame(5, 1, 2, "anything")}, 1);
    ASSERT_EQ(result.replies.size(), 1);
    EXPECT_EQ(result.replies[0].requestId, 5);
    EXPECT_TRUE(result.replies[0].data.isEmpty());
}

TEST_F(ChannelFramingTest, GarbageMessagesAreIgnoredAndTheConnectionGoesOn)
{
    // The kind byte 2 is unknown here. The other frames give a wantsReply of 5, an empty payload,
    // and a kind 0 followed by only two bytes.
    const QByteArray unknownKind = frame(QByteArray("\x02garbage", 8));
    const QByteArray badWantsReply = frame(requestMessage(3, 5, EchoCode, "no"));
    const QByteArray empty = frame({});
    const QByteArray truncated = frame(QByteArray("\x00\x00\x00", 3));
    const ProbeResult result = runProbe(
        {unknownKind + badWantsReply + empty + truncated + requestFrame(4, 1, EchoCode, "ok")}, 2,
        3000);
    // The truncated request reads as id 0 without reply; only id 4 answers.
    ASSERT_EQ(result.replies.size(), 1);
    EXPECT_EQ(result.replies[0].requestId, 4);
    EXPECT_EQ(result.replies[0].data, "ko");
}

TEST_F(ChannelFramingTest, BadLengthClosesOnlyThatConnection)
{
    // A client of the program's own kind stays connected throughout: it says
    // nothing until the end, which on a loaded machine may come later than
    // the idle limit would let a silent connection stay.
    ComServer &server = runner_.server();
    // The call runs on the thread that owns the server and returns only after it has run, so the
    // limit is in place before the bystander connects.
    QMetaObject::invokeMethod(
        &server, [&server] { server.setIdleLimit(HangLimitMs); }, Qt::BlockingQueuedConnection);
    QLocalSocket bystander;
    bystander.connectToServer(ChannelServerRunner::socketPath());
    ASSERT_TRUE(bystander.waitForConnected(5000));

    // Each prefix is tried on a fresh probe connection and is followed by a valid frame that must
    // never be answered, because the server closes the connection at the prefix.
    const QByteArray lengths[] = {QByteArray::fromHex("ffffffff"), QByteArray::fromHex("80000000"),
                                  QByteArray::fromHex("00100001"), QByteArray::fromHex("7fffffff")};
    for (const QByteArray &length : lengths) {
        SCOPED_TRACE(length.toHex().constData());
        const ProbeResult result =
            runProbe({length + requestFrame(6, 1, EchoCode, "late")}, 1, 10000);
        EXPECT_TRUE(result.replies.isEmpty());
        EXPECT_TRUE(result.closedByServer);
    }

    bystander.write(requestFrame(7, 1, EchoCode, "still here"));
    QByteArray received;
    // 23 bytes form the whole reply: a 4-byte prefix, 1 kind byte, 4 of id, 4 of data length and
    // 10 of data. The loop stops early only after 10 s without data.
    while (received.size() < 4 + 1 + 4 + 4 + 10 && bystander.waitForReadyRead(10000))
        received += bystander.readAll();
    const ComReply reply = decodeReply(received.mid(4));
    EXPECT_EQ(reply.requestId, 7);
    EXPECT_EQ(reply.data, "ereh llits");
}

TEST_F(ChannelFramingTest, LargestFrameIsStillAccepted)
{
    // 64 bytes are left for the kind, id, wantsReply, code and data length, so the frame comes
    // just under MaxFrameLength and its echoed reply fits as well.
    const QByteArray data(SocketIO::MaxFrameLength - 64, 'a');
    const ProbeResult result = runProbe({requestFrame(8, 1, EchoCode, data)}, 1);
    ASSERT_EQ(result.replies.size(), 1);
    EXPECT_EQ(result.replies[0].data.size(), data.size());
}

TEST_F(ChannelFramingTest, TwoClientsGetOnlyTheirOwnReplies)
{
    // The first client's request waits at the gate while the second is served.
    QProcess slow;
    // Started directly because runProbe would block until this probe ends. Both clients use id 1,
    // so only the connection can route each reply.
    slow.start(CORVANE_CHANNEL_PROBE,
               {ChannelServerRunner::socketPath(), "--expect", "1", "--timeout", "20000",
                QString::fromLatin1(requestFrame(1, 1, GateCode, "first").toHex())});
    ASSERT_TRUE(slow.waitForStarted());
    // The first output shows that the probe has connected and sent its gated request.
    ASSERT_TRUE(slow.waitForReadyRead(10000));

    // The fast probe expects two replies within 2000 ms, so a leaked reply for the slow client
    // would show up as a second one.
    const ProbeResult fast = runProbe({requestFrame(1, 1, EchoCode, "second")}, 2, 2000);
    ASSERT_EQ(fast.replies.size(), 1);
    EXPECT_EQ(fast.replies[0].data, "dnoces");

    gate_.release();
    ASSERT_TRUE(slow.waitForFinished(20000));
    const QList<QByteArray> lines = slow.readAllStandardOutput().split('\n');
    QList<ComReply> replies;
    for (const QByteArray &line : lines)
        if (line.startsWith("frame "))
            replies.append(decodeReply(QByteArray::fromHex(line.mid(6))));
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].data, "first");
}

TEST_F(ChannelFramingTest, SocketIsReachableByItsOwnerOnly)
{
    const QString path = ChannelServerRunner::socketPath();
    const QFileInfo socket(path);
    ASSERT_TRUE(socket.exists());
    // Every group and other bit must be clear.
    EXPECT_EQ(socket.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
}

TEST_F(ChannelFramingTest, StalledPartialFramesStayWithinTheBudgetOldestDroppedFirst)
{
    // Each connection sends all but the last byte of the largest frame: far
    // more than the budget holds. (The benchmark of the channel runs 1,500.)
    constexpr int Connections = 300;
    // Held here until the budget takes them, however slowly they come in.
    ComServer &server = runner_.server();
    // The idle limit is raised so that stalled senders are not closed for silence before the
    // budget has to act.
    QMetaObject::invokeMethod(
        &server, [&server] { server.setIdleLimit(HangLimitMs); }, Qt::BlockingQueuedConnection);
    const QByteArray frameBytes =
        requestFrame(9, 1, EchoCode, QByteArray(SocketIO::MaxFrameLength - 64, 'x'));
    // Dropping the last byte keeps each frame unfinished, so the server must hold every byte that
    // has come in.
    const QByteArray partial = frameBytes.left(frameBytes.size() - 1);
    std::vector<std::unique_ptr<StalledSender>> senders;
    for (int i = 0; i < Connections; ++i)
        senders.push_back(std::make_unique<StalledSender>(partial));

    // The newest frames were read and are held; the oldest gave way to them.
    EXPECT_TRUE(senders.back()->sent());
    const FrameBudget &budget = runner_.server().frameBudget();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return budget.heldBytes() > FrameBudget::DefaultCapBytes / 2; }, 60000));
    EXPECT_TRUE(senders.front()->closedByServer(60000));
    // A wait of 0 checks the present state only: the newest sender must still be open.
    EXPECT_FALSE(senders.back()->closedByServer(0));
    EXPECT_LE(budget.peakBytes(), FrameBudget::DefaultCapBytes);
    EXPECT_LE(budget.heldBytes(), FrameBudget::DefaultCapBytes);

    // The channel still serves a well-behaved client.
    const ProbeResult result = runProbe({requestFrame(10, 1, EchoCode, "alive")}, 1, 30000);
    ASSERT_EQ(result.replies.size(), 1);
    EXPECT_EQ(result.replies[0].data, "evila");
    // Destroying the senders closes their connections, after which every held byte must be
    // released.
    senders.clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return budget.heldBytes() == 0; }, 60000));
}

// At the cap a new connection takes the place of the one that has sent
// nothing of use the longest: connections that only sit there cannot keep a
// new client out.
TEST_F(ChannelFramingTest, AConnectionBeyondTheCapTakesThePlaceOfTheQuietest)
{
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    // Fills the connection cap with sockets that never send anything.
    for (int i = 0; i < ComServer::MaxConnections; ++i) {
        clients.push_back(std::make_unique<QLocalSocket>());
        clients.back()->connectToServer(ChannelServerRunner::socketPath());
        ASSERT_TRUE(clients.back()->waitForConnected(10000));
    }
    const ProbeResult beyond = runProbe({requestFrame(11, 1, EchoCode, "over")}, 1, 30000);
    ASSERT_EQ(beyond.replies.size(), 1);
    EXPECT_EQ(beyond.replies[0].data, "revo");
    // The first to come has been quiet the longest.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return clients.front()->state() == QLocalSocket::UnconnectedState; }, 60000));
    // Only the oldest gave way; every later socket is still connected.
    EXPECT_TRUE(std::all_of(clients.begin() + 1, clients.end(), [](const auto &client) {
        return client->state() == QLocalSocket::ConnectedState;
    }));
}

class ChannelPoolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Qt's own pool as on a machine with two cores.
        QThreadPool::globalInstance()->setMaxThreadCount(2);
        runner_.server().registerHandler(FUNCTION_CODE(EchoCode), new EchoHandler);
        runner_.server().registerHandler(FUNCTION_CODE(HeldCode), new HeldHandler(gate_, entered_));
        runner_.start();
    }

    void TearDown() override
    {
        // Unblocks everything still waiting, then waits for the pool to drain before restoring its
        // usual size, so no task outlives the semaphores.
        gate_.release(100);
        otherWork_.release(100);
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
    }

    static constexpr quint32 HeldCode = 10;
    std::atomic<int> entered_{0};
    QSemaphore gate_;
    // Tasks that wait on this semaphore keep the threads of Qt's global pool busy.
    QSemaphore otherWork_;
    ChannelServerRunner runner_;
};

TEST_F(ChannelPoolTest, HeldRequestsAndBusyQtPoolDoNotDelayAnotherConnection)
{
    struct Case
    {
        const char *name;
        int heldRequests;
        int otherTasks;
    };
    const Case cases[] = {
        {"two requests held in their handler", 2, 0},
        {"Qt's pool busy with other work", 0, 2},
        {"both", 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, since the earlier cases' calls are already counted.
        entered_ = 0;
        std::vector<std::unique_ptr<QProcess>> held;
        for (int i = 0; i < c.heldRequests; ++i) {
            held.push_back(std::make_unique<QProcess>());
            // Each held request has its own probe, and so its own connection.
            held.back()->start(CORVANE_CHANNEL_PROBE,
                               {ChannelServerRunner::socketPath(), "--expect", "1", "--timeout",
                                "60000",
                                QString::fromLatin1(requestFrame(i, 1, HeldCode, "held").toHex())});
        }
        for (int i = 0; i < c.otherTasks; ++i)
            QThreadPool::globalInstance()->start([this] { otherWork_.acquire(); });
        // When a case holds no requests, this succeeds at once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return entered_.load() == c.heldRequests; }, 30000));

        const ProbeResult result = runProbe({requestFrame(3, 1, EchoCode, "third")}, 1, 30000);
        ASSERT_EQ(result.replies.size(), 1);
        EXPECT_EQ(result.replies[0].data, "driht");
        for (const auto &probe : held)
            EXPECT_NE(probe->state(), QProcess::NotRunning)
                << "still held when the third was answered";

        gate_.release(c.heldRequests);
        otherWork_.release(c.otherTasks);
        for (const auto &probe : held) {
            ASSERT_TRUE(probe->waitForFinished(60000));
            EXPECT_TRUE(probe->readAllStandardOutput().contains("frame "));
        }
        // Lets the next case start with an idle pool.
        QThreadPool::globalInstance()->waitForDone();
    }
}

TEST_F(ChannelPoolTest, RequestHeldPastItsBoundIsAnsweredEmptyAndTheConnectionGoesOn)
{
    const ProbeResult result =
        runProbe({requestFrame(1, 1, HeldCode, "held") + requestFrame(2, 1, EchoCode, "next")}, 2,
                 ClientHandler::RequestBoundMs + 30000);
    ASSERT_EQ(result.replies.size(), 2);
    // The echo of id 2 comes first, and id 1 later gets an empty reply once its bound passes.
    EXPECT_EQ(result.replies[0].requestId, 2);
    EXPECT_EQ(result.replies[0].data, "txen");
    EXPECT_EQ(result.replies[1].requestId, 1);
    EXPECT_TRUE(result.replies[1].data.isEmpty());
    // The gate is released only in TearDown, so the empty reply was sent while the handler was
    // still blocked.
    EXPECT_EQ(entered_.load(), 1) << "its handler was still held";
}

TEST(ChannelRecordsTest, NullDataTravelsAsAllOnesAndReadsBackEmpty)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        SocketIO::prepareStream(out);
        // QDataStream writes a null QByteArray as the length marker 0xffffffff with no bytes after
        // it.
        ComRequest request(1, 5, QByteArray());
        request.requestId = 0x01020304;
        out << request;
    }
    // Field order on the wire: 4 bytes of id, 1 byte of wantsReply, 4 bytes of code, then the data
    // length.
    EXPECT_EQ(bytes.toHex(), "01020304"
                             "01"
                             "00000005"
                             "ffffffff");
    QDataStream in(bytes);
    SocketIO::prepareStream(in);
    ComRequest read;
    in >> read;
    EXPECT_EQ(read.requestId, 0x01020304);
    EXPECT_EQ(read.wantsReply, 1);
    EXPECT_EQ(read.functionCode, 5);
    EXPECT_TRUE(read.data.isEmpty());
}

TEST(ChannelRecordsTest, EveryRequestTakesTheNextId)
{
    // Both constructors draw from one shared counter, so this holds only when no other request is
    // made in between.
    const int first = ComRequest().requestId;
    const int second = ComRequest(0, 1, {}).requestId;
    EXPECT_EQ(second, first + 1);
    // The next request would take the id one past second.
    EXPECT_EQ(nextRequestIdPeek(), second + 1);
}
} // namespace
