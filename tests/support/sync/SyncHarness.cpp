/*
 * Builds and serves the fixture the sync tests share. SetUp starts the service doubles and seeds
 * one account with a service and its "Files" room. It writes a settings file that points the
 * program at the doubles, then builds the account objects, both modifiers and a signed-in engine.
 * restartEngine can run again at any time: it drops the engine, signs in afresh and installs a
 * local clock that reads clockMs_ through an optional hook. The tree functions turn each side into
 * one map shape (path to checksum, folders ending in "/" and mapping to "/"), so compare can
 * report the differences path by path between any two of them.
 */
#include "tests/support/sync/SyncHarness.h"

#include "tests/support/HangLimit.h"

#include "core/base/SyncRules.h"
#include "core/fs/FreedesktopTrash.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/FileDatabase.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "net/api/MasterConnection.h"
#include "net/http/InitLibraries.h"
#include "tools/webservice/control/TreeComparison.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QThread>

#include <stdexcept>

namespace {
const QByteArray IconBytes = QByteArrayLiteral("\x89PNG icon of the files service");

// Streams the file through SHA-1 and returns lowercase hex. A file that cannot be opened yields
// the marker "unreadable", so a comparison shows it as a differing sum instead of stopping the
// test.
std::string hexSha1(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "unreadable";
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result().toHex().toStdString();
}

::testing::AssertionResult compare(const std::map<std::string, std::string> &expected,
                                   const std::map<std::string, std::string> &actual,
                                   const char *expectedName, const char *actualName)
{
    // Equal maps pass at once. Otherwise every difference gets its own line, not just the first.
    // The first loop reports paths missing from actual and paths whose sums differ. The second
    // loop adds only paths absent from expected, so no path is reported twice.
    if (expected == actual)
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const auto &[path, sum] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end())
            failure << "\n  only on " << expectedName << ": " << path;
        else if (found->second != sum)
            failure << "\n  differs: " << path;
    }
    for (const auto &[path, sum] : actual) {
        if (!expected.count(path))
            failure << "\n  only on " << actualName << ": " << path;
    }
    return failure;
}

// Walks depth first: each sub-folder gets an entry "prefix/name/" mapped to "/" before its
// contents, and each file maps prefix plus filename to the model's checksum in hex. For example,
// Inbox/a.txt in room Files gives "Files/Inbox/" = "/" and "Files/Inbox/a.txt" = its hex.
void listFolder(const FolderPtr &folder, const std::string &prefix,
                std::map<std::string, std::string> &out)
{
    for (const FolderPtr &sub : folder->subFolders()) {
        const std::string path = prefix + sub->name().toStdString() + "/";
        out[path] = "/";
        listFolder(sub, path, out);
    }
    for (const FilePtr &file : folder->files())
        out[prefix + file->filename().toStdString()] = file->checksum().toHex().toStdString();
}
std::map<std::string, std::string> contentTree(const AccountContent &content)
{
    std::map<std::string, std::string> out;
    // Each room gets its own "Room/" entry, so an empty room still appears, matching serverTree,
    // which also emits the room prefix.
    for (const RoomPtr &room : content.rooms()) {
        const std::string prefix = room->name().toStdString() + "/";
        out[prefix] = "/";
        listFolder(room->rootFolder(), prefix, out);
    }
    return out;
}
} // namespace

void SyncHarness::SetUp()
{
    initLibraries();
    // An ASSERT inside startPeers only leaves startPeers, so SetUp checks HasFatalFailure itself
    // before building on peers that failed.
    ASSERT_TRUE(scratch_.isValid());
    startPeers();
    if (HasFatalFailure())
        return;
    // The root lives in scratch_, so it goes away with the temporary directory.
    root_ = scratch_.filePath(QStringLiteral("Corvane"));
    QDir().mkpath(root_);
    paths_.createDirs();
    const QString confPath = confFilePath();
    {
        QSettings file(confPath, QSettings::IniFormat);
        file.setValue(QStringLiteral("debug/master_domain"), peers_->host());
        file.setValue(QStringLiteral("debug/s3_domain"), peers_->s3Domain());
    }
    conf_ = Conf::create();
    conf_->setConfFile(confPath);
    logPath_ = scratch_.filePath(QStringLiteral("corvane.txt"));
    logger_ = std::make_unique<Logger>(logPath_);
    // Every line, for a reader tracing a failure.
    if (!qEnvironmentVariableIsEmpty("CORVANE_SYNC_LOG_ALL"))
        logger_->setLevel(0);
    account_ = std::make_unique<VAccountPath>(&paths_, conf_.get(), root_, userId_,
                                              QString::fromLatin1(Email));
    application_ = std::make_unique<RecordingSyncApplication>(account_.get());
    local_ = std::make_unique<LocalModifier>(root_);
    // The server modifier needs the userId_ and doubles that startPeers set up, so it is made only
    // after them.
    remote_ = std::make_unique<ServerModifier>(server(), control(), content(), userId_);
    // Signs in and builds the engine. When the sign-in fails it throws, and SetUp ends there.
    restartEngine();
}

void SyncHarness::startPeers()
{
    peers_ = std::make_unique<ServicePeers>();
    // peers_ is assigned first, so TearDown can stop the peers even when they failed to start.
    ASSERT_TRUE(peers_->isRunning()) << peers_->error().toStdString();
    webservice::Account account;
    account.email = Email;
    account.password = Password;
    userId_ = control().addAccount(account);
    const QString iconName = QStringLiteral("files.png");
    content().icons().setIcon(iconName, IconBytes,
                              QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    webservice::ExternalService service;
    service.code = Service;
    service.name = "Files";
    // Combines the server's base URL with the path IconStore gives for the same name registered
    // above, so the service's icon URL points at bytes the double serves.
    service.iconUrl = server().baseUrl() + IconStore::path(iconName).toStdString();
    control().addService(service);
    filesRoomId_ = control().addRoom(userId_, "Files", Service);
    webservice::RoomFlags flags;
    flags.supportsSubfolders = true;
    control().setRoomFlags(filesRoomId_, flags);
}

void SyncHarness::TearDown()
{
    // The engine is destroyed while the doubles still run, and only then are the peers stopped.
    // peers_ is null only when SetUp failed before startPeers.
    engine_.reset();
    if (peers_)
        peers_->stop();
}

::testing::AssertionResult SyncHarness::signIn()
{
    // Logs in with the fixture's credentials, then replaces connection_ with a new client on the
    // master domain that carries the credential. The new client starts at clock offset 0, so any
    // earlier advanceSessionClock is lost.
    MasterConnection master(&paths_, logger_.get(), conf_.get());
    const VStatus status = master.login(QString::fromLatin1(Email), QString::fromLatin1(Password));
    if (!status.isOk())
        return ::testing::AssertionFailure()
               << "the harness could not sign in: " << status.message().toStdString();
    connection_ = std::make_unique<HarnessConnection>(logger_.get(), conf_.get(), &paths_,
                                                      conf_->masterDomain(), true);
    connection_->setAuth(master.credential(), master.isSsl(), master.userId());
    return ::testing::AssertionSuccess();
}

void SyncHarness::renewSession()
{
    // Dropping the server's sessions first makes the old credential invalid. The same connection_
    // is kept, so its clock offset stays.
    control().dropSessions(userId_);
    MasterConnection master(&paths_, logger_.get(), conf_.get());
    const VStatus status = master.login(QString::fromLatin1(Email), QString::fromLatin1(Password));
    ASSERT_TRUE(status.isOk()) << status.message().toStdString();
    connection_->setAuth(master.credential(), master.isSsl(), master.userId());
}

VSyncFiles &SyncHarness::restartEngine()
{
    // signIn replaces the connection the old engine was given, so the old engine must go before
    // it.
    engine_.reset();
    const ::testing::AssertionResult signedIn = signIn();
    if (!signedIn) {
        // No engine can run without a session, and the callers go on with the
        // engine they are handed: the test stops here, failed.
        ADD_FAILURE() << signedIn.message();
        throw std::runtime_error(signedIn.message());
    }
    engine_ = std::make_unique<HarnessEngine>(logger_.get(), account_.get(), conf_.get(),
                                              application_.get(), connection_.get());
    engine_->setTickInterval(0);
    // The hook runs with clockHookLock_ held, so onLocalClockRead cannot swap it mid-call. A hook
    // that calls onLocalClockRead itself would deadlock on this non-recursive mutex.
    engine_->setLocalClock([this] {
        const std::lock_guard lock(clockHookLock_);
        if (clockHook_)
            clockHook_();
        return clockMs_.load();
    });
    return *engine_;
}

void SyncHarness::startEngine(Watch watch)
{
    // HarnessEngine::restartMonitor reads watching, so it is set before startSync.
    engine_->watching = watch == Watch::Disk;
    engine_->startSync();
}

void SyncHarness::onLocalClockRead(std::function<void()> hook)
{
    const std::lock_guard lock(clockHookLock_);
    clockHook_ = std::move(hook);
}

QString SyncHarness::contentFilePath() const
{
    return account_->databaseFilePath();
}

void SyncHarness::reportLocalChanges(const QList<LocalChange> &changes)
{
    // Waits for the settled count to rise by one over its value before the call, not by
    // changes.size(): the whole batch is expected to settle as one.
    const int before = engine_->settledChangeCount();
    for (const LocalChange &change : changes) {
        const QString path = change.path.absolutePath();
        switch (change.type) {
        case LocalChange::Added:
            engine_->localChanges().addCreated(path);
            break;
        case LocalChange::Removed:
            engine_->localChanges().addDeleted(path);
            break;
        case LocalChange::Modified:
            engine_->localChanges().addModified(path);
            break;
        // Every type other than the three above is taken as a rename from path to newPath.
        default:
            engine_->localChanges().addRenamed(path, change.newPath.absolutePath());
            break;
        }
    }
    ASSERT_TRUE(settleLocalChanges(before + 1)) << "the worker did not take the changes";
}

bool SyncHarness::settleLocalChanges(int count)
{
    // Polls every 5 ms for up to ten seconds. Once the count is reached, each poll moves the quiet
    // clock one millisecond past QuietMs, and it returns as soon as the queue is no longer busy.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (engine_->settledChangeCount() >= count) {
            advanceQuietClock(LocalChangeQueue::QuietMs + 1);
            if (!engine_->localChanges().isBusy())
                return true;
        }
        QThread::msleep(5);
    }
    return false;
}

QString SyncHarness::logText() const
{
    QFile file(logPath_);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void SyncHarness::tick(int count)
{
    for (int i = 0; i < count; ++i)
        engine_->tick();
}

std::map<std::string, std::string> SyncHarness::serverTree() const
{
    std::map<std::string, std::string> out;
    webservice::ServiceModel &model = peers_->server().model();
    // The model lock is held for the whole walk, so the listing is a single consistent state of
    // the double.
    const auto guard = model.lock();
    for (webservice::Room *room : model.roomsOf(userId_)) {
        const std::string prefix = room->name + "/";
        out[prefix] = "/";
        for (const auto &[path, sum] : webservice::TreeComparison::serverListing(room->tree))
            out[prefix + path + (sum == "/" ? "/" : "")] = sum;
    }
    return out;
}

std::map<std::string, std::string> SyncHarness::localTree(Sums sums) const
{
    std::map<std::string, std::string> out;
    const QDir base(root_);
    QDirIterator it(root_, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = base.relativeFilePath(path);
        // Paths relative to the root are matched one by one against the ignore rules, hidden ones
        // included. Top-level directories come out as "Room/", like the server's room entries.
        if (SyncRules::ignoredPathPattern().match(relative).hasMatch())
            continue;
        if (it.fileInfo().isDir())
            out[relative.toStdString() + "/"] = "/";
        else
            out[relative.toStdString()] = sums == Sums::Computed ? hexSha1(path) : std::string();
    }
    return out;
}

std::map<std::string, std::string> SyncHarness::listedTree()
{
    const AccountContent *listed = engine_->listedContent();
    // With no listing the map is empty, so a comparison fails and names every server path.
    return listed ? contentTree(*listed) : std::map<std::string, std::string>();
}

std::map<std::string, std::string> SyncHarness::knownTree()
{
    return contentTree(engine_->knownContent());
}

std::map<std::string, std::string> SyncHarness::savedTree() const
{
    AccountContent saved;
    // A fresh FileDatabase reads the file from disk, independent of the engine's memory. A failed
    // read returns one marker entry, so the comparison fails and names it.
    FileDatabase database(logger_.get());
    database.setPath(contentFilePath());
    if (!database.readAccount(saved))
        return {{"(the content file does not load)", ""}};
    return contentTree(saved);
}

std::set<std::string> SyncHarness::serverRevisionSums() const
{
    // As a set, identical revisions across documents collapse into one entry.
    std::set<std::string> sums;
    webservice::ServiceModel &model = peers_->server().model();
    const auto guard = model.lock();
    for (webservice::Room *room : model.roomsOf(userId_)) {
        for (const webservice::Document &document : room->tree.documents()) {
            for (const webservice::DocumentRevision &revision : document.revisions)
                sums.insert(revision.checksum);
        }
    }
    return sums;
}

std::vector<std::vector<std::string>> SyncHarness::serverRevisionHistories() const
{
    std::vector<std::vector<std::string>> histories;
    webservice::ServiceModel &model = peers_->server().model();
    const auto guard = model.lock();
    for (webservice::Room *room : model.roomsOf(userId_)) {
        for (const webservice::Document &document : room->tree.documents()) {
            // Adds one vector per document, even for a document with no revisions.
            std::vector<std::string> &sums = histories.emplace_back();
            for (const webservice::DocumentRevision &revision : document.revisions)
                sums.push_back(revision.checksum);
        }
    }
    return histories;
}

int SyncHarness::serverDocumentCount() const
{
    int count = 0;
    webservice::ServiceModel &model = peers_->server().model();
    const auto guard = model.lock();
    for (webservice::Room *room : model.roomsOf(userId_))
        count += int(room->tree.documents().size());
    return count;
}

int SyncHarness::serverRevisionCount() const
{
    int count = 0;
    webservice::ServiceModel &model = peers_->server().model();
    const auto guard = model.lock();
    for (webservice::Room *room : model.roomsOf(userId_)) {
        for (const webservice::Document &document : room->tree.documents())
            count += int(document.revisions.size());
    }
    return count;
}

std::set<std::string> SyncHarness::trashSums()
{
    std::set<std::string> sums;
    // Only files under the home trash's "files" directory are read, in every sub-directory.
    const QString files = FreedesktopTrash::homeTrash() + QStringLiteral("/files");
    QDirIterator it(files, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        sums.insert(hexSha1(it.next()));
    return sums;
}

::testing::AssertionResult SyncHarness::localEqualsServer() const
{
    return compare(serverTree(), localTree(), "server", "local");
}

::testing::AssertionResult SyncHarness::listedEqualsServer()
{
    return compare(serverTree(), listedTree(), "server", "listing");
}

::testing::AssertionResult SyncHarness::knownEqualsServer()
{
    return compare(serverTree(), knownTree(), "server", "synced state");
}

::testing::AssertionResult SyncHarness::savedEqualsKnown()
{
    return compare(knownTree(), savedTree(), "synced state", "content file");
}

int SyncHarness::requestCount(const std::string &route) const
{
    return int(peers_->control().requests(route).size());
}

std::map<std::string, int> SyncHarness::requestCounts() const
{
    std::map<std::string, int> counts;
    // Counts every recorded request since the last clearRequests, grouped by route.
    for (const webservice::RecordedRequest &request : peers_->control().requests())
        ++counts[request.route];
    return counts;
}

void SyncHarness::injectFault(const std::string &route, webservice::Fault fault)
{
    control().inject(route, std::move(fault));
}

bool SyncHarness::isChangeRequest(const webservice::RecordedRequest &request)
{
    const std::string &route = request.route;
    // Downloads and uploads count even when they are GETs. Any other GET does not. Among the
    // remaining routes, those starting with one of the prefixes below are excluded (rfind at 0 is
    // a starts-with test). For example, "uploads.create" counts, a POST to "sessions.create" does
    // not, and a GET of "rooms.list" does not.
    if (route == "document_revisions.download" || route.find("uploads.") != std::string::npos)
        return true;
    if (request.request.method == "GET")
        return false;
    for (const char *prefix :
         {"sessions.", "error_logs.", "client_log_files.", "pseudo_downloads."}) {
        if (route.rfind(prefix, 0) == 0)
            return false;
    }
    return true;
}

std::vector<std::string> SyncHarness::changeRequests() const
{
    std::vector<std::string> routes;
    for (const webservice::RecordedRequest &request : peers_->control().requests()) {
        if (isChangeRequest(request))
            routes.push_back(request.route + " " + request.request.path);
    }
    return routes;
}

std::future<SyncHarness::HangWatch> SyncHarness::releaseWhenHanging(int count)
{
    // The future std::async returns blocks in its destructor, so a caller that drops it waits
    // until the hangs are released.
    return std::async(std::launch::async, [this, count] {
        // Not a wait for the engine: one more would have come by then.
        constexpr int LookMs = 500;
        HangWatch seen;
        seen.reached = control().waitForHanging(count, HangLimitMs);
        // The look for one more request happens only when the first wait succeeded.
        seen.more = seen.reached && control().waitForHanging(count + 1, LookMs);
        // The faults are cleared before the hangs are let go.
        control().clearFaults();
        control().releaseHangs();
        return seen;
    });
}

void SyncHarness::injectFaultOnPath(const std::string &pathText, webservice::Fault fault)
{
    // Restricts the fault to requests whose path holds the text, then registers it under AnyRoute
    // so the route does not matter.
    fault.onPath(pathText);
    control().inject(webservice::FaultInjector::AnyRoute, std::move(fault));
}
