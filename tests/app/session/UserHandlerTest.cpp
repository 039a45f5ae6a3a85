/*
 * Drives the UserHandler session against the web-service double. It covers sign-in and the service
 * list that follows it, the retry after a minute and the failures that stop it, switching accounts
 * by parking one tree and unparking another, moving the root to a new base folder, and sign-up.
 * Each test starts the session through SessionFixture, sends it queued invocations and reads its
 * signals through QueuedSpy. Some tests use gate_ to hold the account's engine inside a call, so
 * that a stop times out and leaves the engine running. Parameterised suites run one scenario over
 * kinds of failure, places on disk, blocked roots and sign-up outcomes.
 */
#include "app/session/UserHandler.h"
#include "app/session/AccountHandler.h"
#include "app/shell/ShellResponder.h"
#include "core/settings/SyncFolderLock.h"
#include "core/settings/VAccountPath.h"
#include "sync/engine/VSyncFiles.h"
#include "tests/app/session/SessionFixture.h"
#include "tests/support/HangLimit.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSemaphore>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace {
// Matches the file SetUp writes into ada's Inbox; waitForFile compares whole contents against it.
const QByteArray AdaHello = "hello from ada";

// The routes from the first sign-in on, without the engine's own calls.
std::vector<std::string> sessionRoutes(const std::vector<std::string> &routes)
{
    // Only the two session routes are kept, in their order, so that the engine's own calls, which
    // vary with timing, do not change the sequence being compared.
    std::vector<std::string> out;
    for (const std::string &route : routes) {
        if (route == "sessions.create" || route == "services.list")
            out.push_back(route);
    }
    return out;
}

// The parking folder cannot take a tree.
void blockParking(const QString &parkedPlace)
{
    // A plain file is written where the parked place's parent folder goes, with its own parent
    // made first. For a parked place like base/P/u7, base exists and base/P is a file, so nothing
    // can be parked beneath it.
    const QString parkedParent = QFileInfo(parkedPlace).path();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(parkedParent).path()));
    writeFile(parkedParent, "a file where the folder should be");
}
} // namespace

class UserHandlerTest : public SessionFixture
{
protected:
    // The gate is released first, so an engine held by holdEngine returns from its call before the
    // fixture ends the session's thread. Releasing a semaphore that no one waits on only raises
    // its count.
    void TearDown() override
    {
        gate_.release();
        SessionFixture::TearDown();
    }

    // Holds the account's engine inside a call until gate_ is released, and
    // has the account's stops wait for it only briefly: a stop leaves it
    // running.
    void holdEngine()
    {
        // Released by the engine's thread once it is inside the held call, so that the test knows
        // the engine is busy before it goes on.
        QSemaphore entered;
        onSessionThread([&] {
            // Set on the session's thread, before the engine is held, so any stop from now on
            // gives up after 50 ms.
            session()->account()->setStopTimeout(50);
            // Queued onto the engine's own thread: the engine blocks there in gate_.acquire(). The
            // local entered is used only before it is released, so it may go out of scope while
            // the engine waits.
            QMetaObject::invokeMethod(
                session()->account()->syncEngine(),
                [&entered, this] {
                    entered.release();
                    gate_.acquire();
                },
                Qt::QueuedConnection);
        });
        // Fails the test if the engine has not taken the queued call within the hang limit.
        ASSERT_TRUE(entered.tryAcquire(1, HangLimitMs));
    }

    // The engine started since may be busy: the end of the test waits for it.
    void restoreStopTimeout()
    {
        onSessionThread([&] {
            session()->account()->setStopTimeout(ObjectThread<VSyncFiles>::DefaultStopTimeoutMs);
        });
    }

    QPointer<VSyncFiles> engine()
    {
        // A QPointer turns null once the engine is destroyed, and it stays null when the session
        // has no account.
        QPointer<VSyncFiles> engine;
        onSessionThread([&] {
            if (session()->account())
                engine = session()->account()->syncEngine();
        });
        return engine;
    }

    // A new file of Ada's goes up through the engine running now.
    bool newFileGoesUp(const QString &name)
    {
        const QPointer<VSyncFiles> running = engine();
        if (running.isNull())
            return false;
        // The engine is set to tick every 50 ms. The call is blocking, so the faster ticks are in
        // place before the file is written.
        QMetaObject::invokeMethod(
            running.data(), [target = running.data()] { target->setTickInterval(50); },
            Qt::BlockingQueuedConnection);
        writeFile(documentsRoot() + "/Files/Inbox/" + name, "written later");
        // Success means the server has a document id for the new path, which only an upload gives
        // it.
        return QTest::qWaitFor(
            [&] { return !adaServer_->find("Files/Inbox/" + name).documentId.empty(); },
            HangLimitMs);
    }

    // The minute is up: what the retry timer's timeout does, without
    // making its interval 0 for the retries that follow.
    void retryNow()
    {
        // The timer is stopped so it cannot fire a second attempt. The sign-in is queued, not
        // called, because it has to run on the session's thread.
        onSessionThread([&] {
            session()->retryTimer().stop();
            QMetaObject::invokeMethod(
                session(), [handler = session()] { handler->connectUser2(true); },
                Qt::QueuedConnection);
        });
    }

    // Starts at zero, so each gate_.acquire() blocks until a release.
    QSemaphore gate_;
};

TEST_F(UserHandlerTest, StoredCredentialsSignInAndTheEngineSyncsTheRoomsIntoDocuments)
{
    startSession();
    const VStatus status = signInWithStoredCredentials();
    // The status message is printed on failure to explain a refused sign-in.
    ASSERT_TRUE(status.isOk()) << status.message().toStdString();

    EXPECT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/hello.txt", AdaHello))
        << logText().toStdString();
    EXPECT_EQ(conf_->userId(), adaId_);
    EXPECT_EQ(session()->accountRootPath(), documentsRoot());
    EXPECT_EQ(session()->displayName(), QStringLiteral("Ada Lovelace"));
    EXPECT_FALSE(session()->credential().isEmpty());
    // A sign-in that succeeds leaves no retry waiting.
    EXPECT_FALSE(retryPending());
}

TEST_F(UserHandlerTest, EverySignInIsFollowedByTheServiceList)
{
    startSession();
    ASSERT_TRUE(signInWithStoredCredentials().isOk());
    EXPECT_EQ(signInAs(QString::fromLatin1(AdaEmail), "wrong").code(), VStatus::WrongCredentials);
    ASSERT_TRUE(signInAs(QString::fromLatin1(AdaEmail), QString::fromLatin1(AdaPassword)).isOk());

    // Three sign-ins, one of them with a wrong password, give three pairs; the refused one is also
    // followed by services.list.
    const std::vector<std::string> expected = {"sessions.create", "services.list",
                                               "sessions.create", "services.list",
                                               "sessions.create", "services.list"};
    EXPECT_EQ(sessionRoutes(routes()), expected);
}

enum class Failure
{
    WrongPassword,
    ClientTooOld,
    LostConnection,
};

struct RetryCase
{
    const char *name;
    Failure failure;
    // The VStatus code the sign-in must end with.
    int code;
    // Whether a retry must be pending after the failure.
    bool retries;
};

class UserHandlerRetryTest : public SessionFixture, public ::testing::WithParamInterface<RetryCase>
{
protected:
    // Runs before startSession, so the session reads the wrong password from the stored settings
    // when it is made.
    void arrange(Failure failure)
    {
        switch (failure) {
        case Failure::WrongPassword:
            conf_->setPassword(QStringLiteral("not the password"));
            break;
        case Failure::ClientTooOld:
            // The fault is not made lasting with always(), so it hits only the first
            // sessions.create; the retry later gets a normal answer.
            peers_->control().inject(
                "sessions.create",
                webservice::Fault::withStatus(
                    442, "<?xml version=\"1.0\"?><error>bad client version</error>"));
            break;
        case Failure::LostConnection:
            peers_->control().inject("sessions.create", webservice::Fault::drop());
            break;
        }
    }
};

TEST_P(UserHandlerRetryTest, RetriesEveryMinuteUnlessTheServiceRefusedTheUserOrTheClient)
{
    const RetryCase &c = GetParam();
    arrange(c.failure);
    startSession();

    EXPECT_EQ(signInWithStoredCredentials().code(), c.code);
    EXPECT_EQ(retryPending(), c.retries);
    int interval = 0;
    onSessionThread([&] { interval = session()->retryTimer().interval(); });
    // The interval is the same minute whether or not the timer was started.
    EXPECT_EQ(interval, UserHandler::RetryIntervalMs);
    EXPECT_EQ(requestCount("sessions.create"), 1);
    // Even a failed sign-in is followed by exactly one services.list request.
    EXPECT_EQ(requestCount("services.list"), 1);
    // No room was synced, so the root has no Files folder.
    EXPECT_FALSE(QFile::exists(documentsRoot() + "/Files"));
    if (!c.retries)
        return;

    // The minute is up: the same sign-in runs again, now that the service
    // answers, and no further retry is left pending.
    QueuedSpy finished(session(), &UserHandler::connectFinished);
    // Starting with 0 fires at once, standing in for the minute. This changes the interval, but
    // the test ends after this single retry.
    onSessionThread([&] { session()->retryTimer().start(0); });
    ASSERT_TRUE(arrived(finished));
    EXPECT_EQ(finished.at(0).at(0).value<VStatus>().code(), VStatus::Ok);
    EXPECT_EQ(requestCount("sessions.create"), 2);
    EXPECT_FALSE(retryPending());
    EXPECT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/hello.txt", AdaHello));
}

TEST_F(UserHandlerTest, FailuresInARowKeepOneRetryTimer)
{
    // With always(), every sessions.create fails, so all three sign-ins fail the same way.
    peers_->control().inject("sessions.create", webservice::Fault::drop().always());
    startSession();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(signInWithStoredCredentials().code(), VStatus::UnknownError);
    EXPECT_TRUE(retryPending());
    int timers = 0;
    // findChildren searches all descendants by default, so a second retry timer anywhere under the
    // session would be counted.
    onSessionThread([&] { timers = session()->findChildren<QTimer *>().size(); });
    EXPECT_EQ(timers, 1);
}

TEST_F(UserHandlerTest, ARefusedPasswordStopsAPendingRetry)
{
    // A single dropped request: the first sign-in fails and starts the retry, and later requests
    // reach the service.
    peers_->control().inject("sessions.create", webservice::Fault::drop());
    startSession();
    EXPECT_EQ(signInWithStoredCredentials().code(), VStatus::UnknownError);
    ASSERT_TRUE(retryPending());
    EXPECT_EQ(signInAs(QString::fromLatin1(AdaEmail), "wrong").code(), VStatus::WrongCredentials);
    EXPECT_FALSE(retryPending());
    // A new sign-in request of the user starts over.
    EXPECT_TRUE(signInAs(QString::fromLatin1(AdaEmail), QString::fromLatin1(AdaPassword)).isOk());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, UserHandlerRetryTest,
    ::testing::Values(
        RetryCase{"WrongPassword", Failure::WrongPassword, VStatus::WrongCredentials, false},
        RetryCase{"ClientTooOld", Failure::ClientTooOld, VStatus::ClientTooOld, false},
        RetryCase{"LostConnection", Failure::LostConnection, VStatus::UnknownError, true}),
    [](const ::testing::TestParamInfo<RetryCase> &param) { return std::string(param.param.name); });

TEST_F(UserHandlerTest, AnotherAccountParksTheFirstTreeAndTheFirstComesBackIntact)
{
    startSession();
    ASSERT_TRUE(signInWithStoredCredentials().isOk());
    ASSERT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/hello.txt", AdaHello));
    // A file of the user's that the service never saw must survive as well.
    writeFile(documentsRoot() + "/Files/Inbox/draft.txt", "not uploaded yet");
    // Snapshot of ada's tree, local-only draft included, against which the parked and the returned
    // trees are checked.
    const auto adaTree = treeOf(documentsRoot());

    ASSERT_TRUE(signInAs(QString::fromLatin1(BobEmail), QString::fromLatin1(BobPassword)).isOk());
    const QString adaParked = parkedPlace(QString::fromLatin1(AdaEmail), adaId_);
    ASSERT_FALSE(adaParked.isEmpty());
    ASSERT_TRUE(waitForFile(documentsRoot() + "/Notes/bob.txt", "bob's note"));
    EXPECT_FALSE(QFile::exists(documentsRoot() + "/Files"));
    auto parkedTree = treeOf(adaParked);
    // operator[] inserts an empty value for a path missing from the parked tree, so a lost file
    // fails the comparison rather than throwing.
    for (const auto &[path, bytes] : adaTree)
        EXPECT_EQ(parkedTree[path], bytes) << path.toStdString();
    EXPECT_EQ(conf_->userId(), bobId_);

    // Signing ada in again parks bob's tree and brings hers back into the same root.
    ASSERT_TRUE(signInAs(QString::fromLatin1(AdaEmail), QString::fromLatin1(AdaPassword)).isOk());
    EXPECT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/hello.txt", AdaHello));
    auto backTree = treeOf(documentsRoot());
    for (const auto &[path, bytes] : adaTree)
        EXPECT_EQ(backTree[path], bytes) << path.toStdString();
    EXPECT_FALSE(QFile::exists(documentsRoot() + "/Notes"));
    EXPECT_TRUE(
        QFile::exists(parkedPlace(QString::fromLatin1(BobEmail), bobId_) + "/Notes/bob.txt"));
}

TEST_F(UserHandlerTest, AnotherUserWhoseTreeCannotBeParkedGets27AndTheFirstGoesOnSyncing)
{
    startSession();
    ASSERT_TRUE(signInWithStoredCredentials().isOk());
    ASSERT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/hello.txt", AdaHello));
    // Only ada's park is blocked; bob's sign-in still reaches the service first.
    blockParking(parkedPlace(QString::fromLatin1(AdaEmail), adaId_));

    QueuedSpy syncing(session(), &UserHandler::accountSyncing);
    EXPECT_EQ(signInAs(QString::fromLatin1(BobEmail), QString::fromLatin1(BobPassword)).code(),
              VStatus::ParkingFailed);
    // One accountSyncing(true): ada's sync is started again after the refused switch.
    ASSERT_EQ(syncing.size(), 1);
    EXPECT_TRUE(syncing.at(0).at(0).toBool());
    // The stored account is still ada's, so the next automatic sign-in signs her in.
    EXPECT_EQ(conf_->userId(), adaId_);
    EXPECT_EQ(conf_->email(), QString::fromLatin1(AdaEmail));
    EXPECT_EQ(session()->accountRootPath(), documentsRoot());
    // The session is Ada's again, as the preferences show it.
    EXPECT_EQ(session()->displayName(), QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(readFile(documentsRoot() + "/Files/Inbox/hello.txt"), AdaHello);
    EXPECT_FALSE(QFile::exists(documentsRoot() + "/Notes"));

    // Ada's sync goes on: a new file of hers goes up.
    EXPECT_TRUE(newFileGoesUp(QStringLiteral("after-switch.txt")))
        << logText().right(4000).toStdString();
}

// Ada's engine does not stop at the switch: her tree stays, nothing syncs
// while that engine runs, and her sync starts again once it has ended.
TEST_F(UserHandlerTest, ASwitchWhoseEngineDidNotStopSyncsTheFirstAccountAgainOnceItHasEnded)
{
    startSession();
    ASSERT_TRUE(signInWithStoredCredentials().isOk());
    ASSERT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/hello.txt", AdaHello));
    // From here on, ada's engine cannot finish a stop: the switch below waits 50 ms and leaves the
    // engine running.
    holdEngine();

    QueuedSpy hindered(session(), &UserHandler::syncHindered);
    QueuedSpy syncing(session(), &UserHandler::accountSyncing);
    EXPECT_EQ(signInAs(QString::fromLatin1(BobEmail), QString::fromLatin1(BobPassword)).code(),
              VStatus::ParkingFailed);
    // The tree stays for the engine, not for a failed move.
    ASSERT_EQ(hindered.size(), 1);
    // EngineNotStopped sets this case apart from the blocked park in the test before, which
    // reports a tree that could not be moved.
    EXPECT_EQ(hindered.at(0).at(0).value<SyncHindrance>().reason,
              SyncHindrance::Reason::EngineNotStopped);
    ASSERT_EQ(syncing.size(), 1);
    // false: while the old engine runs, no sync of ada is started.
    EXPECT_FALSE(syncing.at(0).at(0).toBool());
    EXPECT_EQ(conf_->userId(), adaId_);
    EXPECT_EQ(session()->accountRootPath(), documentsRoot());
    EXPECT_FALSE(QFile::exists(documentsRoot() + "/Notes"));

    // The engine's held call returns, the engine ends, and the session starts ada's sync again by
    // itself, which is the second accountSyncing.
    gate_.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return syncing.size() == 2; }, HangLimitMs));
    EXPECT_TRUE(syncing.at(1).at(0).toBool());
    restoreStopTimeout();
    EXPECT_TRUE(newFileGoesUp(QStringLiteral("after-engine-ended.txt")))
        << logText().right(4000).toStdString();
}

// The engine does not stop at a move of the root: the move is refused, a
// sign-in meanwhile is not OK, and the sync starts again once it has ended.
TEST_F(UserHandlerTest, AnEngineLeftRunningAtAMoveStartsTheSyncAgainOnceItHasEnded)
{
    startSession();
    ASSERT_TRUE(signInWithStoredCredentials().isOk());
    ASSERT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/hello.txt", AdaHello));
    // A stop of ada's engine now gives up after 50 ms.
    holdEngine();
    const QString base = TestEnvironment::makeDir(QStringLiteral("new-base"));
    QueuedSpy changed(session(), &UserHandler::userPathChanged);
    ASSERT_TRUE(QMetaObject::invokeMethod(
        session(), [handler = session(), base] { handler->setUserPath(base); },
        Qt::QueuedConnection));
    ASSERT_TRUE(arrived(changed));
    // The move is refused while the engine still runs in the old root.
    EXPECT_FALSE(changed.at(0).at(0).toBool());
    // The session no longer holds an engine, although the held one is still running.
    EXPECT_TRUE(engine().isNull());

    QueuedSpy syncing(session(), &UserHandler::accountSyncing);
    // A sign-in while that engine runs cannot start a sync, and reports a local file error.
    EXPECT_EQ(signInWithStoredCredentials().code(), VStatus::LocalFileError);
    ASSERT_EQ(syncing.size(), 1);
    EXPECT_FALSE(syncing.at(0).at(0).toBool());
    EXPECT_FALSE(retryPending()) << "the sync starts by itself";

    gate_.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return syncing.size() == 2; }, HangLimitMs));
    EXPECT_TRUE(syncing.at(1).at(0).toBool());
    restoreStopTimeout();
    // The root stayed where it was, because the move was refused.
    EXPECT_EQ(session()->accountRootPath(), documentsRoot());
    EXPECT_TRUE(newFileGoesUp(QStringLiteral("after-engine-ended.txt")))
        << logText().right(4000).toStdString();
    // Once the sync runs again, a further sign-in is OK.
    EXPECT_TRUE(signInWithStoredCredentials().isOk());
}

// While the engine that did not stop still runs, the user moves the tree away
// and a file takes its place: the sync that waited cannot start once that
// engine has ended, the session says where, and the retry starts it once the
// file is gone.
TEST_F(UserHandlerTest, ARootThatCannotBeMadeOnceAnEngineLeftRunningHasEndedIsSaidAndRetried)
{
    startSession();
    ASSERT_TRUE(signInWithStoredCredentials().isOk());
    ASSERT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/hello.txt", AdaHello));
    holdEngine();
    QueuedSpy changed(session(), &UserHandler::userPathChanged);
    ASSERT_TRUE(QMetaObject::invokeMethod(
        session(),
        [handler = session(), base = TestEnvironment::makeDir(QStringLiteral("new-base"))] {
            handler->setUserPath(base);
        },
        Qt::QueuedConnection));
    ASSERT_TRUE(arrived(changed));
    // The held engine makes the move fail, as in the test before.
    ASSERT_FALSE(changed.at(0).at(0).toBool());
    ASSERT_TRUE(QDir().rename(documentsRoot(), documentsRoot() + " kept"));
    // A plain file now stands at the root's path, so the root cannot be made there once the engine
    // ends.
    writeFile(documentsRoot(), "a file where the folder should be");

    QueuedSpy hindered(session(), &UserHandler::syncHindered);
    QueuedSpy syncing(session(), &UserHandler::accountSyncing);
    // The engine ends, and the session tries to start the waiting sync, which the file blocks.
    gate_.release();
    ASSERT_TRUE(arrived(syncing)) << logText().right(3000).toStdString();
    EXPECT_FALSE(syncing.at(0).at(0).toBool());
    ASSERT_EQ(hindered.size(), 1);
    EXPECT_EQ(hindered.at(0).at(0).value<SyncHindrance>().reason,
              SyncHindrance::Reason::RootUnusable);
    EXPECT_EQ(hindered.at(0).at(0).value<SyncHindrance>().rootPath, documentsRoot());
    EXPECT_TRUE(engine().isNull());
    EXPECT_TRUE(retryPending()) << "nothing would start once the root can be made";
    restoreStopTimeout();

    // With the file gone, the root can be made at its old path. hello.txt comes back from the
    // server, because the old tree now lies beside it under another name.
    ASSERT_TRUE(QFile::remove(documentsRoot()));
    QueuedSpy finished(session(), &UserHandler::connectFinished);
    retryNow();
    ASSERT_TRUE(arrived(finished));
    EXPECT_EQ(finished.at(0).at(0).value<VStatus>().code(), VStatus::Ok)
        << logText().right(3000).toStdString();
    EXPECT_FALSE(retryPending());
    EXPECT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/hello.txt", AdaHello))
        << logText().right(4000).toStdString();
}

TEST_F(UserHandlerTest, SigningOutStopsEverythingOfTheAccount)
{
    startSession();
    ASSERT_TRUE(signInWithStoredCredentials().isOk());
    ASSERT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/hello.txt", AdaHello));
    QPointer<VSyncFiles> engine;
    // Kept as a QPointer so the test can see that the engine is destroyed.
    onSessionThread([&] { engine = session()->account()->syncEngine(); });
    ASSERT_FALSE(engine.isNull());

    QueuedSpy parked(session(), &UserHandler::accountParked);
    ASSERT_TRUE(
        QMetaObject::invokeMethod(session(), &UserHandler::logoutAndPark, Qt::QueuedConnection));
    ASSERT_TRUE(arrived(parked));
    // true: the park succeeded.
    EXPECT_TRUE(parked.at(0).at(0).toBool());
    EXPECT_EQ(session()->accountPath(), nullptr);
    EXPECT_FALSE(QFile::exists(documentsRoot() + "/Files"));
    EXPECT_EQ(
        readFile(parkedPlace(QString::fromLatin1(AdaEmail), adaId_) + "/Files/Inbox/hello.txt"),
        AdaHello);

    // Nothing of the account runs any more: its engine is gone with its
    // thread, and a refresh request reaches nobody.
    EXPECT_TRUE(engine.isNull());
    // Counts all requests so far, the engine's included, so any further request shows up.
    const size_t before = peers_->control().requests().size();
    ASSERT_TRUE(
        QMetaObject::invokeMethod(session(), &UserHandler::refreshAll, Qt::QueuedConnection));
    // An empty blocking call waits until the queued refreshAll, which came first in the session's
    // queue, has run.
    onSessionThread([] {});
    EXPECT_EQ(peers_->control().requests().size(), before);
    EXPECT_FALSE(retryPending());
}

TEST_F(UserHandlerTest, TwoQueuedDialogSignInsOnlyTheLastReachesTheService)
{
    startSession();
    // Hold the session's thread so that both requests are queued first.
    QSemaphore release;
    // While this lambda waits, the session's thread does nothing else, so both sign-ins queue up
    // behind it.
    QMetaObject::invokeMethod(
        session(), [&] { release.acquire(); }, Qt::QueuedConnection);
    QueuedSpy finished(session(), &UserHandler::connectFinished);
    for (int i = 0; i < 2; ++i) {
        // Each abort voids what is already queued: the second abort voids the first sign-in, and
        // only the last one runs.
        session()->abort();
        QMetaObject::invokeMethod(
            session(),
            [handler = session()] {
                handler->connectUser(QString::fromLatin1(AdaEmail),
                                     QString::fromLatin1(AdaPassword));
            },
            Qt::QueuedConnection);
    }
    release.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 2; }, HangLimitMs));
    // The voided request still emits connectFinished, with Aborted.
    EXPECT_EQ(finished.at(0).at(0).value<VStatus>().code(), VStatus::Aborted);
    EXPECT_TRUE(finished.at(1).at(0).value<VStatus>().isOk());
    // The voided sign-in sent nothing; only the last one reached the service.
    EXPECT_EQ(requestCount("sessions.create"), 1);
}

// An automatic sign-in waits in the queue when the user cancels: the abort
// voids it, rather than being used up by it.
TEST_F(UserHandlerTest, AnAbortVoidsARequestAlreadyQueuedBeforeIt)
{
    startSession();
    QSemaphore release;
    QMetaObject::invokeMethod(
        session(), [&] { release.acquire(); }, Qt::QueuedConnection);
    QueuedSpy finished(session(), &UserHandler::connectFinished);
    QMetaObject::invokeMethod(session(), qOverload<>(&UserHandler::connectUser),
                              Qt::QueuedConnection);
    // The abort is called straight from the test thread, while the queued connectUser has not yet
    // run.
    session()->abort();
    release.release();
    ASSERT_TRUE(arrived(finished));
    EXPECT_EQ(finished.at(0).at(0).value<VStatus>().code(), VStatus::Aborted);
    // The voided request never reached the service.
    EXPECT_EQ(requestCount("sessions.create"), 0);

    // A request queued after the abort runs.
    EXPECT_TRUE(signInWithStoredCredentials().isOk());
}

TEST_F(UserHandlerTest, AfterStopEveryQueuedRequestEndsAborted)
{
    startSession();
    QueuedSpy finished(session(), &UserHandler::connectFinished);
    QueuedSpy reminded(session(), &UserHandler::passwordReminded);
    // stop() runs straight from the test thread, before either request is queued.
    session()->stop();
    QMetaObject::invokeMethod(session(), qOverload<>(&UserHandler::connectUser),
                              Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        session(),
        [handler = session()] { handler->requestPasswordReminder(QString::fromLatin1(AdaEmail)); },
        Qt::QueuedConnection);
    // Queued requests run in order, so by the time the reminder's result is in, the sign-in's,
    // which was queued first, is in as well.
    ASSERT_TRUE(arrived(reminded));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).value<VStatus>().code(), VStatus::Aborted);
    EXPECT_EQ(reminded.at(0).at(0).value<VStatus>().code(), VStatus::Aborted);
    // Neither request reached the double.
    EXPECT_EQ(peers_->control().requests().size(), 0u);
}

TEST_F(UserHandlerTest, ARepeatedSignInLinksTheSurvivingEngineOnce)
{
    startSession();
    ASSERT_TRUE(signInWithStoredCredentials().isOk());
    // The second sign-in keeps the account's engine, whose links this test counts.
    ASSERT_TRUE(signInWithStoredCredentials().isOk());
    VSyncFiles *engine = nullptr;
    onSessionThread([&] { engine = session()->account()->syncEngine(); });
    ASSERT_NE(engine, nullptr);

    // Counted as they are emitted, on the emitting threads; the connections
    // end with the counting scope.
    std::atomic<int> fromEngine{0};
    std::atomic<int> fromSession{0};
    // Receiver for both connections; destroying it at the end of the scope breaks them before the
    // counters go away.
    QObject counting;
    QObject::connect(
        engine, &VSyncFiles::syncInfo, &counting, [&] { ++fromEngine; }, Qt::DirectConnection);
    QObject::connect(
        session(), &UserHandler::syncInfo, &counting, [&] { ++fromSession; }, Qt::DirectConnection);
    ASSERT_TRUE(
        QMetaObject::invokeMethod(session(), &UserHandler::refreshAll, Qt::QueuedConnection));
    // Waits until at least one report has been passed on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fromSession.load() > 0; }, HangLimitMs));
    // Each report of the engine reaches the session's signal once: every
    // report made before the round trip has been passed on after it, and
    // none twice.
    const int engineBefore = fromEngine.load();
    // The round trip lets every queued forward that was made before it run.
    onSessionThread([] {});
    const int passedOn = fromSession.load();
    EXPECT_GE(passedOn, engineBefore);
    // Reports linked twice would break this bound: with 3 engine reports, a double link gives 6 on
    // the session's signal, above fromEngine.
    EXPECT_LE(passedOn, fromEngine.load());
}

TEST_F(UserHandlerTest, TheShellResponderReadsTheRootFromAnyThread)
{
    startSession();
    ShellResponder responder(session(), nullptr);
    // rootPath is read on the test thread, before any sign-in and again after one, and is the same
    // path both times.
    EXPECT_EQ(responder.rootPath(), documentsRoot());
    ASSERT_TRUE(signInWithStoredCredentials().isOk());
    EXPECT_EQ(responder.rootPath(), documentsRoot());
}

struct MoveCase
{
    const char *name;
    // Empty: the test's own file system.
    const char *otherFileSystem;
};

class UserHandlerMoveTest : public SessionFixture, public ::testing::WithParamInterface<MoveCase>
{
protected:
    void TearDown() override
    {
        SessionFixture::TearDown();
        // GetParam().otherFileSystem is an empty string for the same file system, and base_ stays
        // empty if signInAndMove never ran. The folder is removed after the fixture has ended the
        // session's thread.
        if (*GetParam().otherFileSystem && !base_.isEmpty())
            QDir(base_).removeRecursively();
    }

    // Signs in, syncs, then moves the root into the case's base folder;
    // what was in the root before the move is in before_.
    void signInAndMove()
    {
        // The default base is a test folder; a case with another file system replaces it.
        base_ = TestEnvironment::makeDir(QStringLiteral("new-base"));
        if (*GetParam().otherFileSystem) {
            if (!QFileInfo(QString::fromLatin1(GetParam().otherFileSystem)).isWritable())
                GTEST_SKIP() << "no second file system here";
            // The process id keeps concurrent runs on the shared file system apart.
            base_ = QString::fromLatin1(GetParam().otherFileSystem) + "/corvane-session-" +
                    QString::number(QCoreApplication::applicationPid());
            ASSERT_TRUE(QDir().mkpath(base_));
        }
        startSession();
        ASSERT_TRUE(signInWithStoredCredentials().isOk());
        ASSERT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/hello.txt", AdaHello));
        // A file the service has never seen, which the move must carry too.
        writeFile(documentsRoot() + "/Files/Inbox/draft.txt", "not uploaded yet");
        before_ = treeOf(documentsRoot());
        // Taken before the move, so the test can see that this engine is gone afterwards.
        onSessionThread([&] { oldEngine_ = session()->account()->syncEngine(); });

        QueuedSpy changed(session(), &UserHandler::userPathChanged);
        ASSERT_TRUE(QMetaObject::invokeMethod(
            session(), [handler = session(), base = base_] { handler->setUserPath(base); },
            Qt::QueuedConnection));
        ASSERT_TRUE(arrived(changed));
        ASSERT_TRUE(changed.at(0).at(0).toBool());
    }

    QString newRoot() const { return base_ + "/Corvane"; }

    QString base_;
    std::map<QString, QByteArray> before_;
    QPointer<VSyncFiles> oldEngine_;
};

TEST_P(UserHandlerMoveTest, MovingTheRootKeepsEveryFileAndRestartsTheEngineThere)
{
    signInAndMove();
    // Skips and fatal failures inside signInAndMove end only the helper, so the test body stops
    // here.
    if (IsSkipped() || HasFatalFailure())
        return;
    EXPECT_EQ(session()->accountRootPath(), newRoot());
    EXPECT_EQ(conf_->syncDir(), base_);
    // The old root is gone; the tree was moved, not copied.
    EXPECT_FALSE(QFile::exists(documentsRoot()));
    auto after = treeOf(newRoot());
    for (const auto &[path, bytes] : before_)
        EXPECT_EQ(after[path], bytes) << path.toStdString();
    // The old engine was destroyed, and the one now running has the new root.
    EXPECT_TRUE(oldEngine_.isNull());
    QString engineRoot;
    onSessionThread([&] {
        if (VSyncFiles *engine = session()->account()->syncEngine())
            engineRoot = engine->absoluteRootPath();
    });
    EXPECT_EQ(engineRoot, newRoot());
}

// The user's refresh reaches the engine restarted in the new root: its rooms
// listing schedules the content pass sixty ticks later, which brings the
// server's change into the moved tree. The engine ticks every 50 ms here
// instead of every second.
TEST_P(UserHandlerMoveTest, TheSyncGoesOnInTheMovedRoot)
{
    constexpr int TickMs = 50;
    // The margin is far above the wait it covers: sixty ticks of 50 ms take 3 s.
    constexpr int ListingThenContentPassMs = 120000;
    signInAndMove();
    if (IsSkipped() || HasFatalFailure())
        return;
    QPointer<VSyncFiles> engine;
    onSessionThread([&] { engine = session()->account()->syncEngine(); });
    ASSERT_FALSE(engine.isNull());
    // Blocking, so the faster tick is in place before the server changes.
    ASSERT_TRUE(QMetaObject::invokeMethod(
        engine.data(), [target = engine.data()] { target->setTickInterval(TickMs); },
        Qt::BlockingQueuedConnection));
    // The change is written on the server after the move, so only the restarted engine can bring
    // it down.
    adaServer_->write(QStringLiteral("Files/after-move.txt"), "arrives in the new place");
    ASSERT_TRUE(
        QMetaObject::invokeMethod(session(), &UserHandler::refreshAll, Qt::QueuedConnection));
    EXPECT_TRUE(waitForFile(newRoot() + "/Files/after-move.txt", "arrives in the new place",
                            ListingThenContentPassMs))
        << logText().right(4000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Places, UserHandlerMoveTest,
                         ::testing::Values(MoveCase{"SameFileSystem", ""},
                                           MoveCase{"OtherFileSystem", "/dev/shm"}),
                         [](const ::testing::TestParamInfo<MoveCase> &param) {
                             return std::string(param.param.name);
                         });

TEST_F(UserHandlerTest, ANewBaseFolderWithoutAccountIsStored)
{
    // With no stored email there is no account, so setUserPath only records the base folder.
    conf_->setEmail(QString());
    startSession();
    const QString base = TestEnvironment::makeDir(QStringLiteral("chosen"));
    QueuedSpy changed(session(), &UserHandler::userPathChanged);
    ASSERT_TRUE(QMetaObject::invokeMethod(
        session(), [handler = session(), base] { handler->setUserPath(base); },
        Qt::QueuedConnection));
    ASSERT_TRUE(arrived(changed));
    EXPECT_TRUE(changed.at(0).at(0).toBool());
    EXPECT_EQ(conf_->syncDir(), base);
}

TEST_F(UserHandlerTest, QuittingWhileASignInHangsEndsTheSession)
{
    // The double holds every sessions.create without answering.
    peers_->control().inject("sessions.create", webservice::Fault::hang());
    startSession();
    QueuedSpy started(session(), &UserHandler::disconnected);
    QueuedSpy finished(session(), &UserHandler::connectFinished);
    ASSERT_TRUE(QMetaObject::invokeMethod(session(), qOverload<>(&UserHandler::connectUser),
                                          Qt::QueuedConnection));
    // disconnected is emitted as the sign-in starts.
    ASSERT_TRUE(arrived(started));
    // Waits until the double holds one request, so the sign-in is in flight when stop() is called.
    ASSERT_TRUE(peers_->control().waitForHanging(1, 60000));

    // What the application does when it quits: void every request, then
    // end the session's thread, with the service still holding the request.
    session()->stop();
    ASSERT_TRUE(arrived(finished));
    // stop() ends the hanging sign-in as Aborted without waiting for the service.
    EXPECT_EQ(finished.at(0).at(0).value<VStatus>().code(), VStatus::Aborted);
    // The session's thread ends although the service has not answered yet.
    EXPECT_TRUE(holder_->stop());
    // Frees the held request, so the double can stop in TearDown.
    peers_->control().releaseHangs();
}

// At quit the session goes while the account's engine is held inside a call:
// the engine is left running, and what it calls of the session afterwards
// must not reach the freed session. In a process of its own, since an
// engine left running is left for good.
TEST_F(UserHandlerTest, AnEngineLeftRunningAtQuitCallsNothingOfTheGoneSession)
{
    // The threadsafe style runs the child from a fresh start of the test binary, which the threads
    // of this fixture need.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            startSession();
            if (!signInWithStoredCredentials().isOk())
                std::_Exit(2);
            IUserHandler *engineSide = nullptr;
            VSyncFiles *engine = nullptr;
            onSessionThread([&] {
                // Taken on the session's thread while the account still exists; the engine calls
                // these pointers after the session is gone.
                engineSide = session()->account()->userHandler();
                engine = session()->account()->syncEngine();
                session()->account()->setStopTimeout(50);
            });
            QSemaphore entered;
            QSemaphore gate;
            QMetaObject::invokeMethod(
                engine,
                [&] {
                    entered.release();
                    gate.acquire();
                    // By now holder_.reset() has destroyed the session; these calls must not reach
                    // it.
                    engineSide->reconnect();
                    static_cast<void>(engineSide->accountPath());
                },
                Qt::QueuedConnection);
            entered.acquire();
            holder_.reset();
            gate.release();
            const bool ended =
                QTest::qWaitFor([] { return LeftRunningThreads::count() == 0; }, HangLimitMs);
            // What the engine left behind stays allocated on purpose.
            std::_Exit(ended ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

enum class RootBlock
{
    FileAtItsPlace,
    // A link to a path under scratch_ that was never made.
    DanglingLink,
    DocumentsIsAFile,
};

struct UnusableRootCase
{
    const char *name;
    RootBlock block;
    // Else an automatic sign-in with the stored credentials.
    bool fromDialog;
};

// Something stands where the account's root goes: the sign-in says that
// nothing syncs, and where, and tries again by itself until the root can be
// made.
class UserHandlerUnusableRootTest : public UserHandlerTest,
                                    public ::testing::WithParamInterface<UnusableRootCase>
{
protected:
    void block()
    {
        switch (GetParam().block) {
        case RootBlock::FileAtItsPlace:
            writeFile(documentsRoot(), "a file where the folder should be");
            break;
        case RootBlock::DanglingLink:
            // The link's target does not exist, so the root cannot be made through it.
            ASSERT_TRUE(QFile::link(scratch_.filePath(QStringLiteral("gone")), documentsRoot()));
            break;
        case RootBlock::DocumentsIsAFile:
            // rmdir removes only an empty folder; SetUp made the documents folder and nothing has
            // written into it yet.
            ASSERT_TRUE(QDir().rmdir(paths_.documentsLocation()));
            writeFile(paths_.documentsLocation(), "a file where the folder should be");
            break;
        }
    }

    void unblock()
    {
        if (GetParam().block == RootBlock::DocumentsIsAFile) {
            // The folder is put back empty, so the sign-in can make the root in it.
            ASSERT_TRUE(QFile::remove(paths_.documentsLocation()));
            ASSERT_TRUE(QDir().mkpath(paths_.documentsLocation()));
            return;
        }
        // Removes the file, or the link itself, not what it points at.
        ASSERT_TRUE(QFile::remove(documentsRoot()));
    }

    VStatus signInOnce()
    {
        // The dialog's sign-in passes the email and password; otherwise the stored ones are used.
        if (GetParam().fromDialog)
            return signInAs(QString::fromLatin1(AdaEmail), QString::fromLatin1(AdaPassword));
        return signInWithStoredCredentials();
    }
};

TEST_P(UserHandlerUnusableRootTest, NothingSyncsUntilTheRootCanBeMadeAndTheRetryThenStartsTheSync)
{
    block();
    // An ASSERT inside block() ends only block(), so the test stops here.
    if (HasFatalFailure())
        return;
    startSession();
    QueuedSpy hindered(session(), &UserHandler::syncHindered);
    QueuedSpy syncing(session(), &UserHandler::accountSyncing);
    EXPECT_EQ(signInOnce().code(), VStatus::LocalFileError);
    ASSERT_EQ(hindered.size(), 1);
    const SyncHindrance hindrance = hindered.at(0).at(0).value<SyncHindrance>();
    EXPECT_EQ(hindrance.reason, SyncHindrance::Reason::RootUnusable);
    EXPECT_EQ(hindrance.rootPath, documentsRoot());
    // What stands in place of a folder the root goes in is named.
    EXPECT_EQ(hindrance.inTheWay, GetParam().block == RootBlock::DocumentsIsAFile
                                      ? paths_.documentsLocation()
                                      : QString());
    ASSERT_EQ(syncing.size(), 1);
    EXPECT_FALSE(syncing.at(0).at(0).toBool());
    EXPECT_TRUE(engine().isNull());
    // Unlike the failures in UserHandlerRetryTest, a blocked root keeps the retry going.
    EXPECT_TRUE(retryPending()) << "nothing would start once the root can be made";

    // The retry finds the root as blocked as before, and tries again.
    QueuedSpy finished(session(), &UserHandler::connectFinished);
    retryNow();
    ASSERT_TRUE(arrived(finished));
    // takeFirst empties the spy, so the next arrived waits for a new emission, not this one.
    EXPECT_EQ(finished.takeFirst().at(0).value<VStatus>().code(), VStatus::LocalFileError);
    EXPECT_TRUE(retryPending());

    unblock();
    retryNow();
    ASSERT_TRUE(arrived(finished));
    EXPECT_EQ(finished.at(0).at(0).value<VStatus>().code(), VStatus::Ok)
        << logText().right(3000).toStdString();
    EXPECT_FALSE(retryPending());
    // The stored account survives the failed tries.
    EXPECT_EQ(conf_->email(), QString::fromLatin1(AdaEmail));
    EXPECT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/hello.txt", AdaHello))
        << logText().right(4000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, UserHandlerUnusableRootTest,
    ::testing::Values(UnusableRootCase{"FileAtItsPlace", RootBlock::FileAtItsPlace, false},
                      UnusableRootCase{"DanglingLinkFromTheDialog", RootBlock::DanglingLink, true},
                      UnusableRootCase{"DocumentsIsAFile", RootBlock::DocumentsIsAFile, false}),
    [](const ::testing::TestParamInfo<UnusableRootCase> &param) {
        return std::string(param.param.name);
    });

// Another program syncs the documents folder, from a data folder of its own:
// nothing of the root is touched, the sign-in says so and is retried, and
// the sync starts once that program has let go of the folder. A move of the
// root into a folder another program syncs is refused.
TEST_F(UserHandlerTest, AFolderAnotherProgramSyncsIsLeftAloneUntilItLetsGo)
{
    SyncFolderLock otherProgram;
    // A second lock instance, standing for another program, claims the documents folder before the
    // session starts.
    ASSERT_EQ(otherProgram.claim(paths_.documentsLocation()), SyncFolderLock::Claim::Held);
    startSession();
    QueuedSpy hindered(session(), &UserHandler::syncHindered);
    EXPECT_EQ(signInWithStoredCredentials().code(), VStatus::LocalFileError);
    ASSERT_EQ(hindered.size(), 1);
    EXPECT_EQ(hindered.at(0).at(0).value<SyncHindrance>().reason, SyncHindrance::Reason::RootInUse);
    EXPECT_EQ(hindered.at(0).at(0).value<SyncHindrance>().rootPath, documentsRoot());
    // The session left the folder alone and did not even make the root.
    EXPECT_FALSE(QFileInfo::exists(documentsRoot())) << "the root was laid out";
    EXPECT_TRUE(engine().isNull());
    EXPECT_TRUE(retryPending());
    EXPECT_TRUE(logText().contains("another program syncs the folder it lies in"));

    // Keeping no folders lets go of the documents folder.
    otherProgram.keepOnly({});
    QueuedSpy finished(session(), &UserHandler::connectFinished);
    retryNow();
    ASSERT_TRUE(arrived(finished));
    EXPECT_EQ(finished.at(0).at(0).value<VStatus>().code(), VStatus::Ok)
        << logText().right(3000).toStdString();
    ASSERT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/hello.txt", AdaHello));
    EXPECT_EQ(otherProgram.claim(paths_.documentsLocation()), SyncFolderLock::Claim::HeldElsewhere)
        << "the session syncs without the folder's lock";

    const QString elsewhere = TestEnvironment::makeDir(QStringLiteral("other-program-base"));
    // The other program now holds the folder the user is about to move the root into.
    ASSERT_EQ(otherProgram.claim(elsewhere), SyncFolderLock::Claim::Held);
    QueuedSpy changed(session(), &UserHandler::userPathChanged);
    ASSERT_TRUE(QMetaObject::invokeMethod(
        session(), [handler = session(), elsewhere] { handler->setUserPath(elsewhere); },
        Qt::QueuedConnection));
    ASSERT_TRUE(arrived(changed));
    // The move is refused, and the tree stays where it was.
    EXPECT_FALSE(changed.at(0).at(0).toBool());
    EXPECT_TRUE(QFileInfo(documentsRoot() + "/Files/Inbox/hello.txt").isFile());
    EXPECT_FALSE(QFileInfo::exists(elsewhere + "/Corvane"));
    // The refused move did not stop ada's sync.
    EXPECT_TRUE(newFileGoesUp(QStringLiteral("after the refused move.txt")));
}

// The root cannot be made in the documents folder, and the folder the user
// moves it to cannot take it either: the session says so with the new place,
// and the retry starts the sync there once it can.
TEST_F(UserHandlerTest, AMoveToAPlaceWhereTheRootCannotBeMadeSaysWhereAndIsRetried)
{
    ASSERT_TRUE(QDir().rmdir(paths_.documentsLocation()));
    // The documents folder is a file, so the sign-in cannot make the root and starts a retry.
    writeFile(paths_.documentsLocation(), "a file where the folder should be");
    startSession();
    ASSERT_EQ(signInWithStoredCredentials().code(), VStatus::LocalFileError);
    const QString base = TestEnvironment::makeDir(QStringLiteral("new-base"));
    const QString newRoot = base + QStringLiteral("/Corvane");
    // The new base exists, but a file stands where the root would go.
    writeFile(newRoot, "a file where the folder should be");

    QueuedSpy hindered(session(), &UserHandler::syncHindered);
    QueuedSpy syncing(session(), &UserHandler::accountSyncing);
    QueuedSpy changed(session(), &UserHandler::userPathChanged);
    // The retry that follows must be the move's own, not the sign-in's.
    onSessionThread([&] { session()->retryTimer().stop(); });
    ASSERT_TRUE(QMetaObject::invokeMethod(
        session(), [handler = session(), base] { handler->setUserPath(base); },
        Qt::QueuedConnection));
    ASSERT_TRUE(arrived(changed));
    // true: the new base is stored even though the root cannot be made there.
    EXPECT_TRUE(changed.at(0).at(0).toBool());
    ASSERT_TRUE(arrived(hindered)) << logText().right(3000).toStdString();
    EXPECT_EQ(hindered.at(0).at(0).value<SyncHindrance>().reason,
              SyncHindrance::Reason::RootUnusable);
    // The hindrance names the new place, not the old one in documents.
    EXPECT_EQ(hindered.at(0).at(0).value<SyncHindrance>().rootPath, newRoot);
    ASSERT_TRUE(arrived(syncing));
    EXPECT_FALSE(syncing.at(0).at(0).toBool());
    EXPECT_TRUE(engine().isNull());
    EXPECT_TRUE(retryPending()) << "nothing would start once the root can be made";

    // With the file gone, the retry can make the root at the new place.
    ASSERT_TRUE(QFile::remove(newRoot));
    QueuedSpy finished(session(), &UserHandler::connectFinished);
    retryNow();
    ASSERT_TRUE(arrived(finished));
    EXPECT_EQ(finished.at(0).at(0).value<VStatus>().code(), VStatus::Ok)
        << logText().right(3000).toStdString();
    // The account now syncs at the new place, not in documents.
    EXPECT_EQ(session()->accountRootPath(), newRoot);
    EXPECT_TRUE(waitForFile(newRoot + "/Files/Inbox/hello.txt", AdaHello))
        << logText().right(4000).toStdString();
}

namespace {
RegisterOptions newUser(const char *email)
{
    RegisterOptions options;
    options.firstName = QStringLiteral("Grace");
    options.lastName = QStringLiteral("Hopper");
    options.email = QString::fromLatin1(email);
    options.password = QStringLiteral("cobol-74-secret");
    options.countryCode = QStringLiteral("US");
    return options;
}
} // namespace

// Ada syncs when a sign-up is asked for on her computer.
class UserHandlerSignUpTest : public UserHandlerTest
{
protected:
    void syncAda()
    {
        startSession();
        ASSERT_TRUE(signInWithStoredCredentials().isOk());
        ASSERT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/hello.txt", AdaHello));
        writeFile(documentsRoot() + "/Files/Inbox/draft.txt", "not uploaded yet");
        // Snapshot with the local-only draft, against which the parked tree and the kept tree are
        // compared.
        adaTree_ = treeOf(documentsRoot());
    }

    // Queues the sign-up right after an abort, as the wizard does, and
    // waits for its registerFinished.
    VStatus signUp(const RegisterOptions &options)
    {
        // The spy exists before the abort and the queued sign-up, so no emission is missed.
        QueuedSpy finished(session(), &UserHandler::registerFinished);
        session()->abort();
        EXPECT_TRUE(QMetaObject::invokeMethod(
            session(), [handler = session(), options] { handler->registerUser(options); },
            Qt::QueuedConnection));
        if (!arrived(finished))
            return VStatus(VStatus::UnknownError, QStringLiteral("no registerFinished"));
        // The first registerFinished after the abort belongs to this sign-up.
        return finished.at(0).at(0).value<VStatus>();
    }

    // Ada's account, tree and session are as they were, and her sync goes on.
    void expectAdaSyncing(const char *file)
    {
        // The whole tree is unchanged: no file was added, lost or parked.
        EXPECT_EQ(treeOf(documentsRoot()), adaTree_);
        // Nothing was parked at the place where a successful sign-up puts ada's tree.
        EXPECT_FALSE(QFileInfo::exists(parkedPlace(QString(), adaId_)));
        EXPECT_EQ(session()->accountRootPath(), documentsRoot());
        EXPECT_EQ(conf_->userId(), adaId_);
        EXPECT_EQ(conf_->email(), QString::fromLatin1(AdaEmail));
        EXPECT_EQ(conf_->password(), QString::fromLatin1(AdaPassword));
        EXPECT_EQ(session()->displayName(), QStringLiteral("Ada Lovelace"));
        EXPECT_FALSE(retryPending());
        // Her engine still uploads, so her sync really goes on.
        EXPECT_TRUE(newFileGoesUp(QString::fromLatin1(file)))
            << logText().right(4000).toStdString();
    }

    std::map<QString, QByteArray> adaTree_;
};

TEST_F(UserHandlerSignUpTest, TheNewAccountTakesTheFolderAndTheFirstTreeIsParkedWhole)
{
    syncAda();
    QueuedSpy syncing(session(), &UserHandler::accountSyncing);
    ASSERT_TRUE(signUp(newUser("grace@example.com")).isOk());
    ASSERT_EQ(syncing.size(), 1);
    EXPECT_TRUE(syncing.at(0).at(0).toBool());
    // The whole tree, draft included, lies at the parked place.
    EXPECT_EQ(treeOf(parkedPlace(QString(), adaId_)), adaTree_);
    EXPECT_NE(conf_->userId(), adaId_);
    EXPECT_EQ(conf_->email(), QStringLiteral("grace@example.com"));
    // The new account's credentials replace the stored ones, so the next automatic sign-in uses
    // them.
    EXPECT_EQ(conf_->password(), QStringLiteral("cobol-74-secret"));
    EXPECT_EQ(session()->displayName(), QStringLiteral("Grace Hopper"));
    EXPECT_FALSE(engine().isNull());
    // The new account has no rooms, so the root it takes over is empty.
    EXPECT_TRUE(treeOf(documentsRoot()).empty());
}

enum class SignUpEnd
{
    EmailTaken,
    LostConnection,
    // Voided by a newer request before it ran, as Back and Next again do.
    Voided,
};

struct SignUpEndCase
{
    const char *name;
    SignUpEnd end;
    // The VStatus code the sign-up must end with.
    int code;
};

class UserHandlerNoNewAccountTest : public UserHandlerSignUpTest,
                                    public ::testing::WithParamInterface<SignUpEndCase>
{};

TEST_P(UserHandlerNoNewAccountTest, ASignUpThatMakesNoAccountLeavesTheFirstAccountSyncing)
{
    const SignUpEndCase &c = GetParam();
    syncAda();
    RegisterOptions options = newUser("grace@example.com");
    VStatus status;
    switch (c.end) {
    case SignUpEnd::EmailTaken:
        // Ada's email belongs to an existing account, so the service refuses the new one.
        options.email = QString::fromLatin1(AdaEmail);
        status = signUp(options);
        break;
    case SignUpEnd::LostConnection:
        // A single drop: the sign-up's request is lost, and the session has to leave ada as she
        // was.
        peers_->control().inject("accounts.create", webservice::Fault::drop());
        status = signUp(options);
        break;
    case SignUpEnd::Voided: {
        QSemaphore release;
        // Holds the session's thread so that the abort below comes after the sign-up is queued but
        // before it runs.
        QMetaObject::invokeMethod(
            session(), [&] { release.acquire(); }, Qt::QueuedConnection);
        QueuedSpy finished(session(), &UserHandler::registerFinished);
        QMetaObject::invokeMethod(
            session(), [handler = session(), options] { handler->registerUser(options); },
            Qt::QueuedConnection);
        // Voids the queued sign-up, which then ends Aborted without reaching the service.
        session()->abort();
        release.release();
        ASSERT_TRUE(arrived(finished));
        status = finished.at(0).at(0).value<VStatus>();
        break;
    }
    }
    EXPECT_EQ(status.code(), c.code);
    expectAdaSyncing("after-sign-up.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, UserHandlerNoNewAccountTest,
    ::testing::Values(SignUpEndCase{"EmailTaken", SignUpEnd::EmailTaken, VStatus::EmailTaken},
                      SignUpEndCase{"LostConnection", SignUpEnd::LostConnection,
                                    VStatus::UnknownError},
                      SignUpEndCase{"Voided", SignUpEnd::Voided, VStatus::Aborted}),
    [](const ::testing::TestParamInfo<SignUpEndCase> &param) {
        return std::string(param.param.name);
    });

// The service made the new account, but Ada's tree cannot go: the sign-up
// says so, and Ada goes on syncing in her own session.
TEST_F(UserHandlerSignUpTest, ANewAccountThatCannotTakeTheFolderLeavesTheFirstSyncingInItsSession)
{
    syncAda();
    // The service will make the account, but ada's tree has nowhere to go.
    blockParking(parkedPlace(QString(), adaId_));
    QueuedSpy hindered(session(), &UserHandler::syncHindered);
    QueuedSpy syncing(session(), &UserHandler::accountSyncing);
    EXPECT_EQ(signUp(newUser("grace@example.com")).code(), VStatus::ParkingFailed);
    ASSERT_EQ(hindered.size(), 1);
    EXPECT_EQ(hindered.at(0).at(0).value<SyncHindrance>().reason,
              SyncHindrance::Reason::TreeNotParked);
    ASSERT_EQ(syncing.size(), 1);
    // true: ada's sync is started again in her session.
    EXPECT_TRUE(syncing.at(0).at(0).toBool());
    expectAdaSyncing("after-refused-sign-up.txt");
}

// Bob signed in with Facebook last; the account made by a sign-up is the one
// that the next automatic sign-in signs in.
TEST_F(UserHandlerSignUpTest, TheNewAccountsCredentialsReplaceTheStoredFacebookToken)
{
    startSession();
    ASSERT_TRUE(signIn([](UserHandler *handler) {
                    handler->connectUserFb(QString::fromLatin1(BobFacebookToken));
                }).isOk());
    // Bob's room arriving shows that the token sign-in took the folder.
    ASSERT_TRUE(waitForFile(documentsRoot() + "/Notes/bob.txt", "bob's note"));
    ASSERT_EQ(conf_->fbToken(), QString::fromLatin1(BobFacebookToken));
    ASSERT_TRUE(signUp(newUser("grace@example.com")).isOk());
    // The sign-up stored the new account's id.
    const int graceId = conf_->userId();
    EXPECT_NE(graceId, bobId_);
    // The stored token is cleared, so it cannot sign bob in again instead of the new account.
    EXPECT_TRUE(conf_->fbToken().isEmpty());

    // The automatic sign-in now uses the stored email and password of the new account.
    ASSERT_TRUE(signInWithStoredCredentials().isOk());
    EXPECT_EQ(conf_->userId(), graceId);
    EXPECT_EQ(session()->displayName(), QStringLiteral("Grace Hopper"));
    // Bob's room is no longer in the root, since his tree was parked at the sign-up.
    EXPECT_FALSE(QFile::exists(documentsRoot() + "/Notes"));
}
