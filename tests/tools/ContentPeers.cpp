#include "tests/tools/ContentPeers.h"

#include <QFile>

#include <httplib.h>

ContentPeers::ContentPeers()
    : signer_(QStringLiteral("S3RVER"), QStringLiteral("S3RVER"))
{
    if (!authority_.isValid()) {
        error_ = authority_.error();
        return;
    }
    S3rverProcess::Options options;
    options.tls = &authority_;
    s3_ = std::make_unique<S3rverProcess>(options);
    if (!s3_->isRunning()) {
        error_ = s3_->error();
        return;
    }
    endpoint_.clientDomain = s3_->serviceDomain();
    endpoint_.port = s3_->port();
    endpoint_.caFile = authority_.caBundlePath();
    s3Client_ = std::make_unique<S3Client>(endpoint_);
    if (!s3Client_->ensureBucket()) {
        error_ = QStringLiteral("no bucket");
        return;
    }
    server_ =
        std::make_unique<httplib::SSLServer>(QFile::encodeName(authority_.certPath()).constData(),
                                             QFile::encodeName(authority_.keyPath()).constData());
}

ContentPeers::~ContentPeers()
{
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

bool ContentPeers::listen()
{
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        return false;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket listens already; stop() only works once the loop runs.
    while (!server_->is_running()) {
        std::this_thread::yield();
    }
    return true;
}

QString ContentPeers::authority() const
{
    return QStringLiteral("api.localhost:%1").arg(port_);
}

QByteArray ContentPeers::url(const char *path) const
{
    return "https://" + authority().toLatin1() + path;
}

CurlSession::Response ContentPeers::postToS3(const QString &bucket, const QString &key,
                                             const QString &accessKeyId, const QString &policy,
                                             const QString &signature, const QString &fileName,
                                             const QByteArray &content) const
{
    CurlSession::Request request;
    request.method = "POST";
    request.url = QStringLiteral("https://%1.%2/").arg(bucket, endpoint_.clientDomain).toUtf8();
    request.form = {{"AWSAccessKeyId", accessKeyId.toUtf8(), {}},
                    {"acl", "private", {}},
                    {"filename", fileName.toUtf8(), {}},
                    {"key", key.toUtf8(), {}},
                    {"policy", policy.toUtf8(), {}},
                    {"signature", signature.toUtf8(), {}},
                    {"success_action_status", "201", {}},
                    {"file", content, fileName}};
    return curl().execute(request);
}
