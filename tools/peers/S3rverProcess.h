#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

class SharedS3rver;
class TestCertificateAuthority;

// One s3rver (a real S3 implementation on Node.js, installed from
// tools/s3/package.json) on a free loopback port with a data folder of its
// own. With serviceEndpoint "localhost", BUCKET.s3.localhost:PORT addresses a
// bucket in virtual-host style; localhost:PORT/BUCKET in path style.
//
// The child has its own pipes, ends when its standard input closes and is
// killed when the thread that started it ends (PR_SET_PDEATHSIG): start it
// from the test's main thread. An s3rver that dies before stop() is reported
// with its error output on the peers' log (PeerLog.h), which fails the
// running test.
//
// Made from a SharedS3rver, it stands for the s3rver that the whole test run
// shares instead: the same calls, a process that is not ours to end, and a
// shared s3rver found gone is reported the same way.
class S3rverProcess
{
public:
    struct Options
    {
        // Serve https with this authority's server certificate; http when null.
        const TestCertificateAuthority *tls = nullptr;
        // Buckets made at start.
        QStringList buckets;
        // Accept well-formed signatures that do not match: part uploads are
        // signed with a Date that s3rver does not see the same way.
        bool allowMismatchedSignatures = true;
        // Data folder; a temporary one when empty.
        QString directory;
        // 0: a free port.
        quint16 port = 0;
    };

    S3rverProcess();
    explicit S3rverProcess(const Options &options);
    // The shared one, reached over https with tls's CA bundle.
    S3rverProcess(const SharedS3rver &shared, const TestCertificateAuthority &tls);
    ~S3rverProcess();
    S3rverProcess(const S3rverProcess &) = delete;
    S3rverProcess &operator=(const S3rverProcess &) = delete;

    // Started and still alive.
    bool isRunning();
    // Why it did not start or why it died, with its error output.
    QString error() const { return error_; }
    // Waits until the server has ended (it is not told to); false on time-out.
    bool waitForExit(int timeoutMs) { return process_.waitForFinished(timeoutMs); }
    // Reports a server that died on the peers' log; true while it runs.
    bool expectAlive();

    quint16 port() const { return port_; }
    qint64 processId() const;
    bool isHttps() const { return https_; }
    QString dataDirectory() const { return directory_; }
    // The S3 service domain that follows a bucket name: "s3.localhost:PORT".
    QString serviceDomain() const;
    // scheme://BUCKET.s3.localhost:PORT/
    QUrl bucketUrl(const QString &bucket) const;
    // scheme://localhost:PORT + path (path style, path begins with '/').
    QUrl pathUrl(const QString &path) const;

    // Reads an object back (path style); nothing when it cannot be read.
    std::optional<QByteArray> readObject(const QString &bucket, const QString &key);
    // Makes a bucket; true on success.
    bool createBucket(const QString &bucket);

    // Ends the server (only leaves the shared one); the destructor calls it.
    void stop();

    // The source tree: CORVANE_SOURCE_DIR, else the tree this was built from.
    static QString sourceDir();

private:
    bool start(const Options &options);
    QString errorOutput() const;
    bool isSharedAlive();

    std::unique_ptr<QTemporaryDir> ownDirectory_;
    QString directory_;
    QString caBundle_;
    bool https_ = false;
    quint16 port_ = 0;
    QProcess process_;
    // Null when this one runs its own.
    std::unique_ptr<SharedS3rver> shared_;
    bool stopped_ = false;
    QString error_;
};
