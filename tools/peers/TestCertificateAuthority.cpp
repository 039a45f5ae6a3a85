/*
 * Makes a throwaway certificate authority and a server certificate signed by it, for the test
 * servers' https, by running the openssl command line in a folder. A new authority writes ca.key
 * and ca.crt, then server.ext, server.key, server.csr and server.crt. The Existing constructor
 * only points at a folder made before. applicationAuthority() keeps one authority per process,
 * reuses the folder next to the executable while it is recent, and copies its CA certificate to
 * the application's CA bundle path. kept() reuses any folder whose server certificate holds for
 * another day.
 */
#include "tools/peers/TestCertificateAuthority.h"

#include "core/base/VPath.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
QString subjectAltNames(const QStringList &names)
{
    QStringList entries;
    for (const QString &name : names) {
        const bool isAddress = !QHostAddress(name).isNull();
        entries << (isAddress ? QStringLiteral("IP:") : QStringLiteral("DNS:")) + name;
    }
    return entries.join(QLatin1Char(','));
}
} // namespace

TestCertificateAuthority::TestCertificateAuthority(const QString &folder,
                                                   const QStringList &extraNames)
    : ownFolder_(folder.isEmpty() ? std::make_unique<QTemporaryDir>() : nullptr)
    , folder_(ownFolder_ ? ownFolder_->path() : folder)
    , names_(defaultNames() + extraNames)
{
    // An extra name equal to a default would otherwise appear twice in subjectAltName.
    names_.removeDuplicates();
    QDir().mkpath(folder_);
    // The server certificate is signed with ca.key, so it is made only when the authority was.
    if (makeAuthority())
        makeServerCertificate();
}

TestCertificateAuthority::TestCertificateAuthority(const QString &folder, Existing)
    : folder_(folder)
    , names_(defaultNames())
{}

const TestCertificateAuthority &TestCertificateAuthority::applicationAuthority()
{
    // Built once per process, on first use; later calls return the same authority.
    static const std::unique_ptr<TestCertificateAuthority> authority = [] {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/test-ca");
        const QByteArray lockPath = QFile::encodeName(folder + QStringLiteral(".lock"));
        // The lock lets only one of the processes sharing the executable's folder rewrite it at a
        // time. O_CLOEXEC keeps the descriptor out of openssl, so closing it below releases the
        // lock.
        const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock >= 0)
            ::flock(lock, LOCK_EX);
        std::unique_ptr<TestCertificateAuthority> made(
            new TestCertificateAuthority(folder, Existing{}));
        const QFileInfo ca(made->caBundlePath());
        // Reused while the CA was written less than 86400 s (one day) ago. Certificates last three
        // days, so a reused one has at least two left.
        const bool fresh = ca.exists() && QFileInfo::exists(made->certPath()) &&
                           ca.lastModified().secsTo(QDateTime::currentDateTime()) < 86400;
        if (!fresh)
            made = std::make_unique<TestCertificateAuthority>(folder);
        // Only a valid authority is copied. QSaveFile replaces the bundle whole or not at all.
        if (made->isValid()) {
            QFile source(made->caBundlePath());
            QSaveFile bundle(VPath().caBundlePath());
            if (source.open(QIODevice::ReadOnly) && bundle.open(QIODevice::WriteOnly)) {
                bundle.write(source.readAll());
                bundle.commit();
            }
        }
        if (lock >= 0)
            ::close(lock);
        return made;
    }();
    return *authority;
}

std::unique_ptr<TestCertificateAuthority> TestCertificateAuthority::kept(const QString &folder)
{
    std::unique_ptr<TestCertificateAuthority> existing(
        new TestCertificateAuthority(folder, Existing{}));
    const bool complete = QFileInfo::exists(existing->caBundlePath()) &&
                          QFileInfo::exists(existing->certPath()) &&
                          QFileInfo::exists(existing->keyPath());
    // checkend looks at the server certificate only. A folder missing any of the three files is
    // made anew.
    if (complete && existing->holdsForADay())
        return existing;
    return std::make_unique<TestCertificateAuthority>(folder);
}

bool TestCertificateAuthority::holdsForADay()
{
    const bool holds =
        run({QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-checkend"),
             QStringLiteral("86400"), QStringLiteral("-in"), certPath()});
    // A certificate that runs out counts as an answer here, not a failure, so no error is left
    // behind.
    error_.clear();
    return holds;
}

QStringList TestCertificateAuthority::defaultNames()
{
    return {QStringLiteral("localhost"), QStringLiteral("api.localhost"),
            QStringLiteral("*.s3.localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
}

bool TestCertificateAuthority::run(const QStringList &arguments)
{
    QProcess openssl;
    // Relative names in the arguments, such as ca.crt, resolve in the authority's folder.
    openssl.setWorkingDirectory(folder_);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForStarted()) {
        error_ = QStringLiteral("openssl did not start: ") + openssl.errorString();
        return false;
    }
    openssl.closeWriteChannel();
    // There is no time limit. The merged output, read after the end, carries openssl's own message
    // into error_.
    openssl.waitForFinished(-1);
    if (openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        error_ =
            QStringLiteral("openssl %1 failed: %2")
                .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

bool TestCertificateAuthority::makeAuthority()
{
    // A self-signed P-256 CA key with no passphrase, valid for three days.
    return run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                QStringLiteral("ca.crt"), QStringLiteral("-days"), QStringLiteral("3"),
                QStringLiteral("-subj"), QStringLiteral("/CN=Corvane Test CA"),
                QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                QStringLiteral("-addext"),
                QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

bool TestCertificateAuthority::makeServerCertificate()
{
    QFile extensions(folder_ + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error_ = QStringLiteral("cannot write ") + extensions.fileName();
        return false;
    }
    extensions.write("basicConstraints=CA:FALSE\n"
                     "keyUsage=critical,digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\n"
                     "subjectAltName=" +
                     subjectAltNames(names_).toLatin1() + "\n");
    extensions.close();
    // Signing runs only after the key and the request were made. -CAcreateserial writes a serial
    // file beside ca.crt.
    return run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("server.key"),
                QStringLiteral("-out"), QStringLiteral("server.csr"), QStringLiteral("-subj"),
                QStringLiteral("/CN=localhost")}) &&
           run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("3"),
                QStringLiteral("-extfile"), QStringLiteral("server.ext"), QStringLiteral("-out"),
                QStringLiteral("server.crt")});
}
