#include "ui/signin/ConnectDialog.h"
#include "UiTestSupport.h"
#include "tests/support/HangLimit.h"
#include "tests/support/TestArtifacts.h"
#include "ui/ImageButton.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {
class ConnectDialogTest : public ::testing::Test
{
protected:
    ConnectDialogTest()
    {
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
    }
    ~ConnectDialogTest() override { delete dialog.data(); }

    QLineEdit *field(const char *name) const { return dialog->findChild<QLineEdit *>(name); }
    QString info() const { return dialog->findChild<QLabel *>("infoLabel")->text(); }
    QPushButton *logIn() const
    {
        return dialog->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok);
    }

    // Answers the reminder question that the link opens with text (cancels
    // it when text is null).
    void answerReminder(const QString &text)
    {
        QTimer::singleShot(0, [text] {
            QInputDialog *question = nullptr;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *input = qobject_cast<QInputDialog *>(w); input && input->isVisible())
                    question = input;
            }
            ASSERT_NE(question, nullptr);
            EXPECT_EQ(question->windowTitle(), QStringLiteral("Forgotten password?"));
            EXPECT_EQ(question->labelText(),
                      QStringLiteral("Enter your email address and watch your inbox."));
            EXPECT_EQ(question->textValue(), QStringLiteral("ann@example.com"));
            if (text.isNull()) {
                question->reject();
            } else {
                question->setTextValue(text);
                question->accept();
            }
        });
        QMetaObject::invokeMethod(dialog->findChild<QLabel *>("forgottenPasswordLink"),
                                  "linkActivated", Q_ARG(QString, QStringLiteral("dummy:")));
    }

    QPointer<ConnectDialog> dialog = new ConnectDialog;
};
} // namespace

TEST_F(ConnectDialogTest, ShowsTheFormWithTheLogInButton)
{
    EXPECT_EQ(dialog->objectName(), QStringLiteral("ConnectDialogClass"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Sign in to Corvane"));
    EXPECT_EQ(logIn()->text(), QStringLiteral("Log In"));
    EXPECT_EQ(field("passwordField")->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowContextHelpButtonHint);
    auto *fb = dialog->findChild<ImageButton *>("fbButton");
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->sizeHint(), QSize(199, 37));
    dialog->setCredentials(QStringLiteral("ann@example.com"), QString());
    EXPECT_TRUE(saveWindowPicture(*dialog, QStringLiteral("sign-in-dialog")));
}

TEST_F(ConnectDialogTest, LogInIsEnabledOnlyOnceBothFieldsHoldText)
{
    EXPECT_TRUE(logIn()->isEnabled()) << "nothing edited yet";
    dialog->setCredentials(QStringLiteral("ann@example.com"), QString());
    EXPECT_FALSE(logIn()->isEnabled());
    QTest::keyClicks(field("passwordField"), QStringLiteral("secret"));
    EXPECT_TRUE(logIn()->isEnabled());
    field("emailField")->clear();
    EXPECT_FALSE(logIn()->isEnabled());
}

TEST_F(ConnectDialogTest, LogInVoidsTheRunningRequestThenSignsInWithTheFields)
{
    QStringList order;
    QObject::connect(dialog, &ConnectDialog::abortUserRequest, [&] { order << "abort"; });
    QObject::connect(dialog, &ConnectDialog::connectUser,
                     [&](const QString &email, const QString &password) {
                         order << QStringLiteral("connect %1 %2").arg(email, password);
                     });
    QTest::keyClicks(field("emailField"), QStringLiteral("ann@example.com"));
    QTest::keyClicks(field("passwordField"), QStringLiteral("secret"));
    QTest::mouseClick(logIn(), Qt::LeftButton);
    EXPECT_EQ(order, QStringList({"abort", "connect ann@example.com secret"}));
    EXPECT_FALSE(logIn()->isEnabled());
    EXPECT_TRUE(info().isEmpty());
}

TEST_F(ConnectDialogTest, EachSignInAnswerShowsItsTextInRedAndEnablesLogInAgain)
{
    const std::vector<std::pair<int, QString>> rows = {
        {VStatus::NetworkError, "A network error has occured. Please try again later."},
        {VStatus::WrongCredentials, "Wrong email and password combination."},
        {VStatus::ClientTooOld, "This version of Corvane is no longer supported."},
        {VStatus::ServerError, "An unexpected error has occurred. Please try again later, or "
                               "email us at"},
        {VStatus::ParkingFailed,
         "The Corvane folder belongs to another account, and its files could not be put aside. "
         "Sign in with that account to go on syncing them, or move the Corvane folder elsewhere "
         "and sign in again."},
    };
    for (const auto &[code, text] : rows) {
        logIn()->setEnabled(false);
        dialog->connectFinished(VStatus(code, QString()));
        EXPECT_TRUE(logIn()->isEnabled());
        EXPECT_TRUE(info().contains(text)) << info().toStdString();
        EXPECT_TRUE(info().startsWith(QStringLiteral("<font color=\"red\">")));
        EXPECT_TRUE(dialog->isVisible());
    }
    dialog->connectFinished(VStatus(VStatus::ParkingFailed, QString()));
    EXPECT_TRUE(
        saveWindowPicture(*dialog, QStringLiteral("sign-in-dialog-folder-of-another-account")));
    dialog->connectFinished(VStatus(VStatus::WrongCredentials, QString()));
    EXPECT_TRUE(saveWindowPicture(*dialog, QStringLiteral("sign-in-dialog-wrong-password")));
    dialog->connectFinished(VStatus(VStatus::Aborted, QString()));
    EXPECT_TRUE(info().contains(QStringLiteral("Wrong email"))) << "a voided request says nothing";
}

// The session says before each answer whether an account syncs: a sign-in
// that could not take the folder says whether the account signed in before
// goes on, or that nothing syncs.
TEST_F(ConnectDialogTest, AnAnswerThatLeavesNothingSyncingSaysSoAndWhy)
{
    struct Row
    {
        int code;
        bool syncing;
        const char *text;
    };
    const std::vector<Row> rows = {
        {VStatus::ParkingFailed, true, "that account goes on syncing them"},
        {VStatus::ParkingFailed, false,
         "Nothing syncs now. The Corvane folder belongs to another account"},
        {VStatus::LocalFileError, false,
         "Nothing syncs now: the previous sync of this account has not stopped yet. Syncing "
         "starts again by itself once it has."},
    };
    for (const Row &row : rows) {
        dialog->accountSyncing(row.syncing);
        dialog->connectFinished(VStatus(row.code, QString()));
        EXPECT_TRUE(info().contains(QString::fromLatin1(row.text))) << info().toStdString();
        EXPECT_TRUE(dialog->isVisible());
    }
    dialog->accountSyncing(true);
    dialog->connectFinished(VStatus(VStatus::ParkingFailed, QString()));
    EXPECT_TRUE(
        saveWindowPicture(*dialog, QStringLiteral("sign-in-dialog-previous-account-goes-on")));
}

TEST_F(ConnectDialogTest, SuccessClosesAndDeletesTheDialog)
{
    QSignalSpy accepted(dialog.data(), &QDialog::accepted);
    dialog->connectFinished(VStatus());
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, HangLimitMs));
}

TEST_F(ConnectDialogTest, FacebookButtonAsksForTheFacebookWindowAndCloses)
{
    QSignalSpy asked(dialog.data(), &ConnectDialog::displayFbAuth);
    QSignalSpy rejected(dialog.data(), &QDialog::rejected);
    QTest::mouseClick(dialog->findChild<ImageButton *>("fbButton"), Qt::LeftButton);
    EXPECT_EQ(asked.count(), 1);
    EXPECT_EQ(rejected.count(), 1);
}

TEST_F(ConnectDialogTest, ReminderAsksForTheAddressAndShowsTheAnswer)
{
    dialog->setCredentials(QStringLiteral("ann@example.com"), QString());
    QStringList order;
    QObject::connect(dialog, &ConnectDialog::abortUserRequest, [&] { order << "abort"; });
    QObject::connect(dialog, &ConnectDialog::requestPasswordReminder,
                     [&](const QString &email) { order << "remind " + email; });
    answerReminder(QStringLiteral("bob@example.com"));
    EXPECT_EQ(order, QStringList({"abort", "remind bob@example.com"}));

    const std::vector<std::pair<int, QString>> rows = {
        {VStatus::Ok, "An email has been sent to you with instructions to change your password."},
        {VStatus::NetworkError, "A network error has occured. Please try again later."},
        {VStatus::IncorrectInformation, "No account with that email address."},
        {VStatus::ServerError, "An unexpected error has occurred."},
    };
    for (const auto &[code, text] : rows) {
        dialog->passwordReminded(VStatus(code, QString()));
        EXPECT_TRUE(info().contains(text)) << info().toStdString();
    }
}

TEST_F(ConnectDialogTest, CancelledReminderSendsNothing)
{
    dialog->setCredentials(QStringLiteral("ann@example.com"), QString());
    QSignalSpy reminders(dialog.data(), &ConnectDialog::requestPasswordReminder);
    QSignalSpy aborts(dialog.data(), &ConnectDialog::abortUserRequest);
    answerReminder(QString());
    EXPECT_EQ(reminders.count(), 0);
    EXPECT_EQ(aborts.count(), 0);
}
