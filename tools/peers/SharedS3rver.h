#pragma once

#include <QString>

class TestCertificateAuthority;

// One s3rver serving every test process of a test run, each in buckets of its
// own: starting s3rver costs seconds of CPU, far more than most tests.
//
// The run's set-up starts it detached from itself with start() and writes a
// record file of its port and process; the tests find that file through the
// environment variable, and the run's clean-up ends it with stop(). Its folder
// holds the record, s3rver's data folder, its error output and the CA
// certificate its server certificate was signed by. It serves https with the
// application authority's server certificate and ends by itself once the
// process named at start (the test runner) is gone.
class SharedS3rver
{
public:
    static constexpr char EnvironmentVariable[] = "CORVANE_SHARED_S3RVER";

    // The s3rver whose record the environment variable names; isNamed() is
    // false when it names none, error() says why when the record cannot be read.
    static SharedS3rver fromEnvironment();
    // Reads the record file.
    explicit SharedS3rver(const QString &recordPath);

    // Starts one that ends with watchedProcess and writes its record;
    // an s3rver recorded there before is stopped first. An error text or empty.
    static QString start(const QString &recordPath, const TestCertificateAuthority &authority,
                         qint64 watchedProcess);
    // Ends the one recorded there and removes what start() made. An error
    // text or empty.
    static QString stop(const QString &recordPath);

    bool isNamed() const { return !recordPath_.isEmpty(); }
    bool isValid() const { return isNamed() && error_.isEmpty(); }
    QString error() const { return error_; }

    quint16 port() const { return port_; }
    qint64 processId() const { return processId_; }
    // The folder of the record: s3rver's data folder is data/ in it.
    QString directory() const;
    QString errorOutput() const;

    // The recorded process is still an s3rver.
    bool isAlive() const;
    // Clients of this authority verify its certificate.
    bool isTrustedBy(const TestCertificateAuthority &authority) const;

private:
    SharedS3rver() = default;

    QString recordPath_;
    quint16 port_ = 0;
    qint64 processId_ = 0;
    QString error_;
};
