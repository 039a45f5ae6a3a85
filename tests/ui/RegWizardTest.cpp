/*
 * Drives the sign-up wizard through its pages against SignUpSessionDouble, which records calls and
 * requests and answers with a scripted status. The fixture disables the program start-up entry. It
 * wires the wizard's abort and cancel signals to the double directly, and the register request and
 * the session's replies through queued connections, so a reply arrives only once the event loop
 * runs. Helpers type into named child fields and click wizard buttons only when they are visible
 * and enabled. submit waits for the request to reach the session. Tests cover success, each
 * refusal code, folder hindrances, going back, cancelling, the sign-in link and the displayFbAuth
 * path.
 */
#include "ui/signup/RegWizard.h"
#include "SignUpSessionDouble.h"
#include "UiTestSupport.h"
#include "core/settings/StartupEntry.h"
#include "tests/support/HangLimit.h"
#include "tests/support/TestArtifacts.h"
#include "ui/signup/RegisterPage.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The wizard as the application opens it, with a recording session behind it.
class RegWizardTest : public ::testing::Test
{
protected:
    RegWizardTest()
    {
        // Registers shared meta types so that the queued connections below can carry their
        // argument types through the event loop.
        registerSharedMetaTypes();
        // Starting from a disabled entry lets tests see whether the wizard itself enabled it.
        programStartupEntry().disable();
        wizard = new RegWizard;
        // Direct connections put abort and cancel into session.calls at the moment they are
        // emitted, so their order relative to registerUser can be checked.
        QObject::connect(wizard, &RegWizard::abortUserRequest, &session,
                         &SignUpSessionDouble::abort, Qt::DirectConnection);
        QObject::connect(wizard, &RegWizard::cancelUserRequest, &session,
                         &SignUpSessionDouble::cancelSignUp, Qt::DirectConnection);
        QObject::connect(wizard, &RegWizard::registerUser, &session,
                         &SignUpSessionDouble::registerUser, Qt::QueuedConnection);
        QObject::connect(&session, &SignUpSessionDouble::syncHindered, wizard,
                         &RegWizard::syncHindered, Qt::QueuedConnection);
        QObject::connect(&session, &SignUpSessionDouble::accountSyncing, wizard,
                         &RegWizard::accountSyncing, Qt::QueuedConnection);
        QObject::connect(&session, &SignUpSessionDouble::registerFinished, wizard,
                         &RegWizard::registerFinished, Qt::QueuedConnection);
        wizard->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(wizard));
    }
    // The wizard has no parent and is deleted in the destructor body, before any member is
    // destroyed, so the session still exists while the wizard is torn down.
    ~RegWizardTest() override { delete wizard; }

    template <typename T> T *child(const char *name) const
    {
        // Finds a child by object name; the result is null when no child of type T has that name,
        // and callers dereference it without checking.
        return wizard->findChild<T *>(QString::fromLatin1(name));
    }
    // Text of the form's info label, where refusals and hindrances are shown.
    QString info() const { return child<QLabel>("infoLabel")->text(); }
    // The wizard at its own size, laid out, shows every text whole.
    void expectWholeTextPicture(const QString &name)
    {
        // Layout is settled first so that cutTexts judges the final geometry; any clipped text
        // fails the test, tagged with the picture's name.
        settleLayout(*wizard);
        EXPECT_EQ(cutTexts(*wizard), QStringList()) << name.toStdString();
        EXPECT_TRUE(saveWindowPicture(*wizard, name));
    }
    void click(QWizard::WizardButton which)
    {
        QAbstractButton *button = wizard->button(which);
        // A fatal failure here returns from this helper only, and the calling test then goes on.
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << which;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void fillForm(const QString &firstName = QStringLiteral("Grace"))
    {
        // Key clicks pass through each field's own input handling, just as typing would.
        QTest::keyClicks(child<QLineEdit>("firstNameField"), firstName);
        QTest::keyClicks(child<QLineEdit>("lastNameField"), QStringLiteral("Hopper"));
        QTest::keyClicks(child<QLineEdit>("emailField"), QStringLiteral("grace@example.com"));
        QTest::keyClicks(child<QLineEdit>("passwordField"), QStringLiteral("cobol-74"));
        QTest::keyClicks(child<QLineEdit>("password2Field"), QStringLiteral("cobol-74"));
        // The click toggles the terms box, so a second fillForm on the same form would untick it.
        QTest::mouseClick(child<QCheckBox>("acceptTosCheckbox"), Qt::LeftButton);
    }

    // Fills the form, presses Next and waits for the request to reach the session.
    void submit(int requestsBefore = 0)
    {
        // requestsBefore is the number of requests already recorded: a second submit passes 1 and
        // waits for the count to reach 2.
        click(QWizard::NextButton);
        ASSERT_EQ(wizard->currentId(), RegWizard::ProgressPage);
        QTRY_COMPARE_WITH_TIMEOUT(session.requests.size(), requestsBefore + 1, HangLimitMs);
    }

    SignUpSessionDouble session;
    RegWizard *wizard = nullptr;
};

TEST_F(RegWizardTest, NextSendsTheFormAfterAnAbortAndWritesTheStartupEntry)
{
    expectWholeTextPicture(QStringLiteral("signup-wizard-form"));
    fillForm();
    QTest::mouseClick(child<QCheckBox>("emailOptinCheckbox"), Qt::LeftButton);
    submit();

    // The wizard aborts any earlier request before it sends the new one.
    EXPECT_EQ(session.calls,
              QStringList({QStringLiteral("abort"), QStringLiteral("registerUser")}));
    const RegisterOptions &sent = session.requests.first();
    EXPECT_EQ(sent.firstName, QStringLiteral("Grace"));
    EXPECT_EQ(sent.lastName, QStringLiteral("Hopper"));
    EXPECT_EQ(sent.email, QStringLiteral("grace@example.com"));
    EXPECT_EQ(sent.password, QStringLiteral("cobol-74"));
    EXPECT_TRUE(sent.emailOptin);
    EXPECT_TRUE(sent.coupon.isEmpty());
    // The country code comes from the system locale, not from anything typed into the form.
    EXPECT_EQ(sent.countryCode, countryCodeFromLocaleName(QLocale::system().name()));
    // Entering the progress page enabled the entry that the fixture had disabled.
    EXPECT_TRUE(programStartupEntry().isEnabled());

    // The progress page cannot be committed by the user.
    EXPECT_FALSE(wizard->button(QWizard::CommitButton)->isEnabled());
    EXPECT_EQ(wizard->currentPage()->subTitle(),
              QStringLiteral("<center>Sign-Up in progress.</center>"));
    expectWholeTextPicture(QStringLiteral("signup-wizard-progress"));
}

TEST_F(RegWizardTest, SuccessShowsTheTutorialWithTheFirstName)
{
    QSignalSpy accepted(wizard, &QDialog::accepted);
    // A default-constructed VStatus is the success answer.
    session.answer = [](const RegisterOptions &) { return VStatus(); };
    fillForm(QStringLiteral("Ada"));
    click(QWizard::NextButton);
    // The answer arrives through a queued connection, so the page change is awaited rather than
    // checked at once.
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(RegWizard::FirstTutorialPage), HangLimitMs);
    EXPECT_EQ(wizard->currentPage()->title(), QStringLiteral("Welcome to Corvane, Ada!"));
    // The request was committed: there is no way back to it.
    EXPECT_FALSE(wizard->button(QWizard::BackButton)->isVisible() &&
                 wizard->button(QWizard::BackButton)->isEnabled());
    expectWholeTextPicture(QStringLiteral("signup-wizard-tutorial-1"));

    click(QWizard::NextButton);
    EXPECT_EQ(wizard->currentPage()->title(), QStringLiteral("The Corvane Menu Bar Icon"));
    expectWholeTextPicture(QStringLiteral("signup-wizard-tutorial-2"));
    click(QWizard::NextButton);
    EXPECT_EQ(wizard->currentPage()->title(), QStringLiteral("That's it!"));
    expectWholeTextPicture(QStringLiteral("signup-wizard-tutorial-3"));
    click(QWizard::BackButton);
    // Back from the last tutorial page lands on page id 3.
    EXPECT_EQ(wizard->currentId(), 3);
    click(QWizard::FinishButton);
    // Finish accepts the dialog exactly once.
    EXPECT_EQ(accepted.count(), 1);
}

TEST_F(RegWizardTest, CancelOnTheTutorialDoesNotAccept)
{
    QSignalSpy accepted(wizard, &QDialog::accepted);
    QSignalSpy rejected(wizard, &QDialog::rejected);
    session.answer = [](const RegisterOptions &) { return VStatus(); };
    fillForm();
    click(QWizard::NextButton);
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(RegWizard::FirstTutorialPage), HangLimitMs);
    click(QWizard::CancelButton);
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_EQ(accepted.count(), 0);
}

// Pairs a status code with the exact message that the info label must show inside a red font tag.
struct RefusalCase
{
    int code;
    const char *text;
};

class RegWizardRefusal : public RegWizardTest, public ::testing::WithParamInterface<RefusalCase>
{};

TEST_P(RegWizardRefusal, ReturnsToTheFormWithTheMessage)
{
    const RefusalCase &c = GetParam();
    // c is captured by reference to the parameter, which lives for the whole test, so the lambda
    // can still read it when the queued request is answered.
    session.answer = [&c](const RegisterOptions &) { return VStatus(c.code, QString()); };
    fillForm();
    click(QWizard::NextButton);
    // Every refusal, whatever its code, sends the wizard back to the form page.
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(RegWizard::FormPage), HangLimitMs);
    EXPECT_EQ(info(),
              QStringLiteral("<font color=\"red\">%1</font>").arg(QString::fromUtf8(c.text)));
    // The form keeps what the user typed.
    EXPECT_EQ(child<QLineEdit>("emailField")->text(), QStringLiteral("grace@example.com"));
    // The start-up entry is written whatever the answer.
    EXPECT_TRUE(programStartupEntry().isEnabled());
    // Only the EmailTaken case is also checked for clipped text and saved as a picture.
    if (c.code == VStatus::EmailTaken) {
        expectWholeTextPicture(QStringLiteral("signup-wizard-email-taken"));
    }
}

// Expected text for codes 2, 18, 23 and 99.
const char Unexpected[] = "An unexpected error has occurred. Please try again later, or email us "
                          "at support@corvane.veltrane.com.";

// Each instance is named after its code, for example code22, so a failure names the status that
// was refused.
INSTANTIATE_TEST_SUITE_P(
    Codes, RegWizardRefusal,
    ::testing::Values(
        RefusalCase{1, "A network error has occurred. Please try again later, or from another "
                       "location."},
        RefusalCase{3, "An error has occurred while communicating with Corvane servers. Please try "
                       "again later, or email us at support@corvane.veltrane.com."},
        RefusalCase{20, "Your version of Corvane is no longer supported.<br/><br/>Please download "
                        "the latest one from our website. Thanks!"},
        RefusalCase{22, "Your email had already been registered.<br/><br/>You can log in with your "
                        "existing Corvane account."},
        RefusalCase{24, "Incorrect information was given. Please fix and retry."},
        RefusalCase{25, "Sorry, this coupon is no longer valid.<br/><br/>Please request your own "
                        "invite on https://corvane.veltrane.com."},
        RefusalCase{26, "Sorry, this coupon is invalid.<br/><br/>Please request your own invite on "
                        "https://corvane.veltrane.com."},
        RefusalCase{2, Unexpected}, RefusalCase{18, Unexpected}, RefusalCase{23, Unexpected},
        RefusalCase{27, "Your Corvane account was made, and you can sign in to it. Nothing syncs "
                        "now. The Corvane folder belongs to another account, and its files could "
                        "not be put aside. Sign in with that account to go on syncing them, or "
                        "move the Corvane folder elsewhere and sign in again."},
        RefusalCase{99, Unexpected}),
    [](const auto &test) { return "code" + std::to_string(test.param.code); });

// The service made the account, but the folder stays with the account
// signed in before: the form says so in the session's own words.
TEST_F(RegWizardTest, ANewAccountThatCannotTakeTheFolderSaysWhoseItStays)
{
    const QString root = QStringLiteral("/home/grace/Documents/Corvane");
    struct Row
    {
        // The hindrance and syncing flag the session reports, and the sentence they must produce.
        SyncHindrance hindrance;
        bool syncing;
        const char *text;
    };
    const std::vector<Row> rows = {
        {SyncHindrance(SyncHindrance::Reason::TreeNotParked, root), true,
         "The Corvane folder belongs to the account signed in before, and its files could not be "
         "put aside: that account goes on syncing them. To sign in with another account, move "
         "the Corvane folder elsewhere first."},
        {SyncHindrance(SyncHindrance::Reason::EngineNotStopped, root), false,
         "Nothing syncs now: the previous sync has not stopped yet, so the Corvane folder stays "
         "with the account signed in before."},
    };
    // With ParkingFailed as the answer, the message depends on session.hindrance and
    // session.syncing, which each row sets before Next is pressed.
    session.answer = [](const RegisterOptions &) {
        return VStatus(VStatus::ParkingFailed, QString());
    };
    fillForm();
    // The form is filled only once; each pass returns to it with the typed fields kept, so Next
    // can be pressed again.
    for (const Row &row : rows) {
        session.hindrance = row.hindrance;
        session.syncing = row.syncing;
        click(QWizard::NextButton);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(RegWizard::FormPage), HangLimitMs);
        // Each row's sentence must appear next to the account-made sentence, and never next to the
        // generic error text.
        EXPECT_TRUE(info().contains(QString::fromLatin1(row.text))) << info().toStdString();
        EXPECT_TRUE(info().contains(
            QStringLiteral("Your Corvane account was made, and you can sign in to it.")))
            << info().toStdString();
        EXPECT_FALSE(info().contains(QStringLiteral("unexpected error")));
    }
    // A final round with the first row restores that row's message before the picture is taken.
    session.hindrance = rows.front().hindrance;
    session.syncing = true;
    click(QWizard::NextButton);
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(RegWizard::FormPage), HangLimitMs);
    expectWholeTextPicture(QStringLiteral("signup-wizard-folder-stays-with-previous-account"));
}

TEST_F(RegWizardTest, AnAnswerAfterGoingBackIsDroppedAndNextAsksAgain)
{
    fillForm();
    submit();
    click(QWizard::BackButton);
    ASSERT_EQ(wizard->currentId(), RegWizard::FormPage);
    // The answers are delivered straight to the wizard after Back; neither a refusal nor a success
    // moves it off the form or fills the info label.
    wizard->registerFinished(VStatus(VStatus::EmailTaken, QString()));
    EXPECT_EQ(wizard->currentId(), RegWizard::FormPage);
    EXPECT_TRUE(info().isEmpty());
    wizard->registerFinished(VStatus());
    EXPECT_EQ(wizard->currentId(), RegWizard::FormPage);

    // Each entry into the progress page writes the entry again and asks again.
    ASSERT_TRUE(programStartupEntry().disable());
    // 1 because the first request is already recorded.
    submit(1);
    EXPECT_TRUE(programStartupEntry().isEnabled());
    // Back added cancel for the first request, and entering the progress page again added a fresh
    // abort and registerUser.
    EXPECT_EQ(session.calls, QStringList({QStringLiteral("abort"), QStringLiteral("registerUser"),
                                          QStringLiteral("cancel"), QStringLiteral("abort"),
                                          QStringLiteral("registerUser")}));
}

// Leaving the progress page before the answer cancels the sign-up: Back,
// Cancel and the window's close button alike. An answer to a request left
// behind is dropped also on the progress page of a newer one, and a sign-up
// answered already is not cancelled.
TEST_F(RegWizardTest, LeavingASignUpBeforeItsAnswerCancelsIt)
{
    fillForm();
    submit();
    click(QWizard::BackButton);
    EXPECT_EQ(session.calls.count(QStringLiteral("cancel")), 1);
    submit(1);
    // This Aborted answer belongs to the first, cancelled request, so the wizard stays where it
    // is.
    wizard->registerFinished(VStatus(VStatus::Aborted, QString()));
    EXPECT_EQ(wizard->currentId(), RegWizard::ProgressPage) << "the answer to the first one";
    // Closing the window while the second request is pending leaves it, which adds a second
    // cancel.
    wizard->close();
    EXPECT_EQ(session.calls,
              QStringList({QStringLiteral("abort"), QStringLiteral("registerUser"),
                           QStringLiteral("cancel"), QStringLiteral("abort"),
                           QStringLiteral("registerUser"), QStringLiteral("cancel")}));
}

TEST_F(RegWizardTest, CancelAfterTheAnswerCancelsNothing)
{
    fillForm();
    submit();
    wizard->registerFinished(VStatus(VStatus::EmailTaken, QString()));
    // The refusal has been handled, so no request is pending any more.
    ASSERT_EQ(wizard->currentId(), RegWizard::FormPage);
    click(QWizard::CancelButton);
    // With nothing pending, Cancel sends nothing to the session.
    EXPECT_FALSE(session.calls.contains(QStringLiteral("cancel")));
}

TEST_F(RegWizardTest, SignInLinkClosesTheWizardForTheSignInDialog)
{
    QSignalSpy login(wizard, &RegWizard::displayLogin);
    QSignalSpy rejected(wizard, &QDialog::rejected);
    // Emitting linkActivated stands in for clicking the link: the wizard must emit displayLogin,
    // reject itself and hide, all without calling the session.
    emit child<QLabel>("loginLink")->linkActivated(QStringLiteral("dummy:"));
    EXPECT_EQ(login.count(), 1);
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_TRUE(session.calls.isEmpty());
}

class RegWizardFacebook : public RegWizardTest
{
protected:
    RegWizardFacebook()
    {
        // The application opens the Facebook dialog and hands it over.
        QObject::connect(wizard, &RegWizard::displayFbAuth, wizard, [this] {
            dialog = new QDialog;
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->show();
            wizard->followFbAuth(dialog);
        });
    }

    void clickFacebook()
    {
        QTest::mouseClick(child<QAbstractButton>("fbConnectButton"), Qt::LeftButton);
        // Null here means the click never emitted displayFbAuth.
        ASSERT_TRUE(dialog);
        EXPECT_FALSE(wizard->isVisible());
    }

    // Null until displayFbAuth fires, and null again once the dialog deletes itself on close.
    QPointer<QDialog> dialog;
};

TEST_F(RegWizardFacebook, AcceptedDialogLeadsStraightToTheTutorial)
{
    QTest::keyClicks(child<QLineEdit>("firstNameField"), QStringLiteral("Typed"));
    clickFacebook();
    // Accepting the dialog shows the wizard again, with only the three tutorial pages left.
    dialog->accept();
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(wizard->currentId(), int(RegWizard::FirstTutorialPage));
    EXPECT_EQ(wizard->pageIds(), QList<int>({2, 3, 4}));
    // The first name typed into the form is not used on this path, so the greeting shows an empty
    // name.
    EXPECT_EQ(wizard->currentPage()->title(), QStringLiteral("Welcome to Corvane, !"));
    // Neither a sign-up nor the start-up entry on this road.
    QCoreApplication::processEvents();
    // Queued signals have been processed by now, so an empty call list means no request was sent
    // at all.
    EXPECT_TRUE(session.calls.isEmpty());
    EXPECT_FALSE(programStartupEntry().isEnabled());
}

TEST_F(RegWizardFacebook, RejectedDialogClosesTheWizard)
{
    QSignalSpy rejected(wizard, &QDialog::rejected);
    clickFacebook();
    // Rejecting the dialog also rejects the wizard and leaves it hidden.
    dialog->reject();
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_FALSE(wizard->isVisible());
}

} // namespace
