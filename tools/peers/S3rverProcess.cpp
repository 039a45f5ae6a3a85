/*
 * Starts and watches a Node.js s3rver child for tests, or stands in for one shared by the test
 * run, and talks to it over http or https through cpp-httplib. For an own server the constructor
 * calls start(), which launches node on the launcher script, takes the port from the first line on
 * standard output and keeps standard error in a file that error reports read back. isRunning() and
 * expectAlive() keep the first cause of death in error_, and the destructor logs it if the server
 * went away before stop(). readObject() and createBucket() check liveness first, then use
 * path-style URLs from pathUrl().
 */
#include "tools/peers/S3rverProcess.h"

#include "tools/peers/PeerLog.h"
#include "tools/peers/SharedS3rver.h"
#include "tools/peers/TestCertificateAuthority.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <httplib.h>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

#ifndef CORVANE_SOURCE_DIR_FALLBACK
#define CORVANE_SOURCE_DIR_FALLBACK ""
#endif

namespace {
constexpr int StartLimitMs = 60000;
constexpr int StopLimitMs = 10000;

std::unique_ptr<httplib::Client> clientFor(const QUrl &base, const QString &caBundle)
{
    const std::string origin = base.toString(QUrl::RemovePath).toStdString();
    auto client = std::make_unique<httplib::Client>(origin);
    if (!caBundle.isEmpty())
        client->set_ca_cert_path(QFile::encodeName(caBundle).toStdString());
    client->set_read_timeout(60, 0);
    return client;
}

std::string encodedPath(const QString &path)
{
    // Encodes everything but '/', so "/b/a key" becomes "/b/a%20key" while the bucket and key
    // segments stay apart.
    return QUrl::toPercentEncoding(path, "/").toStdString();
}
} // namespace

S3rverProcess::S3rverProcess()
    : S3rverProcess(Options())
{}

S3rverProcess::S3rverProcess(const Options &options)
{
    // start() can fail without a message, as when the line reads "listening x" and the port parses
    // to 0. The generic text keeps error() non-empty in that case.
    if (!start(options) && error_.isEmpty())
        error_ = QStringLiteral("s3rver did not start");
}

// Nothing is started here: process_ stays idle, and the folder and port come from the record,
// always over https. An unreadable record leaves port_ at 0, so isRunning() is false and error()
// gives the record's reason.
S3rverProcess::S3rverProcess(const SharedS3rver &shared, const TestCertificateAuthority &tls)
    : directory_(shared.directory())
    , caBundle_(tls.caBundlePath())
    , https_(true)
    , port_(shared.port())
    , shared_(std::make_unique<SharedS3rver>(shared))
{
    if (!shared.isValid())
        error_ = shared.error();
}

S3rverProcess::~S3rverProcess()
{
    // Only a server that had a port and was not stopped counts as dead in use. isRunning() fills
    // error_ with the cause before it is logged.
    if (!stopped_ && port_ != 0 && !isRunning())
        qCCritical(peerLog).noquote() << "s3rver died while in use:" << error_;
    stop();
}

QString S3rverProcess::sourceDir()
{
    const QString fromEnvironment = qEnvironmentVariable("CORVANE_SOURCE_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(CORVANE_SOURCE_DIR_FALLBACK)
                                     : fromEnvironment;
}

bool S3rverProcess::start(const Options &options)
{
    if (options.directory.isEmpty()) {
        // The temporary folder belongs to this object and goes with it, data included. A given
        // folder is created when missing and kept.
        ownDirectory_ = std::make_unique<QTemporaryDir>();
        directory_ = ownDirectory_->path();
    } else {
        directory_ = options.directory;
        QDir().mkpath(directory_);
    }
    const QString launcher = sourceDir() + QStringLiteral("/tools/s3/run-s3rver.js");
    if (!QFile::exists(launcher)) {
        error_ = QStringLiteral("no s3rver launcher at ") + launcher;
        return false;
    }
    QStringList arguments{launcher, QStringLiteral("--directory"), directory_ + "/data",
                          QStringLiteral("--service-endpoint"), QStringLiteral("localhost")};
    if (options.tls) {
        https_ = true;
        caBundle_ = options.tls->caBundlePath();
        arguments << QStringLiteral("--cert") << options.tls->certPath() << QStringLiteral("--key")
                  << options.tls->keyPath();
    }
    for (const QString &bucket : options.buckets)
        arguments << QStringLiteral("--bucket") << bucket;
    if (options.allowMismatchedSignatures)
        arguments << QStringLiteral("--allow-mismatched-signatures");
    if (options.port != 0)
        arguments << QStringLiteral("--port") << QString::number(options.port);
    QDir().mkpath(directory_ + "/data");

    // The parent id is taken before the fork, because the modifier runs in the child, where
    // getpid() would give the child's own id.
    const pid_t parent = ::getpid();
    process_.setChildProcessModifier([parent] {
        // Die with the parent, even when it is killed and cannot clean up.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended between the fork and prctl(), the death signal would never come. A
        // different parent id shows that case, and the child leaves at once.
        if (::getppid() != parent)
            ::_exit(1);
    });
    // Error output goes to a file so it can still be read after the process died. Standard output
    // stays a pipe for the port line.
    process_.setStandardErrorFile(directory_ + QStringLiteral("/s3rver.stderr"));
    process_.start(QStringLiteral("node"), arguments);
    if (!process_.waitForStarted(StartLimitMs)) {
        error_ = QStringLiteral("node did not start: ") + process_.errorString();
        return false;
    }
    QByteArray output;
    const QDeadlineTimer deadline(StartLimitMs);
    // Collects output until the first full line or the 60 s deadline. A failed wait, as when node
    // exits, ends the loop with whatever arrived.
    while (!output.contains('\n') && !deadline.hasExpired()) {
        if (!process_.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
        output += process_.readAllStandardOutput();
    }
    const QByteArray line = output.left(output.indexOf('\n')).trimmed();
    if (!line.startsWith("listening ")) {
        error_ = QStringLiteral("s3rver did not report its port: ") + errorOutput();
        // Stopping here keeps a node that never reported its port from running on.
        stop();
        return false;
    }
    // "listening " is ten characters, so "listening 4568" gives port 4568. A non-number gives 0,
    // and start() then returns false.
    port_ = static_cast<quint16>(line.mid(10).toUInt());
    return port_ != 0;
}

QString S3rverProcess::errorOutput() const
{
    QFile file(directory_ + QStringLiteral("/s3rver.stderr"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll());
}

qint64 S3rverProcess::processId() const
{
    return shared_ ? shared_->processId() : process_.processId();
}

bool S3rverProcess::isRunning()
{
    if (stopped_ || port_ == 0)
        return false;
    if (shared_)
        return isSharedAlive();
    // waitForFinished(0) lets QProcess notice an exit that no event loop has handled yet. Only the
    // first cause is kept, so a later check does not overwrite it.
    if (process_.state() == QProcess::NotRunning || process_.waitForFinished(0)) {
        if (error_.isEmpty()) {
            error_ = QStringLiteral("exit code %1, error output: %2")
                         .arg(process_.exitCode())
                         .arg(errorOutput());
        }
        return false;
    }
    return true;
}

bool S3rverProcess::isSharedAlive()
{
    if (shared_->isAlive())
        return true;
    error_ = QStringLiteral("the s3rver shared by the test run (process %1, port %2) is gone; "
                            "its error output: %3")
                 .arg(shared_->processId())
                 .arg(port_)
                 .arg(errorOutput());
    return false;
}

bool S3rverProcess::expectAlive()
{
    if (isRunning())
        return true;
    // A dead server is logged on every call, with the cause kept in error_.
    qCCritical(peerLog).noquote() << "s3rver is not running:" << error_;
    return false;
}

QString S3rverProcess::serviceDomain() const
{
    return QStringLiteral("s3.localhost:%1").arg(port_);
}

QUrl S3rverProcess::bucketUrl(const QString &bucket) const
{
    return QUrl(QStringLiteral("%1://%2.%3/")
                    .arg(https_ ? QStringLiteral("https") : QStringLiteral("http"), bucket,
                         serviceDomain()));
}

QUrl S3rverProcess::pathUrl(const QString &path) const
{
    QUrl url;
    url.setScheme(https_ ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("localhost"));
    url.setPort(port_);
    url.setPath(path);
    return url;
}

std::optional<QByteArray> S3rverProcess::readObject(const QString &bucket, const QString &key)
{
    if (!expectAlive())
        return std::nullopt;
    // Each call uses a new client at the path-style origin and fetches /bucket/key.
    auto client = clientFor(pathUrl(QStringLiteral("/")), caBundle_);
    const auto result =
        client->Get(encodedPath(QLatin1Char('/') + bucket + QLatin1Char('/') + key));
    // A failed connection and any status but 200, such as 404 for a missing key, both give
    // nothing.
    if (!result || result->status != 200)
        return std::nullopt;
    return QByteArray::fromStdString(result->body);
}

bool S3rverProcess::createBucket(const QString &bucket)
{
    if (!expectAlive())
        return false;
    auto client = clientFor(pathUrl(QStringLiteral("/")), caBundle_);
    // An empty PUT on /bucket makes the bucket, and only status 200 counts as success.
    const auto result =
        client->Put(encodedPath(QLatin1Char('/') + bucket), std::string(), "application/xml");
    return result && result->status == 200;
}

void S3rverProcess::stop()
{
    if (stopped_)
        return;
    if (shared_) {
        // Every test it served must hear that it died, not only the next one.
        expectAlive();
        stopped_ = true;
        return;
    }
    // Set before the early return, so a process that already exited is not reported again by the
    // destructor.
    stopped_ = true;
    if (process_.state() == QProcess::NotRunning)
        return;
    // Closing standard input tells the server to end. After 10 s it is killed and waited for once
    // more.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(StopLimitMs)) {
        process_.kill();
        process_.waitForFinished(StopLimitMs);
    }
}
