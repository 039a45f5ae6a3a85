#pragma once

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "core/settings/VAccountPath.h"
#include "net/api/VNetworkConnection.h"
#include "sync/engine/VSyncFiles.h"
#include "tests/support/sync/LocalModifier.h"
#include "tests/support/sync/RecordingSyncApplication.h"
#include "tests/support/sync/ServerModifier.h"
#include "tools/peers/ServicePeers.h"
#include "tools/webcontent/ContentService.h"
#include "tools/webservice/control/WebServiceControl.h"
#include "tools/webservice/server/WebServiceServer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The engine as the harness makes it: the directory monitor runs only when
// the test asks for it (startEngine(Watch::Disk)). Otherwise changes on disk
// reach the engine through localChanges(), as the monitor would report them,
// or through a rescan, so that no test depends on when the kernel delivers
// its events.
class HarnessEngine : public VSyncFiles
{
public:
    using VSyncFiles::VSyncFiles;

    bool watching = false;

protected:
    void restartMonitor() override
    {
        if (watching)
            VSyncFiles::restartMonitor();
    }
};

// The program's web client with a clock the test moves: its session check
// runs at most every ten minutes of this clock.
class HarnessConnection : public VNetworkConnection
{
public:
    using VNetworkConnection::VNetworkConnection;

    qint64 clockOffsetSeconds = 0;

protected:
    QDateTime currentTime() const override
    {
        return VNetworkConnection::currentTime().addSecs(clockOffsetSeconds);
    }
};

// The one fixture of the sync tests. Each test gets:
// - the web-service double over HTTPS (test CA) with s3rver behind it, one
//   account with a room "Files" (service "files", whose icon the double
//   serves), and control of the double as another device (control());
// - a real temporary synced root, changed through local(); the server is
//   changed through remote(), with the same verbs;
// - the account's engine (engine()), signed in through the program's own
//   web client, not started: nothing runs unless the test says so;
// - time in the test's hands: tick() runs the engine's one-second tick,
//   timers() sets any countdown, advanceQuietClock() moves the clock of the
//   local changes' quiet period; no rule's real duration is ever waited for;
// - one assertion that says the most, localEqualsServer() (paths and SHA-1,
//   ignoring what the ignore rules exclude), and listedEqualsServer() for the
//   engine's server listing; request counts by route; faults by route or by
//   path.
//
// Example:
//
//   class ListingTest : public SyncHarness {};
//   TEST_F(ListingTest, EventsArriveOnTheNextPartialListing)
//   {
//       remote().mkdir("Files/Inbox");
//       remote().write("Files/Inbox/a.txt", "one");
//       ASSERT_TRUE(engine().fullListing().isOk());
//       remote().rename("Files/Inbox/a.txt", "b.txt");
//       clearRequests();
//       ASSERT_TRUE(engine().partialListing().isOk());
//       EXPECT_TRUE(listedEqualsServer());
//       EXPECT_EQ(requestCount("events.list"), 1);
//   }
//
// Faults: injectFault("rooms.show", Fault::withStatus(503)) for a route,
// injectFaultOnPath("/folders/1005", Fault::drop()) for any route whose path
// holds the text (Fault's skipping() and forTimes() apply). Disk faults go
// through the file layer: engine().setFileUtils() or the queue's with a
// FaultyFileUtils (tests/support) whose rows name an operation, a path
// pattern and the error, e.g. {Op::Rename, "*", EACCES}.
class SyncHarness : public ::testing::Test
{
protected:
    static constexpr const char *Email = "ada@example.com";
    static constexpr const char *Password = "correct horse";
    static constexpr const char *Service = "files";

    void SetUp() override;
    void TearDown() override;

    // Sides.
    LocalModifier &local() { return *local_; }
    ServerModifier &remote() { return *remote_; }
    webservice::WebServiceControl &control() { return peers_->control(); }
    ContentService &content() { return peers_->content(); }
    webservice::WebServiceServer &server() { return peers_->server(); }
    const std::string &filesRoomId() const { return filesRoomId_; }
    int userId() const { return userId_; }

    // The engine and what stands around it.
    VSyncFiles &engine() { return *engine_; }
    RecordingSyncApplication &application() { return *application_; }
    VNetworkConnection &connection() { return *connection_; }
    // The program's settings, as the engine reads them.
    Conf &conf() { return *conf_; }
    // Makes a new engine on the same account (the old one is destroyed
    // first, which saves its content file). When the sign-in fails the test
    // fails and stops here (by an exception) with no engine.
    VSyncFiles &restartEngine();
    // Loads the content file (which rescans the disk) and starts the
    // worker; ticks stay the test's.
    enum class Watch
    {
        Nothing,
        Disk
    };
    void startEngine(Watch watch = Watch::Nothing);
    // Hands the engine local changes as the monitor reports them, waits until
    // its worker has taken them all and lets the quiet period pass, so that
    // the next tick applies them.
    void reportLocalChanges(const QList<LocalChange> &changes);
    // Waits until the worker holds at least count settled changes and lets
    // the quiet period pass. False when that does not happen within seconds.
    bool settleLocalChanges(int count);
    QString rootPath() const { return root_; }
    QString logText() const;
    // The account's content file, as the engine names it, and the
    // configuration file that points the program at the double.
    QString contentFilePath() const;
    QString confFilePath() const { return scratch_.filePath(QStringLiteral("Conf.ini")); }

    // Time.
    void tick(int count = 1);
    SyncTimers &timers() { return engine_->timers(); }
    void advanceQuietClock(qint64 milliseconds) { clockMs_ += milliseconds; }
    // Runs, on whichever engine thread asks, each time the engine reads the
    // clock of the local changes: among others right before it renames a
    // download into place, as it announces that rename. Empty: none.
    void onLocalClockRead(std::function<void()> hook);
    // Moves the web client's clock, so that its next session check is due.
    void advanceSessionClock(qint64 seconds) { connection_->clockOffsetSeconds += seconds; }
    // Ends the account's sessions on the server and signs the engine's web
    // client in again, as the program does when its session is lost.
    void renewSession();

    // Assertions.
    ::testing::AssertionResult localEqualsServer() const;
    ::testing::AssertionResult listedEqualsServer();
    // The engine's synced state equals the server, and the content file, read
    // afresh, equals the engine's synced state.
    ::testing::AssertionResult knownEqualsServer();
    ::testing::AssertionResult savedEqualsKnown();

    // Requests and faults.
    int requestCount(const std::string &route) const;
    std::map<std::string, int> requestCounts() const;
    void clearRequests() { control().clearRequests(); }
    void injectFault(const std::string &route, webservice::Fault fault);
    void injectFaultOnPath(const std::string &pathText, webservice::Fault fault);
    // What a watch of held requests saw: count of them hanging at once, and
    // one more soon after that.
    struct HangWatch
    {
        bool reached = false;
        bool more = false;
    };
    // On a thread of its own: waits until count held requests hang at once,
    // looks briefly for one more, then clears the faults and lets every hang
    // go.
    std::future<HangWatch> releaseWhenHanging(int count);
    // Requests that change the server or move content (uploads, downloads and
    // every writing route); signing in and posting logs are not counted.
    static bool isChangeRequest(const webservice::RecordedRequest &request);
    std::vector<std::string> changeRequests() const;

    // Listings of the server and of the root, "Room/dir/" for folders and
    // "Room/dir/file" = SHA-1 hex for files.
    std::map<std::string, std::string> serverTree() const;
    enum class Sums
    {
        Computed,
        // Files map to "" (paths only, no file is read).
        Skipped
    };
    std::map<std::string, std::string> localTree(Sums sums = Sums::Computed) const;
    std::map<std::string, std::string> listedTree();
    std::map<std::string, std::string> knownTree();
    std::map<std::string, std::string> savedTree() const;
    // SHA-1 hex of every revision of every document in the account's rooms,
    // and the number of documents.
    std::set<std::string> serverRevisionSums() const;
    // SHA-1 hex of each document's revisions, oldest first.
    std::vector<std::vector<std::string>> serverRevisionHistories() const;
    int serverDocumentCount() const;
    int serverRevisionCount() const;
    // SHA-1 hex of every file in the user's trash.
    static std::set<std::string> trashSums();

private:
    void startPeers();
    ::testing::AssertionResult signIn();

    std::unique_ptr<ServicePeers> peers_;
    int userId_ = 0;
    std::string filesRoomId_;
    QTemporaryDir scratch_;
    QString root_;
    QString logPath_;
    VPath paths_;
    std::unique_ptr<Conf> conf_;
    std::unique_ptr<Logger> logger_;
    std::unique_ptr<VAccountPath> account_;
    std::unique_ptr<RecordingSyncApplication> application_;
    std::unique_ptr<HarnessConnection> connection_;
    std::unique_ptr<HarnessEngine> engine_;
    std::unique_ptr<LocalModifier> local_;
    std::unique_ptr<ServerModifier> remote_;
    // Read by the monitor thread when it stamps a change.
    std::atomic<qint64> clockMs_ = 1000000;
    std::mutex clockHookLock_;
    std::function<void()> clockHook_;
};
