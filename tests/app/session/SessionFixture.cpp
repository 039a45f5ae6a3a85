/*
 * Builds the world each session test runs in. SetUp starts the web-service double, gives it two
 * accounts with one room each and a service whose icon it serves, and writes a settings file that
 * points at the double. Creating the session is left to startSession, so a test can change
 * settings or inject faults first. Helpers reach the session's thread in two ways: onSessionThread
 * blocks until its function has run, while signIn queues a request and waits on a spy for
 * connectFinished. The remaining helpers read back the requests the double recorded, the files on
 * disk and the log file.
 */
#include "tests/app/session/SessionFixture.h"

#include "core/settings/VAccountPath.h"
#include "net/http/InitLibraries.h"
#include "tests/support/TestFiles.h"
#include "tools/webcontent/IconStore.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QSettings>
#include <QTest>

void SessionFixture::SetUp()
{
    initLibraries();
    // Every file of the test goes under scratch_, so a failed temporary directory ends SetUp here;
    // an ASSERT in SetUp returns from it.
    ASSERT_TRUE(scratch_.isValid());
    peers_ = std::make_unique<ServicePeers>();
    ASSERT_TRUE(peers_->isRunning()) << peers_->error().toStdString();
    webservice::Account ada;
    ada.email = AdaEmail;
    ada.password = AdaPassword;
    ada.firstName = "Ada";
    ada.lastName = "Lovelace";
    // The returned id is what rooms are added under and what tests compare with conf_->userId().
    adaId_ = peers_->control().addAccount(ada);
    webservice::Account bob;
    bob.email = BobEmail;
    bob.password = BobPassword;
    bob.facebookToken = BobFacebookToken;
    // Only bob carries a token, so connectUserFb with BobFacebookToken signs in as this account.
    bobId_ = peers_->control().addAccount(bob);
    // Every room belongs to a service, whose icon the double serves.
    const QString iconName = QStringLiteral("files.png");
    peers_->content().icons().setIcon(iconName, QByteArrayLiteral("\x89PNG icon"),
                                      QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    webservice::ExternalService service;
    service.code = "files";
    service.name = "Files";
    // The service's iconUrl points through the double's base URL at the icon stored under iconName
    // just above.
    service.iconUrl = peers_->server().baseUrl() + IconStore::path(iconName).toStdString();
    peers_->control().addService(service);
    webservice::RoomFlags flags;
    flags.supportsSubfolders = true;
    // Both rooms allow subfolders before anything is written, and ada's room then gets the Inbox
    // folder below.
    peers_->control().setRoomFlags(peers_->control().addRoom(adaId_, "Files", "files"), flags);
    peers_->control().setRoomFlags(peers_->control().addRoom(bobId_, "Notes", "files"), flags);
    // Each ServerModifier changes server content as its own user, so the tests can add or find
    // files in one account's rooms.
    adaServer_ = std::make_unique<ServerModifier>(peers_->server(), peers_->control(),
                                                  peers_->content(), adaId_);
    bobServer_ = std::make_unique<ServerModifier>(peers_->server(), peers_->control(),
                                                  peers_->content(), bobId_);
    adaServer_->mkdir(QStringLiteral("Files/Inbox"));
    adaServer_->write(QStringLiteral("Files/Inbox/hello.txt"), "hello from ada");
    bobServer_->write(QStringLiteral("Notes/bob.txt"), "bob's note");

    paths_.createDirs();
    ASSERT_TRUE(QDir().mkpath(paths_.documentsLocation()));
    ASSERT_TRUE(QDir().mkpath(QDir::homePath() + QStringLiteral("/Links")));
    const QString confPath = scratch_.filePath(QStringLiteral("Conf.ini"));
    {
        QSettings file(confPath, QSettings::IniFormat);
        file.setValue(ConfKey::MasterDomain, peers_->host());
        file.setValue(ConfKey::S3Domain, peers_->s3Domain());
    }
    conf_ = Conf::create();
    conf_->setConfFile(confPath);
    // These are the stored credentials that signInWithStoredCredentials and the retry use.
    conf_->setEmail(QString::fromLatin1(AdaEmail));
    conf_->setPassword(QString::fromLatin1(AdaPassword));
    logPath_ = scratch_.filePath(QStringLiteral("corvane.txt"));
    logger_ = std::make_unique<Logger>(logPath_);
}

void SessionFixture::TearDown()
{
    // The session's thread is ended before the double stops.
    holder_.reset();
    // peers_ is null when SetUp failed before creating it.
    if (peers_)
        peers_->stop();
}

void SessionFixture::startSession()
{
    holder_ = std::make_unique<ObjectThread<UserHandler>>();
    holder_->setObject(new UserHandler(&paths_, conf_.get(), logger_.get()));
    holder_->start();
}

void SessionFixture::onSessionThread(const std::function<void()> &f)
{
    // The caller waits until f has run on the session's thread. Called from that thread itself, a
    // blocking queued call would deadlock.
    QMetaObject::invokeMethod(session(), f, Qt::BlockingQueuedConnection);
}

VStatus SessionFixture::signIn(const std::function<void(UserHandler *)> &request)
{
    // The spy exists before the request is queued, so the emission cannot come before anything
    // listens.
    QueuedSpy finished(session(), &UserHandler::connectFinished);
    // The abort voids requests already queued, as the dialogs do, while the request queued after
    // it still runs.
    session()->abort();
    EXPECT_TRUE(QMetaObject::invokeMethod(
        session(), [handler = session(), request] { request(handler); }, Qt::QueuedConnection));
    // If nothing arrives within two minutes, a made-up UnknownError comes back, so the test fails
    // on the code instead of hanging.
    if (!arrived(finished, 120000))
        return VStatus(VStatus::UnknownError, QStringLiteral("no connectFinished"));
    return finished.takeFirst().at(0).value<VStatus>();
}

VStatus SessionFixture::signInAs(const QString &email, const QString &password)
{
    return signIn(
        [email, password](UserHandler *handler) { handler->connectUser(email, password); });
}

bool SessionFixture::retryPending()
{
    bool pending = false;
    // The timer is read on the thread that owns it.
    onSessionThread([&] { pending = session()->retryTimer().isActive(); });
    return pending;
}

QString SessionFixture::documentsRoot() const
{
    return paths_.documentsLocation() + QStringLiteral("/Corvane");
}

QString SessionFixture::parkedPlace(const QString &email, int userId) const
{
    VPath paths;
    // A throwaway account path, with no logger, that exists only to compute where this user's tree
    // is parked on the double's host.
    VAccountPath account(email, peers_->host(), userId, &paths, nullptr, conf_.get());
    return account.parkedPath();
}

std::map<QString, QByteArray> SessionFixture::treeOf(const QString &root)
{
    std::map<QString, QByteArray> tree;
    const QDir base(root);
    // Only files are listed; empty folders leave no entry, and hidden files are left out because
    // the filter lacks QDir::Hidden.
    QDirIterator it(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree[base.relativeFilePath(path)] = readFile(path);
    }
    return tree;
}

bool SessionFixture::waitForFile(const QString &path, const QByteArray &bytes, int timeoutMs)
{
    // Polls until the file exists and holds exactly these bytes, so a file that is still partly
    // written keeps the wait going.
    return QTest::qWaitFor([&] { return QFile::exists(path) && readFile(path) == bytes; },
                           timeoutMs);
}

int SessionFixture::requestCount(const std::string &route) const
{
    return static_cast<int>(peers_->control().requests(route).size());
}

std::vector<std::string> SessionFixture::routes() const
{
    std::vector<std::string> out;
    // Routes come back in the order the double recorded them, requests of the engine included.
    for (const webservice::RecordedRequest &request : peers_->control().requests())
        out.push_back(request.route);
    return out;
}

QString SessionFixture::logText() const
{
    return QString::fromUtf8(readFile(logPath_));
}
