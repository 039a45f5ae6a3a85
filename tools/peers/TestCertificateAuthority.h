#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A certificate authority made for one test process with the openssl command
// line: a CA certificate that clients trust through a CA-bundle path, and a
// server certificate signed by it whose subject alternative names are listed
// one by one (curl does not honour a wildcard over a single-label name such as
// *.localhost, so every host name a test uses must be named).
class TestCertificateAuthority
{
public:
    // Makes the CA and the server certificate in folder (created when missing;
    // a temporary folder removed with this object when empty). extraNames are added to
    // defaultNames(); an entry that parses as an IP address becomes an IP name.
    explicit TestCertificateAuthority(const QString &folder = QString(),
                                      const QStringList &extraNames = QStringList());

    // True when every file was made; error() says what failed otherwise.
    bool isValid() const { return error_.isEmpty(); }
    QString error() const { return error_; }

    // The CA certificate alone: what a client gives as its CA bundle.
    QString caBundlePath() const { return folder_ + QStringLiteral("/ca.crt"); }
    // The server certificate (PEM) and its private key (PEM, unencrypted).
    QString certPath() const { return folder_ + QStringLiteral("/server.crt"); }
    QString keyPath() const { return folder_ + QStringLiteral("/server.key"); }
    QString folder() const { return folder_; }
    QStringList names() const { return names_; }

    // localhost, api.localhost, *.s3.localhost, 127.0.0.1 and ::1.
    static QStringList defaultNames();

    // The authority kept in folder: the one made there before while its
    // server certificate holds for another day, a new one otherwise. A
    // client that trusts it keeps trusting the servers across restarts.
    static std::unique_ptr<TestCertificateAuthority> kept(const QString &folder);

    // The authority behind this program's application CA bundle
    // (VPath::caBundlePath, beside the test program), so that code trusting
    // the application's bundle trusts servers using its certificate. Made
    // once per build folder under a file lock and shared by every test
    // process of the program; remade when older than a day.
    static const TestCertificateAuthority &applicationAuthority();

private:
    struct Existing
    {};
    // Adopts the files in folder as they are.
    TestCertificateAuthority(const QString &folder, Existing);

    bool run(const QStringList &arguments);
    bool holdsForADay();
    bool makeAuthority();
    bool makeServerCertificate();

    std::unique_ptr<QTemporaryDir> ownFolder_;
    QString folder_;
    QStringList names_;
    QString error_;
};
