/*
 * Drives the dump-sending dialog from start to finish against a real CrashSender running on its
 * own thread. The sender is connected the way the application connects it, and a scripted content
 * service sits behind it. The fixture checks that the peers came up without error and hands the
 * sender the peers' credential. It then starts the thread and leaves a log line and one crash
 * record file in the dumps directory, so there is something to send. Each test builds a dialog
 * with linkedDialog and calls start. It then waits, up to HangLimitMs, for one of three endings:
 * the dialog deleting itself, an error box the user must dismiss, or a cancel that aborts a hung
 * upload.
 */
#include "ui/DumpSenderDialog.h"
#include "app/ObjectThread.h"
#include "app/application/links/DialogLinks.h"
#include "app/crash/CrashSender.h"
#include "tests/app/AppPeers.h"
#include "tests/support/HangLimit.h"
#include "tests/support/TestArtifacts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using webservice::Fault;

namespace {
class DumpSenderDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no test runs against peers that failed
        // to set up; the peers' own error text becomes the failure message.
        ASSERT_TRUE(peers.error().isEmpty()) << peers.error().toStdString();
        // The credential is handed over before start, so the sender already holds it when its
        // thread begins running.
        thread->setCredential(peers.credential());
        thread.start();
        peers.logger->log(QStringLiteral("a line of the log"), 1);
        QFile dump(
            VPath::join(peers.paths.dumpsDir(), QStringLiteral("Corvane 1 2 2026 9 5 7.dmp")));
        ASSERT_TRUE(dump.open(QIODevice::WriteOnly));
        dump.write("Corvane crash record\n");
    }

    // The error box the dialog opened, once it is there.
    static QMessageBox *errorBox(QWidget *dialog)
    {
        QMessageBox *box = nullptr;
        // Processes events and polls until a message box child exists or HangLimitMs passes. The
        // assignment inside the predicate keeps the box that was found, and a timeout returns
        // nullptr so callers can ASSERT_NE on the result.
        const bool shown = QTest::qWaitFor(
            [&] { return (box = dialog->findChild<QMessageBox *>()) != nullptr; }, HangLimitMs);
        return shown ? box : nullptr;
    }

    // The dialog connected to the sender as the application connects it.
    DumpSenderDialog *linkedDialog(DumpSenderDialog::Mode mode)
    {
        // The dialog has no parent. Tests hold it in a QPointer, which turns null once the dialog
        // deletes itself, and that is how they tell it has gone.
        auto *dialog = new DumpSenderDialog(mode);
        DialogLinks::linkDumpSender(dialog, thread.object());
        return dialog;
    }

    AppPeers peers;
    ObjectThread<CrashSender> thread{
        new CrashSender(&peers.paths, peers.conf.get(), peers.logger.get())};
};
} // namespace

TEST_F(DumpSenderDialogTest, ASuccessfulSendClosesTheDialogQuietly)
{
    QPointer<DumpSenderDialog> dialog = linkedDialog(DumpSenderDialog::Logs);
    EXPECT_EQ(dialog->labelText(), QStringLiteral("Sending logs"));
    QSignalSpy values(thread.object(), &CrashSender::uploadProgress);
    dialog->start();

    // On success nothing is clicked: the dialog going away by itself is the expected ending.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, HangLimitMs));
    ASSERT_FALSE(values.isEmpty());
    // The first argument of the last uploadProgress emission must be 100, so the final progress
    // report was completion.
    EXPECT_EQ(values.last().first().toInt(), 100);
    // A quiet success means that no top-level window is a message box.
    for (QWidget *window : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<QMessageBox *>(window), nullptr);
    // Exactly one client log file reached the content service, and its log type is "log".
    ASSERT_EQ(peers.content.content().clientLogs().files().size(), 1);
    EXPECT_EQ(peers.content.content().clientLogs().files().first().logType, QStringLiteral("log"));
}

TEST_F(DumpSenderDialogTest, AFailedSendShowsTheErrorBoxThenGoes)
{
    // The injected fault makes the new-file call answer with status 201, and the dialog must treat
    // that as a failed send.
    peers.content.control().inject("client_log_files.new", Fault::withStatus(201));
    QPointer<DumpSenderDialog> dialog = linkedDialog(DumpSenderDialog::Logs);
    dialog->start();

    QMessageBox *box = errorBox(dialog);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Error"));
    EXPECT_EQ(box->text(), QStringLiteral("An error was encountered while sending logs"));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_TRUE(saveWindowPicture(*box, QStringLiteral("DumpSenderDialog-error")));
    // The dialog stays alive behind the box and goes away only after Ok is pressed.
    EXPECT_FALSE(dialog.isNull());

    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, HangLimitMs));
}

TEST_F(DumpSenderDialogTest, CancellingAbortsTheCrashUploadAndReportsIt)
{
    // The hang keeps the upload in flight so that the cancel arrives mid-request;
    // waitForHanging(1) confirms that the request is being held before anything is clicked.
    peers.content.control().inject("client_log_files.new", Fault::hang());
    QPointer<DumpSenderDialog> dialog = linkedDialog(DumpSenderDialog::CrashDump);
    EXPECT_EQ(dialog->labelText(), QStringLiteral("Sending dump"));
    dialog->start();
    ASSERT_TRUE(peers.content.control().waitForHanging(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, HangLimitMs));
    EXPECT_TRUE(saveWindowPicture(*dialog, QStringLiteral("DumpSenderDialog")));

    // The first push button found under the dialog is taken to be its cancel button.
    auto *cancel = dialog->findChild<QPushButton *>();
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);

    QMessageBox *box = errorBox(dialog);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("An error was encountered while sending dump"));
    // Hangs are released only after the error box is up, so the cancel, not a reply from the
    // server, is what ended the send.
    peers.content.control().releaseHangs();
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, HangLimitMs));
    // The aborted upload must never report completion to the service.
    EXPECT_TRUE(peers.requests("client_log_files.upload_completed").empty());
    // The record counts as handled once the sender has taken the cancel in.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !thread->hasNewCrash(); }, HangLimitMs));
}
