#include "tests/net/TransferFixture.h"

#include "tests/core/NearlyFullDisk.h"
#include "tests/support/TestFiles.h"

#include "core/monitor/IDirMonitor.h"
#include "core/monitor/LocalChangeQueue.h"
#include "net/http/HttpRequest.h"

#include <QFileInfo>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Reply = TestHttpServer::Reply;
using Request = TestHttpServer::Request;

const QByteArray OldContent("what the user had");
const QByteArray Content("the revision's content, as stored");
const QString RevisionPath = QStringLiteral("/corvane/api/rooms/r1/documents/d1/revisions/5");

class DownloadTest : public TransferFixture
{
protected:
    QUrl revisionUrl() const
    {
        return apiUrl(QStringLiteral("api/rooms/r1/documents/d1/revisions/5"));
    }

    void redirectRevisionTo(const QByteArray &location)
    {
        api->route("GET", RevisionPath, Reply::redirect(location));
    }

    QByteArray storageAddress(const QString &path) const { return storage->url(path).toEncoded(); }
};

TEST_F(DownloadTest, RevisionRedirectsToStorageWithoutSessionAndIsVerified)
{
    redirectRevisionTo(storageAddress(QStringLiteral("/bucket/object")));
    storage->route("GET", QStringLiteral("/bucket/object"), Reply::text(200, Content));
    const QString target = targetIn(QStringLiteral("plain"), &OldContent);

    // The API host is recognised whatever the letter case of the address.
    QUrl url = revisionUrl();
    url.setHost(QStringLiteral("API.LOCALHOST"));
    const VStatus status = connection->getFile(url, target, Content.size(), sha1(Content));

    ASSERT_TRUE(status.isOk()) << status.code() << " " << logText().toStdString();
    EXPECT_EQ(readFile(target), Content);
    EXPECT_EQ(entriesBeside(target), QStringList{QStringLiteral("doc.txt")});

    const Request asked = api->lastRequest();
    EXPECT_EQ(asked.header("X-UserID"), QByteArray::number(UserId));
    EXPECT_TRUE(asked.header("Cookie").contains("secret-session-value"));
    const Request fetched = storage->lastRequest();
    EXPECT_FALSE(fetched.hasHeader("X-UserID"));
    EXPECT_FALSE(fetched.hasHeader("Cookie"));
    EXPECT_FALSE(fetched.hasHeader("Accept-Encoding"));
}

TEST_F(DownloadTest, PseudoUrlBecomesTheRequestItDescribes)
{
    const QByteArray location = "cova+https://localhost:" + QByteArray::number(storage->port()) +
                                "/wrapped/doc?v=POST&q=a%3D1%26b%3D2&h=X-Grant%3Dyes%2520please"
                                "&b=word";
    redirectRevisionTo(location);
    storage->route("POST", QStringLiteral("/wrapped/doc"), Reply::text(200, Content));
    const QString target = targetIn(QStringLiteral("wrapped"), nullptr);

    ASSERT_TRUE(connection->getFile(revisionUrl(), target).isOk()) << logText().toStdString();
    EXPECT_EQ(readFile(target), Content);
    const Request fetched = storage->lastRequest();
    EXPECT_EQ(fetched.method, QByteArray("POST"));
    EXPECT_EQ(fetched.target, QByteArray("/wrapped/doc?a=1&b=2"));
    EXPECT_EQ(fetched.header("X-Grant"), QByteArray("yes please"));
    EXPECT_EQ(fetched.body, QByteArray("word"));
}

TEST_F(DownloadTest, AddressOnAnotherHostIsFetchedDirectly)
{
    storage->route("GET", QStringLiteral("/direct"), Reply::text(200, Content));
    const QString target = targetIn(QStringLiteral("direct"), nullptr);
    ASSERT_TRUE(connection->getFile(storage->url(QStringLiteral("/direct")), target).isOk());
    EXPECT_EQ(readFile(target), Content);
    EXPECT_EQ(api->requestCount(), 0);
    EXPECT_FALSE(storage->lastRequest().hasHeader("X-UserID"));
}

// Every failure leaves the user's file byte for byte as it was, and no
// staging file behind.
TEST_F(DownloadTest, FailuresNeverTouchTheExistingFile)
{
    struct Case
    {
        const char *name;
        std::function<void()> script;
        int status;
        qint64 size;
        QByteArray digest;
    };
    const QByteArray stored = storageAddress(QStringLiteral("/obj"));
    const std::vector<Case> cases{
        {"no-redirect",
         [&] { api->route("GET", RevisionPath, Reply::text(200, "<ok/>")); },
         VStatus::ServerError,
         -1,
         {}},
        {"revision-gone",
         [&] { api->route("GET", RevisionPath, Reply::text(404, "")); },
         VStatus::NotFound,
         -1,
         {}},
        {"storage-error",
         [&] {
             redirectRevisionTo(stored);
             storage->route("GET", QStringLiteral("/obj"), Reply::text(500, "oops"));
         },
         VStatus::ServerError,
         -1,
         {}},
        {"wrong-checksum",
         [&] {
             redirectRevisionTo(stored);
             storage->route("GET", QStringLiteral("/obj"), Reply::text(200, Content));
         },
         VStatus::ServerError, Content.size(), sha1("other bytes")},
        {"wrong-size",
         [&] {
             redirectRevisionTo(stored);
             storage->route("GET", QStringLiteral("/obj"), Reply::text(200, Content));
         },
         VStatus::ServerError,
         Content.size() + 10,
         {}},
        {"file-scheme",
         [&] { redirectRevisionTo("file:///etc/hostname"); },
         VStatus::ServerError,
         -1,
         {}},
        {"unknown-wrapper",
         [&] { redirectRevisionTo("cova+file:///etc/hostname"); },
         VStatus::ServerError,
         -1,
         {}},
        {"ftp", [&] { redirectRevisionTo("ftp://localhost/x"); }, VStatus::ServerError, -1, {}},
    };
    for (const Case &c : cases) {
        api->clearRequests();
        storage->clearRequests();
        c.script();
        const QString target = targetIn(QString::fromLatin1(c.name), &OldContent);
        const VStatus status = connection->getFile(revisionUrl(), target, c.size, c.digest);
        EXPECT_EQ(status.code(), c.status) << c.name;
        EXPECT_EQ(readFile(target), OldContent) << c.name;
        EXPECT_EQ(entriesBeside(target), QStringList{QStringLiteral("doc.txt")}) << c.name;
    }
}

TEST_F(DownloadTest, RedirectionOutOfHttpIsNotFollowedByTheContentRequest)
{
    redirectRevisionTo(storageAddress(QStringLiteral("/hop")));
    storage->route("GET", QStringLiteral("/hop"), Reply::redirect("file:///etc/hostname"));
    const QString target = targetIn(QStringLiteral("hop"), &OldContent);
    EXPECT_FALSE(connection->getFile(revisionUrl(), target).isOk());
    EXPECT_EQ(readFile(target), OldContent);
    EXPECT_EQ(entriesBeside(target), QStringList{QStringLiteral("doc.txt")});
}

TEST_F(DownloadTest, UnknownWrapperIsLoggedAndNeverRequested)
{
    redirectRevisionTo("cova+gopher://localhost:1/x?b=1");
    const QString target = targetIn(QStringLiteral("gopher"), nullptr);
    EXPECT_EQ(connection->getFile(revisionUrl(), target).code(), VStatus::ServerError);
    EXPECT_TRUE(logText().contains(QStringLiteral("custom cova url not handled")));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(entriesBeside(target), QStringList());
}

TEST_F(DownloadTest, CutTransferLeavesOldFile)
{
    redirectRevisionTo(storageAddress(QStringLiteral("/cut")));
    Reply reply;
    reply.generatedLength = 200000;
    reply.dropAfter = 50000;
    storage->route("GET", QStringLiteral("/cut"), reply);
    const QString target = targetIn(QStringLiteral("cut"), &OldContent);
    EXPECT_FALSE(connection->getFile(revisionUrl(), target).isOk());
    EXPECT_EQ(readFile(target), OldContent);
    EXPECT_EQ(entriesBeside(target), QStringList{QStringLiteral("doc.txt")});
}

// A disk that fills while a download is written (the download is larger
// than the disk): the first failed write says so, in the log and in the
// status the user's error report is made from, and nothing stays behind.
TEST_F(DownloadTest, ADiskThatFillsDuringTheDownloadIsSaidToBeFull)
{
    redirectRevisionTo(storageAddress(QStringLiteral("/large")));
    Reply reply;
    reply.generatedLength = 3 * 1024 * 1024;
    storage->route("GET", QStringLiteral("/large"), reply);
    const QString target = targetIn(QStringLiteral("full"), nullptr);
    const QString folder = QFileInfo(target).path();
    // On a thread of its own: the disk is mounted in a mount namespace of
    // that thread alone, which ends with it. (A forked child of this process,
    // whose other threads serve the storage, could inherit a lock one of them
    // held and hang.)
    QByteArray result;
    std::thread downloader([&] {
        NearlyFullDisk disk(folder);
        if (!disk.isReal()) {
            result = "no disk of its own";
            return;
        }
        const VStatus status = connection->getFile(revisionUrl(), target);
        result = QByteArray::number(status.code()) + " " +
                 entriesBeside(target).join(QLatin1Char(',')).toUtf8();
    });
    downloader.join();
    if (result == "no disk of its own")
        GTEST_SKIP() << "this process may not mount a disk of its own";
    EXPECT_EQ(result, QByteArray::number(VStatus::NoLocalSpace) + " ");
    EXPECT_TRUE(logText().contains(QStringLiteral("the disk is full: %1").arg(target)))
        << logText().toStdString();
    EXPECT_FALSE(logText().contains(QStringLiteral("request failed")));
}

TEST_F(DownloadTest, AbortEndsARunningDownloadAndKeepsOldFile)
{
    redirectRevisionTo(storageAddress(QStringLiteral("/slow")));
    Reply reply;
    reply.generatedLength = 500000;
    reply.stallAfter = 100000;
    storage->route("GET", QStringLiteral("/slow"), reply);
    const QString target = targetIn(QStringLiteral("abort"), &OldContent);

    VStatus status;
    std::thread download([&] { status = connection->getFile(revisionUrl(), target); });
    ASSERT_TRUE(storage->waitForRequests(1));
    connection->abort();
    storage->releaseStalls();
    download.join();
    EXPECT_EQ(status.code(), VStatus::Aborted);
    EXPECT_EQ(readFile(target), OldContent);
    EXPECT_EQ(entriesBeside(target), QStringList{QStringLiteral("doc.txt")});
}

TEST_F(DownloadTest, PreSignedAddressesStayOutOfTheLog)
{
    redirectRevisionTo(storageAddress(QStringLiteral("/signed")) +
                       "?AWSAccessKeyId=AKIDEXAMPLE&Expires=99&Signature=TopSecretSig");
    storage->route("GET", QStringLiteral("/signed"), Reply::text(500, "no"));
    const QString target = targetIn(QStringLiteral("signed"), nullptr);
    EXPECT_FALSE(connection->getFile(revisionUrl(), target).isOk());
    const QString log = logText();
    EXPECT_FALSE(log.contains(QStringLiteral("TopSecretSig")));
    EXPECT_FALSE(log.contains(QStringLiteral("secret-session-value")));
}

TEST_F(DownloadTest, ProgressIsReportedDuringTheTransfer)
{
    redirectRevisionTo(storageAddress(QStringLiteral("/big")));
    Reply reply;
    reply.generatedLength = 300000;
    storage->route("GET", QStringLiteral("/big"), reply);
    double seen = 0;
    connection->setProgressCallback(&seen, [](void *data, double, double now, double, double) {
        *static_cast<double *>(data) = std::max(*static_cast<double *>(data), now);
    });
    const QString target = targetIn(QStringLiteral("progress"), nullptr);
    ASSERT_TRUE(connection->getFile(revisionUrl(), target).isOk());
    EXPECT_EQ(seen, 300000.0);
    EXPECT_EQ(readFile(target), TestHttpServer::generatedBytes(0, 300000));
}

// Hands the monitor's reports to a change queue and tells when a given
// path was reported as added.
struct MonitorFeed
{
    LocalChangeQueue queue;
    QString awaited;
    std::mutex mutex;
    std::condition_variable changed;
    bool arrived = false;

    static MonitorFeed &of(void *user) { return *static_cast<MonitorFeed *>(user); }
    static void added(const QString &path, void *user)
    {
        MonitorFeed &feed = of(user);
        feed.queue.addCreated(path);
        const std::lock_guard lock(feed.mutex);
        if (path == feed.awaited) {
            feed.arrived = true;
            feed.changed.notify_all();
        }
    }
    static void removed(const QString &path, void *user) { of(user).queue.addDeleted(path); }
    static void modified(const QString &path, void *user) { of(user).queue.addModified(path); }
    static void renamed(const QString &from, const QString &to, void *user)
    {
        of(user).queue.addRenamed(from, to);
    }
    static void error(int, void *) {}

    bool waitForAwaited()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return arrived; });
    }
};

// The directory monitor sees the staging file renamed over the target; that
// report must not reach the sync as a change made by the user.
TEST_F(DownloadTest, MonitorReportOfTheReplacementIsDropped)
{
    redirectRevisionTo(storageAddress(QStringLiteral("/obj")));
    storage->route("GET", QStringLiteral("/obj"), Reply::text(200, Content));
    const QString target = targetIn(QStringLiteral("announce"), &OldContent);
    const QString folder = QFileInfo(target).path();
    MonitorFeed feed;
    feed.awaited = folder + QStringLiteral("/sentinel");
    connection->setLocalChangeQueue(&feed.queue);
    const auto monitor =
        IDirMonitor::create(folder, &feed, MonitorFeed::added, MonitorFeed::removed,
                            MonitorFeed::modified, MonitorFeed::renamed, MonitorFeed::error);
    ASSERT_TRUE(monitor);

    ASSERT_TRUE(connection->getFile(revisionUrl(), target).isOk());
    // A change after the download marks the end of its reports.
    QFile(feed.awaited).open(QIODevice::WriteOnly);
    ASSERT_TRUE(feed.waitForAwaited());
    LocalChange change;
    while (feed.queue.takeFirst(change)) {
        EXPECT_NE(change.type, LocalChange::Renamed) << change.newPath.path().toStdString();
        EXPECT_NE(change.path.path(), target);
    }
    EXPECT_EQ(readFile(target), Content);
}

} // namespace
