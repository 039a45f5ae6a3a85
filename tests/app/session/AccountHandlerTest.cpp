#include "app/session/AccountHandler.h"
#include "core/settings/VAccountPath.h"
#include "net/api/MasterConnection.h"
#include "tests/app/session/SessionFixture.h"
#include "tests/support/HangLimit.h"
#include "tests/support/TestFiles.h"
#include "tests/support/sync/RecordingSyncApplication.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <memory>

class AccountHandlerTest : public SessionFixture
{
protected:
    // Holds the account's engine inside a queued call until gate is
    // released, and has the account's stops wait for it only briefly: a
    // stop leaves its thread running. False when the engine never took the
    // call.
    static bool holdEngine(AccountHandler &account, QSemaphore &gate)
    {
        account.setStopTimeout(50);
        const auto entered = std::make_shared<QSemaphore>();
        QMetaObject::invokeMethod(
            account.syncEngine(),
            [entered, &gate] {
                entered->release();
                gate.acquire();
            },
            Qt::QueuedConnection);
        return entered->tryAcquire(1, HangLimitMs);
    }

    std::unique_ptr<AccountHandler> signedInAccount()
    {
        MasterConnection master(&paths_, logger_.get(), conf_.get());
        const VStatus status =
            master.login(QString::fromLatin1(AdaEmail), QString::fromLatin1(AdaPassword));
        EXPECT_TRUE(status.isOk()) << status.message().toStdString();
        auto account =
            std::make_unique<AccountHandler>(QString::fromLatin1(AdaEmail), peers_->host(), adaId_,
                                             userLink_, &paths_, logger_.get(), conf_.get());
        account->setCredentials(master.credential(), master.isSsl());
        peers_->control().clearRequests();
        return account;
    }

    RecordingSyncApplication user_;
    // The handler's engines call the test's user handler, which outlives them.
    std::shared_ptr<IUserHandler> userLink_{&user_, [](IUserHandler *) {}};
};

TEST_F(AccountHandlerTest, ARootThatCannotBeMadeLeavesTheAccountIdle)
{
    writeFile(documentsRoot(), "a file where the root should be");
    auto account = signedInAccount();
    account->startSync();
    EXPECT_EQ(account->syncEngine(), nullptr);
    EXPECT_FALSE(account->isRunning());
    account.reset();
    EXPECT_TRUE(peers_->control().requests().empty());
}

TEST_F(AccountHandlerTest, ARepeatedStartKeepsTheEngineAndAStopEndsIt)
{
    auto account = signedInAccount();
    account->startSync();
    QPointer<VSyncFiles> first = account->syncEngine();
    ASSERT_FALSE(first.isNull());
    EXPECT_NE(first->thread(), QThread::currentThread());
    account->startSync();
    EXPECT_EQ(account->syncEngine(), first.data());
    EXPECT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/hello.txt", "hello from ada"));

    account->stopSync();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(account->syncEngine(), nullptr);
    account->stopSync(); // idle: nothing to do

    // A new start makes a new engine on its own thread.
    account->startSync();
    QPointer<VSyncFiles> second = account->syncEngine();
    ASSERT_FALSE(second.isNull());
    EXPECT_NE(second->thread(), QThread::currentThread());

    // Deleting a running account returns once its engine is gone.
    account.reset();
    EXPECT_TRUE(second.isNull());
}

TEST_F(AccountHandlerTest, ParkingMovesTheTreeAndTheNextStartBringsItBack)
{
    auto account = signedInAccount();
    account->startSync();
    ASSERT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/hello.txt", "hello from ada"));
    account->stopSync();
    ASSERT_TRUE(account->park());
    EXPECT_FALSE(QFile::exists(documentsRoot() + "/Files"));
    const QString parked = parkedPlace(QString::fromLatin1(AdaEmail), adaId_);
    EXPECT_EQ(readFile(parked + "/Files/Inbox/hello.txt"), "hello from ada");

    account->startSync();
    EXPECT_EQ(readFile(documentsRoot() + "/Files/Inbox/hello.txt"), "hello from ada");
    EXPECT_NE(account->syncEngine(), nullptr);
}

// The engine is held inside a call when the account stops it: its thread is
// left running, and nothing moves its tree until it has ended.
TEST_F(AccountHandlerTest, AnEngineThatDidNotStopKeepsItsTreeInPlaceUntilItHasEnded)
{
    auto account = signedInAccount();
    account->startSync();
    ASSERT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/hello.txt", "hello from ada"));
    QSemaphore gate;
    ASSERT_TRUE(holdEngine(*account, gate));
    account->stopSync();
    ASSERT_TRUE(account->engineLeftRunning());

    const QString otherBase = QDir::homePath() + "/Elsewhere";
    ASSERT_TRUE(QDir().mkpath(otherBase));
    EXPECT_FALSE(account->park());
    EXPECT_FALSE(account->setUserPath(otherBase));
    account->startSync();
    EXPECT_EQ(account->syncEngine(), nullptr);
    EXPECT_EQ(readFile(documentsRoot() + "/Files/Inbox/hello.txt"), "hello from ada");
    EXPECT_FALSE(QFile::exists(parkedPlace(QString::fromLatin1(AdaEmail), adaId_)));
    EXPECT_FALSE(QFile::exists(otherBase + "/Corvane"));
    EXPECT_TRUE(logText().contains(QStringLiteral("(park refused)")));

    gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !account->engineLeftRunning(); }, HangLimitMs));
    EXPECT_TRUE(account->park());
    EXPECT_EQ(
        readFile(parkedPlace(QString::fromLatin1(AdaEmail), adaId_) + "/Files/Inbox/hello.txt"),
        "hello from ada");
}

// The sync asked for while an engine that did not stop still ran starts
// once that engine has ended; one stopped since is not started again.
TEST_F(AccountHandlerTest, AWantedSyncResumesOnceTheEngineThatDidNotStopHasEnded)
{
    for (const bool stoppedMeanwhile : {false, true}) {
        SCOPED_TRACE(stoppedMeanwhile ? "stopped meanwhile" : "wanted");
        auto account = signedInAccount();
        std::atomic<int> ended{0};
        account->setLeftEngineEnded([&ended] { ++ended; });
        account->startSync();
        ASSERT_NE(account->syncEngine(), nullptr);
        QSemaphore gate;
        ASSERT_TRUE(holdEngine(*account, gate));
        account->stopSync();
        ASSERT_TRUE(account->engineLeftRunning());
        account->startSync();
        EXPECT_EQ(account->syncEngine(), nullptr);
        EXPECT_FALSE(account->resumeSync()) << "that engine still runs";
        if (stoppedMeanwhile)
            account->stopSync();

        gate.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended.load() == 1; }, HangLimitMs));
        EXPECT_FALSE(account->engineLeftRunning());
        EXPECT_EQ(account->resumeSync(), !stoppedMeanwhile);
        EXPECT_EQ(account->syncEngine() != nullptr, !stoppedMeanwhile);
        EXPECT_FALSE(account->resumeSync()) << "once";
        account->setStopTimeout(ObjectThread<VSyncFiles>::DefaultStopTimeoutMs);
        account.reset();
    }
}
