/*
 * Runs the sign-up wizard: the form page, a progress page and the tutorial pages, reaching the
 * session only through signals and slots. Entering the progress page sends the form as
 * registerUser and counts it in sent_. Each registerFinished counts an answer in answered_, and
 * only the answer to the last request sent moves the wizard: forward to the tutorial on success,
 * or back to the form with a message. Leaving the progress page early, or closing, emits
 * cancelUserRequest. The Facebook route hides the wizard, then shows it again without the form and
 * progress pages, so it continues at the tutorial.
 */
#include "ui/signup/RegWizard.h"

#include "core/settings/StartupEntry.h"
#include "ui/SessionTexts.h"
#include "ui/UiResources.h"
#include "ui/signup/RegTempPage.h"
#include "ui/signup/RegisterPage.h"
#include "ui/signup/TutorialPage.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLocale>
#include <QPixmap>

#include <algorithm>
#include <utility>

namespace {

// The name under which the startup entry for this executable is enabled on each sign-up.
const QString StartupEntryName = QStringLiteral("Corvane");

// Wraps the text in a red font tag and escapes nothing, so callers must escape plain text that may
// hold markup.
QString redText(const QString &text)
{
    return QStringLiteral("<font color=\"red\">%1</font>").arg(text);
}

} // namespace

RegWizard::RegWizard(QWidget *parent)
    : QWizard(parent)
{
    setWindowIcon(programWindowIcon());
    setPixmap(QWizard::LogoPixmap, QPixmap(QStringLiteral(":/wizard/logo.png")));

    setPixmap(QWizard::BackgroundPixmap, QPixmap(QStringLiteral(":/wizard/background.png")));
    setWizardStyle(QWizard::ModernStyle);
    resize(550, height());
    setWindowTitle(tr("Sign-up"));

    // FormPage and ProgressPage get fixed ids. addPage then gives each tutorial page an id one
    // above the largest so far, so they follow as 2, 3 and 4, which FirstTutorialPage relies on.
    formPage_ = new RegisterPage(this);
    progressPage_ = new RegTempPage(this);
    setPage(FormPage, formPage_);
    setPage(ProgressPage, progressPage_);
    addTutorialPages();
    for (QWizardPage *page : std::as_const(tutorialPages_))
        addPage(page);
    // Runs after every page is added, because it measures the subtitles of all pages in pageIds.
    fitBannerToText();

    connect(this, &QWizard::currentIdChanged, this, &RegWizard::pageChanged);
    connect(formPage_, &RegisterPage::replaceWithLogin, this, &RegWizard::replaceWithLogin);
    connect(formPage_, &RegisterPage::fbAuthClicked, this, &RegWizard::fbAuthClicked);
}

void RegWizard::addTutorialPages()
{
    // QT_TR_NOOP only marks the strings so they are collected for translation in this class's
    // context; tr in the loop below translates them at run time.
    struct Tutorial
    {
        const char *title;
        const char *subtitle;
        const char *image;
    };
    static const Tutorial tutorials[] = {
        {QT_TR_NOOP("Welcome to Corvane, %u!"),
         QT_TR_NOOP("Your Corvane is a special folder on your computer. Connect to your favorite "
                    "channels and your online photos and files will be instantly available."),
         ":/tutorial/cova-tour-1.png"},
        {QT_TR_NOOP("The Corvane Menu Bar Icon"),
         QT_TR_NOOP("Click the Corvane menu bar icon to add new channels, refresh your folders or "
                    "change your Corvane preferences."),
         ":/tutorial/cova-tour-2.png"},
        {QT_TR_NOOP("That's it!"),
         QT_TR_NOOP("Corvane has finished installing and you're ready to go. Have fun! You can "
                    "add new channels now."),
         ":/tutorial/cova-tour-3.png"},
    };
    for (const Tutorial &tutorial : tutorials) {
        auto *page = new TutorialPage(this);
        // The first title keeps its "%u" here; TutorialPage puts in the first name when the page
        // is entered.
        page->setTitle(tr(tutorial.title));
        page->setSubTitle(tr(tutorial.subtitle));
        page->setImage(QString::fromLatin1(tutorial.image));
        tutorialPages_.append(page);
    }
}

// A header with a banner is exactly as high as the banner: a subtitle that
// needs more lines than that height has room for is cut, and the window
// cannot be widened to help. The banner (a plain gradient) is stretched to
// the height the tallest page's title and subtitle need, with room to spare
// for the header's own margins.
void RegWizard::fitBannerToText()
{
    const QPixmap banner(QStringLiteral(":/wizard/banner.png"));
    QFont titleFont = font();
    titleFont.setBold(true);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics textMetrics(font());
    // The logo, its gaps and the header's side margins take this much.
    constexpr int SideRoom = 140;
    constexpr int MarginRoom = 30;
    // The text area is as wide as the banner less the side room and has no height limit, so
    // boundingRect reports every wrapped line.
    const QRect textArea(0, 0, banner.width() - SideRoom, QWIDGETSIZE_MAX);
    int needed = banner.height();
    const QList<int> ids = pageIds();
    for (int id : ids) {
        const QWizardPage *shown = page(id);
        // A page with a blank subtitle adds no text, so it cannot need a taller banner.
        if (shown->subTitle().trimmed().isEmpty())
            continue;
        const int subtitle =
            textMetrics.boundingRect(textArea, Qt::TextWordWrap, shown->subTitle()).height();
        // For example, a subtitle that wraps to three 16-pixel lines under a 17-pixel title needs
        // 30 + 17 + 48 = 95 pixels. A shorter banner is stretched to 95, and none is ever shrunk,
        // since needed starts at the banner's own height.
        needed = qMax(needed, MarginRoom + titleMetrics.height() + subtitle);
    }
    // The aspect ratio is ignored, so the width stays the same and only the height grows.
    setPixmap(QWizard::BannerPixmap, banner.scaled(banner.width(), needed, Qt::IgnoreAspectRatio,
                                                   Qt::SmoothTransformation));
}

QString RegWizard::countryCode()
{
    // QLocale::name gives a name of the form "en_US", from which countryCodeFromLocaleName derives
    // the code.
    return countryCodeFromLocaleName(QLocale::system().name());
}

RegisterOptions RegWizard::formOptions() const
{
    RegisterOptions options;
    // Fields are read by the names RegisterPage registered, without the trailing asterisk that
    // only marked them mandatory. The repeated password and the terms box are checked on the form
    // and never sent.
    options.email = field(QStringLiteral("email")).toString();
    options.password = field(QStringLiteral("password")).toString();
    options.firstName = field(QStringLiteral("firstName")).toString();
    options.lastName = field(QStringLiteral("lastName")).toString();
    options.emailOptin = field(QStringLiteral("emailOptin")).toBool();
    options.countryCode = countryCode();
    return options;
}

void RegWizard::pageChanged()
{
    // std::exchange records the page just entered and returns the one just left, so the check
    // below knows where the user came from. shownPage_ starts at -1, so the first change leaves no
    // page.
    const int left = std::exchange(shownPage_, currentId());
    // Back from the progress page walks away from the sign-up.
    if (left == ProgressPage && awaitsAnswer())
        emit cancelUserRequest();
    if (currentId() != ProgressPage)
        return;
    // Whether the entry could be written does not stop the sign-up.
    StartupEntry(QCoreApplication::applicationFilePath(), StartupEntryName).enable();
    // Each arrival on the progress page sends a new request built from the form as it stands now.
    const RegisterOptions options = formOptions();
    // abortUserRequest reaches the session directly and at once, while registerUser is queued. Any
    // request still running is therefore stopped before the new one arrives.
    emit abortUserRequest();
    // The request is counted before it is emitted, so awaitsAnswer is true from here on. For
    // example, the user sends, goes back and sends again: sent_ is 2, the first answer raises
    // answered_ to 1 and is dropped, and the second raises it to 2 and is followed.
    ++sent_;
    emit registerUser(options);
}

void RegWizard::reject()
{
    // The wizard goes back to its start as it closes: that is no second
    // walk away.
    if (awaitsAnswer()) {
        // Counting every request as answered makes any page change during closing see nothing
        // waiting.
        answered_ = sent_;
        emit cancelUserRequest();
    }
    QWizard::reject();
}

void RegWizard::syncHindered(const SyncHindrance &hindrance)
{
    hindrance_ = hindrance;
}

void RegWizard::accountSyncing(bool syncing)
{
    syncing_ = syncing;
}

void RegWizard::registerFinished(const VStatus &status)
{
    // An answer to a request that the user walked away from is dropped.
    answered_ = std::min(answered_ + 1, sent_);
    // The min holds answered_ at sent_ when reject has already counted this request. An answer
    // that arrives after the progress page is gone is ignored as well.
    if (answered_ < sent_ || currentId() != ProgressPage)
        return;
    if (status.isOk()) {
        // The page after ProgressPage is FirstTutorialPage, so next enters the tutorial.
        next();
        return;
    }
    // answered_ already equals sent_, so the page change that back causes emits no
    // cancelUserRequest. The message is set afterwards, on the form the user now sees.
    back();
    formPage_->setInfo(failureMessage(status.code(), hindrance_, syncing_));
}

void RegWizard::cancelledSignUpMade(const QString &email)
{
    formPage_->setInfo(cancelledAccountMadeMessage(email));
}

QString RegWizard::cancelledAccountMadeMessage(const QString &email)
{
    // The e-mail address is escaped because the message is shown as HTML.
    return tr("The account %1 was made before the sign-up was cancelled. Nothing changed on "
              "this computer: you can log in with that account at any time.")
        .arg(email.toHtmlEscaped());
}

QString RegWizard::failureMessage(int code, const SyncHindrance &hindrance, bool syncing)
{
    // Only these two codes use the session's sentence, which depends on the hindrance and the sync
    // state; every other code goes to the one-argument overload.
    if (code != VStatus::ParkingFailed && code != VStatus::LocalFileError)
        return failureMessage(code);
    QString text = SessionTexts::outcomeText(code, hindrance, syncing);
    // The service made the account before the folder stayed where it was:
    // a second sign-up would find its e-mail taken.
    if (code == VStatus::ParkingFailed)
        text = tr("Your Corvane account was made, and you can sign in to it.") + QLatin1Char(' ') +
               text;
    // The whole sentence is escaped before it is wrapped, since the session supplies plain text.
    return redText(text.toHtmlEscaped());
}

QString RegWizard::failureMessage(int code)
{
    // The support address and the site root are appended outside tr, each with a leading space and
    // a closing period, so a translation cannot alter them.
    const QString support = QLatin1Char(' ') + Deployment::supportEmail() + QLatin1Char('.');
    const QString website = QLatin1Char(' ') + Deployment::webSiteRoot() + QLatin1Char('.');
    switch (code) {
    case VStatus::NetworkError:
        return redText(tr("A network error has occurred. Please try again later, or from another "
                          "location."));
    case VStatus::ServerError:
        return redText(tr("An error has occurred while communicating with Corvane servers. "
                          "Please try again later, or email us at") +
                       support);
    case VStatus::ClientTooOld:
        return redText(tr("Your version of Corvane is no longer supported.<br/><br/>Please "
                          "download the latest one from our website. Thanks!"));
    case VStatus::EmailTaken:
        return redText(tr("Your email had already been registered.<br/><br/>You can log in with "
                          "your existing Corvane account."));
    case VStatus::IncorrectInformation:
        return redText(tr("Incorrect information was given. Please fix and retry."));
    case VStatus::CouponExpired:
        return redText(tr("Sorry, this coupon is no longer valid.<br/><br/>Please request your own "
                          "invite on") +
                       website);
    case VStatus::CouponInvalid:
        return redText(
            tr("Sorry, this coupon is invalid.<br/><br/>Please request your own invite on") +
            website);
    // Any code not listed above, including unknown ones, gets the general message.
    default:
        return redText(
            tr("An unexpected error has occurred. Please try again later, or email us at") +
            support);
    }
}

void RegWizard::replaceWithLogin()
{
    // The wizard is hidden before displayLogin, so the sign-in dialog never appears beside it.
    // reject then cancels any sign-up still waiting and closes the wizard.
    hide();
    emit displayLogin();
    reject();
}

void RegWizard::fbAuthClicked()
{
    // The wizard is only hidden, not closed: it stays alive so followFbAuth can show it again at
    // the tutorial.
    hide();
    emit displayFbAuth();
}

void RegWizard::followFbAuth(QDialog *dialog)
{
    // Cancelling the Facebook dialog closes the wizard through its own reject, which also cancels
    // any waiting sign-up. Accepting the dialog leads to the tutorial.
    connect(dialog, &QDialog::rejected, this, &QDialog::reject);
    connect(dialog, &QDialog::accepted, this, &RegWizard::advanceToFbTutorial);
}

void RegWizard::advanceToFbTutorial()
{
    show();
    // The wizard enters the first tutorial page before it drops the removed
    // form's fields: without the form there is no first name to greet.
    setField(QStringLiteral("firstName"), QString());
    // A page's fields leave the wizard with the page, so the first name was cleared before this
    // call. With both pages gone only the tutorial remains, and Back cannot return to the form.
    removePage(ProgressPage);
    removePage(FormPage);
}
