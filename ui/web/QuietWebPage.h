#pragma once

#include "ui/web/ChainVerifier.h"

#include <QWebEnginePage>

// A page that shows no script dialogs and accepts a certificate error only
// when the server's chain verifies against the program's own CA bundle.
// A page's request to close its window is left unanswered.
class QuietWebPage : public QWebEnginePage
{
    Q_OBJECT

public:
    QuietWebPage(QWebEngineProfile *profile, const QString &caBundlePath, QObject *parent);

protected:
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg,
                          const QString &defaultValue, QString *result) override;

private:
    void checkCertificate(const QWebEngineCertificateError &error);

    ChainVerifier verifier_;
};
