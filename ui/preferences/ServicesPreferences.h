#pragma once

#include <QDialog>
#include <QPointer>

class Conf;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTextBrowser;
class QDialogButtonBox;

// The Preferences dialog: the account, the proxy and the advanced choices.
// The tabs' choices are stored when the user presses OK; when one cannot be
// (a full disk), the dialog says so and stays open. Unlinking, signing
// in again, moving the synced folder and sending the log act at once; they
// belong to the application and the session, which the dialog asks through
// its signals.
//
// The application connects displayLogin, displayLogSender, quit and
// setAutoUpdateCheck to its own slots, setUserPath to the session (queued),
// and hands the session's answer to userPathChanged.
class ServicesPreferences : public QDialog
{
    Q_OBJECT

public:
    // displayName is the session's display name, read once when the dialog opens.
    ServicesPreferences(Conf *conf, const QString &displayName, QWidget *parent = nullptr);

signals:
    void displayLogin();
    void displayLogSender();
    void quit();
    void setAutoUpdateCheck(bool check);
    void setUserPath(const QString &path);

public slots:
    // Stores the tabs' choices; false when any could not be stored.
    bool savePrefs();
    void on_unlinkButton_clicked();
    void on_userPathChangeButton_clicked();
    void updateUserPath();
    void toggleCredits();
    void enforceProxyFieldsState();
    // The session's answer to setUserPath.
    void userPathChanged(bool moved);

private:
    void buildForm();
    QWidget *buildLogoColumn();
    QWidget *buildAccountTab();
    QWidget *buildProxyTab();
    QWidget *buildProxyFields();
    QWidget *buildAdvancedTab();
    void loadAccountSettings(const QString &displayName);
    void loadProxySettings();
    void loadAdvancedSettings();
    bool saveProxySettings();
    void saveAndClose();
    static QString proxyPortRangeText();
    bool setRunAtStartup(bool run);
    QString userPath() const;
    void moveUserPathTo(const QString &path);
    void unlinkConfirmed();
    void showWarning(const QString &text);

    Conf *conf_;
    QTextBrowser *credits_ = nullptr;
    QPointer<QProgressDialog> moveProgress_;
    QString requestedPath_;

    QLabel *logoLabel_ = nullptr;
    QLabel *versionInfoLabel_ = nullptr;
    QWidget *rightPanel_ = nullptr;
    QTabWidget *tabWidget_ = nullptr;
    QLineEdit *nameField_ = nullptr;
    QLineEdit *emailField_ = nullptr;
    QPushButton *changeInfoButton_ = nullptr;
    QCheckBox *savePassCheckbox_ = nullptr;
    QPushButton *unlinkButton_ = nullptr;
    QButtonGroup *proxySetting_ = nullptr;
    QRadioButton *proxySettingNo_ = nullptr;
    QRadioButton *proxySettingSystem_ = nullptr;
    QRadioButton *proxySettingCustom_ = nullptr;
    QWidget *proxyFields_ = nullptr;
    QComboBox *proxyTypeBox_ = nullptr;
    QLineEdit *proxyServerField_ = nullptr;
    QLineEdit *proxyPortField_ = nullptr;
    QCheckBox *proxyAuth_ = nullptr;
    QLineEdit *proxyUsernameField_ = nullptr;
    QLineEdit *proxyPasswordField_ = nullptr;
    QCheckBox *autostartupCheckbox_ = nullptr;
    QCheckBox *notificationsCheckbox_ = nullptr;
    QCheckBox *autoupdateCheckbox_ = nullptr;
    QLabel *userPathLabel_ = nullptr;
    QPushButton *userPathChangeButton_ = nullptr;
    QPushButton *sendLogsButton_ = nullptr;
    QDialogButtonBox *buttonBox_ = nullptr;
};
