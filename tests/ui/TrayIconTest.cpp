/*
 * Checks the tray icon's menu, tooltip, picture and animation, each test on a fresh icon with
 * settings in a folder of its own. Two helpers read the menu: one lists the visible entries in
 * order, with separators as dashes, and the other finds an entry by its text. The animation tests
 * wait on the animationTick signal to step through frames instead of sleeping, with HangLimitMs as
 * the bound. The last tests show that an unreachable service overrides whatever picture the state
 * would have, and that the state's own picture returns with the service.
 */
#include "ui/tray/TrayIcon.h"
#include "UiTestSupport.h"
#include "tests/support/HangLimit.h"
#include "tests/support/TestArtifacts.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {
class TrayIconTest : public ::testing::Test
{
protected:
    // Lists visible entries only, so hidden progress and quota lines are left out; separators are
    // written as dashes so the list shows where they fall.
    QStringList visibleItems() const
    {
        QStringList texts;
        for (QAction *action : tray.menu()->actions()) {
            if (action->isVisible())
                texts << (action->isSeparator() ? QStringLiteral("--") : action->text());
        }
        return texts;
    }

    // Returns the first entry with exactly this text, mnemonic ampersand included, or null; hidden
    // entries are found too.
    QAction *item(const QString &text) const
    {
        for (QAction *action : tray.menu()->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    // Declared before tray, so the icon gets live settings and is destroyed before them.
    std::unique_ptr<Conf> conf = makeConf();
    // Passed to the icon's constructor; declared before tray, so it outlives the icon.
    QObject owner;
    TrayIcon tray{conf.get(), &owner};
};
} // namespace

TEST_F(TrayIconTest, StartsOfflineWithTheMenuAndNoProgressOrQuotaLines)
{
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Corvane"));
    EXPECT_EQ(tray.pictureName(), TrayIcon::OfflinePicture);
    EXPECT_FALSE(tray.icon().isNull());
    EXPECT_EQ(visibleItems(),
              QStringList({"&Open Corvane", "&Manage my channels", "--", "&Refresh all channels",
                           "--", "&Preferences...", "&Help center", "--", "&Quit"}));
    EXPECT_EQ(tray.menu()->defaultAction(), item(QStringLiteral("&Open Corvane")));
    EXPECT_EQ(tray.progressAction()->text(), QStringLiteral("Slacking"));
    EXPECT_FALSE(tray.progressAction()->isEnabled());
    EXPECT_FALSE(tray.quotaAction()->isEnabled());
    EXPECT_EQ(tray.contextMenu(), tray.menu());
}

TEST_F(TrayIconTest, EachMenuItemEmitsItsSignal)
{
    // Each signal is held as a pointer to member so one loop can spy on all six.
    const std::vector<std::pair<QString, void (TrayIcon::*)()>> rows = {
        {"&Open Corvane", &TrayIcon::openFolderClicked},
        {"&Manage my channels", &TrayIcon::openWebServicesClicked},
        {"&Refresh all channels", &TrayIcon::refreshAllClicked},
        {"&Preferences...", &TrayIcon::openPreferencesClicked},
        {"&Help center", &TrayIcon::openHelpClicked},
        {"&Quit", &TrayIcon::quitClicked},
    };
    for (const auto &[text, signal] : rows) {
        // A new spy per row makes the count of one belong to that entry alone.
        QSignalSpy spy(&tray, signal);
        // Checked before trigger, since item returns null for text that is not in the menu.
        ASSERT_NE(item(text), nullptr) << text.toStdString();
        item(text)->trigger();
        EXPECT_EQ(spy.count(), 1) << text.toStdString();
    }
}

// Both quota numbers are byte counts and are shown as sizes.
TEST_F(TrayIconTest, QuotaAndProgressLinesShowAndHideTheirSeparator)
{
    // A total of 0 hides the quota line, and with no progress line shown the separator hides too.
    tray.setQuotaInfo(5, 0);
    EXPECT_FALSE(tray.quotaAction()->isVisible());
    EXPECT_FALSE(tray.progressSeparator()->isVisible());

    // Units of 1000 explain both texts: 1536000 bytes is 1.536 MB, shown as 1.5MB, and 2000000000
    // bytes shows as 2.0GB (with units of 1024 it would read 1.9GB).
    tray.setQuotaInfo(1536000, 2000000000);
    EXPECT_TRUE(tray.quotaAction()->isVisible());
    EXPECT_EQ(tray.quotaAction()->text(), QStringLiteral("1.5MB out of your 2.0GB quota"));
    EXPECT_TRUE(tray.progressSeparator()->isVisible());

    // While the progress line is shown, the separator stays visible whatever the quota call does.
    tray.setProgressMessage(QStringLiteral("Downloading: 50% (5.0KB/10.0KB)"));
    tray.setQuotaInfo(5, -1);
    EXPECT_TRUE(tray.progressSeparator()->isVisible());
    // Once neither line is shown, the separator hides as well.
    tray.hideProgressMessage();
    EXPECT_FALSE(tray.progressAction()->isVisible());
    EXPECT_FALSE(tray.progressSeparator()->isVisible());
}

TEST_F(TrayIconTest, TranslatedProgressFillsItsMarkerOnlyWithAnArgument)
{
    // The argument fills the %1 marker; the call without one leaves the marker in the text.
    tray.setProgressMessageTr(QStringLiteral("Checking %1"), QStringLiteral("Photos"));
    EXPECT_EQ(tray.progressAction()->text(), QStringLiteral("Checking Photos"));
    tray.setProgressMessageTr(QStringLiteral("Checking %1"));
    EXPECT_EQ(tray.progressAction()->text(), QStringLiteral("Checking %1"));
    EXPECT_TRUE(tray.progressAction()->isVisible());
}

TEST_F(TrayIconTest, TransferAnimationRunsThroughTheFramesAndStopsOnIdle)
{
    // The spy is made before the animation starts, so no tick is missed.
    QSignalSpy ticks(&tray, &TrayIcon::animationTick);
    tray.setDownloadingIcon();
    EXPECT_TRUE(tray.isAnimating());
    // Starting the animation leaves the picture as it was; the first frame comes with the first
    // tick.
    EXPECT_EQ(tray.pictureName(), TrayIcon::OfflinePicture);
    QStringList seen;
    // Nine ticks run one frame past a full cycle: the first shows frame 2, the seventh frame 8,
    // and the eighth wraps back to frame 1, so the cycle has eight frames.
    while (seen.size() < 9) {
        ASSERT_TRUE(ticks.wait(HangLimitMs));
        seen << tray.pictureName();
    }
    EXPECT_EQ(seen.first(), QStringLiteral(":/tray/loading2.png"));
    EXPECT_EQ(seen.at(6), QStringLiteral(":/tray/loading8.png"));
    EXPECT_EQ(seen.at(7), QStringLiteral(":/tray/loading1.png"));

    // A still picture stops the animation timer.
    tray.setNormalIcon();
    EXPECT_FALSE(tray.isAnimating());
    EXPECT_EQ(tray.pictureName(), TrayIcon::NormalPicture);
    tray.setOfflineIcon();
    EXPECT_EQ(tray.pictureName(), TrayIcon::OfflinePicture);
}

TEST_F(TrayIconTest, UploadingAfterDownloadingKeepsTheRunningFrame)
{
    QSignalSpy ticks(&tray, &TrayIcon::animationTick);
    tray.setDownloadingIcon();
    // Two ticks after downloading starts, the frame is 3.
    ASSERT_TRUE(ticks.wait(HangLimitMs));
    ASSERT_TRUE(ticks.wait(HangLimitMs));
    const QString before = tray.pictureName();
    EXPECT_EQ(before, QStringLiteral(":/tray/loading3.png"));
    // Switching to uploading continues from the running frame to frame 4 instead of restarting the
    // cycle.
    tray.setUploadingIcon();
    ASSERT_TRUE(ticks.wait(HangLimitMs));
    EXPECT_EQ(tray.pictureName(), QStringLiteral(":/tray/loading4.png"));
}

TEST_F(TrayIconTest, ClickWithAModalDialogOpenLeavesThatDialogActive)
{
    QDialog plain;
    plain.show();
    QDialog modal;
    modal.setModal(true);
    modal.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&modal));
    // Clears the active window, so only raiseDialogs can make a dialog active; with a plain dialog
    // also shown, the modal one must be the one that becomes active.
    QApplication::setActiveWindow(nullptr);
    tray.raiseDialogs();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QApplication::activeWindow() == &modal; }, HangLimitMs));
}

TEST_F(TrayIconTest, MenuPictureWithProgressAndQuota)
{
    tray.setProgressMessage(QStringLiteral("Downloading: 42% (4.2MB/10.0MB)"));
    tray.setQuotaInfo(1536000, 2000000000);
    // The menu is popped up so its picture can be saved, then closed so it does not stay open.
    tray.menu()->popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tray.menu()));
    EXPECT_TRUE(saveWindowPicture(*tray.menu(), QStringLiteral("tray-menu-offscreen")));
    tray.menu()->close();
}

// While the service cannot be reached the offline picture stands in for the
// state's own, which comes back with the service: whatever the state became
// in between.
TEST_F(TrayIconTest, AnUnreachableServiceShowsOfflineUntilItIsBack)
{
    const QString offlineTip =
        QStringLiteral("Corvane cannot reach its service. It keeps trying to connect.");
    // before sets the state, during changes it while the service is down (null for no change), and
    // after is the picture expected once the service is back.
    struct Row
    {
        const char *name;
        void (TrayIcon::*before)();
        void (TrayIcon::*during)();
        QString after;
    };
    const std::vector<Row> rows = {
        {"idle stays idle", &TrayIcon::setNormalIcon, nullptr, TrayIcon::NormalPicture},
        // The animation's frames follow from its next tick on.
        {"idle turned to a transfer", &TrayIcon::setNormalIcon, &TrayIcon::setDownloadingIcon,
         TrayIcon::NormalPicture},
        {"signed out meanwhile", &TrayIcon::setNormalIcon, &TrayIcon::setOfflineIcon,
         TrayIcon::OfflinePicture},
    };
    // Each row ends with setNormalIcon, which stops any animation the row started before the next
    // row runs.
    for (const Row &row : rows) {
        (tray.*row.before)();
        tray.setServiceReachable(false);
        EXPECT_FALSE(tray.isServiceReachable()) << row.name;
        // The picture and the tooltip both switch as soon as the service is lost.
        EXPECT_EQ(tray.pictureName(), TrayIcon::OfflinePicture) << row.name;
        EXPECT_EQ(tray.toolTip(), offlineTip) << row.name;
        if (row.during)
            (tray.*row.during)();
        EXPECT_EQ(tray.pictureName(), TrayIcon::OfflinePicture) << row.name;
        tray.setServiceReachable(true);
        EXPECT_EQ(tray.pictureName(), row.after) << row.name;
        EXPECT_EQ(tray.toolTip(), QStringLiteral("Corvane")) << row.name;
        tray.setNormalIcon();
    }
}

TEST_F(TrayIconTest, TheAnimationShowsNoFrameWhileTheServiceIsUnreachable)
{
    QSignalSpy ticks(&tray, &TrayIcon::animationTick);
    // The service is lost before the animation starts; ticks keep coming, but each one leaves the
    // offline picture.
    tray.setServiceReachable(false);
    tray.setUploadingIcon();
    for (int tick = 0; tick < 3; ++tick) {
        ASSERT_TRUE(ticks.wait(HangLimitMs));
        EXPECT_EQ(tray.pictureName(), TrayIcon::OfflinePicture);
    }
    tray.setServiceReachable(true);
    // Once the service is back, a frame of the running animation shows at once, without waiting
    // for a tick.
    EXPECT_TRUE(tray.pictureName().startsWith(QStringLiteral(":/tray/loading")));
}
