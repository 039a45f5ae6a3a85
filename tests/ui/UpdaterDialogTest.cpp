/*
 * Tests the software-update dialog against a live updater backed by content peers. offer() adds a
 * release to the feed and runs a check, so the updater holds an offer before a dialog is built
 * from it. Each test builds the dialog from the updater's current offer, links it with
 * DialogLinks, then presses a button or closes it. It then checks what the settings store and the
 * marker file show. The offered installer is a shell script that creates the marker, so the
 * marker's existence tells whether an install ran. Two tests change the offer while the dialog is
 * open to show that the dialog acts on the version it shows.
 */
#include "ui/UpdaterDialog.h"
#include "app/ObjectThread.h"
#include "app/application/links/DialogLinks.h"
#include "app/update/AutoUpdater.h"
#include "tests/app/AppPeers.h"
#include "tests/support/HangLimit.h"
#include "tests/support/TestArtifacts.h"
#include "tests/support/Versions.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace {
class UpdaterDialogTest : public ::testing::Test
{
protected:
    // Stops each test early, printing the error, when the peers failed to start.
    void SetUp() override { ASSERT_TRUE(peers.error().isEmpty()) << peers.error().toStdString(); }

    // Offers the next minor version with these notes and an installer that leaves the
    // marker when it runs.
    void offer(const QString &notes, const QString &version = versions::after(1))
    {
        // QFile::encodeName turns the marker path into the bytes the script places between single
        // quotes; running the script only creates that file.
        peers.content.content().releases().addRelease(
            {version, QStringLiteral("Corvane ") + version, notes,
             QStringLiteral("corvane-%1.sh").arg(versions::after(1)),
             "#!/bin/sh\ntouch '" + QFile::encodeName(marker) + "'\n"});
        // The signal is counted right after the call, so the check completes before checkUpdates
        // returns here.
        QSignalSpy offered(&updater, &AutoUpdater::updateAvailable);
        updater.checkUpdates();
        ASSERT_EQ(offered.count(), 1);
    }

    QPushButton *button(UpdaterDialog &dialog, const QString &text)
    {
        // Buttons are matched by their shown text; returns null when none matches.
        for (QAbstractButton *b : dialog.findChild<QDialogButtonBox *>("buttonBox")->buttons()) {
            if (b->text() == text)
                return qobject_cast<QPushButton *>(b);
        }
        return nullptr;
    }

    AppPeers peers;
    // The installer script creates this path, and tests check whether it exists.
    QString marker = TestEnvironment::makeDir(QStringLiteral("marks")) + QStringLiteral("/ran");
    // Declared after peers, whose settings, paths and logger it uses.
    AutoUpdater updater{peers.conf.get(), &peers.paths, peers.logger.get()};
};
} // namespace

TEST_F(UpdaterDialogTest, ShowsTheOfferWithItsNotesAsPlainText)
{
    // The notes mix headings, formatting, a local image, a link and a script, so the checks below
    // can show that each reaches the view only as text.
    offer(QStringLiteral("<h1>What is new</h1><p>Faster <b>sync</b>.</p>"
                         "<img src=\"file:///etc/passwd\"><a href=\"https://x\">more</a>"
                         "<script>alert(1)</script>"));
    UpdaterDialog dialog(updater.updateInfo());
    DialogLinks::linkUpdater(&dialog, &updater, peers.conf.get());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    EXPECT_EQ(dialog.objectName(), QStringLiteral("UpdaterDialogClass"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Software update"));
    EXPECT_EQ(dialog.size(), QSize(497, 328));
    EXPECT_EQ(dialog.findChild<QLabel *>("label")->text(),
              QStringLiteral("A new version of Corvane is available!"));
    EXPECT_EQ(dialog.findChild<QLabel *>("infoLabel")->text(),
              QStringLiteral("Corvane %1 is available - you have %2. Would you like to "
                             "download it now?")
                  .arg(versions::after(1), Constants::Version));
    EXPECT_FALSE(dialog.findChild<QLabel *>("label_4")->pixmap().isNull());
    EXPECT_NE(button(dialog, QStringLiteral("Install update")), nullptr);
    EXPECT_NE(button(dialog, QStringLiteral("Remind me later")), nullptr);
    EXPECT_NE(button(dialog, QStringLiteral("Skip this version")), nullptr);

    const auto *notes = dialog.findChild<QTextBrowser *>("releaseNotesView");
    const QString shown = notes->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("What is new"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Faster sync."))) << shown.toStdString();
    // With no '<' in the shown text, the tags were dropped rather than shown as visible text.
    EXPECT_FALSE(shown.contains(QLatin1Char('<'))) << shown.toStdString();
    // Nothing of the markup is live: no image, no link, no formatting.
    EXPECT_FALSE(notes->toHtml().contains(QStringLiteral("<img")));
    EXPECT_FALSE(notes->toHtml().contains(QStringLiteral("href")));
    EXPECT_FALSE(notes->openLinks());
    EXPECT_TRUE(saveWindowPicture(dialog, QStringLiteral("UpdaterDialog")));
}

TEST_F(UpdaterDialogTest, SkipStoresTheVersionAndTheOtherWaysOutStoreNothing)
{
    offer(QString());
    // stored is what skippedUpdate must hold after the case; only Skip stores anything.
    struct Case
    {
        const char *what;
        QString button; // empty: the window's close control
        QString stored;
    };
    const QList<Case> cases{
        {"remind me later", QStringLiteral("Remind me later"), QString()},
        {"closed", QString(), QString()},
        {"skip", QStringLiteral("Skip this version"), versions::after(1)},
    };
    for (const Case &c : cases) {
        // Each case gets a new dialog on the same offer; the settings are shared, so Skip runs
        // last and the earlier cases find nothing stored.
        UpdaterDialog dialog(updater.updateInfo());
        DialogLinks::linkUpdater(&dialog, &updater, peers.conf.get());
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // offer(QString()) gave empty notes, so the view shows nothing.
        EXPECT_TRUE(dialog.findChild<QTextBrowser *>("releaseNotesView")->toPlainText().isEmpty());
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        if (c.button.isEmpty())
            dialog.close();
        else
            QTest::mouseClick(button(dialog, c.button), Qt::LeftButton);
        // Each way out, the close control included, rejects the dialog.
        EXPECT_EQ(rejected.count(), 1) << c.what;
        EXPECT_FALSE(dialog.isVisible()) << c.what;
        EXPECT_EQ(peers.conf->skippedUpdate(), c.stored) << c.what;
    }
    // None of these ways out ran the installer.
    EXPECT_FALSE(QFileInfo::exists(marker));
}

// The version text comes from the feed: any markup in it shows as text.
TEST_F(UpdaterDialogTest, TheOfferedVersionShowsAsPlainText)
{
    // The offered version carries a bold tag, which must show with its tags as text in a
    // plain-text label.
    const QString version = versions::after(1) + QStringLiteral(".<b>1</b>");
    offer(QString(), version);
    UpdaterDialog dialog(updater.updateInfo());
    DialogLinks::linkUpdater(&dialog, &updater, peers.conf.get());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const auto *info = dialog.findChild<QLabel *>("infoLabel");
    EXPECT_EQ(info->textFormat(), Qt::PlainText);
    EXPECT_TRUE(info->text().contains(version)) << info->text().toStdString();
    EXPECT_TRUE(saveWindowPicture(dialog, QStringLiteral("UpdaterDialog-version-markup")));
}

// A check that finds a newer release while the dialog is open changes what
// the updater offers, not what the user saw: that one is skipped.
TEST_F(UpdaterDialogTest, SkipStoresTheVersionShownNotOneFoundSince)
{
    offer(QString());
    UpdaterDialog dialog(updater.updateInfo());
    DialogLinks::linkUpdater(&dialog, &updater, peers.conf.get());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // A second offer while the dialog is open: the updater now holds after(2), but the dialog
    // still shows after(1).
    offer(QString(), versions::after(2));
    ASSERT_EQ(updater.updateInfo().version, versions::after(2));
    QTest::mouseClick(button(dialog, QStringLiteral("Skip this version")), Qt::LeftButton);
    EXPECT_EQ(peers.conf->skippedUpdate(), versions::after(1));
}

TEST_F(UpdaterDialogTest, InstallRunsTheDownloadOnTheUpdatersThread)
{
    offer(QStringLiteral("notes"));
    // A second updater on its own thread; the dialog is linked to it rather than to the fixture's
    // updater, so the install runs on that thread.
    ObjectThread<AutoUpdater> thread(
        new AutoUpdater(peers.conf.get(), &peers.paths, peers.logger.get()));
    thread.start();
    QSignalSpy offered(thread.object(), &AutoUpdater::updateAvailable);
    // Queued, so the check runs on the updater's thread; the spy's wait turns the event loop until
    // the offer arrives.
    QMetaObject::invokeMethod(thread.object(), &AutoUpdater::checkUpdates, Qt::QueuedConnection);
    ASSERT_TRUE(offered.wait(HangLimitMs));

    // Built only after the offer arrived, so updateInfo holds the release.
    UpdaterDialog dialog(thread->updateInfo());
    DialogLinks::linkUpdater(&dialog, thread.object(), peers.conf.get());
    dialog.show();
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QTest::mouseClick(button(dialog, QStringLiteral("Install update")), Qt::LeftButton);
    EXPECT_EQ(accepted.count(), 1);
    // The install runs on the other thread, so the test polls for the marker instead of checking
    // it at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, HangLimitMs));
    // Installing stores no skipped version.
    EXPECT_TRUE(peers.conf->skippedUpdate().isEmpty());
}

// A check that finds a newer release while the dialog is open: "Install
// update" asks for the version shown, which the updater no longer holds; it
// installs nothing and says so.
TEST_F(UpdaterDialogTest, InstallAsksForTheVersionShownAndAGoneVersionInstallsNothing)
{
    offer(QString());
    UpdaterDialog dialog(updater.updateInfo());
    DialogLinks::linkUpdater(&dialog, &updater, peers.conf.get());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    offer(QString(), versions::after(2));
    QSignalSpy gone(&updater, &AutoUpdater::updateGone);
    QSignalSpy failed(&updater, &AutoUpdater::downloadFailed);

    QTest::mouseClick(button(dialog, QStringLiteral("Install update")), Qt::LeftButton);

    // Waits for whichever outcome comes first (gone, failed or an install), so a wrong outcome
    // fails the asserts below instead of timing out.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return gone.count() + failed.count() > 0 || QFileInfo::exists(marker); },
        HangLimitMs));
    ASSERT_EQ(gone.count(), 1);
    // The gone signal names the version the dialog showed, after(1).
    EXPECT_EQ(gone.at(0).at(0).toString(), versions::after(1));
    EXPECT_FALSE(QFileInfo::exists(marker));
    // No installer request reached the peers, so nothing was downloaded.
    EXPECT_TRUE(peers.requests("appcasts.installer").empty());
    EXPECT_TRUE(peers.logText().contains(
        QStringLiteral("AutoUpdater::downloadInstallUpdate error: version %1 is no longer offered")
            .arg(versions::after(1))));
}
