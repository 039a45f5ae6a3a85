#pragma once

#include <QByteArray>
#include <QString>

// The page the Facebook connect address shows. The double runs no Facebook
// log-in: the page names the account it stands for and moves the browser on
// to the service's own URL that carries the session token.
namespace FacebookConnectPage {
QByteArray html(const QString &accountName, const QByteArray &tokenUrl);
}
