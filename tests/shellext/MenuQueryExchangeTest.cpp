#include "shellext/MenuQueryExchange.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <functional>
#include <thread>

namespace {
// Long enough that only a waiter that missed its answer reaches it.
constexpr int WaitMs = HangLimitMs;

QList<MenuItem> itemsNamed(const QString &label)
{
    return {MenuItem{0, label}};
}

// Joins a thread that a failed check leaves running.
class JoinAtEnd
{
public:
    explicit JoinAtEnd(std::thread &thread)
        : thread_(thread)
    {}
    ~JoinAtEnd()
    {
        if (thread_.joinable())
            thread_.join();
    }
    JoinAtEnd(const JoinAtEnd &) = delete;
    JoinAtEnd &operator=(const JoinAtEnd &) = delete;

private:
    std::thread &thread_;
};

TEST(MenuQueryExchangeTest, WaiterTakesTheAnswerToItsOwnQueryOnly)
{
    // What reaches the waiter for selection B while it waits, in order.
    using Step = std::function<void(MenuQueryExchange &, quint64 a, quint64 b)>;
    const Step lateAnswerForA = [](MenuQueryExchange &x, quint64 a, quint64) {
        x.answer(a, itemsNamed("Refresh A"));
    };
    const Step wakeUpForNoQuery = [](MenuQueryExchange &x, quint64, quint64) {
        x.answer(0, itemsNamed("Refresh none"));
    };
    const Step answerForB = [](MenuQueryExchange &x, quint64, quint64 b) {
        x.answer(b, itemsNamed("Refresh B"));
    };
    const Step failureForB = [](MenuQueryExchange &x, quint64, quint64 b) { x.answer(b, {}); };
    struct Case
    {
        const char *name;
        QList<Step> steps;
        QStringList labels;
    };
    const Case cases[] = {
        {"own answer", {answerForB}, {"Refresh B"}},
        {"late answer for A first", {lateAnswerForA, answerForB}, {"Refresh B"}},
        {"wake-up for no query first", {wakeUpForNoQuery, answerForB}, {"Refresh B"}},
        {"both first", {wakeUpForNoQuery, lateAnswerForA, answerForB}, {"Refresh B"}},
        {"own failure after a late answer", {lateAnswerForA, failureForB}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MenuQueryExchange exchange;
        QStringList paths;
        quint64 taken = 0;
        const quint64 a = exchange.post({"/r/A"});
        ASSERT_TRUE(exchange.take(&paths, &taken));
        EXPECT_EQ(taken, a);
        const quint64 b = exchange.post({"/r/B"});
        EXPECT_NE(a, b);

        QList<MenuItem> got;
        QElapsedTimer clock;
        clock.start();
        // A std::thread: its join orders what the waiter did before the
        // checks below (QThread::wait learns of the end inside Qt).
        std::atomic<bool> returned{false};
        std::thread waiter([&] {
            got = exchange.waitForAnswer(b, QDeadlineTimer(WaitMs));
            returned = true;
        });
        const JoinAtEnd joinAtEnd(waiter);
        ASSERT_TRUE(QTest::qWaitFor([&] { return exchange.sleeps() >= 1; }, WaitMs));
        // Each wake-up that is not the waiter's own is held until the waiter
        // has seen it and gone back to sleep: two steps delivered back to
        // back would let it see only the last.
        for (qsizetype i = 0; i < c.steps.size(); ++i) {
            const int slept = exchange.sleeps();
            c.steps.at(i)(exchange, a, b);
            if (i + 1 == c.steps.size())
                break;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return exchange.sleeps() > slept || returned.load(); }, WaitMs));
            ASSERT_FALSE(returned.load()) << "the waiter returned on a wake-up not its own";
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, WaitMs * 2));
        waiter.join();
        EXPECT_LT(clock.elapsed(), WaitMs) << "the waiter returned on its own answer";
        QStringList labels;
        for (const MenuItem &item : got)
            labels.append(item.label);
        EXPECT_EQ(labels, c.labels);
    }
}

TEST(MenuQueryExchangeTest, OnlyALateAnswerLeavesTheMenuEmptyAtTheDeadline)
{
    MenuQueryExchange exchange;
    const quint64 a = exchange.post({"/r/A"});
    const quint64 b = exchange.post({"/r/B"});
    exchange.answer(a, itemsNamed("Refresh A"));
    EXPECT_TRUE(exchange.waitForAnswer(b, QDeadlineTimer(200)).isEmpty());
    // Its own answer, come after the deadline, is kept for nobody else.
    exchange.answer(b, itemsNamed("Refresh B"));
    const quint64 c = exchange.post({"/r/B"});
    EXPECT_TRUE(exchange.waitForAnswer(c, QDeadlineTimer(200)).isEmpty());
}

TEST(MenuQueryExchangeTest, ANewQueryReplacesOneNotYetTaken)
{
    MenuQueryExchange exchange;
    exchange.post({"/r/A"});
    const quint64 b = exchange.post({"/r/B"});
    QStringList paths;
    quint64 ticket = 0;
    ASSERT_TRUE(exchange.take(&paths, &ticket));
    EXPECT_EQ(paths, QStringList{"/r/B"});
    EXPECT_EQ(ticket, b);
    EXPECT_FALSE(exchange.hasQuery());
    EXPECT_FALSE(exchange.take(&paths, &ticket));
}
} // namespace
