/*
 * Wires the test peers together: a certificate authority, the web-service double, and on request
 * an s3rver with a fault front before it and the content service on the double. The constructor
 * works in order and stops at the first failure, leaving the reason in error_. Members made up to
 * that point stay in place and are stopped by stop(). The s3rver is either an own one or the run's
 * shared one; with the shared one a per-process bucket is made and removed on stop.
 */
#include "tools/peers/ServicePeers.h"

#include "tools/peers/SharedS3rver.h"

#include <QDir>
#include <QFile>

#include <atomic>

#include <unistd.h>

namespace {
std::string localPath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Unique among every process of the run, within S3's bucket naming rules.
QString uniqueBucket(const QString &bucket)
{
    static std::atomic<int> made{0};
    // The pid tells processes apart and the counter tells calls within one apart, e.g.
    // "corvane-up-4321-1", then "corvane-up-4321-2".
    return QStringLiteral("%1-%2-%3").arg(bucket).arg(::getpid()).arg(++made);
}
} // namespace

ServicePeers::ServicePeers()
    : ServicePeers(Options())
{}

ServicePeers::ServicePeers(Options options)
    : authority_(options.authority ? *options.authority
                                   : TestCertificateAuthority::applicationAuthority())
{
    if (!authority_.isValid()) {
        error_ = authority_.error();
        return;
    }
    webservice::WebServiceConfig &config = options.service;
    // A certificate path from the caller is kept along with its key path. Only an empty one brings
    // in the authority's pair.
    if (config.certificatePath.empty()) {
        config.certificatePath = localPath(authority_.certPath());
        config.keyPath = localPath(authority_.keyPath());
    }
    server_ = std::make_unique<webservice::WebServiceServer>(config);
    S3Endpoint endpoint;
    if (options.withS3) {
        if (!startS3(options, endpoint))
            return;
        content_ = std::make_unique<ContentService>(*server_, endpoint);
        // Without the bucket, construction ends before the double's port is opened.
        if (!content_->s3().ensureBucket()) {
            error_ = QStringLiteral("s3rver refused the bucket %1").arg(endpoint.bucket);
            return;
        }
    }
    if (!server_->start()) {
        error_ = QStringLiteral("the service port %1 cannot be used").arg(config.port);
        return;
    }
    control_ = std::make_unique<webservice::WebServiceControl>(*server_);
}

ServicePeers::~ServicePeers()
{
    stop();
}

bool ServicePeers::startS3rver(const Options &options)
{
    const bool mayShare =
        options.authority == nullptr && options.s3Directory.isEmpty() && options.s3Port == 0;
    const SharedS3rver shared = SharedS3rver::fromEnvironment();
    // An authority made anew during the run no longer trusts the shared one.
    if (mayShare && shared.isNamed() && (!shared.isValid() || shared.isTrustedBy(authority_))) {
        s3_ = std::make_unique<S3rverProcess>(shared, authority_);
        sharedBucket_ = uniqueBucket(options.bucket);
    } else {
        S3rverProcess::Options s3Options;
        s3Options.tls = &authority_;
        s3Options.directory = options.s3Directory;
        s3_ = std::make_unique<S3rverProcess>(s3Options);
    }
    if (!s3_->isRunning()) {
        error_ = s3_->error();
        return false;
    }
    return true;
}

bool ServicePeers::startS3(const Options &options, S3Endpoint &endpoint)
{
    if (!startS3rver(options))
        return false;
    S3FaultFront::Options frontOptions;
    frontOptions.certificatePath = localPath(authority_.certPath());
    frontOptions.keyPath = localPath(authority_.keyPath());
    frontOptions.s3rverPort = s3_->port();
    frontOptions.caFile = localPath(authority_.caBundlePath());
    frontOptions.port = options.s3Port;
    front_ = std::make_unique<S3FaultFront>(frontOptions);
    if (!front_->start()) {
        error_ = QStringLiteral("the S3 port %1 cannot be used").arg(options.s3Port);
        return false;
    }
    // Clients get the front's domain, while the endpoint port is s3rver's own, so the double's
    // calls bypass the front.
    endpoint.bucket = sharedBucket_.isEmpty() ? options.bucket : sharedBucket_;
    endpoint.clientDomain = front_->serviceDomain();
    endpoint.port = s3_->port();
    endpoint.caFile = authority_.caBundlePath();
    return true;
}

QString ServicePeers::host() const
{
    return QStringLiteral("localhost:%1").arg(server_->port());
}

QString ServicePeers::s3Domain() const
{
    return front_ ? front_->serviceDomain() : QString();
}

void ServicePeers::stop()
{
    if (server_)
        server_->stop();
    if (front_)
        front_->stop();
    if (s3_)
        s3_->stop();
    // Runs after s3rver's stop(), so the folder goes once nothing here serves it.
    removeSharedBucket();
}

void ServicePeers::removeSharedBucket()
{
    // s3rver keeps each bucket in a folder of that name, read anew on every
    // request; nobody reaches this one any more.
    if (!sharedBucket_.isEmpty())
        QDir(s3_->dataDirectory() + QStringLiteral("/data/") + sharedBucket_).removeRecursively();
    // Clearing the name makes a second stop(), such as the destructor's, do nothing here.
    sharedBucket_.clear();
}
