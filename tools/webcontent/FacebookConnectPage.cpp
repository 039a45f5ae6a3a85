#include "tools/webcontent/FacebookConnectPage.h"

QByteArray FacebookConnectPage::html(const QString &accountName, const QByteArray &tokenUrl)
{
    const QByteArray url = QString::fromLatin1(tokenUrl).toHtmlEscaped().toUtf8();
    const QByteArray name = accountName.toHtmlEscaped().toUtf8();
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
           "<title>Connect with Facebook</title>"
           "<meta http-equiv=\"refresh\" content=\"1;url=" +
           url +
           "\"></head><body>"
           "<p>Connecting as " +
           name + "...</p><p><a id=\"continue\" href=\"" + url +
           "\">Continue</a></p></body></html>\n";
}
