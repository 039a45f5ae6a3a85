#pragma once

#include "core/base/SharedTypes.h"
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
// cancelUserRequest directly to the session's cancelSignIn, connectUser and
// requestPasswordReminder queued to the session's slots of the same names,
// the session's syncHindered, accountSyncing, connectFinished and
// passwordReminded to the slots of the same names, and displayFbAuth to its
// own displayFbAuth.
//
// Closing the window while its sign-in waits for the answer cancels that
// sign-in: whatever the service answers, nothing changes on this computer.
class ConnectDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ConnectDialog(QWidget *parent = nullptr);

    void setCredentials(const QString &email, const QString &password);

    // The texts of the info line, as rich text in red.
    static QString connectMessage(int code);
    static QString reminderMessage(int code);

signals:
    void abortUserRequest();
    void cancelUserRequest();
    void connectUser(const QString &email, const QString &password);
    void requestPasswordReminder(const QString &email);
    void displayFbAuth();

public slots:
    // Both come before each connectFinished; accountSyncing also when a
    // sync that waited has started.
    void syncHindered(const SyncHindrance &hindrance);
    void accountSyncing(bool syncing);
    void connectFinished(const VStatus &status);
    void passwordReminded(const VStatus &status);
    // Cancel, the window's close button or the Facebook button.
    void reject() override;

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
    SyncHindrance hindrance_;
    bool syncing_ = false;
    // The info line says that nothing syncs for now.
    bool showsNothingSyncing_ = false;
    // This window's sign-in waits for its answer; an answer voided by a
    // newer request (18) may be another one's.
    bool waiting_ = false;
};
