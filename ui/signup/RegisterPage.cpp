/*
 * Builds the sign-up form page: the Facebook button, the name, e-mail and two password fields, the
 * terms and opt-in rows, a sign-in link and an info line for messages. The fields are registered
 * with the wizard, which reads them when the progress page is entered. Next stays disabled until
 * every mandatory field differs from its starting value, which for the terms box means checked.
 * validatePage adds the password comparison. Messages shown through setInfo are cleared by
 * passwordChanged as soon as either password is edited. The link and the button only emit signals
 * for the wizard to act on.
 */
#include "ui/signup/RegisterPage.h"

#include "ui/ImageButton.h"
#include "ui/UiResources.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// The contents margin and spacing that setSpacing gives every layout on the page.
constexpr int Margin = 11;
constexpr int Spacing = 6;

QString formText(const char *text)
{
    // All form strings share one translation context, the same string that buildForm gives the
    // page as its object name.
    return QCoreApplication::translate("RegisterPageClass", text);
}

QLineEdit *lineEdit(QWidget *parent, const char *name, QLineEdit::EchoMode echo = QLineEdit::Normal)
{
    // Object names let findChild and style sheets address each widget.
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setEchoMode(echo);
    return edit;
}

QLabel *label(QWidget *parent, const char *name, const QString &text)
{
    auto *result = new QLabel(text, parent);
    result->setObjectName(QString::fromLatin1(name));
    return result;
}

QCheckBox *wordlessCheckBox(QWidget *parent, const char *name)
{
    // The box has no text of its own; its text is a separate wrapping label beside it, since a
    // check box's own text does not wrap.
    auto *box = new QCheckBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

void setSpacing(QLayout *layout)
{
    layout->setContentsMargins(Margin, Margin, Margin, Margin);
    layout->setSpacing(Spacing);
}

} // namespace

RegisterPage::RegisterPage(QWidget *parent)
    : QWizardPage(parent)
{
    initUiResources();
    buildForm();
    setPixmap(QWizard::WatermarkPixmap, QPixmap(QStringLiteral(":/wizard/watermark.png")));
    // No header: the watermark alone stands beside the form.
    setTitle(QString());
    // Runs after buildForm because it needs the widgets that buildForm creates.
    registerFields();
    // Editing either password clears the info line, so a stale error does not linger while the
    // user retypes.
    connect(passwordField_, &QLineEdit::textChanged, this, &RegisterPage::passwordChanged);
    connect(password2Field_, &QLineEdit::textChanged, this, &RegisterPage::passwordChanged);
    // linkActivated passes the link target, which the argumentless signal drops.
    connect(loginLink_, &QLabel::linkActivated, this, &RegisterPage::replaceWithLogin);
    connect(fbConnectButton_, &QAbstractButton::clicked, this, &RegisterPage::fbAuthClicked);
}

void RegisterPage::buildForm()
{
    setObjectName(QStringLiteral("RegisterPageClass"));
    resize(550, 409);
    setTitle(formText("Sign-Up"));
    auto *layout = new QVBoxLayout(this);
    setSpacing(layout);
    layout->addWidget(buildFormFields());
    layout->addLayout(buildTermsRow());
    layout->addLayout(buildOptinRow());
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // The href is a placeholder: external opening is turned off below, so a click only emits
    // linkActivated.
    loginLink_ = label(this, "loginLink",
                       QStringLiteral("<a href=\"dummy:\" style=\"text-decoration: none\">%1</a>")
                           .arg(formText("Already have a Corvane account?")));
    loginLink_->setOpenExternalLinks(false);
    loginLink_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    layout->addWidget(loginLink_);

    infoLabel_ = label(this, "infoLabel", QString());
    infoLabel_->setWordWrap(true);
    layout->addWidget(infoLabel_);

    // The tab order runs through the typed fields and boxes first and reaches the Facebook button
    // last, although the button stands at the top.
    setTabOrder(firstNameField_, lastNameField_);
    setTabOrder(lastNameField_, emailField_);
    setTabOrder(emailField_, passwordField_);
    setTabOrder(passwordField_, password2Field_);
    setTabOrder(password2Field_, acceptTosCheckbox_);
    setTabOrder(acceptTosCheckbox_, emailOptinCheckbox_);
    setTabOrder(emailOptinCheckbox_, fbConnectButton_);
}

QWidget *RegisterPage::buildFormFields()
{
    auto *fields = new QWidget(this);
    fields->setObjectName(QStringLiteral("formFields"));
    auto *form = new QFormLayout(fields);
    setSpacing(form);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);

    fbConnectButton_ = new ImageButton(fields);
    fbConnectButton_->setObjectName(QStringLiteral("fbConnectButton"));
    fbConnectButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The fixed size equals the icon size, so the button is exactly the image.
    fbConnectButton_->setMinimumSize(199, 37);
    fbConnectButton_->setMaximumSize(199, 37);
    fbConnectButton_->setIconSize(QSize(199, 37));
    fbConnectButton_->setCursor(Qt::PointingHandCursor);
    fbConnectButton_->setIcon(facebookButtonIcon());
    // Rows 0 to 2 are set by index; addRow below appends the field rows after them.
    form->setWidget(0, QFormLayout::FieldRole, fbConnectButton_);
    form->setItem(1, QFormLayout::SpanningRole,
                  new QSpacerItem(20, 5, QSizePolicy::Minimum, QSizePolicy::Fixed));
    form->setWidget(2, QFormLayout::SpanningRole,
                    label(fields, "label_3", formText("Or sign up here:")));

    firstNameField_ = lineEdit(fields, "firstNameField");
    lastNameField_ = lineEdit(fields, "lastNameField");
    emailField_ = lineEdit(fields, "emailField");
    passwordField_ = lineEdit(fields, "passwordField", QLineEdit::Password);
    password2Field_ = lineEdit(fields, "password2Field", QLineEdit::Password);
    form->addRow(label(fields, "firstNameLabel", formText("First name")), firstNameField_);
    form->addRow(label(fields, "lastNameLabel", formText("Last name")), lastNameField_);
    form->addRow(label(fields, "emailLabel", formText("Email")), emailField_);
    form->addRow(label(fields, "passwordLabel", formText("Password")), passwordField_);
    form->addRow(label(fields, "confirmPasswordLabel", formText("Confirm password")),
                 password2Field_);
    return fields;
}

QLayout *RegisterPage::buildTermsRow()
{
    auto *row = new QHBoxLayout;
    row->setSpacing(Spacing);
    acceptTosCheckbox_ = wordlessCheckBox(this, "acceptTosCheckbox");
    auto *column = new QVBoxLayout;
    column->addWidget(acceptTosCheckbox_);
    row->addLayout(column);
    // The link is built from the site root. One arg call with two strings fills %1 and %2
    // together, so a % inside the first value is never taken as a marker.
    const QString tos =
        formText("I have read and agree to the") +
        QStringLiteral(" <a href=\"%1/corvane/pages/tos\" style=\"text-decoration: none\">%2</a>.")
            .arg(Deployment::webSiteRoot(), formText("Terms of Service"));
    QLabel *terms = label(this, "label", tos);
    terms->setWordWrap(true);
    // Unlike the sign-in link, this link opens in the desktop's browser.
    terms->setOpenExternalLinks(true);
    QSizePolicy policy = terms->sizePolicy();
    // A stretch of 1 lets the terms text take all the width the check box column leaves.
    policy.setHorizontalStretch(1);
    terms->setSizePolicy(policy);
    row->addWidget(terms);
    return row;
}

QLayout *RegisterPage::buildOptinRow()
{
    auto *row = new QHBoxLayout;
    row->setSpacing(Spacing);
    emailOptinCheckbox_ = wordlessCheckBox(this, "emailOptinCheckbox");
    auto *column = new QVBoxLayout;
    column->addWidget(emailOptinCheckbox_);
    // The expanding spacer under the box keeps it at the top, level with the first line of the
    // wrapped text.
    column->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    row->addLayout(column);
    QLabel *optin = label(
        this, "label_2",
        formText("I\u2019m happy to receive information and announcements about Corvane - and "
                 "just that!"));
    optin->setWordWrap(true);
    optin->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(optin, 1);
    return row;
}

void RegisterPage::registerFields()
{
    // The asterisk marks a field as mandatory and is not part of its name, so the wizard reads
    // these as "firstName" and so on.
    registerField(QStringLiteral("firstName*"), firstNameField_);
    registerField(QStringLiteral("lastName*"), lastNameField_);
    registerField(QStringLiteral("email*"), emailField_);
    registerField(QStringLiteral("password*"), passwordField_);
    registerField(QStringLiteral("password2*"), password2Field_);
    // A mandatory check box counts as filled only once it differs from its unchecked start.
    registerField(QStringLiteral("acceptTos*"), acceptTosCheckbox_);
    // Without an asterisk, the opt-in box may stay unchecked.
    registerField(QStringLiteral("emailOptin"), emailOptinCheckbox_);
}

bool RegisterPage::isComplete() const
{
    return QWizardPage::isComplete();
}

bool RegisterPage::validatePage()
{
    // Next reaches this check only when every mandatory field is filled. A mismatch shows a red
    // message and keeps the user on the form.
    if (passwordField_->text() != password2Field_->text()) {
        setInfo(QStringLiteral("<font color=\"red\">%1</font>")
                    .arg(formText("The password must be entered twice.")));
        return false;
    }
    return QWizardPage::validatePage();
}

void RegisterPage::setInfo(const QString &text)
{
    // The text may be HTML from the wizard; the label renders it as rich text when it looks like
    // markup.
    infoLabel_->setText(text);
}

void RegisterPage::passwordChanged()
{
    // An empty string blanks the info line.
    setInfo(QString());
}
