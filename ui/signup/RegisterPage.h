#pragma once

#include <QWizardPage>

class ImageButton;
class QCheckBox;
class QLabel;
class QLineEdit;

// The sign-up form: names, e-mail address, password twice, the terms box
// and the opt-in box, registered as wizard fields. It checks presence and
// the password repetition only; the web service judges the rest, and its
// refusals come back through setInfo.
class RegisterPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit RegisterPage(QWidget *parent = nullptr);

    bool isComplete() const override;
    bool validatePage() override;

signals:
    void replaceWithLogin();
    void fbAuthClicked();

public slots:
    void setInfo(const QString &text);
    void passwordChanged();

private:
    void buildForm();
    QWidget *buildFormFields();
    QLayout *buildTermsRow();
    QLayout *buildOptinRow();
    void registerFields();

    ImageButton *fbConnectButton_ = nullptr;
    QLineEdit *firstNameField_ = nullptr;
    QLineEdit *lastNameField_ = nullptr;
    QLineEdit *emailField_ = nullptr;
    QLineEdit *passwordField_ = nullptr;
    QLineEdit *password2Field_ = nullptr;
    QCheckBox *acceptTosCheckbox_ = nullptr;
    QCheckBox *emailOptinCheckbox_ = nullptr;
    QLabel *loginLink_ = nullptr;
    QLabel *infoLabel_ = nullptr;
};
