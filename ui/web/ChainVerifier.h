#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

// Checks a server's certificate chain against one CA bundle file (the bundle
// the HTTP client trusts), the way the HTTP client itself would: the chain
// must lead to a certificate of the bundle and the first certificate must
// name the host.
class ChainVerifier
{
public:
    explicit ChainVerifier(const QString &bundlePath);

    bool verifies(const QList<QSslCertificate> &chain, const QString &host) const;

private:
    QString bundlePath_;
};
