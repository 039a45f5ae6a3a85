/*
 * Silences script dialogs and decides certificate errors itself: each certificateError goes to
 * checkCertificate, which asks the ChainVerifier about the chain and the URL's host.
 */
#include "ui/web/QuietWebPage.h"

#include <QWebEngineCertificateError>

QuietWebPage::QuietWebPage(QWebEngineProfile *profile, const QString &caBundlePath, QObject *parent)
    : QWebEnginePage(profile, parent)
    , verifier_(caBundlePath)
{
    connect(this, &QWebEnginePage::certificateError, this, &QuietWebPage::checkCertificate);
}

void QuietWebPage::javaScriptAlert(const QUrl &, const QString &) {}

bool QuietWebPage::javaScriptConfirm(const QUrl &, const QString &)
{
    // A false answer makes a confirm read as cancelled, and a prompt as dismissed.
    return false;
}

bool QuietWebPage::javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *)
{
    return false;
}

void QuietWebPage::checkCertificate(const QWebEngineCertificateError &error)
{
    QWebEngineCertificateError answer = error;
    if (verifier_.verifies(error.certificateChain(), error.url().host()))
        answer.acceptCertificate();
    else
        answer.rejectCertificate();
}
