#include "tests/tools/ContentPeers.h"

#include "net/InitLibraries.h"

#include <QFile>

#include <httplib.h>

ContentPeers::ContentPeers()
    : authority_(TestCertificateAuthority::applicationAuthority())
    , signer_(QStringLiteral("S3RVER"), QStringLiteral("S3RVER"))
{
    initLibraries();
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
    sender_ = std::make_unique<S3Sender>(&paths_, true, &logger_);
    sender_->setServiceDomain(endpoint_.clientDomain);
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

QString ContentPeers::writeFile(const QString &name, const QByteArray &content)
{
    const QString path = files_.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return {};
    }
    return path;
}
