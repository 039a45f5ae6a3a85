/*
 * Opens the preferences dialog over a settings object whose file is folder/Conf.ini and drives its
 * tabs by mouse and keyboard. It checks what the dialog shows on open and what Ok, Cancel and the
 * side buttons store, emit or change on disk. Before every test the base fixture seeds an account
 * and turns the startup entry off. open() builds a new dialog from the current settings, so
 * reopening shows what the last Ok stored. Derived fixtures add a folder move answered through a
 * queued call, and an unlink path with a token and an enabled startup entry.
 */
#include "ui/preferences/ServicesPreferences.h"
#include "UiTestSupport.h"
#include "core/base/VPath.h"
#include "core/settings/StartupEntry.h"
#include "tests/support/HangLimit.h"
#include "tests/support/TestArtifacts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include <memory>

namespace {

class ServicesPreferencesTest : public ::testing::Test
{
protected:
    // Disabling the startup entry gives the autostart checks a known start; the seeded email, id 7
    // and password are what the unlink tests expect to see kept or cleared.
    ServicesPreferencesTest()
        : conf(makeConf(&folder))
    {
        programStartupEntry().disable();
        conf->setEmail(QStringLiteral("ada@example.com"));
        conf->setUserId(7);
        conf->setPassword(QStringLiteral("analytical"));
    }

    // Each call replaces the previous dialog through the unique_ptr, so a second open() checks a
    // new window built from whatever the first one stored; a failed ASSERT here ends only this
    // helper, not the calling test.
    void open()
    {
        dialog = std::make_unique<ServicesPreferences>(conf.get(), QStringLiteral("Ada Lovelace"));
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }

    // A miss is recorded as a test failure naming the child, but the helper still returns null to
    // its caller.
    template <typename T> T *child(const char *name) const
    {
        T *found = dialog->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Clicks near the left end, where check boxes and radio buttons have
    // their indicator and text (they ignore clicks past their text).
    void click(const char *name)
    {
        QAbstractButton *button = child<QAbstractButton>(name);
        // The x offset is 8 pixels, or half the width for narrower widgets: a 100-pixel box is
        // clicked at x 8, a 6-pixel one at x 3.
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier,
                          QPoint(qMin(8, button->width() / 2), button->height() / 2));
    }
    // Switches tabs by clicking the tab bar rather than calling setCurrentIndex, so the dialog
    // reacts as it would to a user.
    void showTab(int index)
    {
        auto *tabs = child<QTabWidget>("tabWidget");
        QTabBar *bar = tabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
        ASSERT_EQ(tabs->currentIndex(), index);
        // The page lays itself out before the user can click into it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    // Whether the dialog then closes is up to the dialog's own checks; the tests read isVisible
    // afterwards.
    void pressOk()
    {
        QTest::mouseClick(child<QDialogButtonBox>("buttonBox")->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
    }
    void pressCancel()
    {
        QTest::mouseClick(child<QDialogButtonBox>("buttonBox")->button(QDialogButtonBox::Cancel),
                          Qt::LeftButton);
    }
    // Replaces the text through key events (select all, erase, type), so the field's input
    // filtering and change signals see every keystroke.
    void retype(const char *name, const QString &text)
    {
        QLineEdit *edit = child<QLineEdit>(name);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    // Returns the raw settings file, or an empty array when the file cannot be opened, for example
    // when nothing has been written yet.
    QByteArray confFileBytes() const
    {
        QFile file(folder + QStringLiteral("/Conf.ini"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Answers the message box that the dialog opened with the given button.
    static void answer(const char *name, QMessageBox::StandardButton button)
    {
        QMessageBox *box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = shownWindow<QMessageBox>(name)) != nullptr, HangLimitMs);
        QTest::mouseClick(box->button(button), Qt::LeftButton);
    }

    // Passed by address to makeConf in the initializer list and used afterwards as the directory
    // of Conf.ini.
    QString folder;
    std::unique_ptr<Conf> conf;
    // Declared after conf, so it is destroyed first, while the settings object it was given still
    // exists.
    std::unique_ptr<ServicesPreferences> dialog;
};

// Seeds the three booleans against each other, so each check box must show its stored value; the
// autostart box is off because the constructor disabled the entry.
TEST_F(ServicesPreferencesTest, OpensWithTheStoredChoices)
{
    conf->setSavePassword(false);
    conf->setNotifications(false);
    conf->setCheckUpdates(true);
    open();
    EXPECT_EQ(child<QTabWidget>("tabWidget")->currentIndex(), 0);
    EXPECT_EQ(child<QLineEdit>("nameField")->text(), QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(child<QLineEdit>("emailField")->text(), QStringLiteral("ada@example.com"));
    EXPECT_TRUE(child<QLineEdit>("nameField")->isReadOnly());
    EXPECT_FALSE(child<QCheckBox>("savePassCheckbox")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("notificationsCheckbox")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("autoupdateCheckbox")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("autostartupCheckbox")->isChecked());
    EXPECT_EQ(child<QLabel>("versionInfoLabel")->text(),
              QStringLiteral("Corvane ") + Constants::Version);
    EXPECT_EQ(child<QLabel>("userPathLabel")->text(),
              QStringLiteral("Your Corvane are in: %1")
                  .arg(QDir::toNativeSeparators(
                      QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))));
    // The title bar offers no help button.
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowContextHelpButtonHint);

    EXPECT_TRUE(saveWindowPicture(*dialog, QStringLiteral("preferences-my-account")));
    showTab(1);
    EXPECT_TRUE(saveWindowPicture(*dialog, QStringLiteral("preferences-proxy")));
    showTab(2);
    EXPECT_TRUE(saveWindowPicture(*dialog, QStringLiteral("preferences-advanced")));
}

// Load row: the proxy/type text written to the file, the radio that must be ticked, the expected
// type box index (-1 skips that check), and whether the custom fields are enabled.
struct ProxyLoadCase
{
    const char *stored; // the text in the settings file
    const char *ticked;
    int typeIndex;
    bool fieldsEnabled;
};

class ServicesPreferencesProxyLoad : public ServicesPreferencesTest,
                                     public ::testing::WithParamInterface<ProxyLoadCase>
{};

TEST_P(ServicesPreferencesProxyLoad, TicksTheStoredType)
{
    const ProxyLoadCase &c = GetParam();
    {
        // QSettings writes the file when it goes out of scope at the end of the inner block,
        // before conf is pointed at it.
        QSettings file(folder + QStringLiteral("/Conf.ini"), QSettings::IniFormat);
        file.setValue(QStringLiteral("proxy/type"), QString::fromLatin1(c.stored));
    }
    // open() must follow setConfFile, so the dialog is built from the value just written.
    conf->setConfFile(folder + QStringLiteral("/Conf.ini"));
    open();
    EXPECT_TRUE(child<QRadioButton>(c.ticked)->isChecked());
    EXPECT_EQ(child<QWidget>("proxyFields")->isEnabled(), c.fieldsEnabled);
    if (c.typeIndex >= 0) {
        EXPECT_EQ(child<QComboBox>("proxyTypeBox")->currentIndex(), c.typeIndex);
    }
}

// An unknown text such as ftp falls back to the no-proxy radio, like none; http and socks5 both
// tick the custom radio and select index 0 and 1.
INSTANTIATE_TEST_SUITE_P(Types, ServicesPreferencesProxyLoad,
                         ::testing::Values(ProxyLoadCase{"system", "proxySettingSystem", -1, false},
                                           ProxyLoadCase{"socks5", "proxySettingCustom", 1, true},
                                           ProxyLoadCase{"http", "proxySettingCustom", 0, true},
                                           ProxyLoadCase{"none", "proxySettingNo", -1, false},
                                           ProxyLoadCase{"ftp", "proxySettingNo", -1, false}),
                         [](const auto &test) { return std::string(test.param.stored); });

// Save row: the radio clicked last, the type box index set before it, and the QNetworkProxy type
// conf must hold afterwards.
struct ProxySaveCase
{
    const char *name;
    const char *radio;
    int typeIndex;
    int storedType;
};

class ServicesPreferencesProxySave : public ServicesPreferencesTest,
                                     public ::testing::WithParamInterface<ProxySaveCase>
{};

// Every field is filled while the custom radio is on, so all of them are enabled, and only then is
// the row's radio clicked. Server, port and credentials must be stored whichever radio wins; even
// the none row keeps port 8080.
TEST_P(ServicesPreferencesProxySave, OkStoresTheTypeAndEveryField)
{
    const ProxySaveCase &c = GetParam();
    open();
    showTab(1);
    // Filled while the proxy is specified, then the user picks the case's choice.
    click("proxySettingCustom");
    retype("proxyServerField", QStringLiteral("proxy.example.net"));
    retype("proxyPortField", QStringLiteral("8080"));
    click("proxyAuth");
    QTest::keyClicks(child<QLineEdit>("proxyUsernameField"), QStringLiteral("ada"));
    QTest::keyClicks(child<QLineEdit>("proxyPasswordField"), QStringLiteral("engine-pass"));
    // Sets the index directly; under the system radio the index does not matter, as the system row
    // with index 1 still stores DefaultProxy.
    child<QComboBox>("proxyTypeBox")->setCurrentIndex(c.typeIndex);
    click(c.radio);
    pressOk();

    EXPECT_EQ(conf->proxyType(), c.storedType);
    EXPECT_EQ(conf->proxyServer(), QStringLiteral("proxy.example.net"));
    EXPECT_EQ(conf->proxyPort(), 8080);
    EXPECT_EQ(conf->proxyUsername(), QStringLiteral("ada"));
    EXPECT_EQ(conf->proxyPassword(), QStringLiteral("engine-pass"));
    // The proxy password is kept sealed, never in clear in the file.
    EXPECT_FALSE(confFileBytes().contains("engine-pass"));
}

// The radio decides the type first, and the type box counts only under custom, where index 0 gives
// HttpProxy and index 1 gives Socks5Proxy.
INSTANTIATE_TEST_SUITE_P(
    Choices, ServicesPreferencesProxySave,
    ::testing::Values(ProxySaveCase{"none", "proxySettingNo", 0, QNetworkProxy::NoProxy},
                      ProxySaveCase{"system", "proxySettingSystem", 1, QNetworkProxy::DefaultProxy},
                      ProxySaveCase{"http", "proxySettingCustom", 0, QNetworkProxy::HttpProxy},
                      ProxySaveCase{"socks5", "proxySettingCustom", 1, QNetworkProxy::Socks5Proxy}),
    [](const auto &test) { return std::string(test.param.name); });

// Stored credentials tick proxyAuth on open. Unticking it empties and disables the credential
// edits at once, Ok stores the empty values, and a reopened dialog shows the box unticked.
TEST_F(ServicesPreferencesTest, ClearingAuthenticationEmptiesTheCredentials)
{
    conf->setProxyType(QNetworkProxy::HttpProxy);
    conf->setProxyUsername(QStringLiteral("ada"));
    conf->setProxyPassword(QStringLiteral("engine-pass"));
    open();
    showTab(1);
    ASSERT_TRUE(child<QCheckBox>("proxyAuth")->isChecked());
    EXPECT_EQ(child<QLineEdit>("proxyPasswordField")->text(), QStringLiteral("engine-pass"));
    click("proxyAuth");
    EXPECT_TRUE(child<QLineEdit>("proxyUsernameField")->text().isEmpty());
    EXPECT_TRUE(child<QLineEdit>("proxyPasswordField")->text().isEmpty());
    EXPECT_FALSE(child<QLineEdit>("proxyUsernameField")->isEnabled());
    pressOk();
    EXPECT_TRUE(conf->proxyUsername().isEmpty());
    EXPECT_TRUE(conf->proxyPassword().isEmpty());

    open();
    EXPECT_FALSE(child<QCheckBox>("proxyAuth")->isChecked());
}

// The port reaches the network as 16 bits: the field takes 1 to 65535 only,
// and Ok with a port the field does not take says so and keeps the dialog open.
TEST_F(ServicesPreferencesTest, TheProxyPortTakesOnlyOneTo65535)
{
    // One typing attempt: the text typed, the radio clicked before Ok, what the field then shows,
    // whether Ok closes the dialog, and the port stored afterwards.
    struct Row
    {
        const char *typed;
        const char *radio;
        const char *shown;
        bool closes;
        int stored;
    };
    // The field filters keystrokes: in 80a the letter is refused and 80 shows, in 700000 the sixth
    // digit is refused and 70000 shows, and in -1 the sign is refused and 1 shows. 70000, 0 and
    // the empty text are shown but fail on Ok, so 3128 stays stored.
    const std::vector<Row> rows = {
        {"8080", "proxySettingCustom", "8080", true, 8080},
        {"65535", "proxySettingCustom", "65535", true, 65535},
        {"80a", "proxySettingCustom", "80", true, 80},
        {"70000", "proxySettingCustom", "70000", false, 3128},
        {"700000", "proxySettingCustom", "70000", false, 3128},
        {"-1", "proxySettingCustom", "1", true, 1},
        {"0", "proxySettingCustom", "0", false, 3128},
        {"", "proxySettingCustom", "", false, 3128},
        // Without a proxy of the user's own the port is not used: Ok closes
        // and keeps the stored port.
        {"0", "proxySettingNo", "0", true, 3128},
    };
    // Each row resets the stored port to 3128 and opens a new dialog, which replaces a window left
    // open by a failed row.
    for (const Row &row : rows) {
        conf->setProxyPort(3128);
        open();
        showTab(1);
        // Custom is clicked first so the port field is enabled for typing; the row's own radio is
        // clicked afterwards.
        click("proxySettingCustom");
        retype("proxyPortField", QString::fromLatin1(row.typed));
        EXPECT_EQ(child<QLineEdit>("proxyPortField")->text(), QString::fromLatin1(row.shown))
            << row.typed;
        click(row.radio);
        pressOk();
        EXPECT_EQ(dialog->isVisible(), !row.closes) << row.typed;
        EXPECT_EQ(conf->proxyPort(), row.stored) << row.typed;
        if (!row.closes) {
            QMessageBox *warning = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT(
                (warning = shownWindow<QMessageBox>("preferencesWarning")) != nullptr, HangLimitMs);
            EXPECT_EQ(warning->text(),
                      QStringLiteral("The proxy port is a number from 1 to 65535."));
            // Only the custom row typed as 0 is pictured; the empty row's first character is the
            // terminator, so it is skipped.
            if (row.typed[0] == '0') {
                EXPECT_TRUE(saveWindowPicture(*warning, QStringLiteral("preferences-proxy-port")));
            }
            // Dismisses the warning so the next row starts with no box left open.
            answer("preferencesWarning", QMessageBox::Ok);
        }
    }
}

// Cancel after changes on all three tabs must leave the file byte-for-byte unchanged and the
// startup entry off. The same changes confirmed with Ok must be stored, emit accepted once, and
// emit setAutoUpdateCheck once with false.
TEST_F(ServicesPreferencesTest, OkStoresTheChoicesAndCancelStoresNothing)
{
    open();
    const QByteArray before = confFileBytes();
    click("savePassCheckbox");
    showTab(2);
    click("notificationsCheckbox");
    click("autoupdateCheckbox");
    click("autostartupCheckbox");
    showTab(1);
    click("proxySettingSystem");
    pressCancel();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(confFileBytes(), before);
    EXPECT_FALSE(programStartupEntry().isEnabled());

    open();
    // The spies are attached to the second dialog, made by this open().
    QSignalSpy updateCheck(dialog.get(), &ServicesPreferences::setAutoUpdateCheck);
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    click("savePassCheckbox");
    showTab(2);
    click("notificationsCheckbox");
    click("autoupdateCheckbox");
    click("autostartupCheckbox");
    pressOk();
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_FALSE(conf->savePassword());
    // Remembering no password drops the saved one from the file.
    auto reread = Conf::create();
    // A second settings object reading the same file shows that the password is gone from disk,
    // not only from conf in memory.
    reread->setConfFile(folder + QStringLiteral("/Conf.ini"));
    EXPECT_TRUE(reread->password().isEmpty());
    EXPECT_FALSE(conf->notifications());
    ASSERT_EQ(updateCheck.count(), 1);
    EXPECT_FALSE(updateCheck.first().first().toBool());
    EXPECT_TRUE(programStartupEntry().isEnabled());
}

// Ok with the box ticked must create the autostart .desktop file at the entry path; reopening
// shows the box ticked, and Ok with it unticked removes the file.
TEST_F(ServicesPreferencesTest, RunAtStartupAddsAndRemovesTheAutostartEntry)
{
    open();
    showTab(2);
    click("autostartupCheckbox");
    pressOk();
    const QString entry = programStartupEntry().entryPath();
    ASSERT_TRUE(QFile::exists(entry));
    EXPECT_TRUE(entry.endsWith(QStringLiteral("/autostart/Corvane.desktop")));

    open();
    showTab(2);
    ASSERT_TRUE(child<QCheckBox>("autostartupCheckbox")->isChecked());
    click("autostartupCheckbox");
    pressOk();
    EXPECT_FALSE(QFile::exists(entry));
}

// changeInfoButton emits displayLogin once and hides the dialog without storing the unsaved
// savePassCheckbox change.
TEST_F(ServicesPreferencesTest, ChangeInfoClosesWithoutStoringAndOpensSignIn)
{
    open();
    QSignalSpy login(dialog.get(), &ServicesPreferences::displayLogin);
    const QByteArray before = confFileBytes();
    click("savePassCheckbox");
    click("changeInfoButton");
    EXPECT_EQ(login.count(), 1);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(confFileBytes(), before);
}

// sendLogsButton only emits displayLogSender; the dialog stays open.
TEST_F(ServicesPreferencesTest, SendLogsAsksTheApplication)
{
    open();
    QSignalSpy logs(dialog.get(), &ServicesPreferences::displayLogSender);
    showTab(2);
    click("sendLogsButton");
    EXPECT_EQ(logs.count(), 1);
    EXPECT_TRUE(dialog->isVisible());
}

// Emitting the logo's link swaps rightPanel for creditsBrowser, and a second emission swaps them
// back.
TEST_F(ServicesPreferencesTest, LogoTogglesTheCredits)
{
    open();
    auto *logo = child<QLabel>("logoLabel");
    emit logo->linkActivated(QStringLiteral(":/"));
    EXPECT_TRUE(child<QTextBrowser>("creditsBrowser")->isVisible());
    EXPECT_FALSE(child<QWidget>("rightPanel")->isVisible());
    EXPECT_TRUE(child<QTextBrowser>("creditsBrowser")
                    ->toPlainText()
                    .contains(QStringLiteral("The Glorious Dev Team")));
    EXPECT_TRUE(saveWindowPicture(*dialog, QStringLiteral("preferences-credits")));
    emit logo->linkActivated(QStringLiteral(":/"));
    EXPECT_FALSE(child<QTextBrowser>("creditsBrowser")->isVisible());
    EXPECT_TRUE(child<QWidget>("rightPanel")->isVisible());
}

// The session's side of the folder move, done for real on disk.
class ServicesPreferencesMove : public ServicesPreferencesTest
{
protected:
    // Creates a sync folder with a Room tree below it and opens the dialog on the advanced tab. It
    // then answers setUserPath in place of the session: the handler records each target and,
    // unless hold is set, renames the tree into the target. With refuse set it fails instead.
    // Either way it reports the outcome through userPathChanged.
    ServicesPreferencesMove()
    {
        base = makeFolder("old-base");
        conf->setSyncDir(base);
        QDir(base).mkpath(QStringLiteral("Corvane/Room"));
        open();
        showTab(2);
        // The dialog is the context object, so the lambda is disconnected when the dialog is
        // destroyed.
        QObject::connect(dialog.get(), &ServicesPreferences::setUserPath, dialog.get(),
                         [this](const QString &target) {
                             requested.append(target);
                             if (hold)
                                 return;
                             // refuse skips the rename, so the failure path runs against an
                             // untouched tree.
                             const bool moved =
                                 refuse ? false
                                        : QDir().rename(base + QStringLiteral("/Corvane"),
                                                        target + QStringLiteral("/Corvane"));
                             if (moved)
                                 conf->setSyncDir(target);
                             // The session answers later, from its own thread.
                             QMetaObject::invokeMethod(
                                 dialog.get(), [this, moved] { dialog->userPathChanged(moved); },
                                 Qt::QueuedConnection);
                         });
    }

    // Clicks Change, waits for the chooser, checks that it starts in base, and enters a path
    // through its file-name edit.
    void choose(const QString &path)
    {
        click("userPathChangeButton");
        QFileDialog *chooser = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((chooser = shownWindow<QFileDialog>("userPathChooser")) != nullptr,
                                 HangLimitMs);
        EXPECT_EQ(chooser->windowTitle(), QStringLiteral("Choose folder for"));
        EXPECT_EQ(QDir(chooser->directory()).absolutePath(), QDir(base).absolutePath());
        // The user types the folder's path and presses Enter.
        auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
    }
    // After a move, this label shows where the dialog holds the tree to be.
    QString label() const { return child<QLabel>("userPathLabel")->text(); }

    QString base;
    QStringList requested;
    // When true, the handler reports failure without touching the disk.
    bool refuse = false;
    // The session keeps the move running until the test answers for it.
    bool hold = false;
};

// A second move while one runs would replace the first one's progress
// window and strand it on screen: "Change" waits for the running move.
TEST_F(ServicesPreferencesMove, ChangeIsDisabledWhileAMoveRuns)
{
    // With hold set, the handler records the request but never answers, so the move keeps running
    // until the test calls userPathChanged itself.
    hold = true;
    auto *change = child<QPushButton>("userPathChangeButton");
    ASSERT_TRUE(change->isEnabled());
    choose(makeFolder("first-target"));
    ASSERT_EQ(requested.size(), 1);
    ASSERT_NE(shownWindow<QProgressDialog>("moveProgress"), nullptr);
    EXPECT_FALSE(change->isEnabled());
    // A click on the disabled button must not open a chooser.
    QTest::mouseClick(change, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownWindow<QFileDialog>("userPathChooser"), nullptr);
    EXPECT_TRUE(saveWindowPicture(*dialog, QStringLiteral("preferences-move-running")));

    // Reporting failure re-enables Change, closes the progress window and raises the warning that
    // answer then dismisses.
    dialog->userPathChanged(false);
    EXPECT_TRUE(change->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!shownWindow<QProgressDialog>("moveProgress"), HangLimitMs);
    answer("preferencesWarning", QMessageBox::Ok);
}

// A successful rename must update the label to the target, close the progress window and raise no
// warning; the polls wait for the queued answer.
TEST_F(ServicesPreferencesMove, ChangeMovesTheTreeAndShowsTheNewPlace)
{
    const QString target = makeFolder("new-base");
    choose(target);
    ASSERT_EQ(requested, QStringList({target}));
    auto *progress = shownWindow<QProgressDialog>("moveProgress");
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->labelText(),
              QStringLiteral("Please wait while your files are being moved"));
    EXPECT_TRUE(saveWindowPicture(*progress, QStringLiteral("preferences-moving")));
    QTRY_COMPARE_WITH_TIMEOUT(label(), QStringLiteral("Your Corvane are in: %1").arg(target),
                              HangLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!shownWindow<QProgressDialog>("moveProgress"), HangLimitMs);
    EXPECT_TRUE(QDir(target + QStringLiteral("/Corvane/Room")).exists());
    EXPECT_EQ(shownWindow<QMessageBox>("preferencesWarning"), nullptr);
}

// With refuse set, the warning names the target, the label still shows base, and the tree stays
// where it was.
TEST_F(ServicesPreferencesMove, FailedMoveLeavesTheTreeAndSaysSo)
{
    refuse = true;
    const QString target = makeFolder("refused");
    choose(target);
    QMessageBox *warning = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((warning = shownWindow<QMessageBox>("preferencesWarning")) != nullptr,
                             HangLimitMs);
    EXPECT_TRUE(warning->text().contains(QStringLiteral("could not be moved")));
    EXPECT_TRUE(warning->text().contains(target));
    EXPECT_TRUE(saveWindowPicture(*warning, QStringLiteral("preferences-move-failed")));
    EXPECT_EQ(label(), QStringLiteral("Your Corvane are in: %1").arg(base));
    EXPECT_TRUE(QDir(base + QStringLiteral("/Corvane/Room")).exists());
    EXPECT_EQ(shownWindow<QProgressDialog>("moveProgress"), nullptr);
    answer("preferencesWarning", QMessageBox::Ok);
}

// Choosing the folder already in use requests no move and shows no progress; processEvents runs
// anything queued before the checks.
TEST_F(ServicesPreferencesMove, ChoosingTheSameFolderDoesNothing)
{
    choose(base);
    QCoreApplication::processEvents();
    EXPECT_TRUE(requested.isEmpty());
    EXPECT_EQ(shownWindow<QProgressDialog>("moveProgress"), nullptr);
}

// The path differs from base only in letter case, yet a move is requested, so the dialog compares
// paths with case taken into account.
TEST_F(ServicesPreferencesMove, OtherLetterCaseStartsAMove)
{
    const QString upper = QFileInfo(base).path() + QStringLiteral("/OLD-BASE");
    ASSERT_TRUE(QDir().mkpath(upper));
    choose(upper);
    EXPECT_EQ(requested, QStringList({upper}));
}

// Adds a token and an enabled startup entry, so unlinking has something to clear in every place
// that expectAccountKept checks.
class ServicesPreferencesUnlink : public ServicesPreferencesTest
{
protected:
    ServicesPreferencesUnlink()
    {
        conf->setFbToken(QStringLiteral("fb-token"));
        programStartupEntry().enable();
        open();
    }

    void expectAccountKept() const
    {
        EXPECT_EQ(conf->userId(), 7);
        EXPECT_EQ(conf->email(), QStringLiteral("ada@example.com"));
        EXPECT_EQ(conf->password(), QStringLiteral("analytical"));
        EXPECT_EQ(conf->fbToken(), QStringLiteral("fb-token"));
        EXPECT_TRUE(programStartupEntry().isEnabled());
    }
};

// Ok in the question clears the id, email, password, token and startup entry and emits quit, all
// before answer returns. savePassword is still true afterwards, so the clicked change was never
// stored.
TEST_F(ServicesPreferencesUnlink, OkClearsTheAccountAndQuitsWithoutWaitingForAnything)
{
    QSignalSpy quit(dialog.get(), &ServicesPreferences::quit);
    // An unsaved edit is dropped by unlinking.
    click("savePassCheckbox");
    click("unlinkButton");
    QMessageBox *question = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((question = shownWindow<QMessageBox>("unlinkQuestion")) != nullptr,
                             HangLimitMs);
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Unlink?"));
    EXPECT_EQ(question->text(), QStringLiteral("Are you sure you want to unlink? Your corvane will "
                                               "be kept but will not be in sync."));
    EXPECT_TRUE(saveWindowPicture(*question, QStringLiteral("preferences-unlink-question")));
    answer("unlinkQuestion", QMessageBox::Ok);

    // Done by the time the answer has been taken: closing the window
    // afterwards cannot leave the account half forgotten.
    EXPECT_EQ(quit.count(), 1);
    EXPECT_EQ(conf->userId(), 0);
    EXPECT_TRUE(conf->email().isEmpty());
    EXPECT_TRUE(conf->password().isEmpty());
    EXPECT_TRUE(conf->fbToken().isEmpty());
    EXPECT_FALSE(programStartupEntry().isEnabled());
    EXPECT_FALSE(child<QCheckBox>("autostartupCheckbox")->isChecked());
    EXPECT_TRUE(conf->savePassword());
}

// Cancel keeps every account value; processEvents lets any queued reaction run before the checks.
TEST_F(ServicesPreferencesUnlink, CancelChangesNothing)
{
    QSignalSpy quit(dialog.get(), &ServicesPreferences::quit);
    click("unlinkButton");
    answer("unlinkQuestion", QMessageBox::Cancel);
    QCoreApplication::processEvents();
    EXPECT_EQ(quit.count(), 0);
    expectAccountKept();
}

} // namespace

// A choice that cannot reach the settings file (a full disk: here a file
// stands where its folder should be) is not lost without a word: the window
// says so and stays open, and OK stores it once the file can be written.
TEST_F(ServicesPreferencesTest, ChoicesThatCannotBeStoredAreSaidAndTheWindowStaysOpen)
{
    const QString blocker = folder + QStringLiteral("/blocker");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    open();
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    showTab(2);
    click("notificationsCheckbox");
    // The file is redirected only after open(), so the dialog loaded normally and only the save on
    // Ok meets the path that cannot be created.
    conf->setConfFile(blocker + QStringLiteral("/Conf.ini"));
    pressOk();
    QMessageBox *box = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((box = shownWindow<QMessageBox>("preferencesWarning")) != nullptr,
                             HangLimitMs);
    EXPECT_TRUE(box->text().contains(QStringLiteral("could not be saved")))
        << box->text().toStdString();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(accepted.count(), 0);
    answer("preferencesWarning", QMessageBox::Ok);

    // Pointing conf back at the writable file lets the same open dialog store the change on a
    // second Ok, which emits accepted once.
    conf->setConfFile(folder + QStringLiteral("/Conf.ini"));
    pressOk();
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_FALSE(conf->notifications());
}
