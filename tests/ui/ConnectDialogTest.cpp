/*
 * Exercises the sign-in dialog as a shown window. Each test gets a fresh dialog that deletes
 * itself on close, held through a QPointer so the fixture deletes it only if it still exists.
 * Tests type into the fields, click the buttonBox buttons and feed answers and sync reports in
 * through the dialog's slots. They then read the info label, catch the dialog's signals with
 * lambdas or QSignalSpy, and save pictures of the window at chosen steps.
 */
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
        // Closing the dialog, on success or cancel, deletes it, and the QPointer then reads as
        // null.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        // Waits until the window is really shown, so clicks and layout checks act on a visible
        // widget.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
    }
    // A dialog that already deleted itself leaves the QPointer null, and deleting a null pointer
    // does nothing.
    ~ConnectDialogTest() override { delete dialog.data(); }

    QLineEdit *field(const char *name) const { return dialog->findChild<QLineEdit *>(name); }
    QString info() const { return dialog->findChild<QLabel *>("infoLabel")->text(); }
    QPushButton *logIn() const
    {
        // The Log In button is the Ok button of buttonBox.
        return dialog->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok);
    }

    // Answers the reminder question that the link opens with text (cancels
    // it when text is null).
    void answerReminder(const QString &text)
    {
        // The answer is queued on a zero timer before the link is activated, so it runs only after
        // the question has opened, and it finds the question as the visible QInputDialog among the
        // top-level widgets.
        QTimer::singleShot(0, [text] {
            QInputDialog *question = nullptr;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *input = qobject_cast<QInputDialog *>(w); input && input->isVisible())
                    question = input;
            }
            // ASSERT inside the lambda only leaves the lambda, not the test.
            ASSERT_NE(question, nullptr);
            EXPECT_EQ(question->windowTitle(), QStringLiteral("Forgotten password?"));
            EXPECT_EQ(question->labelText(),
                      QStringLiteral("Enter your email address and watch your inbox."));
            // The question opens with the address already set in the email field.
            EXPECT_EQ(question->textValue(), QStringLiteral("ann@example.com"));
            // A null text rejects the question; any other text, even an empty one, replaces the
            // address and accepts.
            if (text.isNull()) {
                question->reject();
            } else {
                question->setTextValue(text);
                question->accept();
            }
        });
        // The link is activated through the meta-object system, as a click on it would.
        QMetaObject::invokeMethod(dialog->findChild<QLabel *>("forgottenPasswordLink"),
                                  "linkActivated", Q_ARG(QString, QStringLiteral("dummy:")));
    }

    // Created in the member initializer, before the constructor body shows it.
    QPointer<ConnectDialog> dialog = new ConnectDialog;
};
} // namespace

TEST_F(ConnectDialogTest, ShowsTheFormWithTheLogInButton)
{
    EXPECT_EQ(dialog->objectName(), QStringLiteral("ConnectDialogClass"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Sign in to Corvane"));
    EXPECT_EQ(logIn()->text(), QStringLiteral("Log In"));
    EXPECT_EQ(field("passwordField")->echoMode(), QLineEdit::Password);
    // The title bar must carry no context help button.
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowContextHelpButtonHint);
    auto *fb = dialog->findChild<ImageButton *>("fbButton");
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->sizeHint(), QSize(199, 37));
    dialog->setCredentials(QStringLiteral("ann@example.com"), QString());
    EXPECT_TRUE(saveWindowPicture(*dialog, QStringLiteral("sign-in-dialog")));
}

TEST_F(ConnectDialogTest, LogInIsEnabledOnlyOnceBothFieldsHoldText)
{
    // Before any edit the button is enabled even with both fields empty; only edits switch it off
    // and on.
    EXPECT_TRUE(logIn()->isEnabled()) << "nothing edited yet";
    // Setting an email with an empty password counts as an edit and disables the button.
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
    // Log In first aborts any running user request, then emits connectUser with the two fields;
    // afterwards the button stays disabled and the info label empty until an answer comes.
    EXPECT_EQ(order, QStringList({"abort", "connect ann@example.com secret"}));
    EXPECT_FALSE(logIn()->isEnabled());
    EXPECT_TRUE(info().isEmpty());
}

TEST_F(ConnectDialogTest, EachSignInAnswerShowsItsTextInRedAndEnablesLogInAgain)
{
    // Each failure code has its own text; the server error text is checked only up to its start.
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
        // The button is disabled first so that each answer is seen to enable it again.
        logIn()->setEnabled(false);
        dialog->connectFinished(VStatus(code, QString()));
        EXPECT_TRUE(logIn()->isEnabled());
        EXPECT_TRUE(info().contains(text)) << info().toStdString();
        EXPECT_TRUE(info().startsWith(QStringLiteral("<font color=\"red\">")));
        // A failed sign-in keeps the dialog open.
        EXPECT_TRUE(dialog->isVisible());
    }
    dialog->connectFinished(VStatus(VStatus::ParkingFailed, QString()));
    EXPECT_TRUE(
        saveWindowPicture(*dialog, QStringLiteral("sign-in-dialog-folder-of-another-account")));
    dialog->connectFinished(VStatus(VStatus::WrongCredentials, QString()));
    EXPECT_TRUE(saveWindowPicture(*dialog, QStringLiteral("sign-in-dialog-wrong-password")));
    // An Aborted answer belongs to a voided request and leaves the earlier wrong credentials text
    // in place.
    dialog->connectFinished(VStatus(VStatus::Aborted, QString()));
    EXPECT_TRUE(info().contains(QStringLiteral("Wrong email"))) << "a voided request says nothing";
}

namespace {
// The name of the picture kept of the window for an answer with a new text.
QString pictureOf(int code, const SyncHindrance &hindrance)
{
    using Reason = SyncHindrance::Reason;
    // Only answers with a new text get a picture. The first matching rule wins, so a RootUnusable
    // hindrance with inTheWay set takes the in-the-way picture, not the plain unusable one. An
    // empty name means no picture.
    if (hindrance.reason == Reason::RootOfNoUserHere && !hindrance.markedHost.isEmpty())
        return QStringLiteral("sign-in-dialog-root-of-other-host");
    if (hindrance.reason == Reason::RootUnusable && !hindrance.inTheWay.isEmpty())
        return QStringLiteral("sign-in-dialog-root-folder-in-the-way");
    if (hindrance.reason == Reason::RootUnusable)
        return QStringLiteral("sign-in-dialog-root-unusable");
    if (hindrance.reason == Reason::RootInUse)
        return QStringLiteral("sign-in-dialog-root-in-use");
    // EngineNotStopped gets a picture only together with ParkingFailed; with LocalFileError the
    // name stays empty.
    if (code == VStatus::ParkingFailed && hindrance.reason == Reason::EngineNotStopped)
        return QStringLiteral("sign-in-dialog-switch-engine-not-stopped");
    return QString();
}
} // namespace

// The session says before each answer what stands in the way of the sync
// and whether an account syncs: a sign-in that could not take the folder
// says whether the account signed in before goes on, or that nothing syncs,
// and why.
TEST_F(ConnectDialogTest, AnAnswerThatLeavesNothingSyncingSaysSoAndWhy)
{
    using Reason = SyncHindrance::Reason;
    // The root path holds spaces and an ampersand, so the checks below compare against
    // HTML-escaped text.
    const QString root = QStringLiteral("/home/ann/Documents & more/Corvane");
    struct Row
    {
        int code;
        SyncHindrance hindrance;
        bool syncing;
        QString text;
    };
    // Text of the parking failure; rows where nothing was tried must not contain it.
    const QString notTried = QStringLiteral("could not be put aside");
    // A file where the documents folder should be.
    SyncHindrance inTheWay(Reason::RootUnusable, root);
    inTheWay.inTheWay = QStringLiteral("/home/ann/Documents & more");
    // The first two rows show that the same code and hindrance give different text depending on
    // whether an account syncs. The third shows that ParkingFailed with no hindrance falls back to
    // the general nothing-syncs text.
    const std::vector<Row> rows = {
        {VStatus::ParkingFailed, SyncHindrance(Reason::TreeNotParked, root), true,
         "that account goes on syncing them"},
        {VStatus::ParkingFailed, SyncHindrance(Reason::TreeNotParked, root), false,
         "Nothing syncs now. The Corvane folder belongs to another account"},
        {VStatus::ParkingFailed, SyncHindrance(), false,
         "Nothing syncs now. The Corvane folder belongs to another account"},
        {VStatus::LocalFileError, SyncHindrance(Reason::EngineNotStopped, root), false,
         "Nothing syncs now: the previous sync of this account has not stopped yet. Syncing "
         "starts again by itself once it has."},
        {VStatus::ParkingFailed, SyncHindrance(Reason::EngineNotStopped, root), false,
         "Nothing syncs now: the previous sync has not stopped yet, so the Corvane folder stays "
         "with the account signed in before. Its syncing starts again by itself once it has "
         "stopped; to change accounts, sign in again then."},
        {VStatus::ParkingFailed,
         SyncHindrance(Reason::RootOfNoUserHere, root, QStringLiteral("elsewhere.example")), false,
         "Nothing syncs now. The Corvane folder " + root +
             " belongs to an account of elsewhere.example, another Corvane service, so no "
             "account of this one may sync it; nothing in it was touched. Move the folder "
             "elsewhere, then sign in again."},
        {VStatus::ParkingFailed, SyncHindrance(Reason::RootOfNoUserHere, root), false,
         "Nothing syncs now. The Corvane folder " + root +
             " is marked for no account, so no account may sync it; nothing in it was touched. "
             "Move the folder elsewhere, then sign in again."},
        {VStatus::LocalFileError, SyncHindrance(Reason::RootUnusable, root), false,
         "Nothing syncs now: the Corvane folder " + root +
             " cannot be made. A file or a broken link may stand at its place, or the folder it "
             "goes in may not take it. Corvane tries again every minute and starts syncing once "
             "it can."},
        {VStatus::LocalFileError, inTheWay, false,
         "Nothing syncs now: the Corvane folder " + root + " cannot be made, because " +
             inTheWay.inTheWay + " is not a folder. Move or rename " + inTheWay.inTheWay +
             "; Corvane tries again every minute and starts syncing once it can."},
        {VStatus::LocalFileError, SyncHindrance(Reason::RootInUse, root), false,
         "Nothing syncs now: another Corvane program already syncs the folder that holds " + root +
             ", so this one touches nothing of it. Corvane tries again every minute and starts "
             "syncing once that program has ended."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        // The hindrance and the syncing state are given before the answer, so connectFinished
        // builds its text from both.
        dialog->syncHindered(row.hindrance);
        dialog->accountSyncing(row.syncing);
        dialog->connectFinished(VStatus(row.code, QString()));
        // info holds HTML, so the expected text is escaped: the ampersand in root appears as
        // &amp;.
        EXPECT_TRUE(info().contains(row.text.toHtmlEscaped())) << info().toStdString();
        EXPECT_TRUE(info().startsWith(QStringLiteral("<font color=\"red\">")));
        if (row.hindrance.reason == Reason::EngineNotStopped ||
            row.hindrance.reason == Reason::RootOfNoUserHere) {
            EXPECT_FALSE(info().contains(notTried)) << "nothing was put aside, nor tried";
        }
        EXPECT_TRUE(dialog->isVisible());
        // Once the layout has settled, cutTexts must report nothing for the dialog.
        settleLayout(*dialog);
        EXPECT_EQ(cutTexts(*dialog), QStringList());
        const QString picture = pictureOf(row.code, row.hindrance);
        if (!picture.isEmpty()) {
            EXPECT_TRUE(saveWindowPicture(*dialog, picture));
        }
    }
    // The last picture shows the answer that lets the account signed in before go on syncing.
    dialog->syncHindered(SyncHindrance(Reason::TreeNotParked, root));
    dialog->accountSyncing(true);
    dialog->connectFinished(VStatus(VStatus::ParkingFailed, QString()));
    EXPECT_TRUE(
        saveWindowPicture(*dialog, QStringLiteral("sign-in-dialog-previous-account-goes-on")));
}

// Nothing synced while an engine that did not stop still ran; once it has
// ended the sync starts by itself, and the open window says so.
TEST_F(ConnectDialogTest, ASyncThatStartsByItselfReplacesTheWordThatNothingSyncs)
{
    // An EngineNotStopped hindrance with no account syncing gives the nothing-syncs text.
    dialog->syncHindered(SyncHindrance(SyncHindrance::Reason::EngineNotStopped,
                                       QStringLiteral("/home/ann/Documents/Corvane")));
    dialog->accountSyncing(false);
    dialog->connectFinished(VStatus(VStatus::LocalFileError, QString()));
    ASSERT_TRUE(info().contains(QStringLiteral("Nothing syncs now")));

    // A later report that an account syncs replaces the whole info text with one sentence while
    // the dialog stays open.
    dialog->accountSyncing(true);
    EXPECT_FALSE(info().contains(QStringLiteral("Nothing syncs now"))) << info().toStdString();
    EXPECT_EQ(info(), QStringLiteral("The previous sync has stopped: syncing has started again."));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(
        saveWindowPicture(*dialog, QStringLiteral("sign-in-dialog-sync-started-by-itself")));

    // An answer that left the account signed in before syncing is no word
    // that nothing syncs: a later report leaves it.
    dialog->syncHindered(SyncHindrance(SyncHindrance::Reason::TreeNotParked));
    // After a ParkingFailed answer that left the previous account syncing, a repeated report of
    // syncing must leave the text as it is.
    dialog->accountSyncing(true);
    dialog->connectFinished(VStatus(VStatus::ParkingFailed, QString()));
    const QString goesOn = info();
    dialog->accountSyncing(true);
    EXPECT_EQ(info(), goesOn);
}

TEST_F(ConnectDialogTest, SuccessClosesAndDeletesTheDialog)
{
    QSignalSpy accepted(dialog.data(), &QDialog::accepted);
    // A default VStatus counts as success: the dialog is accepted and then deleted, and qWaitFor
    // polls the QPointer until it is null or HangLimitMs passes.
    dialog->connectFinished(VStatus());
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, HangLimitMs));
}

TEST_F(ConnectDialogTest, FacebookButtonAsksForTheFacebookWindowAndCloses)
{
    QSignalSpy asked(dialog.data(), &ConnectDialog::displayFbAuth);
    QSignalSpy rejected(dialog.data(), &QDialog::rejected);
    // Clicking fbButton emits displayFbAuth once and rejects the dialog.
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
    // The reminder first aborts the running request, then asks with the address given in the
    // question, here a different one from the field's.
    EXPECT_EQ(order, QStringList({"abort", "remind bob@example.com"}));

    // passwordReminded shows one text per code; Ok gives the email-sent text.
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
    // Cancelling the question sends neither signal, not even the abort.
    answerReminder(QString());
    EXPECT_EQ(reminders.count(), 0);
    EXPECT_EQ(aborts.count(), 0);
}

// Closing the window while its sign-in waits cancels that sign-in; an answer
// voided by a newer request (18) may be another one's and leaves it waiting;
// once its answer came there is nothing to cancel.
TEST_F(ConnectDialogTest, CancelWhileTheSignInWaitsCancelsIt)
{
    // answers lists the codes passed to connectFinished after the click; the single value -1 marks
    // a row with no click at all.
    struct Row
    {
        const char *name;
        std::vector<int> answers;
        int cancels;
    };
    const std::vector<Row> rows = {
        {"no answer yet", {}, 1},
        {"an answer voided by a newer request", {VStatus::Aborted}, 1},
        {"a refusal", {VStatus::WrongCredentials}, 0},
        {"no sign-in at all", {-1}, 0},
    };
    for (const Row &row : rows) {
        // Each row uses its own dialog so that no state carries over from the previous row.
        QPointer<ConnectDialog> shown = new ConnectDialog;
        shown->setAttribute(Qt::WA_DeleteOnClose);
        shown->setCredentials(QStringLiteral("ann@example.com"), QStringLiteral("secret"));
        shown->show();
        QSignalSpy cancels(shown.data(), &ConnectDialog::cancelUserRequest);
        // Only the row whose answers are exactly {-1} skips the click.
        const bool signsIn = row.answers != std::vector<int>{-1};
        if (signsIn)
            QTest::mouseClick(
                shown->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok),
                Qt::LeftButton);
        for (int code : row.answers) {
            // Negative codes are skipped, so the -1 row sends no answer either.
            if (code >= 0)
                shown->connectFinished(VStatus(code, QString()));
        }
        // Cancel is clicked in every row; cancelUserRequest comes only while the sign-in still
        // waits, and an Aborted answer leaves it waiting.
        shown->findChild<QDialogButtonBox *>("buttonBox")
            ->button(QDialogButtonBox::Cancel)
            ->click();
        EXPECT_EQ(cancels.count(), row.cancels) << row.name;
        // Cancel closes the dialog and its delete-on-close attribute removes it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown.isNull(); }, HangLimitMs)) << row.name;
    }
}
