#include "app/session/AccountHandler.h"
#include "app/session/UserHandler.h"
#include "core/fs/AlternateStream.h"
#include "tests/app/session/SessionFixture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/sync/RecordingSyncApplication.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

#include <sys/stat.h>

// A synced root belongs to the user it was last synced for: whoever signs
// in next, one user's files never reach another user's account, and they
// stay where their owner finds them again.
namespace {
const QByteArray AdaHello = "hello from ada";

bool isTransfer(const std::string &route)
{
    return route == "document_revisions.download" || route == "document_revisions.update" ||
           route == "pseudo_downloads.fetch";
}

// The file's inode: a download replaces the file with a new one.
ino_t inodeOf(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}
} // namespace

class AccountOwnerTest : public SessionFixture
{
protected:
    // Ada signs in and her rooms arrive in the Documents folder.
    void syncAda()
    {
        startSession();
        ASSERT_TRUE(signInWithStoredCredentials().isOk());
        ASSERT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/hello.txt", AdaHello))
            << logText().toStdString();
        adaTree_ = treeOf(documentsRoot());
    }

    // What "Unlink this computer" stores, then the program quits and starts
    // again. The tree is still at its place.
    void unlinkAndRestart()
    {
        conf_->setUserId(0);
        conf_->setEmail(QString());
        conf_->setPassword(QString());
        conf_->setFbToken(QString());
        session()->stop();
        holder_.reset();
        EXPECT_EQ(treeOf(documentsRoot()), adaTree_);
        startSession();
        EXPECT_EQ(treeOf(documentsRoot()), adaTree_);
    }

    // Requests made in the session of the user, other than the service list
    // that follows every sign-in.
    std::vector<std::string> callsOf(int userId) const
    {
        std::vector<std::string> calls;
        for (const webservice::RecordedRequest &request : peers_->control().requests()) {
            if (request.request.userId == userId && request.route != "services.list")
                calls.push_back(request.route);
        }
        return calls;
    }

    // The parking folder cannot take Ada's tree.
    void blockParking()
    {
        const QString parkedParent = QFileInfo(parkedPlace(QString(), adaId_)).path();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(parkedParent).path()));
        writeFile(parkedParent, "a file where the folder should be");
    }

    std::map<QString, QByteArray> adaTree_;
};

TEST_F(AccountOwnerTest, UnlinkedTreeIsParkedForItsOwnerBeforeAnotherUsersEngineStarts)
{
    syncAda();
    unlinkAndRestart();

    ASSERT_TRUE(signInAs(QString::fromLatin1(BobEmail), QString::fromLatin1(BobPassword)).isOk());
    EXPECT_EQ(conf_->userId(), bobId_);
    // Ada's tree went to her parked place whole, before Bob's engine ran:
    // none of her files reached Bob's account.
    const QString adaParked = parkedPlace(QString(), adaId_);
    EXPECT_EQ(treeOf(adaParked), adaTree_);
    ASSERT_TRUE(waitForFile(documentsRoot() + "/Notes/bob.txt", "bob's note"))
        << logText().toStdString();
    EXPECT_FALSE(QFile::exists(documentsRoot() + "/Files"));
    EXPECT_TRUE(bobServer_->find(QStringLiteral("Files")).roomId.empty());
    const std::vector<std::string> bobCalls = callsOf(bobId_);
    EXPECT_EQ(std::count(bobCalls.begin(), bobCalls.end(), "document_revisions.update"), 0);

    // Ada signs in again and finds her files as she left them.
    ASSERT_TRUE(signInAs(QString::fromLatin1(AdaEmail), QString::fromLatin1(AdaPassword)).isOk());
    auto back = treeOf(documentsRoot());
    for (const auto &[path, bytes] : adaTree_)
        EXPECT_EQ(back[path], bytes) << path.toStdString();
    EXPECT_FALSE(QFile::exists(documentsRoot() + "/Notes"));
}

TEST_F(AccountOwnerTest, UnlinkedTreeIsAdoptedWhereItIsByTheSameUserWithoutTransfer)
{
    syncAda();
    const ino_t helloInode = inodeOf(documentsRoot() + "/Files/Inbox/hello.txt");
    unlinkAndRestart();

    // A change on the server shows the engine has made a pass over the
    // adopted tree: it fetches that change and nothing else.
    adaServer_->write(QStringLiteral("Files/Inbox/later.txt"), "later");
    const size_t before = peers_->control().requests().size();
    ASSERT_TRUE(signInAs(QString::fromLatin1(AdaEmail), QString::fromLatin1(AdaPassword)).isOk());
    EXPECT_EQ(conf_->userId(), adaId_);
    EXPECT_EQ(session()->accountRootPath(), documentsRoot());
    EXPECT_FALSE(QFileInfo::exists(parkedPlace(QString(), adaId_)));
    ASSERT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/later.txt", "later"))
        << logText().toStdString();
    std::vector<std::string> transfers;
    const auto requests = peers_->control().requests();
    for (size_t i = before; i < requests.size(); ++i) {
        if (isTransfer(requests[i].route))
            transfers.push_back(requests[i].route);
    }
    EXPECT_EQ(transfers, std::vector<std::string>({"document_revisions.download"}));
    EXPECT_EQ(inodeOf(documentsRoot() + "/Files/Inbox/hello.txt"), helloInode);
    EXPECT_EQ(readFile(documentsRoot() + "/Files/Inbox/hello.txt"), AdaHello);
}

// The data folder replaced (a reinstall, a cleaned home): the settings no
// longer know whose root it is, the root itself still does.
TEST_F(AccountOwnerTest, AFreshDataFolderStillParksTheRootForTheUserItsFolderNames)
{
    syncAda();
    session()->stop();
    holder_.reset();
    conf_->removeSyncOwnerFor(conf_->masterDomain());
    conf_->setUserId(0);
    conf_->setEmail(QString::fromLatin1(BobEmail));
    conf_->setPassword(QString::fromLatin1(BobPassword));
    // Bob has a room of the same name as Ada's: it must not meet hers.
    peers_->control().addRoom(bobId_, "Files", "files");
    startSession();

    ASSERT_TRUE(signInWithStoredCredentials().isOk());
    EXPECT_EQ(treeOf(parkedPlace(QString(), adaId_)), adaTree_);
    ASSERT_TRUE(waitForFile(documentsRoot() + "/Notes/bob.txt", "bob's note"))
        << logText().toStdString();
    EXPECT_FALSE(QFile::exists(documentsRoot() + "/Files/Inbox"));
    const std::vector<std::string> bobCalls = callsOf(bobId_);
    EXPECT_EQ(std::count(bobCalls.begin(), bobCalls.end(), "document_revisions.update"), 0);
    EXPECT_TRUE(bobServer_->find(QStringLiteral("Files/Inbox")).roomId.empty());
}

// The same, with a root that is a link to the folder the user chose: the
// root still names its owner, who takes the tree back where it is, without
// setting it aside or fetching it again.
TEST_F(AccountOwnerTest, AFreshDataFolderFindsTheOwnerOfALinkedRoot)
{
    const QString chosen = scratch_.filePath(QStringLiteral("chosen"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(documentsRoot()).path()));
    ASSERT_TRUE(QFile::link(chosen, documentsRoot()));
    syncAda();
    const ino_t helloInode = inodeOf(documentsRoot() + "/Files/Inbox/hello.txt");
    session()->stop();
    holder_.reset();
    conf_->removeSyncOwnerFor(conf_->masterDomain());
    conf_->setUserId(0);
    adaServer_->write(QStringLiteral("Files/Inbox/later.txt"), "later");
    startSession();

    ASSERT_TRUE(signInWithStoredCredentials().isOk());
    ASSERT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/later.txt", "later"))
        << logText().toStdString();
    EXPECT_TRUE(QFileInfo(documentsRoot()).isSymLink());
    EXPECT_EQ(inodeOf(documentsRoot() + "/Files/Inbox/hello.txt"), helloInode);
    EXPECT_TRUE(QDir(QFileInfo(documentsRoot()).path())
                    .entryList({QStringLiteral("Corvane - *")}, QDir::AllEntries | QDir::System)
                    .isEmpty());
}

// The data folder replaced, and the root's own mark names another host, or
// is no mark at all: no user of this host owns it and no account may take
// it. The sign-in says so, as for a root of another user that cannot be
// put aside, rather than report a sign-in whose engine never starts.
TEST_F(AccountOwnerTest, ARootMarkedForAnotherHostOrForNoUserRefusesTheSignIn)
{
    syncAda();
    session()->stop();
    holder_.reset();
    const std::pair<QString, QString> marks[] = {
        {QStringLiteral("%1@elsewhere.example").arg(adaId_), QStringLiteral("elsewhere.example")},
        {QStringLiteral("no mark"), QString()},
    };
    for (const auto &[mark, host] : marks) {
        SCOPED_TRACE(mark.toStdString());
        conf_->removeSyncOwnerFor(conf_->masterDomain());
        conf_->setUserId(0);
        ASSERT_TRUE(writeAlternateStream(documentsRoot(), StreamName::Owner, mark));
        startSession();

        QueuedSpy hindered(session(), &UserHandler::syncHindered);
        EXPECT_EQ(signInWithStoredCredentials().code(), VStatus::ParkingFailed);
        // Whose the root is, for the user to be told: nothing was tried on it.
        ASSERT_EQ(hindered.size(), 1);
        const SyncHindrance hindrance = hindered.at(0).at(0).value<SyncHindrance>();
        EXPECT_EQ(hindrance.reason, SyncHindrance::Reason::RootOfNoUserHere);
        EXPECT_EQ(hindrance.rootPath, documentsRoot());
        EXPECT_EQ(hindrance.markedHost, host);
        EXPECT_FALSE(retryPending());
        bool running = true;
        onSessionThread(
            [&] { running = session()->account() && session()->account()->isRunning(); });
        EXPECT_FALSE(running);
        EXPECT_EQ(treeOf(documentsRoot()), adaTree_);
        EXPECT_EQ(readAlternateStream(documentsRoot(), StreamName::Owner), mark);
        // The log says what happened: no account was there to park.
        EXPECT_TRUE(logText().contains(
            QStringLiteral("UserHandler: no account of this service may take %1; user %2 is not "
                           "started")
                .arg(documentsRoot())
                .arg(adaId_)));
        EXPECT_FALSE(logText().contains(QStringLiteral("could not be parked")));
        session()->stop();
        holder_.reset();
    }
}

// Bob's sign-in from the dialog cannot take the folder: his e-mail and
// password are not stored, so the next start signs Ada in and her sync
// goes on.
TEST_F(AccountOwnerTest, ARefusedSignInOfAnotherUserLeavesTheStoredSignInToTheFirst)
{
    syncAda();
    blockParking();
    EXPECT_EQ(signInAs(QString::fromLatin1(BobEmail), QString::fromLatin1(BobPassword)).code(),
              VStatus::ParkingFailed);
    EXPECT_EQ(conf_->email(), QString::fromLatin1(AdaEmail));
    EXPECT_EQ(conf_->password(), QString::fromLatin1(AdaPassword));

    session()->stop();
    holder_.reset();
    adaServer_->write(QStringLiteral("Files/Inbox/later.txt"), "later");
    startSession();
    ASSERT_TRUE(signInWithStoredCredentials().isOk());
    EXPECT_EQ(session()->accountRootPath(), documentsRoot());
    ASSERT_TRUE(waitForFile(documentsRoot() + "/Files/Inbox/later.txt", "later"))
        << logText().toStdString();
    EXPECT_EQ(callsOf(bobId_), std::vector<std::string>());
}

// Files in the root that no record claims, as after a fresh data folder
// over a tree of an older version: they go aside under a name of their own,
// the user is told, and nothing of them reaches the account.
TEST_F(AccountOwnerTest, AnUnclaimedRootWithFilesIsSetAsideAndNeverSynced)
{
    RecordingSyncApplication application;
    ASSERT_TRUE(QDir().mkpath(documentsRoot() + "/Files/Inbox"));
    ASSERT_TRUE(QDir().mkpath(documentsRoot() + "/Loose"));
    writeFile(documentsRoot() + "/Files/Inbox/whose.txt", "of nobody known");
    writeFile(documentsRoot() + "/Loose/notes.txt", "loose notes");
    const std::map<QString, QByteArray> unclaimed = treeOf(documentsRoot());

    syncAda();
    const QStringList aside = QDir(QFileInfo(documentsRoot()).path())
                                  .entryList({QStringLiteral("Corvane - *")}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    const QString asidePath = QFileInfo(documentsRoot()).path() + "/" + aside.first();
    EXPECT_EQ(treeOf(asidePath), unclaimed);
    EXPECT_FALSE(QFile::exists(documentsRoot() + "/Loose"));
    EXPECT_FALSE(QFile::exists(documentsRoot() + "/Files/Inbox/whose.txt"));
    EXPECT_TRUE(adaServer_->find(QStringLiteral("Files/Inbox/whose.txt")).documentId.empty());
    const std::vector<std::string> adaCalls = callsOf(adaId_);
    EXPECT_EQ(std::count(adaCalls.begin(), adaCalls.end(), "document_revisions.update"), 0);
    const QStringList balloons = application.balloons();
    EXPECT_TRUE(std::any_of(balloons.begin(), balloons.end(), [&](const QString &b) {
        return b.contains(asidePath);
    })) << balloons.join('\n').toStdString();
    // The engine reports to the application recorded here: it ends first.
    holder_.reset();
}

enum class SecondTry
{
    // The one-minute retry of an automatic sign-in.
    RetryTimer,
    // The user signs in from the dialog once more.
    Dialog,
};

struct BlockedParkCase
{
    const char *name;
    SecondTry second;
};

class AccountOwnerBlockedParkTest : public AccountOwnerTest,
                                    public ::testing::WithParamInterface<BlockedParkCase>
{
protected:
    VStatus secondTry()
    {
        if (GetParam().second == SecondTry::Dialog)
            return signInAs(QString::fromLatin1(BobEmail), QString::fromLatin1(BobPassword));
        QueuedSpy finished(session(), &UserHandler::connectFinished);
        onSessionThread([&] { session()->retryTimer().start(0); });
        if (!arrived(finished))
            return VStatus(VStatus::UnknownError, QStringLiteral("no connectFinished"));
        return finished.at(0).at(0).value<VStatus>();
    }
};

TEST_P(AccountOwnerBlockedParkTest, AnotherUserGets27EveryTimeAndNeverSeesTheFirstUsersFiles)
{
    syncAda();
    blockParking();
    // Bob's stored credentials, as after an automatic sign-in was set up.
    conf_->setEmail(QString::fromLatin1(BobEmail));
    conf_->setPassword(QString::fromLatin1(BobPassword));

    EXPECT_EQ(signInWithStoredCredentials().code(), VStatus::ParkingFailed);
    EXPECT_FALSE(retryPending()) << "a tree that cannot be parked is no network failure";
    EXPECT_EQ(secondTry().code(), VStatus::ParkingFailed);
    EXPECT_FALSE(retryPending());

    EXPECT_EQ(conf_->userId(), adaId_);
    // Ada's account stays, and her tree with it.
    EXPECT_EQ(session()->accountRootPath(), documentsRoot());
    EXPECT_EQ(treeOf(documentsRoot()), adaTree_);
    EXPECT_EQ(callsOf(bobId_), std::vector<std::string>());
    EXPECT_TRUE(bobServer_->find(QStringLiteral("Files")).roomId.empty());
    EXPECT_EQ(requestCount("sessions.create"), 3);
}

INSTANTIATE_TEST_SUITE_P(Roads, AccountOwnerBlockedParkTest,
                         ::testing::Values(BlockedParkCase{"RetryTimer", SecondTry::RetryTimer},
                                           BlockedParkCase{"Dialog", SecondTry::Dialog}),
                         [](const ::testing::TestParamInfo<BlockedParkCase> &param) {
                             return std::string(param.param.name);
                         });
