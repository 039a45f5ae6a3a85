/*
 * Checks a server's certificate chain with OpenSSL against one CA bundle file. Each Qt certificate
 * is turned into an OpenSSL certificate from its DER bytes: the first becomes the leaf and the
 * rest become untrusted intermediates, and a store loaded from the bundle file anchors the check.
 * The answer is true only when OpenSSL accepts the chain for TLS server use and the leaf also
 * names the host. Every OpenSSL object sits in a unique_ptr with its matching free call, so each
 * early return releases whatever was made so far.
 */
#include "ui/web/ChainVerifier.h"

#include <QFile>
#include <QHostAddress>

#include <memory>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace {
struct StoreFree
{
    void operator()(X509_STORE *store) const { X509_STORE_free(store); }
};
struct ContextFree
{
    void operator()(X509_STORE_CTX *context) const { X509_STORE_CTX_free(context); }
};
struct CertFree
{
    void operator()(X509 *cert) const { X509_free(cert); }
};
struct StackFree
{
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

using CertPtr = std::unique_ptr<X509, CertFree>;

// Returns null when the DER bytes do not parse, and callers treat null as failure.
CertPtr toX509(const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    return CertPtr(d2i_X509(nullptr, &bytes, der.size()));
}

bool namesHost(X509 *leaf, const QString &host)
{
    const QByteArray name = host.toUtf8();
    // A host that parses as an IPv4 or IPv6 address is matched against the certificate's IP
    // address entries; any other host is matched against its DNS names.
    if (QHostAddress address; address.setAddress(host))
        return X509_check_ip_asc(leaf, name.constData(), 0) == 1;
    return X509_check_host(leaf, name.constData(), std::size_t(name.size()), 0, nullptr) == 1;
}
} // namespace

ChainVerifier::ChainVerifier(const QString &bundlePath)
    : bundlePath_(bundlePath)
{}

bool ChainVerifier::verifies(const QList<QSslCertificate> &chain, const QString &host) const
{
    // An empty chain, an empty host or a missing bundle file all mean not verified.
    if (chain.isEmpty() || host.isEmpty() || !QFile::exists(bundlePath_))
        return false;
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    const QByteArray bundle = QFile::encodeName(bundlePath_);
    if (!store || X509_STORE_load_file(store.get(), bundle.constData()) != 1)
        return false;
    CertPtr leaf = toX509(chain.first());
    std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
    if (!leaf || !intermediates)
        return false;
    for (qsizetype i = 1; i < chain.size(); ++i) {
        CertPtr cert = toX509(chain.at(i));
        if (!cert || sk_X509_push(intermediates.get(), cert.get()) == 0)
            return false;
        // The stack now owns the certificate, so the unique_ptr lets go of it; when the push
        // fails, the unique_ptr still frees it.
        cert.release();
    }
    std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
    if (!context ||
        X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1)
        return false;
    // The leaf must also be allowed for use as a TLS server certificate.
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
    return X509_verify_cert(context.get()) == 1 && namesHost(leaf.get(), host);
}
