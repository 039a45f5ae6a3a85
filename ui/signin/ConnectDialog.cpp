/*
 * Builds the sign-in window and turns its buttons and the session's answers into the text of one
 * info line. A sign-in and a password reminder both emit abortUserRequest before their own
 * request, and answers with the Aborted code are never shown. waiting_ is true from tryConnect
 * until a non-Aborted answer arrives, and reject cancels the session's sign-in only while it is
 * true. hindrance_ and syncing_ keep the last state the session reported, so a ParkingFailed or
 * LocalFileError answer is worded for it, and a later accountSyncing(true) can replace a line that
 * said nothing syncs.
 */
#include "ui/signin/ConnectDialog.h"

#include "core/base/VStatus.h"
#include "ui/ImageButton.h"
#include "ui/NamedWidget.h"
#include "ui/SessionTexts.h"
#include "ui/UiResources.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <utility>

namespace {
// The context must match the object name set in buildForm, so these texts are looked up with the
// form's translations.
QString formText(const char *text)
{
    return QCoreApplication::translate("ConnectDialogClass", text);
}

QString red(const QString &text)
{
    // The text goes in unescaped; callers escape plain texts themselves, while texts carrying
    // links stay rich text.
    return QStringLiteral("<font color=\"red\">%1</font>").arg(text);
}

QString networkErrorText()
{
    return ConnectDialog::tr("A network error has occured. Please try again later.");
}

QString unexpectedErrorText()
{
    const QString email = Deployment::supportEmail();
    // The address fills both the mailto target and the visible link text.
    return ConnectDialog::tr("An unexpected error has occurred. Please try again later, or "
                             "email us at %1.")
        .arg(QStringLiteral("<a href=\"mailto:%1\">%1</a>").arg(email));
}
} // namespace

ConnectDialog::ConnectDialog(QWidget *parent)
    : QDialog(parent)
{
    buildForm();
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowIcon(programWindowIcon());

    connect(buttonBox_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &ConnectDialog::tryConnect);
    connect(emailField_, &QLineEdit::textChanged, this, &ConnectDialog::fieldsEdited);
    connect(passwordField_, &QLineEdit::textChanged, this, &ConnectDialog::fieldsEdited);
    logInButton()->setText(tr("Log In"));
    connect(forgottenPasswordLink_, &QLabel::linkActivated, this,
            &ConnectDialog::passwordForgotten);
    // The Facebook window replaces this one.
    connect(fbButton_, &QAbstractButton::clicked, this, &ConnectDialog::displayFbAuth);
    connect(fbButton_, &QAbstractButton::clicked, this, &QDialog::reject);
}

void ConnectDialog::buildForm()
{
    // A name set before buildForm is kept.
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ConnectDialogClass"));
    resize(449, 253);
    setWindowTitle(formText("Sign in to Corvane"));

    auto *verticalLayout = named(new QVBoxLayout(this), "verticalLayout");
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);

    auto *formLayout = named(new QFormLayout, "formLayout");
    formLayout->setSpacing(6);
    formLayout->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    formLayout->setFormAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The expanding spacers in rows 0 and 2 put the Facebook button between flexible gaps above
    // the email and password rows.
    formLayout->setItem(0, QFormLayout::FieldRole,
                        new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));

    initUiResources();
    fbButton_ = named(new ImageButton(this), "fbButton");
    fbButton_->setMinimumSize(199, 37);
    fbButton_->setCursor(Qt::PointingHandCursor);
    fbButton_->setIconSize(QSize(199, 37));
    fbButton_->setAutoDefault(false);
    fbButton_->setIcon(facebookButtonIcon());
    formLayout->setWidget(1, QFormLayout::FieldRole, fbButton_);
    formLayout->setItem(2, QFormLayout::FieldRole,
                        new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    formLayout->setWidget(3, QFormLayout::FieldRole,
                          named(new QLabel(formText("Or sign in here:"), this), "label_3"));

    emailField_ = named(new QLineEdit(this), "emailField");
    emailField_->setMinimumWidth(250);
    formLayout->setWidget(4, QFormLayout::LabelRole,
                          named(new QLabel(formText("Email"), this), "emailLabel"));
    formLayout->setWidget(4, QFormLayout::FieldRole, emailField_);
    passwordField_ = named(new QLineEdit(this), "passwordField");
    passwordField_->setMinimumWidth(250);
    passwordField_->setEchoMode(QLineEdit::Password);
    formLayout->setWidget(5, QFormLayout::LabelRole,
                          named(new QLabel(formText("Password"), this), "passwordLabel"));
    formLayout->setWidget(5, QFormLayout::FieldRole, passwordField_);
    verticalLayout->addLayout(formLayout);

    infoLabel_ = named(new QLabel(this), "infoLabel");
    // Lets the mailto and site links in the error texts open directly.
    infoLabel_->setOpenExternalLinks(true);
    infoLabel_->setWordWrap(true);
    verticalLayout->addWidget(infoLabel_);

    auto *horizontalLayout = named(new QHBoxLayout, "horizontalLayout");
    horizontalLayout->setSpacing(6);
    // The link target is never opened, because this label does not open external links; clicking
    // it only emits linkActivated, which starts passwordForgotten.
    forgottenPasswordLink_ =
        named(new QLabel(QStringLiteral("<a href=\"dummy:\" style=\"text-decoration: none\">%1</a>")
                             .arg(formText("Forgotten password?")),
                         this),
              "forgottenPasswordLink");
    horizontalLayout->addWidget(forgottenPasswordLink_);
    buttonBox_ = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this),
                       "buttonBox");
    horizontalLayout->addWidget(buttonBox_);
    verticalLayout->addLayout(horizontalLayout);

    setTabOrder(emailField_, passwordField_);
    setTabOrder(passwordField_, buttonBox_);
    setTabOrder(buttonBox_, fbButton_);
}

QPushButton *ConnectDialog::logInButton() const
{
    return buttonBox_->button(QDialogButtonBox::Ok);
}

void ConnectDialog::setCredentials(const QString &email, const QString &password)
{
    emailField_->setText(email);
    passwordField_->setText(password);
}

void ConnectDialog::fieldsEdited()
{
    // setText emits textChanged only when the text changes, so setCredentials also updates the
    // button this way.
    logInButton()->setEnabled(!emailField_->text().isEmpty() && !passwordField_->text().isEmpty());
}

void ConnectDialog::tryConnect()
{
    infoLabel_->clear();
    // A new attempt must not let a late accountSyncing overwrite this attempt's answer.
    showsNothingSyncing_ = false;
    logInButton()->setEnabled(false);
    // Any earlier request is aborted before waiting_ is set and the new sign-in is sent, so an
    // Aborted answer to the old request leaves waiting_ true.
    emit abortUserRequest();
    waiting_ = true;
    emit connectUser(emailField_->text(), passwordField_->text());
}

void ConnectDialog::reject()
{
    // std::exchange clears the flag and returns its old value, so cancelUserRequest is emitted
    // once per waiting sign-in and never when nothing waits.
    if (std::exchange(waiting_, false))
        emit cancelUserRequest();
    QDialog::reject();
}

void ConnectDialog::showInfo(const QString &text)
{
    // An empty text leaves the previous line in place.
    if (!text.isEmpty())
        infoLabel_->setText(text);
}

QString ConnectDialog::connectMessage(int code)
{
    switch (code) {
    case VStatus::NetworkError:
        return red(networkErrorText());
    case VStatus::WrongCredentials:
        return red(tr("Wrong email and password combination."));
    case VStatus::ClientTooOld: {
        const QString site = Deployment::webSiteRoot();
        return red(tr("This version of Corvane is no longer supported. Please download the "
                      "latest one at %1.")
                       .arg(QStringLiteral("<a href=\"%1\">%1</a>").arg(site)));
    }
    case VStatus::ParkingFailed:
    case VStatus::LocalFileError:
        // Gets no hindrance and no syncing state, so the wording does not depend on what the
        // session last reported; connectFinished words these two codes itself, with the stored
        // state.
        return red(SessionTexts::outcomeText(code, SyncHindrance(), false).toHtmlEscaped());
    default:
        return red(unexpectedErrorText());
    }
}

void ConnectDialog::syncHindered(const SyncHindrance &hindrance)
{
    hindrance_ = hindrance;
}

// A sync that waited has started by itself: the line no longer says that
// nothing syncs.
void ConnectDialog::accountSyncing(bool syncing)
{
    syncing_ = syncing;
    // Only a line saying that nothing syncs is replaced, so any other answer on the line stays.
    if (syncing && showsNothingSyncing_) {
        showsNothingSyncing_ = false;
        showInfo(SessionTexts::syncStartedText().toHtmlEscaped());
    }
}

void ConnectDialog::connectFinished(const VStatus &status)
{
    // Re-enabled for every code, Aborted included.
    logInButton()->setEnabled(true);
    const int code = status.code();
    // An Aborted answer may belong to a request voided by a newer one, so it does not end this
    // window's wait.
    if (code != VStatus::Aborted)
        waiting_ = false;
    if (code == VStatus::Ok) {
        accept();
    } else if (code == VStatus::ParkingFailed || code == VStatus::LocalFileError) {
        // Relies on syncHindered and accountSyncing having arrived before this answer. For
        // example, with syncing_ false the line says nothing syncs and showsNothingSyncing_
        // becomes true, so a later accountSyncing(true) replaces it.
        showInfo(red(SessionTexts::outcomeText(code, hindrance_, syncing_).toHtmlEscaped()));
        showsNothingSyncing_ = !syncing_;
    } else if (code != VStatus::Aborted) {
        showInfo(connectMessage(code));
        showsNothingSyncing_ = false;
    }
}

void ConnectDialog::passwordForgotten()
{
    infoLabel_->clear();
    const QString email = QInputDialog::getText(
        this, tr("Forgotten password?"), tr("Enter your email address and watch your inbox."),
        QLineEdit::Normal, emailField_->text());
    // Cancelling the input dialog or leaving the field empty gives an empty string, so no request
    // is sent; the info line stays cleared.
    if (email.isEmpty())
        return;
    emit abortUserRequest();
    emit requestPasswordReminder(email);
}

QString ConnectDialog::reminderMessage(int code)
{
    switch (code) {
    case VStatus::Ok:
        // Success is shown in red too, like the other texts of the info line.
        return red(tr("An email has been sent to you with instructions to change your password."));
    case VStatus::NetworkError:
        return red(networkErrorText());
    case VStatus::IncorrectInformation:
        return red(tr("No account with that email address."));
    default:
        return red(unexpectedErrorText());
    }
}

void ConnectDialog::passwordReminded(const VStatus &status)
{
    // Aborted answers show nothing, so the line keeps the answer of the request that replaced this
    // one.
    if (status.code() != VStatus::Aborted)
        showInfo(reminderMessage(status.code()));
}
