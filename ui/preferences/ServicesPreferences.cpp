/*
 * Builds the preferences window in code, fills it from the settings object and writes the user's
 * choices back on OK. The constructor builds every widget first, then loads the account, proxy and
 * advanced choices into them and connects their signals. The object names that named() gives let
 * connectSlotsByName bind the on_ slots. saveAndClose checks the proxy port, tries to store every
 * choice through the settings object and the startup entry, and closes the window only when all of
 * them were stored. Moving the sync folder is a round trip: moveUserPathTo emits setUserPath and
 * shows a progress window, and userPathChanged later closes it and reports a failed move.
 */
#include "ui/preferences/ServicesPreferences.h"

#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "core/settings/StartupEntry.h"
#include "ui/NamedWidget.h"
#include "ui/UiResources.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <utility>

namespace {

// Loading and saving use this one name, so the checkbox reads back the same startup entry that it
// writes.
const QString StartupEntryName = QStringLiteral("Corvane");

QString formText(const char *text)
{
    // The translation context is the form's object name, so the catalogue entries are found under
    // ServicesPreferencesClass.
    return QCoreApplication::translate("ServicesPreferencesClass", text);
}

QString creditsText()
{
    const QStringList team = {QStringLiteral("Mara Quintel"), QStringLiteral("Tobiah Renwick"),
                              QStringLiteral("Ilse Vandermark"), QStringLiteral("Oskar Lindqvist")};
    const QStringList advisors = {QStringLiteral("Priya Anand"), QStringLiteral("Jonas Weyland"),
                                  QStringLiteral("Celeste Moreau")};
    return QStringLiteral("<center><b>The Glorious Dev Team</b><br/><br/>%1<br/><br/>"
                          "<b>The Awesome User Advisory Group</b><br/><br/>%2</center>")
        .arg(team.join(QStringLiteral("<br/>")), advisors.join(QStringLiteral("<br/>")));
}

QPushButton *plainButton(const QString &text, const char *objectName)
{
    auto *button = named(new QPushButton(text), objectName);
    // Without this, a push button in a dialog becomes the default on focus, and Enter could press
    // Change or Unlink in place of OK.
    button->setAutoDefault(false);
    return button;
}

} // namespace

ServicesPreferences::ServicesPreferences(Conf *conf, const QString &displayName, QWidget *parent)
    : QDialog(parent)
    , conf_(conf)
{
    // The widgets have to exist before the load steps below fill them and connect to them.
    buildForm();
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    versionInfoLabel_->setText(QStringLiteral("Corvane %1").arg(Constants::Version));
    setWindowIcon(programWindowIcon());

    connect(buttonBox_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &ServicesPreferences::saveAndClose);
    // Clicking the logo's link swaps the tabs for the credits and back; the link's target is not
    // used.
    connect(logoLabel_, &QLabel::linkActivated, this, &ServicesPreferences::toggleCredits);

    loadAccountSettings(displayName);
    loadProxySettings();
    loadAdvancedSettings();

    updateUserPath();
    connect(sendLogsButton_, &QAbstractButton::clicked, this,
            &ServicesPreferences::displayLogSender);
    // This runs last, after buildForm has named every child, so that on_unlinkButton_clicked and
    // on_userPathChangeButton_clicked find their buttons by name.
    QMetaObject::connectSlotsByName(this);
}

void ServicesPreferences::buildForm()
{
    setObjectName(QStringLiteral("ServicesPreferencesClass"));
    resize(547, 417);
    setWindowTitle(formText("Preferences"));
    auto *layout = new QVBoxLayout(this);

    auto *row = new QWidget(this);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(buildLogoColumn());
    auto *line = new QFrame(row);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    rowLayout->addWidget(line);

    // The whole panel, not only the tab widget, is hidden when the credits are shown.
    rightPanel_ = named(new QWidget(row), "rightPanel");
    auto *panelLayout = new QVBoxLayout(rightPanel_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    tabWidget_ = named(new QTabWidget(rightPanel_), "tabWidget");
    tabWidget_->addTab(buildAccountTab(), formText("My account"));
    tabWidget_->addTab(buildProxyTab(), formText("Proxy"));
    tabWidget_->addTab(buildAdvancedTab(), formText("Advanced"));
    tabWidget_->setCurrentIndex(0);
    panelLayout->addWidget(tabWidget_);
    rowLayout->addWidget(rightPanel_, 1);
    // The credits share the row with the right panel at the same stretch and start hidden, so
    // toggleCredits only swaps which of the two is visible.
    credits_ = named(new QTextBrowser(this), "creditsBrowser");
    credits_->setHtml(creditsText());
    rowLayout->addWidget(credits_, 1);
    credits_->hide();
    layout->addWidget(row, 1);

    buttonBox_ = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this),
                       "buttonBox");
    layout->addWidget(buttonBox_);
}

QWidget *ServicesPreferences::buildLogoColumn()
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    // The label detects rich text by itself, so the image is drawn as a link and clicking it emits
    // linkActivated.
    logoLabel_ = named(new QLabel(QStringLiteral("<a href=\":/\"><img "
                                                 "src=\":/corvane-logo-64.png\"/></a>")),
                       "logoLabel");
    logoLabel_->setAlignment(Qt::AlignCenter);
    versionInfoLabel_ = named(new QLabel, "versionInfoLabel");
    versionInfoLabel_->setAlignment(Qt::AlignCenter);
    layout->addWidget(logoLabel_);
    layout->addWidget(versionInfoLabel_);
    layout->addStretch(1);
    return column;
}

QWidget *ServicesPreferences::buildAccountTab()
{
    auto *tab = new QWidget;
    auto *layout = new QVBoxLayout(tab);
    auto *form = new QFormLayout;
    nameField_ = named(new QLineEdit, "nameField");
    // Name and email are shown only. Changing them goes through the Change button and the sign-in
    // window.
    nameField_->setReadOnly(true);
    emailField_ = named(new QLineEdit, "emailField");
    emailField_->setReadOnly(true);
    form->addRow(named(new QLabel(formText("Name")), "nameLabel"), nameField_);
    form->addRow(named(new QLabel(formText("Email")), "emailLabel"), emailField_);
    layout->addLayout(form);
    changeInfoButton_ = plainButton(formText("Change"), "changeInfoButton");
    layout->addWidget(changeInfoButton_, 0, Qt::AlignRight);
    savePassCheckbox_ =
        named(new QCheckBox(formText("Remember my password on this computer")), "savePassCheckbox");
    layout->addWidget(savePassCheckbox_);
    layout->addStretch(1);
    unlinkButton_ = plainButton(formText("Unlink this computer"), "unlinkButton");
    layout->addWidget(unlinkButton_, 0, Qt::AlignLeft);
    return tab;
}

QWidget *ServicesPreferences::buildProxyTab()
{
    auto *tab = new QWidget;
    auto *layout = new QVBoxLayout(tab);
    proxySettingNo_ = named(new QRadioButton(formText("No proxy")), "proxySettingNo");
    proxySettingSystem_ =
        named(new QRadioButton(formText("Use system settings")), "proxySettingSystem");
    proxySettingCustom_ = named(new QRadioButton(formText("Specify proxy")), "proxySettingCustom");
    // This is only the state before loading: loadProxySettings checks the stored choice.
    proxySettingNo_->setChecked(true);
    proxySetting_ = named(new QButtonGroup(tab), "proxySetting");
    proxySetting_->setExclusive(true);
    int id = 0;
    // The buttons get ids 0, 1 and 2 in this order.
    for (QRadioButton *button : {proxySettingNo_, proxySettingSystem_, proxySettingCustom_}) {
        proxySetting_->addButton(button, id++);
        layout->addWidget(button);
    }
    auto *line = new QFrame(tab);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    layout->addWidget(buildProxyFields());
    layout->addStretch(1);
    return tab;
}

QWidget *ServicesPreferences::buildProxyFields()
{
    proxyFields_ = named(new QWidget, "proxyFields");
    auto *form = new QFormLayout(proxyFields_);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    proxyTypeBox_ = named(new QComboBox, "proxyTypeBox");
    // The order matters: loadProxySettings selects these by index (0 HTTP, 1 SOCKS5), while
    // saveProxySettings reads them back by text.
    proxyTypeBox_->addItems({QStringLiteral("HTTP"), QStringLiteral("SOCKS5")});
    proxyServerField_ = named(new QLineEdit, "proxyServerField");
    proxyPortField_ = named(new QLineEdit, "proxyPortField");
    // With this validator, hasAcceptableInput is true only for a whole number from 1 to 65535; an
    // empty field or 0 fails it.
    proxyPortField_->setValidator(new QIntValidator(1, 65535, proxyPortField_));
    proxyPortField_->setPlaceholderText(QStringLiteral("1-65535"));
    proxyPortField_->setToolTip(proxyPortRangeText());
    proxyAuth_ = named(new QCheckBox(formText("Authenticate to proxy")), "proxyAuth");
    proxyUsernameField_ = named(new QLineEdit, "proxyUsernameField");
    proxyPasswordField_ = named(new QLineEdit, "proxyPasswordField");
    proxyPasswordField_->setEchoMode(QLineEdit::Password);
    form->addRow(named(new QLabel(formText("Proxy type:")), "proxyTypeLabel"), proxyTypeBox_);
    form->addRow(named(new QLabel(formText("Proxy server:")), "proxyServerLabel"),
                 proxyServerField_);
    form->addRow(named(new QLabel(formText("Proxy port:")), "proxyPortLabel"), proxyPortField_);
    form->addRow(proxyAuth_);
    form->addRow(named(new QLabel(formText("Proxy username:")), "proxyUsernameLabel"),
                 proxyUsernameField_);
    form->addRow(named(new QLabel(formText("Proxy password:")), "proxyPasswordLabel"),
                 proxyPasswordField_);
    return proxyFields_;
}

QWidget *ServicesPreferences::buildAdvancedTab()
{
    auto *tab = new QWidget;
    auto *layout = new QVBoxLayout(tab);
    autostartupCheckbox_ = named(new QCheckBox(formText("Run at startup")), "autostartupCheckbox");
    notificationsCheckbox_ =
        named(new QCheckBox(formText("Display balloon notifications")), "notificationsCheckbox");
    autoupdateCheckbox_ = named(new QCheckBox(formText("Automatically check for program updates")),
                                "autoupdateCheckbox");
    layout->addWidget(autostartupCheckbox_);
    layout->addWidget(notificationsCheckbox_);
    layout->addWidget(autoupdateCheckbox_);
    auto *pathRow = new QHBoxLayout;
    userPathLabel_ = named(new QLabel, "userPathLabel");
    userPathLabel_->setWordWrap(true);
    userPathChangeButton_ = named(new QPushButton(formText("Change")), "userPathChangeButton");
    pathRow->addWidget(userPathLabel_, 1);
    pathRow->addWidget(userPathChangeButton_);
    layout->addLayout(pathRow);
    sendLogsButton_ = named(new QPushButton(formText("Send Logs")), "sendLogsButton");
    layout->addWidget(sendLogsButton_, 0, Qt::AlignLeft);
    layout->addStretch(1);
    return tab;
}

void ServicesPreferences::loadAccountSettings(const QString &displayName)
{
    emailField_->setMinimumWidth(250);
    savePassCheckbox_->setChecked(conf_->savePassword());
    nameField_->setText(displayName);
    emailField_->setText(conf_->email());
    // Both slots run in this order. The dialog closes through accept without saveAndClose, so
    // edits in the form are not stored, and then the sign-in window is requested.
    connect(changeInfoButton_, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(changeInfoButton_, &QAbstractButton::clicked, this, &ServicesPreferences::displayLogin);
}

void ServicesPreferences::loadProxySettings()
{
    // DefaultProxy means the system settings. NoProxy and any other stored type select "No proxy".
    switch (conf_->proxyType()) {
    case QNetworkProxy::DefaultProxy:
        proxySettingSystem_->setChecked(true);
        break;
    case QNetworkProxy::Socks5Proxy:
        proxySettingCustom_->setChecked(true);
        proxyTypeBox_->setCurrentIndex(1);
        break;
    case QNetworkProxy::HttpProxy:
        proxySettingCustom_->setChecked(true);
        proxyTypeBox_->setCurrentIndex(0);
        break;
    default:
        proxySettingNo_->setChecked(true);
        break;
    }
    proxyServerField_->setText(conf_->proxyServer());
    // A stored port of 0 shows as "0", which the validator does not accept, so OK with a specified
    // proxy asks for a port.
    proxyPortField_->setText(QString::number(conf_->proxyPort()));
    // Authentication counts as on when a username is stored. This matches enforceProxyFieldsState,
    // which empties both fields when it is off.
    proxyAuth_->setChecked(!conf_->proxyUsername().isEmpty());
    proxyUsernameField_->setText(conf_->proxyUsername());
    proxyPasswordField_->setText(conf_->proxyPassword());
    // The connections come after the fields are filled, so the explicit call below is what first
    // brings the enabled states in line.
    connect(proxySetting_, &QButtonGroup::idClicked, this,
            &ServicesPreferences::enforceProxyFieldsState);
    connect(proxyAuth_, &QCheckBox::stateChanged, this,
            &ServicesPreferences::enforceProxyFieldsState);
    enforceProxyFieldsState();
}

void ServicesPreferences::loadAdvancedSettings()
{
    // The checkbox reflects the system's startup entry for this executable, not a value from the
    // settings object.
    const StartupEntry entry(QCoreApplication::applicationFilePath(), StartupEntryName);
    autostartupCheckbox_->setChecked(entry.isEnabled());
    notificationsCheckbox_->setChecked(conf_->notifications());
    autoupdateCheckbox_->setChecked(conf_->checkUpdates());
}

void ServicesPreferences::enforceProxyFieldsState()
{
    // Disabling the container greys out every proxy field, the authentication ones included,
    // unless a specified proxy is chosen.
    proxyFields_->setEnabled(proxySettingCustom_->isChecked());
    const bool authenticate = proxyAuth_->isChecked();
    proxyUsernameField_->setEnabled(authenticate);
    proxyPasswordField_->setEnabled(authenticate);
    if (!authenticate) {
        // Clearing the fields means that saving stores an empty username, so authentication stays
        // off at the next load.
        proxyUsernameField_->clear();
        proxyPasswordField_->clear();
    }
}

// Every choice is tried, also after one that could not be stored (a full
// disk): false when any of them stays as it was.
bool ServicesPreferences::savePrefs()
{
    // Each setter is called on the left of && so that a failure already in stored never skips it.
    bool stored = setRunAtStartup(autostartupCheckbox_->isChecked());
    const bool checkUpdates = autoupdateCheckbox_->isChecked();
    stored = conf_->setCheckUpdates(checkUpdates) && stored;
    // The new choice is sent on even when storing it failed.
    emit setAutoUpdateCheck(checkUpdates);
    stored = conf_->setNotifications(notificationsCheckbox_->isChecked()) && stored;
    stored = conf_->setSavePassword(savePassCheckbox_->isChecked()) && stored;
    return saveProxySettings() && stored;
}

bool ServicesPreferences::saveProxySettings()
{
    bool stored = true;
    // Exactly one type is stored, chosen by the checked radio button and, for a specified proxy,
    // the combo box text.
    if (proxySettingNo_->isChecked())
        stored = conf_->setProxyType(QNetworkProxy::NoProxy);
    else if (proxySettingSystem_->isChecked())
        stored = conf_->setProxyType(QNetworkProxy::DefaultProxy);
    else if (proxyTypeBox_->currentText() == QLatin1String("HTTP"))
        stored = conf_->setProxyType(QNetworkProxy::HttpProxy);
    else if (proxyTypeBox_->currentText() == QLatin1String("SOCKS5"))
        stored = conf_->setProxyType(QNetworkProxy::Socks5Proxy);
    // The fields are stored whatever the type, so that they are there again
    // when the user goes back to a specified proxy.
    stored = conf_->setProxyServer(proxyServerField_->text()) && stored;
    // An empty or out-of-range port leaves the stored port as it was.
    if (proxyPortField_->hasAcceptableInput())
        stored = conf_->setProxyPort(proxyPortField_->text().toInt()) && stored;
    stored = conf_->setProxyUsername(proxyUsernameField_->text()) && stored;
    return conf_->setProxyPassword(proxyPasswordField_->text()) && stored;
}

QString ServicesPreferences::proxyPortRangeText()
{
    // This one text serves as the port field's tooltip and as the warning on OK.
    return formText("The proxy port is a number from 1 to 65535.");
}

// A port out of range would reach the network cut to 16 bits, another port
// than the one typed: the dialog stays open until the port is one. With no
// proxy of the user's own the port is not used, and not stored either.
void ServicesPreferences::saveAndClose()
{
    // The check comes before savePrefs, so a rejected port leaves every setting untouched.
    if (proxySettingCustom_->isChecked() && !proxyPortField_->hasAcceptableInput()) {
        showWarning(proxyPortRangeText());
        return;
    }
    // The window stays open on what could not be stored, so that nothing
    // is lost without a word: the user may try again once there is room.
    if (!savePrefs()) {
        showWarning(formText("Some of your preferences could not be saved, so they stay as they "
                             "were. The disk may be full: make room, then press OK again."));
        return;
    }
    // The dialog is accepted only once every choice is stored.
    accept();
}

bool ServicesPreferences::setRunAtStartup(bool run)
{
    StartupEntry entry(QCoreApplication::applicationFilePath(), StartupEntryName);
    // The result of enable or disable reports whether the startup entry could be changed.
    return run ? entry.enable() : entry.disable();
}

void ServicesPreferences::on_unlinkButton_clicked()
{
    // The question opens window-modal with open and deletes itself once closed, so no nested event
    // loop runs.
    auto *question =
        new QMessageBox(QMessageBox::Question, formText("Unlink?"),
                        formText("Are you sure you want to unlink? Your corvane will be "
                                 "kept but will not be in sync."),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
    question->setObjectName(QStringLiteral("unlinkQuestion"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setDefaultButton(static_cast<QPushButton *>(nullptr));
    connect(question, &QMessageBox::finished, this, [this, question](int) {
        // Escape or closing the window leaves no clicked Ok, so only the Ok button leads to
        // unlinking.
        if (question->standardButton(question->clickedButton()) == QMessageBox::Ok)
            unlinkConfirmed();
    });
    question->open();
}

// The tree stays where it is: it is recorded as this account's, so the
// next user to sign in parks it under this account's id before anything of
// theirs starts, and this user gets it back as it was.
void ServicesPreferences::unlinkConfirmed()
{
    // The startup entry and its checkbox are turned off together, so the dialog does not show a
    // state that was just undone.
    setRunAtStartup(false);
    autostartupCheckbox_->setChecked(false);
    // The account's id, email, password and token are cleared before quit is emitted.
    conf_->setUserId(0);
    conf_->setEmail(QString());
    conf_->setPassword(QString());
    conf_->setFbToken(QString());
    emit quit();
}

void ServicesPreferences::on_userPathChangeButton_clicked()
{
    // The chooser starts at the current folder and reports a folder through fileSelected only when
    // the user accepts.
    auto *chooser = new QFileDialog(this, formText("Choose folder for"), userPath());
    chooser->setObjectName(QStringLiteral("userPathChooser"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    connect(chooser, &QFileDialog::fileSelected, this, &ServicesPreferences::moveUserPathTo);
    chooser->open();
}

void ServicesPreferences::moveUserPathTo(const QString &path)
{
    // Separators are normalised first, so "C:\Users\a" and "C:/Users/a" count as the same folder
    // and nothing moves.
    if (path.isEmpty() ||
        QDir::fromNativeSeparators(path) == QDir::fromNativeSeparators(userPath()))
        return;
    // One move at a time: a second would strand the first one's progress window.
    userPathChangeButton_->setEnabled(false);
    // The progress window has no cancel button and shows at once. It only waits for
    // userPathChanged.
    moveProgress_ = new QProgressDialog(formText("Please wait while your files are being moved"),
                                        QString(), 0, 1, this);
    moveProgress_->setObjectName(QStringLiteral("moveProgress"));
    moveProgress_->setCancelButton(nullptr);
    moveProgress_->setMinimumDuration(0);
    moveProgress_->show();
    // The requested path is remembered so that the failure warning can name it.
    requestedPath_ = path;
    emit setUserPath(path);
}

void ServicesPreferences::userPathChanged(bool moved)
{
    // The move has ended, so its progress window is closed and the button is enabled again.
    if (moveProgress_)
        moveProgress_->deleteLater();
    userPathChangeButton_->setEnabled(true);
    updateUserPath();
    // The request is taken and cleared together, so a userPathChanged that this dialog did not ask
    // for shows no warning.
    const QString requested = std::exchange(requestedPath_, QString());
    if (!moved && !requested.isEmpty())
        showWarning(formText("Your Corvane could not be moved to %1. It stays in: %2")
                        .arg(QDir::toNativeSeparators(requested), userPath()));
}

void ServicesPreferences::showWarning(const QString &text)
{
    // The warning opens without blocking and deletes itself when closed; its title is the dialog's
    // own.
    auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("preferencesWarning"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

QString ServicesPreferences::userPath() const
{
    QString path = conf_->syncDir();
    // With no sync folder stored, the documents folder is shown. The result uses native
    // separators, so it matches what the chooser shows.
    if (path.isEmpty())
        path = VPath().documentsLocation();
    return QDir::toNativeSeparators(path);
}

void ServicesPreferences::updateUserPath()
{
    userPathLabel_->setText(formText("Your Corvane are in: %1").arg(userPath()));
}

void ServicesPreferences::toggleCredits()
{
    // isHidden reflects an explicit hide even before the window is shown, so the first click
    // always brings up the credits.
    if (!rightPanel_->isHidden()) {
        rightPanel_->hide();
        credits_->show();
    } else {
        credits_->hide();
        rightPanel_->show();
    }
}
