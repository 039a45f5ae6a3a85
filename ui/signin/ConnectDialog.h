#pragma once

#include "core/base/VStatus.h"

#include <QDialog>

class ImageButton;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The sign-in window: e-mail and password, a password reminder, or the
// Facebook sign-in instead. It decides nothing about the session: it asks the
// session through its signals and shows every sign-in answer that comes
// back, whoever started the request.
//
// The application connects abortUserRequest directly to the session's abort,
// connectUser and requestPasswordReminder queued to the session's slots of
// the same names, the session's connectFinished and passwordReminded to the
// slots of the same names, and displayFbAuth to its own displayFbAuth.
class ConnectDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ConnectDialog(QWidget *parent = nullptr);

    void setCredentials(const QString &email, const QString &password);

    // The texts of the info line, as rich text in red.
    static QString connectMessage(int code);
    // Why a sign-in ended with the folder of another account, and what to do.
    static QString folderOfAnotherAccountText();
    // A sign-in that failed that way while the account signed in before
    // goes on syncing.
    static QString previousAccountGoesOnText();
    // That nothing syncs after a sign-in that ended with the code (the
    // folder of another account, or a sync that waits), and why.
    static QString nothingSyncsText(int code);
    static QString reminderMessage(int code);

signals:
    void abortUserRequest();
    void connectUser(const QString &email, const QString &password);
    void requestPasswordReminder(const QString &email);
    void displayFbAuth();

public slots:
    // Comes before each connectFinished.
    void accountSyncing(bool syncing);
    void connectFinished(const VStatus &status);
    void passwordReminded(const VStatus &status);

private slots:
    void tryConnect();
    void fieldsEdited();
    void passwordForgotten();

private:
    void buildForm();
    void showInfo(const QString &text);
    QPushButton *logInButton() const;

    ImageButton *fbButton_ = nullptr;
    QLineEdit *emailField_ = nullptr;
    QLineEdit *passwordField_ = nullptr;
    QLabel *infoLabel_ = nullptr;
    QLabel *forgottenPasswordLink_ = nullptr;
    QDialogButtonBox *buttonBox_ = nullptr;
    bool syncing_ = false;
};
