/*
 * Tests a gzip file writer and a crash and log sender against in-process peers whose content
 * service records each route and can be given faults. The fixture builds AppPeers, gives the
 * sender the peers' credential in SetUp, and writes dump records whose modification times set
 * which one is newest. The log tests check the routes called, the gzipped body and the progress
 * reports. The crash tests check which record is offered and that it is stored as handled even
 * when its send fails. The abort tests queue sendLogs on the test's own thread or on an
 * ObjectThread and use semaphores to fix the order in which a busy call, a send and an abort
 * arrive.
 */
#include "app/crash/CrashSender.h"
#include "app/ObjectThread.h"
#include "app/crash/GZipFile.h"
#include "tests/app/AppPeers.h"
#include "tests/support/HangLimit.h"
#include "tests/support/QueuedSpy.h"
#include "tools/webcontent/Gzip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryFile>

#include <gtest/gtest.h>

using webservice::Fault;

namespace {
QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // A short write counts as failure, not only a failed open.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run, and random bytes hardly compress.
    QRandomGenerator generator(7);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

class CrashSenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal assert here ends the test before the sender is used, and prints the peers' own
        // error text.
        ASSERT_TRUE(peers.error().isEmpty()) << peers.error().toStdString();
        sender.setCredential(peers.credential());
    }

    // A crash record in the Dumps folder, modified at the given age.
    QString addDump(const QString &name, const QByteArray &content, int ageSeconds)
    {
        const QString path = VPath::join(peers.paths.dumpsDir(), name);
        // EXPECT rather than ASSERT, because gtest's fatal asserts only work in functions that
        // return void.
        EXPECT_TRUE(writeFile(path, content));
        QFile file(path);
        // setFileTime needs an open file. An age of 100 sets the time 100 seconds before now, so
        // that record is older than one added with age 10.
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                         QFileDevice::FileModificationTime);
        return path;
    }

    std::vector<std::string> routesCalled()
    {
        std::vector<std::string> routes;
        // Routes are listed in the order the content service recorded them.
        for (const auto &request : peers.content.control().requests())
            routes.push_back(request.route);
        return routes;
    }

    AppPeers peers;
    // peers is declared first, so it is built before the sender takes pointers into it.
    CrashSender sender{&peers.paths, peers.conf.get(), peers.logger.get()};
};
} // namespace

TEST(GZipFileTest, WhatIsWrittenUnpacksToTheSameBytes)
{
    // The cases are an empty body, a short line, a long run that compresses well, and random bytes
    // that barely compress.
    const QList<QByteArray> contents{QByteArray(), "one line\n", QByteArray(300000, 'a'),
                                     randomBytes(200000)};
    for (const QByteArray &content : contents) {
        QTemporaryFile target;
        ASSERT_TRUE(target.open());
        target.close();
        GZipFile gzip(target.fileName());
        // Opening through the QIODevice interface with a mode is expected to fail; only GZipFile's
        // own open() is expected to succeed.
        EXPECT_FALSE(static_cast<QIODevice &>(gzip).open(QIODevice::WriteOnly));
        ASSERT_TRUE(gzip.open());
        // Odd pieces, so that steps see partial input and full output blocks.
        for (qsizetype at = 0; at < content.size(); at += 5000)
            ASSERT_EQ(gzip.write(content.mid(at, 5000)),
                      qMin<qsizetype>(5000, content.size() - at));
        ASSERT_TRUE(gzip.flush());
        gzip.close();
        // An empty optional means the written file was not valid gzip.
        const auto unpacked = Gzip::unpack(readAll(target.fileName()));
        ASSERT_TRUE(unpacked.has_value()) << content.size();
        EXPECT_TRUE(*unpacked == content) << content.size();
    }
}

TEST(GZipFileTest, AFileThatCannotBeWrittenFailsToOpen)
{
    // The missing "no/such" folders make the file impossible to create.
    GZipFile gzip(TestEnvironment::makeDir(QStringLiteral("gz")) + QStringLiteral("/no/such/file"));
    EXPECT_FALSE(gzip.open());
    EXPECT_FALSE(gzip.errorString().isEmpty());
    // A flush after a failed open also fails.
    EXPECT_FALSE(gzip.flush());
}

TEST_F(CrashSenderTest, SendLogsUploadsTheGzippedLogInThreeSteps)
{
    // Gives the log a known line, so the uploaded body is not empty.
    peers.logger->log(QStringLiteral("a line of the log"), 1);
    QSignalSpy sent(&sender, &CrashSender::logsSent);
    QSignalSpy failed(&sender, &CrashSender::logsSendingFailed);
    QSignalSpy progress(&sender, &CrashSender::uploadProgress);

    sender.sendLogs();

    EXPECT_EQ(sent.count(), 1);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(routesCalled(), (std::vector<std::string>{"client_log_files.new",
                                                        "client_log_files.upload_completed"}));
    const auto files = peers.content.content().clientLogs().files();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.first().logType, QStringLiteral("log"));
    EXPECT_EQ(files.first().filename, QStringLiteral("corvane.txt.gz"));
    // The size declared when asking for the slot must match the bytes actually uploaded.
    EXPECT_EQ(files.first().declaredSize, files.first().content.size());
    EXPECT_TRUE(files.first().completed);
    // The unpacked upload must equal the log file as it is on disk now.
    EXPECT_EQ(Gzip::unpack(files.first().content), readAll(peers.logger->path()));
    ASSERT_FALSE(progress.isEmpty());
    for (const QList<QVariant> &report : progress) {
        EXPECT_GE(report.first().toInt(), 0);
        EXPECT_LE(report.first().toInt(), 100);
    }
    EXPECT_EQ(progress.last().first().toInt(), 100);
}

TEST_F(CrashSenderTest, AnEmptyLogIsSentAsAnEmptyGzipBody)
{
    QFile log(peers.logger->path());
    // Truncates the log to zero bytes, so the gzip body holds only a header and a trailer.
    ASSERT_TRUE(log.resize(0));
    QSignalSpy sent(&sender, &CrashSender::logsSent);
    sender.sendLogs();
    ASSERT_EQ(sent.count(), 1);
    const auto files = peers.content.content().clientLogs().files();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.first().declaredSize, files.first().content.size());
    EXPECT_EQ(Gzip::unpack(files.first().content), QByteArray());
}

TEST_F(CrashSenderTest, OnlyTheExpectedStatusesCountAsSuccess)
{
    struct Case
    {
        const char *what;
        std::string route;
        int status;
    };
    // Every case here is expected to end in logsSendingFailed and never in logsSent.
    const Case cases[] = {
        {"slot answered 201", "client_log_files.new", 201},
        {"slot answered 204", "client_log_files.new", 204},
        {"slot refused", "client_log_files.new", 500},
        {"completion answered 200", "client_log_files.upload_completed", 200},
        {"completion refused", "client_log_files.upload_completed", 422},
    };
    // A well-formed slot answer with an id, so each case differs from the others only in its
    // status.
    const QByteArray slot = "<hash><client-log-file><id>1</id></client-log-file></hash>";
    for (const Case &c : cases) {
        // Clears the previous case's fault, so each case carries only its own.
        peers.content.control().clearFaults();
        peers.content.control().inject(c.route, Fault::withStatus(c.status, slot.toStdString()));
        // The spies are made for each case, so the counts start from zero.
        QSignalSpy sent(&sender, &CrashSender::logsSent);
        QSignalSpy failed(&sender, &CrashSender::logsSendingFailed);
        sender.sendLogs();
        EXPECT_EQ(sent.count(), 0) << c.what;
        EXPECT_EQ(failed.count(), 1) << c.what;
    }
}

TEST_F(CrashSenderTest, WithoutARecordNothingIsOfferedAndSendingFails)
{
    EXPECT_FALSE(sender.hasNewCrash());
    EXPECT_TRUE(sender.newestDump().isEmpty());
    QSignalSpy failed(&sender, &CrashSender::crashSendingFailed);
    sender.sendCrash();
    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(
        peers.logText().contains(QStringLiteral("CrashSender::compress error: can't read open: ")));
    // No request reached the service, because compression failed first.
    EXPECT_TRUE(peers.content.control().requests().empty());
}

TEST_F(CrashSenderTest, EachNewerRecordIsOfferedOnce)
{
    // All three files have a recent time. The .txt file is the newest by time, yet it is expected
    // to be passed over, so only the two .dmp files count. Of those, the 10-second one is newer.
    addDump(QStringLiteral("Corvane 1 2 2026 9 5 7.dmp"), "old", 100);
    const QString newer = addDump(QStringLiteral("Corvane 3 2 2026 9 5 7.dmp"), "newer", 10);
    addDump(QStringLiteral("not a record.txt"), "x", 0);
    EXPECT_EQ(sender.newestDump(), newer);
    EXPECT_TRUE(sender.hasNewCrash());
    sender.markCrashSent();
    EXPECT_EQ(peers.conf->lastCrashFile(), newer);
    EXPECT_FALSE(sender.hasNewCrash());

    const QString newest = addDump(QStringLiteral("Corvane 4 2 2026 9 5 7.dmp"), "newest", 0);
    EXPECT_TRUE(sender.hasNewCrash());
    // A failed send still counts as handled.
    peers.content.control().inject("client_log_files.new", Fault::withStatus(500));
    QSignalSpy failed(&sender, &CrashSender::crashSendingFailed);
    sender.sendCrash();
    EXPECT_EQ(failed.count(), 1);
    // The failed send still stored the newest record as the last crash file.
    EXPECT_EQ(peers.conf->lastCrashFile(), newest);
    EXPECT_FALSE(sender.hasNewCrash());
}

// The sends are queued calls on the sender's thread (here the test's own):
// an abort voids those queued before it, never those queued after it.
TEST_F(CrashSenderTest, AnAbortVoidsTheSendsQueuedBeforeItAndNoneAfter)
{
    QSignalSpy sent(&sender, &CrashSender::logsSent);
    QSignalSpy failed(&sender, &CrashSender::logsSendingFailed);
    const auto queueSend = [this] {
        QMetaObject::invokeMethod(&sender, &CrashSender::sendLogs, Qt::QueuedConnection);
    };

    // An abort while nothing is queued leaves the next send alone.
    sender.abort();
    // Runs anything the abort may have queued before the next send is queued.
    QCoreApplication::processEvents();
    queueSend();
    QCoreApplication::processEvents();
    EXPECT_EQ(sent.count(), 1);

    // Two sends queued, then an abort, then one more: only the last runs.
    queueSend();
    queueSend();
    sender.abort();
    queueSend();
    QCoreApplication::processEvents();
    EXPECT_EQ(sent.count(), 2);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(peers.requests("client_log_files.new").size(), 2u);
}

// The quit's abort reaches the sender while the user's log upload still
// waits behind a busy call: the upload never starts.
TEST_F(CrashSenderTest, AnAbortWhileAnUploadIsQueuedKeepsItFromStarting)
{
    ObjectThread<CrashSender> thread(
        new CrashSender(&peers.paths, peers.conf.get(), peers.logger.get()));
    thread->setCredential(peers.credential());
    thread.start();
    QueuedSpy sent(thread.object(), &CrashSender::logsSent);
    QueuedSpy failed(thread.object(), &CrashSender::logsSendingFailed);
    QSemaphore busy;
    QSemaphore holding;
    // Blocks the worker thread. It signals through holding that it has entered, then waits on
    // busy.
    QMetaObject::invokeMethod(
        thread.object(),
        [&] {
            holding.release();
            busy.acquire();
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(holding.tryAcquire(1, HangLimitMs));
    // The send is queued behind the blocked call, so it cannot start yet.
    QMetaObject::invokeMethod(thread.object(), &CrashSender::sendLogs, Qt::QueuedConnection);

    // Called directly from the test thread while the worker is still blocked, so the abort is in
    // place before the queued send runs.
    thread->abort();
    busy.release();

    // A call queued behind both has run once they have.
    QSemaphore drained;
    QMetaObject::invokeMethod(
        thread.object(), [&] { drained.release(); }, Qt::QueuedConnection);
    ASSERT_TRUE(drained.tryAcquire(1, HangLimitMs));
    EXPECT_TRUE(peers.requests("client_log_files.new").empty());
    // Whatever the two emitted before the drain is queued to the spies by now.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(sent.count() + failed.count(), 0);
    EXPECT_TRUE(thread.stop());
}

TEST_F(CrashSenderTest, AnAbortEndsARunningSendWithItsFailure)
{
    addDump(QStringLiteral("Corvane 1 2 2026 9 5 7.dmp"), "record", 0);
    // The "new" request is held open, so the crash send stays in progress.
    peers.content.control().inject("client_log_files.new", Fault::hang());
    ObjectThread<CrashSender> thread(
        new CrashSender(&peers.paths, peers.conf.get(), peers.logger.get()));
    thread->setCredential(peers.credential());
    thread.start();
    QueuedSpy failed(thread.object(), &CrashSender::crashSendingFailed);
    QMetaObject::invokeMethod(thread.object(), &CrashSender::sendCrash, Qt::QueuedConnection);
    // Waits until the worker is inside the hanging request.
    ASSERT_TRUE(peers.content.control().waitForHanging(1));

    // The abort comes from the test thread while the send is still waiting on the server.
    thread->abort();

    ASSERT_TRUE(failed.wait(HangLimitMs));
    // Hangs are released only after the failure was seen, so the completion route is never
    // reached.
    peers.content.control().releaseHangs();
    EXPECT_TRUE(peers.requests("client_log_files.upload_completed").empty());
    EXPECT_TRUE(thread.stop());
}
