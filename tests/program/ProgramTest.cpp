#include "app/ObjectThread.h"
#include "app/application/CVApplication.h"
#include "app/session/AccountHandler.h"
#include "app/session/UserHandler.h"
#include "app/shell/ShellResponder.h"
#include "app/update/AutoUpdater.h"
#include "channel/ChannelSocketPath.h"
#include "channel/ComReply.h"
#include "channel/ComRequest.h"
#include "channel/FunctionCode.h"
#include "channel/SocketIO.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "sync/engine/VSyncFiles.h"
#include "tests/support/HangLimit.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/QueuedSpy.h"
#include "tests/support/TestArtifacts.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/Versions.h"
#include "tests/tools/ContentPeers.h"
#include "tools/devserver/DemoContent.h"
#include "ui/SessionTexts.h"
#include "ui/signin/ConnectDialog.h"
#include "ui/signup/RegWizard.h"
#include "ui/tray/TrayIcon.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QToolTip>
#include <QWizard>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>

namespace {
// The whole client in this test process, against the double and s3rver: the
// settings file points at the double before the application object opens it.
class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peers.error().isEmpty()) << peers.error().toStdString();
        DemoContent::seedAccount(peers.control(), peers.content(), "demo password");
        DemoContent::seedCatalogue(peers.control(), peers.content(), peers.url("").toStdString());
        ASSERT_TRUE(VPath::mkpath(paths.confDir()));
        QSettings file(paths.confFilePath(), QSettings::IniFormat);
        file.setValue(ConfKey::MasterDomain, QString::fromLatin1(peers.authority()));
        file.setValue(ConfKey::S3Domain, peers.sender().serviceDomain());
        file.setValue(ConfKey::ShowLogin, true);
        file.setValue(ConfKey::CheckUpdates, false);
    }

    static QWidget *shownWindow(const char *name)
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() &&
                (widget->objectName() == QLatin1String(name) ||
                 QLatin1String(widget->metaObject()->className()) == QLatin1String(name)))
                return widget;
        }
        return nullptr;
    }

    // The text of the balloon shown now (the tray host's balloon is a window
    // of the program's own); empty when none is.
    static QString balloonText()
    {
        QWidget *balloon = shownWindow("QBalloonTip");
        if (!balloon)
            return QString();
        QStringList texts;
        for (QLabel *label : balloon->findChildren<QLabel *>())
            texts << label->text();
        return texts.join(QLatin1Char('\n'));
    }

    // The text of the next balloon about a refresh, whatever it says (empty
    // when none comes): other balloons may come and go meanwhile.
    static QString refreshBalloonText()
    {
        QString text;
        const auto aboutRefresh = [&] {
            text = balloonText();
            return text.contains(QStringLiteral("efresh"));
        };
        return QTest::qWaitFor(aboutRefresh, HangLimitMs) ? text : QString();
    }

    void signIn(QWidget *dialog, const QString &email, const QString &password)
    {
        auto *emailField = dialog->findChild<QLineEdit *>("emailField");
        auto *passwordField = dialog->findChild<QLineEdit *>("passwordField");
        emailField->clear();
        passwordField->clear();
        QTest::keyClicks(emailField, email);
        QTest::keyClicks(passwordField, password);
        QTest::mouseClick(
            dialog->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok),
            Qt::LeftButton);
    }

    // Signs the demo account in through the sign-in window and waits for
    // its first file on disk: the path of its Work folder, or empty when
    // the window or the file never came.
    QString signInThroughTheWindow()
    {
        QPointer<QWidget> dialog;
        if (!QTest::qWaitFor([&] { return (dialog = shownWindow("ConnectDialogClass")); },
                             HangLimitMs))
            return QString();
        signIn(dialog, QString::fromLatin1(DemoContent::email), QStringLiteral("demo password"));
        const QString work = QDir::homePath() + QStringLiteral("/Documents/Corvane/Documents/Work");
        if (!QTest::qWaitFor([&] { return QFileInfo(work + "/plan.md").isFile(); }, HangLimitMs))
            return QString();
        return work;
    }

    // Signs the demo user in the way the sign-in dialog does, and waits for
    // the application to have taken the result.
    static bool signInDemo(CVApplication &application)
    {
        UserHandler *session = application.session();
        QSignalSpy finished(session, &UserHandler::connectFinished);
        session->abort();
        QMetaObject::invokeMethod(
            session,
            [session] {
                session->connectUser(QString::fromLatin1(DemoContent::email),
                                     QStringLiteral("demo password"));
            },
            Qt::QueuedConnection);
        if (!QTest::qWaitFor([&] { return !finished.isEmpty(); }, HangLimitMs))
            return false;
        // The application's own slot was queued before the spy took it.
        QCoreApplication::processEvents();
        return finished.at(0).at(0).value<VStatus>().isOk();
    }

    static bool signOut(CVApplication &application)
    {
        UserHandler *session = application.session();
        QSignalSpy parked(session, &UserHandler::accountParked);
        QMetaObject::invokeMethod(session, &UserHandler::logoutAndPark, Qt::QueuedConnection);
        return QTest::qWaitFor([&] { return !parked.isEmpty(); }, HangLimitMs) &&
               parked.at(0).at(0).toBool();
    }

    // The tray's icon as the desktop's tray shows it, with its tooltip
    // beside it.
    static bool saveTrayPicture(TrayIcon &tray, const QString &name)
    {
        QRect area = tray.geometry();
        if (area.isEmpty())
            return false;
        QToolTip::showText(area.bottomRight(), tray.toolTip());
        QWidget *tip = nullptr;
        if (QTest::qWaitFor([&] { return (tip = shownWindow("QTipLabel")) != nullptr; }) &&
            QTest::qWaitForWindowExposed(tip))
            area = area.united(tip->geometry());
        const bool saved = saveScreenPicture(area.adjusted(-16, -16, 16, 16), name);
        QToolTip::hideText();
        return saved;
    }

    bool serverHasDocument(const std::string &name, qint64 size)
    {
        webservice::ServiceModel &model = peers.server().model();
        const auto lock = model.lock();
        const webservice::Account *account = model.accountByEmail(DemoContent::email);
        if (!account)
            return false;
        for (const webservice::Room *room : model.roomsOf(account->userId)) {
            for (const webservice::Document &document : room->tree.documents()) {
                if (document.name() == name && document.current().size == size)
                    return true;
            }
        }
        return false;
    }

    // The program's own log, for a failure to show what it did.
    static std::string logText()
    {
        QFile file(VPath::join(VPath().dataLocation(), Constants::LogFileName));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    ContentPeers peers;
    VPath paths;
};

// Asks for the root path on a thread of the global pool, as the local
// channel does for every request of the file manager, until it is told to
// stop; the destructor stops it.
class RootPathReader
{
public:
    RootPathReader(CVApplication &application, const QString &expected)
    {
        QThreadPool::globalInstance()->start([this, &application, expected] {
            while (!done_.load()) {
                QString root;
                if (application.rootFolderPath(QString(), root)) {
                    ++answers_;
                    if (root != expected)
                        ++wrongAnswers_;
                }
            }
            finished_.release();
        });
    }
    ~RootPathReader() { stop(); }
    RootPathReader(const RootPathReader &) = delete;
    RootPathReader &operator=(const RootPathReader &) = delete;

    void stop()
    {
        if (!done_.exchange(true))
            finished_.acquire();
    }
    int answers() const { return answers_.load(); }
    int wrongAnswers() const { return wrongAnswers_.load(); }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> answers_{0};
    std::atomic<int> wrongAnswers_{0};
    QSemaphore finished_;
};

// Asks for the menu of paths on a connection of its own, as one file-manager
// process does, and reads the whole answer.
class MenuClient
{
public:
    // The one absolute path as the extension writes it: an empty root line,
    // then the path after its first separator.
    bool ask(const QString &path)
    {
        socket_.connectToServer(ChannelSocketPath::socketPath());
        if (!socket_.waitForConnected(10000))
            return false;
        send(WantsReply, FUNCTION_CODE::MENU_ITEMS, encoded(path));
        while (socket_.bytesAvailable() < 4)
            if (!socket_.waitForReadyRead(10000))
                return false;
        QDataStream in(socket_.peek(4));
        SocketIO::prepareStream(in);
        qint32 length = 0;
        in >> length;
        while (socket_.bytesAvailable() < 4 + length)
            if (!socket_.waitForReadyRead(10000))
                return false;
        reply_ = socket_.read(4 + length).mid(4);
        return true;
    }

    // Chooses the offered refresh of path, as a click in the menu does: the
    // extension asks for no answer to an action.
    bool chooseRefresh(const QString &path)
    {
        QByteArray action(sizeof(quint64), '\0'); // the refresh item's id, 0
        send(NoReply, FUNCTION_CODE::MENU_ACTION, action + encoded(path));
        return socket_.waitForBytesWritten(10000) || socket_.bytesToWrite() == 0;
    }

    void close()
    {
        socket_.disconnectFromServer();
        if (socket_.state() != QLocalSocket::UnconnectedState)
            socket_.waitForDisconnected(10000);
    }

    QByteArray reply() const { return reply_; }

private:
    static QByteArray encoded(const QString &path) { return "\n" + path.mid(1).toUtf8(); }

    // A request's second field: whether the sender waits for an answer.
    static constexpr int NoReply = 0;
    static constexpr int WantsReply = 1;

    void send(int wantsReply, FUNCTION_CODE function, const QByteArray &data)
    {
        QByteArray message;
        {
            QDataStream out(&message, QIODevice::WriteOnly);
            SocketIO::prepareStream(out);
            out << qint8(0) << ComRequest(wantsReply, int(function), data);
        }
        QByteArray frame;
        {
            QDataStream out(&frame, QIODevice::WriteOnly);
            SocketIO::prepareStream(out);
            out << qint32(message.size());
        }
        socket_.write(frame + message);
    }

    QLocalSocket socket_;
    QByteArray reply_;
};
} // namespace

TEST_F(ProgramTest, TheRootPathIsAnsweredSafelyWhileTheAccountComesAndGoes)
{
    const QString expected = QDir::homePath() + QStringLiteral("/Documents/Corvane");
    CVApplication application;
    application.start();
    {
        RootPathReader reader(application, expected);
        for (int round = 0; round < 5; ++round) {
            ASSERT_TRUE(signInDemo(application)) << "round " << round;
            ASSERT_TRUE(signOut(application)) << "round " << round;
        }
        ASSERT_TRUE(signInDemo(application));
        // At least one request found the account held.
        ASSERT_TRUE(QTest::qWaitFor([&] { return reader.answers() > 0; }, HangLimitMs));
        reader.stop();
        EXPECT_EQ(reader.wrongAnswers(), 0);
    }
    QString root;
    EXPECT_TRUE(application.rootFolderPath(QString(), root));
    EXPECT_EQ(root, expected);
}

TEST_F(ProgramTest, QuittingDuringAStalledLogUploadEndsAtOnce)
{
    auto application = std::make_unique<CVApplication>();
    application->start();
    // Signed in, so that the log upload carries a session; signed out
    // again, so that what is measured is the upload alone.
    ASSERT_TRUE(signInDemo(*application));
    ASSERT_TRUE(signOut(*application));
    peers.control().inject("client_log_files.new", webservice::Fault::hang());
    application->displayLogSender();
    ASSERT_TRUE(peers.control().waitForHanging(1, HangLimitMs));

    QElapsedTimer quitting;
    quitting.start();
    application.reset();
    // A worker that is not aborted holds the quit for its whole stop bound
    // (90 s); an aborted one lets it go at once, whatever the machine's load.
    EXPECT_LT(quitting.elapsed(), 45000);
    peers.control().releaseHangs();
    // The log dialog has no parent; the program leaves it to the process's end.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("DumpSenderDialog"))
            delete widget;
    }
}

namespace {
// The program with one worker that never stops: the quit leaves it running
// and ends the process, which must not look like an orderly end.
void quitWithAWorkerLeftRunning()
{
    auto application = std::make_unique<CVApplication>();
    application->start();
    static QSemaphore never;
    ObjectThread<QObject> stuck(new QObject);
    stuck.setStopTimeout(50);
    stuck.start();
    QMetaObject::invokeMethod(
        stuck.object(), [] { never.acquire(); }, Qt::QueuedConnection);
    stuck.stop();
    application.reset();
}
} // namespace

// In a process of its own: the quit ends the process it runs in.
TEST_F(ProgramTest, QuittingWithAWorkerLeftRunningEndsWithAFailureStatusAndSaysWhy)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quitWithAWorkerLeftRunning(),
                ::testing::ExitedWithCode(CVApplication::AbandonedWorkersExitStatus),
                "worker thread\\(s\\) still running; the program ends without freeing");
}

// Each check that offers an update shows it in the one update dialog: the
// version shown is raised again, a newer one takes its place.
TEST_F(ProgramTest, UpdateOffersShowInOneDialogAtATime)
{
    const auto addRelease = [this](const QString &version) {
        peers.content().releases().addRelease(
            {version, QStringLiteral("Corvane ") + version, QString(),
             QStringLiteral("corvane-%1.sh").arg(version), "#!/bin/sh\n"});
    };
    CVApplication application;
    application.start();
    AutoUpdater *updater = application.updater();
    const auto check = [updater] {
        QSignalSpy offered(updater, &AutoUpdater::updateAvailable);
        QMetaObject::invokeMethod(updater, &AutoUpdater::checkUpdates, Qt::QueuedConnection);
        const bool arrived = offered.wait(HangLimitMs);
        // The application's own slot was queued behind the signal.
        QCoreApplication::processEvents();
        return arrived;
    };
    const auto shownDialogs = [] {
        QList<QWidget *> shown;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->objectName() == QLatin1String("UpdaterDialogClass"))
                shown.append(widget);
        }
        return shown;
    };
    const auto shownVersion = [](QWidget *dialog) {
        return dialog->findChild<QLabel *>("infoLabel")->text();
    };

    addRelease(versions::after(1));
    ASSERT_TRUE(check());
    ASSERT_EQ(shownDialogs().size(), 1);
    ASSERT_TRUE(check());
    ASSERT_EQ(shownDialogs().size(), 1);
    EXPECT_TRUE(shownVersion(shownDialogs().first()).contains(versions::after(1)));

    addRelease(versions::after(2));
    ASSERT_TRUE(check());
    const QList<QWidget *> shown = shownDialogs();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shownVersion(shown.first()).contains(versions::after(2)));
    EXPECT_TRUE(saveWindowPicture(*shown.first(), QStringLiteral("program-update-dialog")));
    // The windows have no parent; the program leaves them to the process's end.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<QPointer<QWidget>> dialogs;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog *>(widget))
            dialogs.append(widget);
    }
    for (const QPointer<QWidget> &dialog : dialogs)
        delete dialog.data();
}

TEST_F(ProgramTest, FirstStartOpensTheSignInAndSyncsTheRoomsAfterASuccessfulSignIn)
{
    CVApplication application;
    application.start();
    TrayIcon *tray = application.trayIcon();
    EXPECT_TRUE(tray->isVisible());
    EXPECT_EQ(tray->pictureName(), TrayIcon::OfflinePicture);
    EXPECT_FALSE(application.isFirstRun());

    QPointer<QWidget> dialog;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = shownWindow("ConnectDialogClass")); }, HangLimitMs));
    EXPECT_TRUE(application.isInteractiveLogin());

    signIn(dialog, QString::fromLatin1(DemoContent::email), QStringLiteral("wrong"));
    auto *info = dialog->findChild<QLabel *>("infoLabel");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !info->text().isEmpty(); }, HangLimitMs));
    EXPECT_EQ(info->text(),
              QStringLiteral("<font color=\"red\">Wrong email and password combination.</font>"));
    EXPECT_EQ(tray->pictureName(), TrayIcon::OfflinePicture);
    EXPECT_TRUE(saveWindowPicture(*dialog, QStringLiteral("program-sign-in-wrong-password")));

    signIn(dialog, QString::fromLatin1(DemoContent::email), QStringLiteral("demo password"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, HangLimitMs));
    EXPECT_EQ(tray->pictureName().isEmpty(), false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return balloonText().contains(QStringLiteral("Connection successful!")); },
        HangLimitMs));
    EXPECT_TRUE(saveWindowPicture(*shownWindow("QBalloonTip"),
                                  QStringLiteral("program-balloon-connection-successful")));
    EXPECT_FALSE(application.isInteractiveLogin());

    const QString inbox =
        QDir::homePath() + QStringLiteral("/Documents/Corvane/Documents/Work/plan.md");
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(inbox).isFile(); }, HangLimitMs))
        << inbox.toStdString();
    QString root;
    EXPECT_TRUE(application.rootFolderPath(QString(), root));
    EXPECT_EQ(root, QDir::homePath() + QStringLiteral("/Documents/Corvane"));
}

TEST_F(ProgramTest, MenuConnectionsThatCloseLeaveNothingHeldInTheResponder)
{
    CVApplication application;
    application.start();
    QPointer<QWidget> dialog;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = shownWindow("ConnectDialogClass")); }, HangLimitMs));
    signIn(dialog, QString::fromLatin1(DemoContent::email), QStringLiteral("demo password"));
    QString root;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return application.rootFolderPath(QString(), root); }, HangLimitMs));
    const ShellResponder *responder = application.shellResponder();
    const QString room = root + QStringLiteral("/Documents");

    MenuClient open;
    ASSERT_TRUE(open.ask(room));
    EXPECT_EQ(open.reply().size() > 1 + 8, true) << "the refresh item was offered";
    EXPECT_EQ(responder->heldOffers(), 1);
    for (int i = 0; i < 1000; ++i) {
        MenuClient client;
        ASSERT_TRUE(client.ask(room)) << i;
        client.close();
        // The held menu's connection keeps talking, as the extension's does
        // at least once a second: a silent one is closed as idle.
        if (i % 50 == 0) {
            ASSERT_TRUE(open.ask(room)) << i;
        }
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return responder->heldOffers() == 1; }, HangLimitMs))
        << responder->heldOffers() << " offers held";
    open.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return responder->heldOffers() == 0; }, HangLimitMs))
        << responder->heldOffers() << " offers held";
}

// The service stops answering while the program runs: an edit made then
// waits, the tray says why, and both mend themselves once the service is back.
TEST_F(ProgramTest, AnUnreachableServiceShowsOfflineAndTheWaitingEditGoesUpWhenItIsBack)
{
    CVApplication application;
    application.start();
    TrayIcon *tray = application.trayIcon();
    const QString work = signInThroughTheWindow();
    ASSERT_FALSE(work.isEmpty()) << "the demo account's first file never came down";
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray->pictureName() == TrayIcon::NormalPicture; },
                                HangLimitMs));
    // The engine's retry delays are a minute of ticks; here a tick is 50 ms.
    QPointer<VSyncFiles> engine;
    ASSERT_TRUE(QMetaObject::invokeMethod(
        application.session(), [&] { engine = application.session()->account()->syncEngine(); },
        Qt::BlockingQueuedConnection));
    ASSERT_FALSE(engine.isNull());
    ASSERT_TRUE(QMetaObject::invokeMethod(
        engine.data(), [target = engine.data()] { target->setTickInterval(50); },
        Qt::BlockingQueuedConnection));

    peers.server().stop();
    const QByteArray note = "written while the service was away\n";
    QFile file(work + QStringLiteral("/away.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(note), note.size());
    file.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tray->isServiceReachable(); }, HangLimitMs));
    EXPECT_EQ(tray->pictureName(), TrayIcon::OfflinePicture);
    EXPECT_EQ(tray->toolTip(),
              QStringLiteral("Corvane cannot reach its service. It keeps trying to connect."));
    EXPECT_TRUE(saveTrayPicture(*tray, QStringLiteral("program-tray-service-unreachable")));
    // A refresh cannot start now, from the file manager's menu or from the
    // tray's: the balloon says it waits.
    const QString waits = QStringLiteral("Nothing is refreshed yet: Corvane cannot reach its "
                                         "service. The refresh starts once the service answers "
                                         "again.");
    // The balloons of the first sync go first.
    const auto closeBalloon = [] {
        if (QWidget *balloon = shownWindow("QBalloonTip"))
            balloon->close();
        return QTest::qWaitFor([] { return balloonText().isEmpty(); }, HangLimitMs);
    };
    ASSERT_TRUE(closeBalloon());
    const QString room = QDir::homePath() + QStringLiteral("/Documents/Corvane/Documents");
    MenuClient menu;
    ASSERT_TRUE(menu.ask(room));
    ASSERT_TRUE(menu.chooseRefresh(room));
    const QString saidForTheMenu = refreshBalloonText();
    EXPECT_TRUE(saidForTheMenu.contains(waits)) << saidForTheMenu.toStdString();
    if (QWidget *balloon = shownWindow("QBalloonTip")) {
        EXPECT_TRUE(saveWindowPicture(
            *balloon, QStringLiteral("program-balloon-menu-refresh-while-unreachable")));
    }
    ASSERT_TRUE(closeBalloon());
    menu.close();
    emit tray->refreshAllClicked();
    const QString saidForTheTray = refreshBalloonText();
    EXPECT_TRUE(saidForTheTray.contains(waits)) << saidForTheTray.toStdString();

    ASSERT_TRUE(peers.server().start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray->isServiceReachable(); }, HangLimitMs));
    EXPECT_NE(tray->pictureName(), TrayIcon::OfflinePicture);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Corvane"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return serverHasDocument("away.txt", note.size()); }, HangLimitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray->pictureName() == TrayIcon::NormalPicture; },
                                HangLimitMs));
    EXPECT_TRUE(saveTrayPicture(*tray, QStringLiteral("program-tray-service-back")));
}

namespace {
QString red(const QString &text)
{
    return QStringLiteral("<font color=\"red\">%1</font>").arg(text);
}

// The demo account's engine as the session holds it now, null when none runs.
QPointer<VSyncFiles> runningEngine(CVApplication &application)
{
    QPointer<VSyncFiles> engine;
    UserHandler *session = application.session();
    QMetaObject::invokeMethod(
        session,
        [&] {
            if (session->account())
                engine = session->account()->syncEngine();
        },
        Qt::BlockingQueuedConnection);
    return engine;
}

// The engine ticks every 50 ms, so that a local change goes up at once.
bool quicken(const QPointer<VSyncFiles> &engine)
{
    return !engine.isNull() &&
           QMetaObject::invokeMethod(
               engine.data(), [target = engine.data()] { target->setTickInterval(50); },
               Qt::BlockingQueuedConnection);
}

// The label shows its whole text: a changed text is laid out by a posted
// event, which a picture taken before it misses.
bool laidOut(const QLabel &label)
{
    return label.height() >= label.heightForWidth(label.width());
}

bool writeLocal(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
} // namespace

// Preferences, My account, Change, another account whose sign-in would need
// the first one's tree parked where it cannot go: the window says why, and
// after Cancel the first account syncs as it did.
TEST_F(ProgramTest, ASwitchThatCannotParkTheTreeLeavesTheFirstAccountSyncing)
{
    webservice::Account other;
    other.email = "other@corvane.test";
    other.password = "other password";
    peers.control().addAccount(other);
    CVApplication application;
    application.start();
    TrayIcon *tray = application.trayIcon();
    QPointer<QWidget> dialog;
    const QString work = signInThroughTheWindow();
    ASSERT_FALSE(work.isEmpty()) << "the demo account's first file never came down";
    // The parking folder cannot be made.
    ASSERT_TRUE(writeLocal(VPath::join(paths.dataLocation(), Constants::ParkingFolderName),
                           "a file where the parking folder should be"));

    emit tray->openPreferencesClicked();
    QPointer<QWidget> preferences;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (preferences = shownWindow("ServicesPreferencesClass")); }, HangLimitMs));
    QTest::mouseClick(preferences->findChild<QPushButton *>("changeInfoButton"), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = shownWindow("ConnectDialogClass")); }, HangLimitMs));
    signIn(dialog, QStringLiteral("other@corvane.test"), QStringLiteral("other password"));
    const QPointer<QLabel> info = dialog->findChild<QLabel *>("infoLabel");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return info.isNull() || !info->text().isEmpty(); }, HangLimitMs));
    ASSERT_FALSE(info.isNull()) << "the sign-in window closed as after a success";
    EXPECT_EQ(info->text(), red(SessionTexts::previousAccountGoesOnText()));
    EXPECT_TRUE(saveWindowPicture(*dialog, QStringLiteral("program-switch-cannot-park")));
    dialog->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, HangLimitMs));

    EXPECT_NE(tray->pictureName(), TrayIcon::OfflinePicture);
    const QPointer<VSyncFiles> engine = runningEngine(application);
    ASSERT_FALSE(engine.isNull()) << "the first account no longer syncs";
    ASSERT_TRUE(quicken(engine));
    const QByteArray note = "written after the switch was refused\n";
    ASSERT_TRUE(writeLocal(work + QStringLiteral("/after-switch.txt"), note));
    EXPECT_TRUE(QTest::qWaitFor([&] { return serverHasDocument("after-switch.txt", note.size()); },
                                HangLimitMs));
}

// The engine is held inside a call when the root is moved: its thread is
// left running and the move refused. A sign-in meanwhile says that nothing
// syncs and why; once the engine has ended, the sync starts again.
TEST_F(ProgramTest, AnEngineLeftRunningAtAMoveSyncsAgainOnceItHasEnded)
{
    QSemaphore entered;
    QSemaphore gate;
    CVApplication application;
    // Released before the application goes, which would end the process
    // with the engine still held.
    const auto releaseEngine = qScopeGuard([&] { gate.release(); });
    application.start();
    TrayIcon *tray = application.trayIcon();
    UserHandler *session = application.session();
    QPointer<QWidget> dialog;
    const QString work = signInThroughTheWindow();
    ASSERT_FALSE(work.isEmpty()) << "the demo account's first file never came down";
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray->pictureName() == TrayIcon::NormalPicture; },
                                HangLimitMs));
    QMetaObject::invokeMethod(
        session,
        [&] {
            session->account()->setStopTimeout(50);
            QMetaObject::invokeMethod(
                session->account()->syncEngine(),
                [&] {
                    entered.release();
                    gate.acquire();
                },
                Qt::QueuedConnection);
        },
        Qt::BlockingQueuedConnection);
    ASSERT_TRUE(entered.tryAcquire(1, HangLimitMs));

    const QString base = TestEnvironment::makeDir(QStringLiteral("new-base"));
    QSignalSpy moved(session, &UserHandler::userPathChanged);
    QMetaObject::invokeMethod(
        session, [session, base] { session->setUserPath(base); }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !moved.isEmpty(); }, HangLimitMs));
    EXPECT_FALSE(moved.at(0).at(0).toBool());

    application.displayLogin();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = shownWindow("ConnectDialogClass")); }, HangLimitMs));
    signIn(dialog, QString::fromLatin1(DemoContent::email), QStringLiteral("demo password"));
    const QPointer<QLabel> info = dialog->findChild<QLabel *>("infoLabel");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return info.isNull() || !info->text().isEmpty(); }, HangLimitMs));
    ASSERT_FALSE(info.isNull()) << "the sign-in ended as if it had succeeded";
    const QString nothingSyncs = SessionTexts::outcomeText(
        VStatus::LocalFileError, SyncHindrance(SyncHindrance::Reason::EngineNotStopped), false);
    // Another answer names what happened instead: the program's log says why.
    ASSERT_EQ(info->text(), red(nothingSyncs)) << logText();
    EXPECT_EQ(tray->pictureName(), TrayIcon::OfflinePicture);
    EXPECT_TRUE(QTest::qWaitFor([&] { return balloonText().contains(nothingSyncs); }, HangLimitMs))
        << balloonText().toStdString();
    EXPECT_TRUE(saveWindowPicture(*dialog, QStringLiteral("program-sign-in-engine-left-running")));
    EXPECT_TRUE(runningEngine(application).isNull());

    gate.release();
    QPointer<VSyncFiles> engine;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(engine = runningEngine(application)).isNull(); },
                                HangLimitMs))
        << "the sync never started again";
    QMetaObject::invokeMethod(
        session,
        [session] {
            session->account()->setStopTimeout(ObjectThread<VSyncFiles>::DefaultStopTimeoutMs);
        },
        Qt::BlockingQueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray->pictureName() != TrayIcon::OfflinePicture; },
                                HangLimitMs));
    // The window that said nothing syncs says that the sync has started.
    ASSERT_FALSE(info.isNull());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !info->text().contains("Nothing syncs now"); }, HangLimitMs))
        << info->text().toStdString();
    EXPECT_EQ(info->text(), SessionTexts::syncStartedText());
    EXPECT_TRUE(QTest::qWaitFor([&] { return laidOut(*info); }, HangLimitMs));
    EXPECT_TRUE(saveWindowPicture(*dialog, QStringLiteral("program-sign-in-sync-started")));
    ASSERT_TRUE(quicken(engine));
    const QByteArray note = "written once the engine had ended\n";
    ASSERT_TRUE(writeLocal(work + QStringLiteral("/after-engine.txt"), note));
    EXPECT_TRUE(QTest::qWaitFor([&] { return serverHasDocument("after-engine.txt", note.size()); },
                                HangLimitMs));
    if (dialog)
        dialog->close();
}

namespace {
bool retryPending(CVApplication &application)
{
    bool pending = false;
    UserHandler *session = application.session();
    QMetaObject::invokeMethod(
        session, [&] { pending = session->retryTimer().isActive(); }, Qt::BlockingQueuedConnection);
    return pending;
}
} // namespace

// A file stands where the demo account's root goes: the sign-in says that
// nothing syncs, and where, in the window and the tray, and the program
// tries again by itself: once the file is gone, the sync starts.
TEST_F(ProgramTest, ASignInWhoseRootCannotBeMadeSaysWhereAndSyncsOnceItCan)
{
    const QString root = QDir::homePath() + QStringLiteral("/Documents/Corvane");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(root).path()));
    ASSERT_TRUE(writeLocal(root, "a file where the folder should be"));
    CVApplication application;
    application.start();
    TrayIcon *tray = application.trayIcon();
    QPointer<QWidget> dialog;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = shownWindow("ConnectDialogClass")); }, HangLimitMs));
    signIn(dialog, QString::fromLatin1(DemoContent::email), QStringLiteral("demo password"));
    const QPointer<QLabel> info = dialog->findChild<QLabel *>("infoLabel");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return info.isNull() || !info->text().isEmpty(); }, HangLimitMs));
    ASSERT_FALSE(info.isNull()) << "the sign-in window closed as after a success";
    const QString said = SessionTexts::outcomeText(
        VStatus::LocalFileError, SyncHindrance(SyncHindrance::Reason::RootUnusable, root), false);
    EXPECT_EQ(info->text(), red(said.toHtmlEscaped()));
    EXPECT_TRUE(said.contains(root));
    EXPECT_EQ(tray->pictureName(), TrayIcon::OfflinePicture);
    EXPECT_TRUE(QTest::qWaitFor([&] { return balloonText().contains(said); }, HangLimitMs))
        << balloonText().toStdString();
    if (QWidget *balloon = shownWindow("QBalloonTip")) {
        EXPECT_TRUE(saveWindowPicture(*balloon, QStringLiteral("program-balloon-root-unusable")));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return laidOut(*info); }, HangLimitMs));
    EXPECT_TRUE(saveWindowPicture(*dialog, QStringLiteral("program-sign-in-root-unusable")));
    EXPECT_TRUE(runningEngine(application).isNull());
    ASSERT_TRUE(retryPending(application)) << "nothing would start once the root can be made";

    // The minute is up once the file is gone.
    ASSERT_TRUE(QFile::remove(root));
    UserHandler *session = application.session();
    QMetaObject::invokeMethod(
        session, [session] { session->retryTimer().start(0); }, Qt::QueuedConnection);
    const QString work = root + QStringLiteral("/Documents/Work");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(work + "/plan.md").isFile(); }, HangLimitMs))
        << "the sync never started";
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, HangLimitMs))
        << "the sign-in window stays as after a failure";
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray->pictureName() != TrayIcon::OfflinePicture; },
                                HangLimitMs));
    const QPointer<VSyncFiles> engine = runningEngine(application);
    ASSERT_TRUE(quicken(engine));
    const QByteArray note = "written once the root could be made\n";
    ASSERT_TRUE(writeLocal(work + QStringLiteral("/after-retry.txt"), note));
    EXPECT_TRUE(QTest::qWaitFor([&] { return serverHasDocument("after-retry.txt", note.size()); },
                                HangLimitMs));
}

// While an engine that did not stop holds the tree, the user moves the tree
// away by hand and a file takes its place: once that engine has ended, the
// tray says at once that nothing syncs and where, and the sign-in's retry
// starts the sync once the file is gone.
TEST_F(ProgramTest, ARootThatCannotBeMadeOnceAnEngineLeftRunningHasEndedIsSaidAtOnce)
{
    QSemaphore entered;
    QSemaphore gate;
    CVApplication application;
    // Released before the application goes, which would end the process
    // with the engine still held.
    const auto releaseEngine = qScopeGuard([&] { gate.release(); });
    application.start();
    TrayIcon *tray = application.trayIcon();
    UserHandler *session = application.session();
    ASSERT_FALSE(signInThroughTheWindow().isEmpty())
        << "the demo account's first file never came down";
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray->pictureName() == TrayIcon::NormalPicture; },
                                HangLimitMs));
    QMetaObject::invokeMethod(
        session,
        [&] {
            session->account()->setStopTimeout(50);
            QMetaObject::invokeMethod(
                session->account()->syncEngine(),
                [&] {
                    entered.release();
                    gate.acquire();
                },
                Qt::QueuedConnection);
        },
        Qt::BlockingQueuedConnection);
    ASSERT_TRUE(entered.tryAcquire(1, HangLimitMs));
    const QString base = TestEnvironment::makeDir(QStringLiteral("new-base"));
    QSignalSpy moved(session, &UserHandler::userPathChanged);
    QMetaObject::invokeMethod(
        session, [session, base] { session->setUserPath(base); }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !moved.isEmpty(); }, HangLimitMs));
    ASSERT_FALSE(moved.at(0).at(0).toBool());
    const QString root = QDir::homePath() + QStringLiteral("/Documents/Corvane");
    ASSERT_TRUE(QDir().rename(root, root + QStringLiteral(" kept")));
    ASSERT_TRUE(writeLocal(root, "a file where the folder should be"));
    // What the tray says must come from the restart, not from a retry.
    QMetaObject::invokeMethod(
        session, [session] { session->retryTimer().setInterval(10 * HangLimitMs); },
        Qt::BlockingQueuedConnection);

    gate.release();
    const QString said = SessionTexts::outcomeText(
        VStatus::LocalFileError, SyncHindrance(SyncHindrance::Reason::RootUnusable, root), false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return balloonText().contains(said); }, HangLimitMs))
        << balloonText().toStdString();
    EXPECT_EQ(tray->pictureName(), TrayIcon::OfflinePicture);
    EXPECT_TRUE(runningEngine(application).isNull());
    ASSERT_TRUE(retryPending(application)) << "nothing would start once the root can be made";
    QMetaObject::invokeMethod(
        session,
        [session] {
            session->account()->setStopTimeout(ObjectThread<VSyncFiles>::DefaultStopTimeoutMs);
        },
        Qt::BlockingQueuedConnection);

    // The minute is up once the file is gone.
    ASSERT_TRUE(QFile::remove(root));
    QMetaObject::invokeMethod(
        session, [session] { session->retryTimer().start(0); }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo(root + QStringLiteral("/Documents/Work/plan.md")).isFile(); },
        HangLimitMs))
        << "the sync never started";
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray->pictureName() != TrayIcon::OfflinePicture; },
                                HangLimitMs));
}

// Signed in, the user opens the sign-up and gives an e-mail the service
// knows already: the wizard says so, and the first account syncs on in its
// folder.
TEST_F(ProgramTest, ASignUpTheServiceRefusesLeavesTheFirstAccountSyncing)
{
    CVApplication application;
    application.start();
    const QString work = signInThroughTheWindow();
    ASSERT_FALSE(work.isEmpty()) << "the demo account's first file never came down";
    application.displayRegister();
    QPointer<QWizard> wizard;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (wizard = qobject_cast<QWizard *>(shownWindow("RegWizard"))); }, HangLimitMs));
    const auto type = [&](const char *field, const QString &text) {
        QTest::keyClicks(wizard->findChild<QLineEdit *>(QString::fromLatin1(field)), text);
    };
    type("firstNameField", QStringLiteral("Grace"));
    type("lastNameField", QStringLiteral("Hopper"));
    type("emailField", QString::fromLatin1(DemoContent::email));
    type("passwordField", QStringLiteral("cobol-74-secret"));
    type("password2Field", QStringLiteral("cobol-74-secret"));
    QTest::mouseClick(wizard->findChild<QCheckBox *>(QStringLiteral("acceptTosCheckbox")),
                      Qt::LeftButton);
    QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);
    auto *info = wizard->findChild<QLabel *>(QStringLiteral("infoLabel"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !info->text().isEmpty(); }, HangLimitMs));
    EXPECT_TRUE(info->text().contains(QStringLiteral("Your email had already been registered.")))
        << info->text().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return laidOut(*info); }, HangLimitMs));
    EXPECT_TRUE(saveWindowPicture(*wizard, QStringLiteral("program-sign-up-email-taken")));

    EXPECT_TRUE(QFileInfo(work + QStringLiteral("/plan.md")).isFile());
    QPointer<VSyncFiles> engine;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(engine = runningEngine(application)).isNull(); },
                                HangLimitMs))
        << "the first account no longer syncs";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return application.trayIcon()->pictureName() != TrayIcon::OfflinePicture; },
        HangLimitMs));
    ASSERT_TRUE(quicken(engine));
    const QByteArray note = "written after the refused sign-up\n";
    ASSERT_TRUE(writeLocal(work + QStringLiteral("/after-sign-up.txt"), note));
    EXPECT_TRUE(QTest::qWaitFor([&] { return serverHasDocument("after-sign-up.txt", note.size()); },
                                HangLimitMs));
    wizard->close();
}

namespace {
// Holds the service's answers of a route once it has handled the request (an
// account made, a session opened), until the test lets each one go.
class HeldAnswers
{
public:
    HeldAnswers(webservice::WebServiceServer &server, const std::string &route, int times)
    {
        server.faults().inject(route, webservice::Fault::after([state = state_] {
                                          state->handled.release();
                                          state->gate.acquire();
                                      }).forTimes(times));
    }
    // Whatever the test did, no request is left held.
    ~HeldAnswers() { state_->gate.release(1000); }
    HeldAnswers(const HeldAnswers &) = delete;
    HeldAnswers &operator=(const HeldAnswers &) = delete;

    // The next held request has been handled and waits to be answered.
    bool handled()
    {
        return QTest::qWaitFor([&] { return state_->handled.tryAcquire(); }, HangLimitMs);
    }
    void answer() { state_->gate.release(); }

private:
    struct State
    {
        QSemaphore handled;
        QSemaphore gate;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

void fillSignUpForm(QWizard &wizard, const QString &email)
{
    const auto type = [&](const char *field, const QString &text) {
        auto *edit = wizard.findChild<QLineEdit *>(QString::fromLatin1(field));
        edit->clear();
        QTest::keyClicks(edit, text);
    };
    type("firstNameField", QStringLiteral("Grace"));
    type("lastNameField", QStringLiteral("Hopper"));
    type("emailField", email);
    type("passwordField", QStringLiteral("cobol-74-secret"));
    type("password2Field", QStringLiteral("cobol-74-secret"));
    auto *terms = wizard.findChild<QCheckBox *>(QStringLiteral("acceptTosCheckbox"));
    if (!terms->isChecked())
        QTest::mouseClick(terms, Qt::LeftButton);
}

// The e-mail of the account the session holds, empty when it holds none.
QString heldAccountEmail(CVApplication &application)
{
    QString email;
    UserHandler *session = application.session();
    QMetaObject::invokeMethod(
        session,
        [&] {
            if (session->account())
                email = session->account()->email();
        },
        Qt::BlockingQueuedConnection);
    return email;
}
} // namespace

class ProgramWalkAwayTest : public ProgramTest
{
protected:
    // Whatever the service answered once the user walked away from a
    // sign-in or sign-up, the account signed in before keeps its folder, its
    // tree, its settings and its sync: a file written afterwards goes up to
    // its room.
    void expectFirstAccountGoesOn(CVApplication &application, const QString &work,
                                  const std::string &name)
    {
        EXPECT_TRUE(QFileInfo(work + QStringLiteral("/plan.md")).isFile());
        const QString parked = VPath::join(paths.dataLocation(), Constants::ParkingFolderName);
        EXPECT_TRUE(QDir(parked).isEmpty()) << "a tree was parked";
        EXPECT_EQ(application.conf()->email(), QString::fromLatin1(DemoContent::email));
        EXPECT_EQ(heldAccountEmail(application), QString::fromLatin1(DemoContent::email));
        QPointer<VSyncFiles> engine;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !(engine = runningEngine(application)).isNull(); },
                                    HangLimitMs))
            << "the first account no longer syncs";
        ASSERT_TRUE(quicken(engine));
        const QByteArray note = "written after walking away\n";
        ASSERT_TRUE(writeLocal(work + QLatin1Char('/') + QString::fromStdString(name), note));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return serverHasDocument(name, note.size()); }, HangLimitMs));
    }

    bool accountExists(const char *email)
    {
        webservice::ServiceModel &model = peers.server().model();
        const auto lock = model.lock();
        return model.accountByEmail(email) != nullptr;
    }
};

// Signed in, the user signs up while the service is slow to answer: Back on
// the progress page, then the service makes the account. The form says so,
// and nothing changed here. A second try under another e-mail, then Cancel:
// the wizard closes, the service makes that account too, and again nothing
// changes here.
TEST_F(ProgramWalkAwayTest, ASignUpLeftBeforeItsAnswerSwitchesNothing)
{
    HeldAnswers held(peers.server(), "accounts.create", 2);
    CVApplication application;
    application.start();
    const QString work = signInThroughTheWindow();
    ASSERT_FALSE(work.isEmpty()) << "the demo account's first file never came down";
    UserHandler *session = application.session();
    QueuedSpy finished(session, &UserHandler::registerFinished);
    application.displayRegister();
    QPointer<QWizard> wizard;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (wizard = qobject_cast<QWizard *>(shownWindow("RegWizard"))); }, HangLimitMs));

    fillSignUpForm(*wizard, QStringLiteral("grace@corvane.test"));
    QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);
    ASSERT_TRUE(held.handled()) << "the sign-up never reached the service";
    ASSERT_TRUE(accountExists("grace@corvane.test"));
    QTest::mouseClick(wizard->button(QWizard::BackButton), Qt::LeftButton);
    ASSERT_EQ(wizard->currentId(), 0);
    held.answer();
    ASSERT_TRUE(finished.wait(HangLimitMs));
    auto *info = wizard->findChild<QLabel *>(QStringLiteral("infoLabel"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return info->text().contains(QStringLiteral("grace@corvane.test")); }, HangLimitMs))
        << info->text().toStdString();
    EXPECT_EQ(info->text(), RegWizard::cancelledAccountMadeMessage("grace@corvane.test"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return laidOut(*info); }, HangLimitMs));
    EXPECT_TRUE(saveWindowPicture(*wizard, QStringLiteral("program-sign-up-made-after-back")));
    expectFirstAccountGoesOn(application, work, "after-back.txt");

    fillSignUpForm(*wizard, QStringLiteral("hopper@corvane.test"));
    QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);
    ASSERT_TRUE(held.handled()) << "the second sign-up never reached the service";
    QTest::mouseClick(wizard->button(QWizard::CancelButton), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard.isNull(); }, HangLimitMs));
    held.answer();
    ASSERT_TRUE(finished.wait(HangLimitMs));
    ASSERT_TRUE(accountExists("hopper@corvane.test"));
    QCoreApplication::processEvents();
    expectFirstAccountGoesOn(application, work, "after-cancel.txt");
}

// Signed in, the user signs in as another user while the service is slow to
// answer, then cancels: the service opens the other user's session, and
// nothing changes here.
TEST_F(ProgramWalkAwayTest, ASignInCancelledBeforeItsAnswerSwitchesNothing)
{
    webservice::Account other;
    other.email = "other@corvane.test";
    other.password = "other password";
    peers.control().addAccount(other);
    CVApplication application;
    application.start();
    const QString work = signInThroughTheWindow();
    ASSERT_FALSE(work.isEmpty()) << "the demo account's first file never came down";
    HeldAnswers held(peers.server(), "sessions.create", 1);
    UserHandler *session = application.session();
    QueuedSpy finished(session, &UserHandler::connectFinished);

    application.displayLogin();
    QPointer<QWidget> dialog;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = shownWindow("ConnectDialogClass")); }, HangLimitMs));
    signIn(dialog, QStringLiteral("other@corvane.test"), QStringLiteral("other password"));
    ASSERT_TRUE(held.handled()) << "the sign-in never reached the service";
    dialog->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, HangLimitMs));
    held.answer();
    ASSERT_TRUE(finished.wait(HangLimitMs));
    EXPECT_EQ(finished.last().at(0).value<VStatus>().code(), VStatus::Aborted);
    QCoreApplication::processEvents();
    EXPECT_NE(application.trayIcon()->pictureName(), TrayIcon::OfflinePicture);
    expectFirstAccountGoesOn(application, work, "after-sign-in-cancel.txt");
}

// As root without the browser's sandbox switch the browser would end the
// whole program: the Facebook window says so instead, and the program runs on.
TEST_F(ProgramTest, TheFacebookWindowSaysWhyTheBrowserCannotStartAndTheProgramRunsOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the browser starts for a normal user";
    const QByteArray sandbox = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const bool hadSandbox = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    const auto restore = qScopeGuard([&] {
        if (hadSandbox)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", sandbox);
    });
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    CVApplication application;
    application.start();
    QPointer<QWidget> dialog;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = shownWindow("ConnectDialogClass")); }, HangLimitMs));
    QTest::mouseClick(dialog->findChild<QAbstractButton *>("fbButton"), Qt::LeftButton);
    QPointer<QWidget> facebook;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (facebook = shownWindow("FBAuthDialog")); }, HangLimitMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(facebook));
    auto *message = facebook->findChild<QLabel *>("obstacleLabel");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->text().contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1")));
    EXPECT_TRUE(
        saveWindowPicture(*facebook, QStringLiteral("program-facebook-browser-cannot-start")));
    EXPECT_FALSE(message->text().contains(QStringLiteral("syncing")))
        << "no account is signed in: no file syncs";
    EXPECT_EQ(shownWindow("ConnectDialogClass"), nullptr)
        << "the sign-in window closed when this one opened";
    facebook->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return facebook.isNull(); }, HangLimitMs));

    // No account is signed in: the way back to the sign-in opens by itself.
    EXPECT_TRUE(application.trayIcon()->isVisible());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = shownWindow("ConnectDialogClass")); }, HangLimitMs));
    EXPECT_TRUE(
        saveWindowPicture(*dialog, QStringLiteral("program-sign-in-after-facebook-window")));
    signIn(dialog, QString::fromLatin1(DemoContent::email), QStringLiteral("demo password"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, HangLimitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return application.trayIcon()->pictureName() != TrayIcon::OfflinePicture; },
        HangLimitMs));
}

// Without an account there is nothing to refresh: the balloon says so
// rather than that a refresh started.
TEST_F(ProgramTest, ARefreshWithoutAnAccountSaysNothingIsRefreshed)
{
    CVApplication application;
    application.start();
    TrayIcon *tray = application.trayIcon();
    QPointer<QWidget> dialog;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = shownWindow("ConnectDialogClass")); }, HangLimitMs));
    dialog->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shownWindow("ConnectDialogClass"); }, HangLimitMs));

    emit tray->refreshAllClicked();
    const QString said = refreshBalloonText();
    ASSERT_FALSE(said.isEmpty()) << "no balloon about the refresh";
    EXPECT_TRUE(said.contains(QStringLiteral("Nothing is refreshed: no account is signed in.")))
        << said.toStdString();
    EXPECT_TRUE(saveWindowPicture(*shownWindow("QBalloonTip"),
                                  QStringLiteral("program-balloon-refresh-without-account")));
}

TEST_F(ProgramTest, TrayMenuOnTheDesktop)
{
    CVApplication application;
    application.start();
    TrayIcon *tray = application.trayIcon();
    EXPECT_TRUE(
        QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, HangLimitMs))
        << "the test display's tray host did not come up";
    tray->setQuotaInfo(1536000000, 5368709120);
    tray->setProgressMessage(QStringLiteral("Downloading: 42% (4.2MB/10.0MB)"));
    tray->menu()->popup(QPoint(200, 200));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tray->menu(), HangLimitMs));
    EXPECT_TRUE(saveWindowPicture(*tray->menu(), QStringLiteral("tray-menu")));
    tray->menu()->close();
}

// No data folder yet and no preset: the program starts with the desktop
// session from now on, and the sign-up wizard opens.
TEST(FirstRunTest, FirstStartEnablesTheStartupEntryAndOpensTheSignUpWizard)
{
    const VPath paths;
    ASSERT_FALSE(QFileInfo::exists(paths.dataLocation()));
    CVApplication application;
    EXPECT_TRUE(application.isFirstRun());
    EXPECT_TRUE(QFileInfo(paths.dumpsDir()).isDir());
    application.start();
    EXPECT_TRUE(
        QFileInfo::exists(QDir::homePath() + QStringLiteral("/.config/autostart/Corvane.desktop")));
    QWidget *wizard = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->isVisible() && widget->inherits("RegWizard"))
                    wizard = widget;
            }
            return wizard != nullptr;
        },
        HangLimitMs));
    if (wizard) {
        EXPECT_TRUE(saveWindowPicture(*wizard, QStringLiteral("program-first-start-sign-up")));
    }
}

// The progress line as the tray menu shows it while the icon animates.
TEST(ProgressTextTest, FillsPercentAndSizesByDirection)
{
    struct Row
    {
        qint64 done, total;
        int direction;
        const char *text;
        qint64 storedDone;
    };
    const std::vector<Row> rows = {
        {0, 0, ISyncApplication::Uploading, "Uploading: 0% (0B/0B)", 0},
        {0, 0, ISyncApplication::Downloading, "Downloading", 0},
        {150, 100, ISyncApplication::Downloading, "Downloading: 100% (100B/100B)", 100},
        {512000, 2048000, ISyncApplication::Uploading, "Uploading: 25% (512.0KB/2.0MB)", 512000},
        {1, 3, ISyncApplication::Downloading, "Downloading: 33% (1B/3B)", 1},
        {5, 10, ISyncApplication::Idle, "", 5},
        {5, 10, ISyncApplication::ForwardingUploads, "", 5},
    };
    for (const Row &row : rows) {
        qint64 done = row.done;
        EXPECT_EQ(CVApplication::progressText(done, row.total, row.direction).toStdString(),
                  row.text);
        EXPECT_EQ(done, row.storedDone);
    }
}
