#pragma once

#include "core/base/SharedTypes.h"
#include "core/base/VStatus.h"

#include <QList>
#include <QWizard>

class QDialog;
class RegisterPage;
class RegTempPage;

// The sign-up wizard: the form, a progress page while the request runs and
// three tutorial pages. It never talks to the web service: it hands the form
// to the session through registerUser and follows the answer that comes back
// to registerFinished. Its other ways out (the sign-in dialog, the Facebook
// sign-in) are the application's: it asks for them through signals.
//
// The application connects abortUserRequest directly to the session's abort,
// cancelUserRequest directly to the session's cancelSignUp, registerUser
// queued to the session's registerUser, the session's syncHindered,
// accountSyncing, registerFinished and cancelledSignUpMade to the slots of
// the same names, displayLogin to its own displayLogin, and displayFbAuth to
// a call that opens the Facebook dialog and hands it to followFbAuth.
// Finishing the tutorial is accepted().
//
// Leaving the progress page before the answer (Back, Cancel, closing the
// window) cancels the sign-up: whatever the service answers, this computer
// goes on as before, and when the service made the account all the same the
// form says so.
class RegWizard : public QWizard
{
    Q_OBJECT

public:
    enum PageId : int
    {
        FormPage = 0,
        ProgressPage = 1,
        FirstTutorialPage = 2,
    };

    explicit RegWizard(QWidget *parent = nullptr);

    static QString countryCode();
    // The message shown on the form for a refused sign-up, as HTML.
    static QString failureMessage(int code);
    // The same for a sign-up whose new account could not take the folder or
    // does not sync yet (27, 15): the session's own sentence.
    static QString failureMessage(int code, const SyncHindrance &hindrance, bool syncing);

    // What the form says when a cancelled sign-up made its account all the
    // same, as HTML.
    static QString cancelledAccountMadeMessage(const QString &email);

signals:
    void abortUserRequest();
    void cancelUserRequest();
    void registerUser(const RegisterOptions &options);
    void displayLogin();
    void displayFbAuth();

public slots:
    // Both come before each registerFinished.
    void syncHindered(const SyncHindrance &hindrance);
    void accountSyncing(bool syncing);
    void pageChanged();
    void registerFinished(const VStatus &status);
    void cancelledSignUpMade(const QString &email);
    void replaceWithLogin();
    void fbAuthClicked();
    void advanceToFbTutorial();
    // Follows the Facebook sign-in dialog that displayFbAuth opened.
    void followFbAuth(QDialog *dialog);

    // Cancel or the window's close button: a sign-up still waiting for its
    // answer is cancelled.
    void reject() override;

private:
    bool awaitsAnswer() const { return answered_ < sent_; }
    void addTutorialPages();
    void fitBannerToText();
    RegisterOptions formOptions() const;

    RegisterPage *formPage_ = nullptr;
    RegTempPage *progressPage_ = nullptr;
    QList<QWizardPage *> tutorialPages_;
    SyncHindrance hindrance_;
    bool syncing_ = false;
    // Every sign-up sent is answered once, in the order sent: an answer
    // before the last one is to a request the user walked away from.
    int sent_ = 0;
    int answered_ = 0;
    int shownPage_ = -1;
};
