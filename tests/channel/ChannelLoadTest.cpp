#include "channel/ClientHandler.h"
#include "channel/ComHandlerRegistry.h"
#include "channel/FrameBudget.h"
#include "core/base/Logger.h"
#include "tests/channel/ChannelFrames.h"
#include "tests/support/ChannelServerRunner.h"
#include "tests/support/HangLimit.h"
#include "tests/support/StalledSender.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {
constexpr quint32 RootCode = quint32(FUNCTION_CODE::GET_ROOT_PATH);
constexpr quint32 WorkCode = 11;
constexpr quint32 HeldCode = 12;
const QByteArray Root = "/home/someone/Corvane";

// Stands for a request that takes a while to answer, such as a large menu.
class WorkHandler : public ComHandler
{
public:
    static constexpr auto Work = std::chrono::milliseconds(100);
    QByteArray handle(const QByteArray &request, quint64) override
    {
        std::this_thread::sleep_for(Work);
        return request;
    }
};

class RootHandler : public ComHandler
{
public:
    QByteArray handle(const QByteArray &, quint64) override { return Root; }
};

// Clients that each keep a number of requests in flight, reading every reply
// and sending the next request at once, until stopped.
class Flood
{
public:
    Flood(int clients, int inFlight, quint32 code)
    {
        for (int c = 0; c < clients; ++c)
            threads_.emplace_back([this, inFlight, code](const std::stop_token &stop) {
                RawChannelClient client;
                for (int i = 0; i < inFlight; ++i)
                    client.send(requestFrame(i, 1, code, "flood"));
                while (!stop.stop_requested()) {
                    const std::optional<ComReply> reply = client.readReply(HangLimitMs);
                    if (!reply) {
                        ++failures_;
                        return;
                    }
                    ++answered_;
                    client.send(requestFrame(reply->requestId, 1, code, "flood"));
                }
            });
    }
    ~Flood() { stop(); }

    void stop()
    {
        for (std::jthread &thread : threads_)
            thread.request_stop();
        threads_.clear();
    }
    int answered() const { return answered_.load(); }
    int failures() const { return failures_.load(); }

private:
    std::atomic<int> answered_{0};
    std::atomic<int> failures_{0};
    std::vector<std::jthread> threads_;
};

class ChannelLoadTest : public ::testing::Test
{
protected:
    ChannelLoadTest()
        : logPath_(TestEnvironment::makeDir("log") + "/corvane.txt")
        , logger_(logPath_)
        , runner_(&logger_)
    {}

    void SetUp() override
    {
        ComServer &server = runner_.server();
        server.registerHandler(FUNCTION_CODE::GET_ROOT_PATH, new RootHandler,
                               ComHandlerRegistry::Lane::Light);
        server.registerHandler(FUNCTION_CODE(WorkCode), new WorkHandler);
        server.registerHandler(FUNCTION_CODE(HeldCode), new HeldHandler(gate_, entered_));
        runner_.start();
    }

    void TearDown() override { gate_.release(1000); }

    QByteArray log() const
    {
        QFile file(logPath_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString logPath_;
    Logger logger_;
    QSemaphore gate_;
    std::atomic<int> entered_{0};
    ChannelServerRunner runner_;
};

TEST_F(ChannelLoadTest, NewClientIsAnsweredInTurnDuringAFlood)
{
    struct Case
    {
        const char *name;
        quint32 code;
        QByteArray data;
        QByteArray answer;
    };
    const Case cases[] = {
        {"the root path, a light request", RootCode, {}, Root},
        {"a request as heavy as the flood's", WorkCode, "mine", "mine"},
    };
    // Far more waiting work than the request's bound covers, were the new
    // client's request to wait behind all of it.
    Flood flood(8, 64, WorkCode);
    ASSERT_TRUE(QTest::qWaitFor([&] { return flood.answered() > 100; }, HangLimitMs));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawChannelClient client;
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(requestFrame(77, 1, c.code, c.data)));
        const std::optional<ComReply> reply = client.readReply(HangLimitMs);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->requestId, 77);
        EXPECT_EQ(reply->data, c.answer);
    }
    const int before = flood.answered();
    EXPECT_TRUE(QTest::qWaitFor([&] { return flood.answered() > before; }, HangLimitMs))
        << "the flood went on";
    flood.stop();
    EXPECT_EQ(flood.failures(), 0);
}

TEST_F(ChannelLoadTest, ClientThatDoesNotReadItsRepliesIsDropped)
{
    // Replies far beyond what the program holds for a client, none read.
    QByteArray requests;
    for (int i = 0; i < 100000; ++i)
        requests += requestFrame(i, 1, RootCode, {});
    RawChannelClient greedy;
    ASSERT_TRUE(greedy.connected());
    greedy.send(requests);
    EXPECT_TRUE(greedy.closedByServer(60000));
    EXPECT_TRUE(log().contains("ComServer warning: closed a connection that left "));

    RawChannelClient other;
    ASSERT_TRUE(other.send(requestFrame(1, 1, RootCode, {})));
    const std::optional<ComReply> reply = other.readReply(HangLimitMs);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->data, Root);
}

TEST_F(ChannelLoadTest, IdleConnectionsAtTheCapAreClosedSoANewClientGetsIn)
{
    // Half send nothing at all, half the start of a frame.
    std::vector<std::unique_ptr<StalledSender>> idle;
    for (int i = 0; i < ComServer::MaxConnections; ++i)
        idle.push_back(std::make_unique<StalledSender>(
            i % 2 ? QByteArray() : requestFrame(i, 1, RootCode, {}).left(7)));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            RawChannelClient client;
            return client.send(requestFrame(1, 1, RootCode, {})) &&
                   client.readReply(10000).has_value();
        },
        HangLimitMs));
    for (const auto &sender : idle)
        EXPECT_TRUE(sender->closedByServer(HangLimitMs));
    EXPECT_TRUE(log().contains("ComServer warning: closed a connection that sent nothing for "
                               "5000 ms"));
}

// Each byte of a frame that never ends is no sign of life: connections that
// keep the cap full that way are closed all the same.
TEST_F(ChannelLoadTest, ConnectionsDrippingAnUnfinishedFrameAtTheCapAreClosed)
{
    constexpr int LimitMs = 2000;
    ComServer &server = runner_.server();
    QMetaObject::invokeMethod(
        &server, [&server] { server.setIdleLimit(LimitMs); }, Qt::BlockingQueuedConnection);
    // Far longer than the drip lasts.
    const QByteArray frame = requestFrame(1, 1, RootCode, QByteArray(1 << 16, 'x'));
    std::vector<std::unique_ptr<RawChannelClient>> drips;
    for (int i = 0; i < ComServer::MaxConnections; ++i) {
        drips.push_back(std::make_unique<RawChannelClient>());
        ASSERT_TRUE(drips.back()->connected());
    }
    std::atomic<int> dripping{ComServer::MaxConnections};
    // A byte on every connection twenty times per limit, until it is closed:
    // far more often than the limit, even on a loaded machine.
    std::jthread dripper([&](const std::stop_token &stop) {
        std::vector<bool> open(drips.size(), true);
        std::mutex mutex;
        std::condition_variable_any pace;
        for (qsizetype sent = 0; !stop.stop_requested() && sent < frame.size(); ++sent) {
            for (std::size_t i = 0; i < drips.size(); ++i) {
                if (open[i] && !drips[i]->send(frame.mid(sent, 1))) {
                    open[i] = false;
                    --dripping;
                }
            }
            std::unique_lock lock(mutex);
            pace.wait_for(lock, stop, std::chrono::milliseconds(LimitMs / 20),
                          [] { return false; });
        }
    });

    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            RawChannelClient client;
            return client.send(requestFrame(1, 1, RootCode, {})) &&
                   client.readReply(10000).has_value();
        },
        HangLimitMs))
        << "a new client gets in";
    EXPECT_TRUE(QTest::qWaitFor([&] { return dripping.load() == 0; }, HangLimitMs))
        << dripping.load() << " connections still drip";
    dripper.request_stop();
    EXPECT_TRUE(log().contains("ComServer warning: closed a connection whose frame was not whole "
                               "2000 ms after its first byte"));
}

// Whole frames the program cannot use (of an unknown kind, empty, a reply to
// nothing) are no sign of life: connections that send only those are closed
// as idle ones are, and at the cap a new client takes the place of the one
// quiet the longest instead of being refused.
TEST_F(ChannelLoadTest, ConnectionsSendingOnlyUselessFramesAtTheCapGiveWay)
{
    constexpr int LimitMs = 2000;
    ComServer &server = runner_.server();
    QMetaObject::invokeMethod(
        &server, [&server] { server.setIdleLimit(LimitMs); }, Qt::BlockingQueuedConnection);
    QByteArray replyToNothing;
    {
        QDataStream out(&replyToNothing, QIODevice::WriteOnly);
        SocketIO::prepareStream(out);
        out << qint8(ComMessageKind::Reply) << ComReply(99, "nobody asked");
    }
    const QByteArray useless[] = {frame(QByteArray(1, char(7))), frame(QByteArray()),
                                  frame(replyToNothing)};
    std::vector<std::unique_ptr<RawChannelClient>> clients;
    for (int i = 0; i < ComServer::MaxConnections; ++i) {
        clients.push_back(std::make_unique<RawChannelClient>());
        ASSERT_TRUE(clients.back()->connected());
    }
    std::atomic<int> open{ComServer::MaxConnections};
    // Each connection sends a useless frame four times per limit until it is
    // closed: far more often than the limit, even on a loaded machine.
    std::jthread sender([&](const std::stop_token &stop) {
        std::vector<bool> sending(clients.size(), true);
        std::mutex mutex;
        std::condition_variable_any pace;
        for (int round = 0; !stop.stop_requested() && open.load() > 0; ++round) {
            for (std::size_t i = 0; i < clients.size(); ++i) {
                if (sending[i] && !clients[i]->send(useless[(i + round) % 3])) {
                    sending[i] = false;
                    --open;
                }
            }
            std::unique_lock lock(mutex);
            pace.wait_for(lock, stop, std::chrono::milliseconds(LimitMs / 4), [] { return false; });
        }
    });

    RawChannelClient extension;
    ASSERT_TRUE(extension.send(requestFrame(1, 1, RootCode, {})));
    const std::optional<ComReply> reply = extension.readReply(HangLimitMs);
    ASSERT_TRUE(reply.has_value()) << "the new client was refused";
    EXPECT_EQ(reply->data, Root);
    EXPECT_TRUE(QTest::qWaitFor([&] { return open.load() == 0; }, HangLimitMs))
        << open.load() << " useless connections are still open\n"
        << log().right(3000).constData();
    sender.request_stop();
    EXPECT_TRUE(log().contains("ComServer warning: closed the connection that sent nothing of use "
                               "for the longest, "));
    EXPECT_TRUE(log().contains("ComServer warning: closed a connection that sent nothing for "
                               "2000 ms"));
}

TEST_F(ChannelLoadTest, ConnectionWaitingForItsAnswerIsNotIdle)
{
    RawChannelClient client;
    ASSERT_TRUE(client.send(requestFrame(5, 1, HeldCode, "held")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return entered_.load() == 1; }, HangLimitMs));
    // Its answer comes when the request's own bound gives up, past the idle
    // limit: the connection is still there to take it.
    const std::optional<ComReply> reply = client.readReply(HangLimitMs);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->requestId, 5);
    EXPECT_TRUE(reply->data.isEmpty());
}

// Both ends of one local connection, in this thread.
struct SocketPair
{
    QLocalSocket client;
    QLocalSocket *accepted = nullptr;
};

std::unique_ptr<SocketPair> connectPair(QLocalServer &server)
{
    auto pair = std::make_unique<SocketPair>();
    pair->client.connectToServer(server.fullServerName());
    if (!pair->client.waitForConnected(10000) || !server.waitForNewConnection(10000))
        return nullptr;
    pair->accepted = server.nextPendingConnection();
    return pair;
}

TEST(FrameBudgetTest, LargestPartialFrameIsDroppedFirst)
{
    QLocalServer server;
    ASSERT_TRUE(server.listen(TestEnvironment::makeDir("budget") + "/socket"));
    constexpr qint64 SelectionBytes = 262000;
    constexpr qint64 LargeBytes = 1000000;
    constexpr int LargeFrames = 3;
    auto budget = std::make_shared<FrameBudget>(LargeFrames * LargeBytes);
    std::vector<std::unique_ptr<SocketPair>> pairs;
    std::vector<std::unique_ptr<SocketIO>> readers;
    QList<int> dropped;
    // A large selection under way, without news the longest, then larger
    // frames that together pass the budget.
    for (int i = 0; i <= LargeFrames; ++i) {
        SCOPED_TRACE(i);
        pairs.push_back(connectPair(server));
        ASSERT_TRUE(pairs.back());
        readers.push_back(std::make_unique<SocketIO>(pairs.back()->accepted, nullptr));
        readers.back()->setBudget(budget);
        QObject::connect(readers.back().get(), &SocketIO::partialFrameDropped,
                         [&dropped, i] { dropped.append(i); });
        const qint64 bytes = i == 0 ? SelectionBytes : LargeBytes;
        const qint64 heldBefore = budget->heldBytes();
        pairs.back()->client.write(frame(QByteArray(bytes + 1000, 'x')).left(4 + bytes));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                pairs.back()->client.flush();
                return budget->heldBytes() >= heldBefore + bytes || !dropped.isEmpty();
            },
            HangLimitMs));
    }
    EXPECT_EQ(dropped, QList<int>{1}) << "the first of the larger frames gave way";
    EXPECT_LE(budget->heldBytes(), LargeFrames * LargeBytes);
}

TEST(ComHandlerRegistryTest, CallsBeyondAConnectionsQueueAreAnsweredAtOnce)
{
    ComHandlerRegistry registry;
    QSemaphore gate;
    std::atomic<int> entered{0};
    registry.registerHandler(FUNCTION_CODE(HeldCode), new HeldHandler(gate, entered));
    const int threads = ComHandlerRegistry::ThreadCount;
    QList<QFuture<Result>> futures;
    for (int i = 0; i < threads; ++i)
        futures.append(registry.dispatch(FUNCTION_CODE(HeldCode), "running", 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return entered.load() == threads; }, HangLimitMs));
    for (int i = 0; i < ComHandlerRegistry::MaxQueuedPerConnection + 5; ++i)
        futures.append(registry.dispatch(FUNCTION_CODE(HeldCode), "queued", 1));
    // Another connection still has a queue of its own.
    const QFuture<Result> other = registry.dispatch(FUNCTION_CODE(HeldCode), "other", 2);
    EXPECT_FALSE(other.isFinished());
    for (qsizetype i = 0; i < futures.size(); ++i)
        EXPECT_EQ(futures[i].isFinished(),
                  i >= threads + ComHandlerRegistry::MaxQueuedPerConnection)
            << "call " << i;
    EXPECT_FALSE(futures.last().result().isValid());
    gate.release(1000);
    registry.waitForDone();
    EXPECT_EQ(other.result().data(), "other");
}

// A request's completion and its time-out reach nothing of a handler that
// has gone, even when the time-out is due as the handler goes.
TEST(ClientHandlerLifetimeTest, RequestOverdueAsItsConnectionGoesTouchesNothingOfIt)
{
    const QString path = TestEnvironment::makeDir("lifetime") + "/socket";
    QLocalServer server;
    ASSERT_TRUE(server.listen(path));
    QLocalSocket client;
    client.connectToServer(path);
    ASSERT_TRUE(client.waitForConnected(10000));
    ASSERT_TRUE(server.waitForNewConnection(10000));
    QLocalSocket *accepted = server.nextPendingConnection();

    QSemaphore gate;
    std::atomic<int> entered{0};
    ComHandlerRegistry registry;
    registry.registerHandler(FUNCTION_CODE(HeldCode), new HeldHandler(gate, entered));
    auto handler = std::make_unique<ClientHandler>(accepted, &registry, nullptr);
    client.write(requestFrame(1, 1, HeldCode, "held"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return entered.load() == 1; }, HangLimitMs));

    // The loop is kept from running until the request's bound has passed (a
    // timer this long may fire 5% late), so that its time-out is due in the
    // same pass that lets go of the handler.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(ClientHandler::RequestBoundMs * 21 / 20 + 500));
    handler.reset();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    gate.release();
    registry.waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace
