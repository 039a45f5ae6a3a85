/*
 * Drives the sign-up wizard end to end against a web service double. The wizard's signals reach a
 * real account-level client on a worker thread, and its answer comes back to the wizard by a
 * queued signal. The fixture builds the peer first and then the worker on it. It moves the worker
 * to its thread before starting that thread, and wires the three connections before showing the
 * wizard. signUp fills the form and leaves the wizard on its progress page; each test then waits
 * for the page the answer leads to and checks that the typed password stays out of the log.
 */
#include "UiTestSupport.h"
#include "net/api/MasterConnection.h"
#include "tests/net/WebServicePeer.h"
#include "ui/signup/RegWizard.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// The sign-up half of the session: on its own thread, the real account-level
// client signs the user up with the web service.
class SignUpWorker : public QObject
{
    Q_OBJECT

public:
    // Builds the client on the peer's paths, logger and settings; the peer is declared before the
    // worker in the fixture, so it is built before it and destroyed after it.
    explicit SignUpWorker(WebServicePeer &peer)
        : master_(&peer.paths, peer.logger.get(), peer.conf.get())
    {}

    // Read from the test thread only after the wizard has shown the answer, which comes after
    // register_ has returned on the worker thread.
    QString displayName() const { return master_.displayName(); }

public slots:
    // Reached by a direct connection, so it runs on the wizard's thread while registerUser may
    // still be blocking the worker thread.
    void abort() { master_.abort(); }
    void registerUser(const RegisterOptions &options)
    {
        // Clears an abort left by an earlier request, so each sign-up starts without one.
        master_.clearAbort();
        // register_ blocks the worker thread until the service answers; the status goes back
        // through the signal.
        emit registerFinished(master_.register_(options));
    }

signals:
    void registerFinished(const VStatus &status);

private:
    MasterConnection master_;
};

class SignUpServiceTest : public ::testing::Test
{
protected:
    SignUpServiceTest()
        : worker(peer)
    {
        // Called before the connections below, one of which queues a RegisterOptions argument
        // across threads.
        registerSharedMetaTypes();
        worker.moveToThread(&thread);
        thread.start();
        QObject::connect(&wizard, &RegWizard::abortUserRequest, &worker, &SignUpWorker::abort,
                         Qt::DirectConnection);
        QObject::connect(&wizard, &RegWizard::registerUser, &worker, &SignUpWorker::registerUser,
                         Qt::QueuedConnection);
        // Automatic connection: the worker emits from its own thread, so the status is queued to
        // the wizard's thread.
        QObject::connect(&worker, &SignUpWorker::registerFinished, &wizard,
                         &RegWizard::registerFinished);
        wizard.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    }
    ~SignUpServiceTest() override
    {
        // Stops the worker's event loop and joins it before the members are destroyed, so no
        // queued call runs during teardown.
        thread.quit();
        thread.wait();
    }

    // Types into each field the form asks for, ticks the terms box and presses Next; the assert
    // checks that the wizard took the form.
    void signUp(const QString &email, const QString &password)
    {
        auto edit = [this](const char *name) {
            return wizard.findChild<QLineEdit *>(QString::fromLatin1(name));
        };
        QTest::keyClicks(edit("firstNameField"), QStringLiteral("Grace"));
        QTest::keyClicks(edit("lastNameField"), QStringLiteral("Hopper"));
        QTest::keyClicks(edit("emailField"), email);
        QTest::keyClicks(edit("passwordField"), password);
        QTest::keyClicks(edit("password2Field"), password);
        QTest::mouseClick(wizard.findChild<QCheckBox *>(QStringLiteral("acceptTosCheckbox")),
                          Qt::LeftButton);
        QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
        ASSERT_EQ(wizard.currentId(), RegWizard::ProgressPage);
    }

    WebServicePeer peer;
    SignUpWorker worker;
    QThread thread;
    RegWizard wizard;
};

TEST_F(SignUpServiceTest, NewUserIsSignedUpAndGreeted)
{
    const QString password = QStringLiteral("cobol-74-secret");
    signUp(QStringLiteral("grace@example.com"), password);
    // The answer arrives asynchronously, so the test polls for the tutorial page for up to 30
    // seconds.
    QTRY_COMPARE_WITH_TIMEOUT(wizard.currentId(), int(RegWizard::FirstTutorialPage), 30000);
    EXPECT_EQ(wizard.currentPage()->title(), QStringLiteral("Welcome to Corvane, Grace!"));
    EXPECT_EQ(worker.displayName(), QStringLiteral("Grace Hopper"));
    // The password typed into the form never reaches the log.
    EXPECT_FALSE(peer.logText().contains(password));
}

TEST_F(SignUpServiceTest, RegisteredEmailReturnsToTheFormWithTheMessage)
{
    // Uses the email the peer already holds, so the service refuses it and the wizard goes back to
    // the form.
    signUp(QString::fromUtf8(WebServicePeer::email), QStringLiteral("long enough"));
    QTRY_COMPARE_WITH_TIMEOUT(wizard.currentId(), int(RegWizard::FormPage), 30000);
    EXPECT_TRUE(wizard.findChild<QLabel *>(QStringLiteral("infoLabel"))
                    ->text()
                    .contains(QStringLiteral("Your email had already been registered.")));
    // The password stays out of the log on the refused path as well.
    EXPECT_FALSE(peer.logText().contains(QStringLiteral("long enough")));
}

} // namespace

#include "SignUpServiceTest.moc"
