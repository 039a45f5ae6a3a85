/*
 * Drives the sign-up form inside a small QWizard with real key and mouse events. It checks what
 * the wizard exposes: when Next is enabled, when the red password message appears and clears, the
 * registered wizard fields and echo modes, the tab order, and the signals raised by the login link
 * and fbConnectButton. The fixture builds a new wizard for every test. Its helpers find widgets by
 * object name under the page. Completeness is checked over a parameter table in which each row
 * leaves one text field empty or leaves the terms box unticked.
 */
#include "ui/signup/RegisterPage.h"
#include "UiTestSupport.h"
#include "tests/support/TestArtifacts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWizard>
#include <gtest/gtest.h>

namespace {

// Object names of the five line edits, in form order; the completeness test types into each one
// that its row does not leave empty.
const char *const TextFields[] = {"firstNameField", "lastNameField", "emailField", "passwordField",
                                  "password2Field"};

// The form alone in a wizard of its own, with a page after it so that Next
// is offered.
class RegisterPageTest : public ::testing::Test
{
protected:
    // Both pages are parented to the wizard, which owns them once set; waiting for the window to
    // be exposed lets later mouse clicks reach a mapped window.
    RegisterPageTest()
    {
        page = new RegisterPage(&wizard);
        wizard.setPage(0, page);
        wizard.setPage(1, new QWizardPage(&wizard));
        wizard.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    }

    // Lookups are by object name among all descendants of the page and return null when no child
    // of that type carries the name.
    QLineEdit *edit(const char *name) const
    {
        return page->findChild<QLineEdit *>(QString::fromLatin1(name));
    }
    QCheckBox *box(const char *name) const
    {
        return page->findChild<QCheckBox *>(QString::fromLatin1(name));
    }
    QString info() const { return page->findChild<QLabel *>(QStringLiteral("infoLabel"))->text(); }
    // Reads the wizard's own Next button, which QWizard enables from the current page's
    // isComplete().
    bool nextEnabled() const { return wizard.button(QWizard::NextButton)->isEnabled(); }

    // Types one key at a time, so the edit emits its change signals for every keystroke, as it
    // would for a user.
    void type(const char *name, const QString &text) { QTest::keyClicks(edit(name), text); }

    // Fills every text input with matching passwords and ticks only the terms box;
    // emailOptinCheckbox stays unticked.
    void fillAll()
    {
        type("firstNameField", QStringLiteral("Grace"));
        type("lastNameField", QStringLiteral("Hopper"));
        type("emailField", QStringLiteral("grace@example.com"));
        type("passwordField", QStringLiteral("cobol-74"));
        type("password2Field", QStringLiteral("cobol-74"));
        QTest::mouseClick(box("acceptTosCheckbox"), Qt::LeftButton);
    }

    QWizard wizard;
    // Non-owning pointer to page 0; the wizard deletes it.
    RegisterPage *page = nullptr;
};

// One row of the completeness table: the edit to skip, whether to tick the terms and opt-in boxes,
// and whether Next should end up enabled.
struct CompletenessCase
{
    const char *name;
    const char *emptyField; // a line edit left empty, or null
    bool tos;
    bool optin;
    bool complete;
};

class RegisterPageCompleteness : public RegisterPageTest,
                                 public ::testing::WithParamInterface<CompletenessCase>
{};

// Each case starts from an empty form, where Next must be off, then types a single x into the
// fields. Because a one-letter x counts as filled, completeness cannot depend on a valid email
// form. The allWithOptin row shows that the opt-in box has no effect on the result.
TEST_P(RegisterPageCompleteness, NextNeedsTheFiveFieldsAndTheTerms)
{
    const CompletenessCase &c = GetParam();
    EXPECT_FALSE(nextEnabled());
    for (const char *name : TextFields) {
        // Compares the text, not the pointers, since the row's name and the array entry are
        // separate literals.
        if (c.emptyField && QLatin1String(name) == QLatin1String(c.emptyField))
            continue;
        type(name, QStringLiteral("x"));
    }
    if (c.tos)
        QTest::mouseClick(box("acceptTosCheckbox"), Qt::LeftButton);
    if (c.optin)
        QTest::mouseClick(box("emailOptinCheckbox"), Qt::LeftButton);
    EXPECT_EQ(nextEnabled(), c.complete);
    // Also asks the page's isComplete() directly, so the button state and the page's own rule must
    // agree.
    EXPECT_EQ(page->isComplete(), c.complete);
}

// The last argument names each generated test after the row's name instead of its index.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterPageCompleteness,
    ::testing::Values(CompletenessCase{"all", nullptr, true, false, true},
                      CompletenessCase{"allWithOptin", nullptr, true, true, true},
                      CompletenessCase{"noTerms", nullptr, false, true, false},
                      CompletenessCase{"noFirstName", "firstNameField", true, true, false},
                      CompletenessCase{"noLastName", "lastNameField", true, false, false},
                      CompletenessCase{"noEmail", "emailField", true, false, false},
                      CompletenessCase{"noPassword", "passwordField", true, false, false},
                      CompletenessCase{"noConfirmation", "password2Field", true, false, false}),
    [](const auto &test) { return std::string(test.param.name); });

// Erasing one field after a complete form must switch Next off again, so completeness is
// re-evaluated on every edit.
TEST_F(RegisterPageTest, ClearingAFieldDisablesNextAgain)
{
    fillAll();
    ASSERT_TRUE(nextEnabled());
    // selectAll then one Backspace empties the field through a key event, as a user would.
    edit("emailField")->selectAll();
    QTest::keyClick(edit("emailField"), Qt::Key_Backspace);
    EXPECT_FALSE(nextEnabled());
}

// Next is enabled while both password fields hold text, so a mismatch is caught only when Next is
// pressed; the page stays current and shows the message.
TEST_F(RegisterPageTest, DifferentPasswordsKeepThePageWithTheRedMessage)
{
    fillAll();
    // Appends one character, so the two passwords differ by a trailing character.
    type("password2Field", QStringLiteral("!"));
    QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
    EXPECT_EQ(wizard.currentId(), 0);
    EXPECT_EQ(info(),
              QStringLiteral("<font color=\"red\">The password must be entered twice.</font>"));
    EXPECT_TRUE(saveWindowPicture(wizard, QStringLiteral("signup-form-password-mismatch")));

    // Other inputs leave the message; either password field clears it.
    type("firstNameField", QStringLiteral("!"));
    EXPECT_FALSE(info().isEmpty());
    // Removing a character from the password field clears the message, even though the two values
    // still differ afterwards.
    QTest::keyClick(edit("passwordField"), Qt::Key_Backspace);
    EXPECT_TRUE(info().isEmpty());

    // A message set from outside through setInfo is cleared the same way by an edit to the
    // confirmation field.
    page->setInfo(QStringLiteral("from the wizard"));
    QTest::keyClick(edit("password2Field"), Qt::Key_Backspace);
    EXPECT_TRUE(info().isEmpty());
}

// Matching passwords let the wizard move on to page 1 and leave no message.
TEST_F(RegisterPageTest, SamePasswordsGoOn)
{
    fillAll();
    QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
    EXPECT_EQ(wizard.currentId(), 1);
    EXPECT_TRUE(info().isEmpty());
}

// Reads the values through the wizard's registered field names rather than from the edits; the
// extra click makes emailOptin true.
TEST_F(RegisterPageTest, FieldsCarryTheInputs)
{
    fillAll();
    QTest::mouseClick(box("emailOptinCheckbox"), Qt::LeftButton);
    EXPECT_EQ(wizard.field(QStringLiteral("firstName")).toString(), QStringLiteral("Grace"));
    EXPECT_EQ(wizard.field(QStringLiteral("lastName")).toString(), QStringLiteral("Hopper"));
    EXPECT_EQ(wizard.field(QStringLiteral("email")).toString(),
              QStringLiteral("grace@example.com"));
    EXPECT_EQ(wizard.field(QStringLiteral("password")).toString(), QStringLiteral("cobol-74"));
    EXPECT_TRUE(wizard.field(QStringLiteral("acceptTos")).toBool());
    EXPECT_TRUE(wizard.field(QStringLiteral("emailOptin")).toBool());
    // Both password edits mask their input.
    EXPECT_EQ(edit("passwordField")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit("password2Field")->echoMode(), QLineEdit::Password);
}

// Starting from the first name, each Tab must move focus to the next name in the list;
// fbConnectButton comes last, after both check boxes.
TEST_F(RegisterPageTest, TabOrderFollowsTheForm)
{
    edit("firstNameField")->setFocus();
    const char *const order[] = {"lastNameField",  "emailField",        "passwordField",
                                 "password2Field", "acceptTosCheckbox", "emailOptinCheckbox",
                                 "fbConnectButton"};
    for (const char *name : order) {
        // Sends the key to whichever widget holds focus, so each step starts where the previous
        // one left focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(name));
    }
}

// loginLink must not open URLs itself; activating it emits only replaceWithLogin once, and
// clicking fbConnectButton emits only fbAuthClicked.
TEST_F(RegisterPageTest, LinkAndFacebookButtonOnlyRaiseTheirSignals)
{
    QSignalSpy login(page, &RegisterPage::replaceWithLogin);
    QSignalSpy facebook(page, &RegisterPage::fbAuthClicked);
    auto *link = page->findChild<QLabel *>(QStringLiteral("loginLink"));
    EXPECT_FALSE(link->openExternalLinks());
    // Emits the signal directly instead of clicking, so the test does not depend on where the link
    // text is drawn.
    emit link->linkActivated(QStringLiteral("dummy:"));
    EXPECT_EQ(login.count(), 1);
    EXPECT_EQ(facebook.count(), 0);

    QTest::mouseClick(page->findChild<QAbstractButton *>(QStringLiteral("fbConnectButton")),
                      Qt::LeftButton);
    EXPECT_EQ(facebook.count(), 1);
    EXPECT_EQ(login.count(), 1);
}

// The terms label opens its link through the desktop's URL handler, its href ends in the tos page
// path, and the terms box starts unticked so the user must tick it.
TEST_F(RegisterPageTest, TermsLinkOpensTheTermsPageOutside)
{
    auto *terms = page->findChild<QLabel *>(QStringLiteral("label"));
    EXPECT_TRUE(terms->openExternalLinks());
    EXPECT_TRUE(terms->text().contains(QStringLiteral("/corvane/pages/tos\"")));
    EXPECT_FALSE(box("acceptTosCheckbox")->isChecked());
}

} // namespace
