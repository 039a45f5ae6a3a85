#pragma once

#include "tools/peers/S3FaultFront.h"
#include "tools/peers/S3rverProcess.h"
#include "tools/peers/TestCertificateAuthority.h"
#include "tools/webcontent/ContentService.h"
#include "tools/webservice/control/WebServiceControl.h"
#include "tools/webservice/server/WebServiceServer.h"

#include <QString>

#include <memory>

// The web-service double over https with s3rver behind it: the one way the
// tests, the benchmarks, the sync harness and the dev server start the
// program's peers.
//
//     ServicePeers peers;                  // double + s3rver, application CA
//     if (!peers.isRunning()) fail(peers.error());
//     const int user = peers.control().addAccount(account);
//     conf: "debug/master_domain" = peers.host()
//
// With the default options the server certificate comes from the authority
// behind the program's application CA bundle, so the program's own clients
// trust the double and s3rver without further setup. Clients reach s3rver
// through a front that can cut, stall or refuse their exchanges (s3Front());
// the double's own calls go to s3rver directly. Everything stops when
// the object is destroyed (the double first, then s3rver).
//
// Where the environment names an s3rver shared by the test run
// (SharedS3rver.h), peers with the default authority, no data folder and no
// fixed S3 port use it, in a fresh bucket of their own (the option's name with
// a suffix) that goes when they stop; the front stays theirs.
class ServicePeers
{
public:
    struct Options
    {
        // Start s3rver and install the content routes (downloads, uploads,
        // logs, updates) on the double. Without it the double answers the
        // API calls only, and starts in a fraction of the time.
        bool withS3 = true;
        // Certificates of both servers; null: the application authority.
        const TestCertificateAuthority *authority = nullptr;
        // The double's settings; the certificate and key are taken from the
        // authority when left empty.
        webservice::WebServiceConfig service{};
        // s3rver's data folder (kept between runs when given) and bucket
        // (made unique on a shared s3rver: content().s3().endpoint() has it).
        QString s3Directory{};
        // The port clients reach S3 on (the front's); 0: a free one.
        quint16 s3Port = 0;
        QString bucket = QStringLiteral("corvane-up");
    };

    ServicePeers();
    explicit ServicePeers(Options options);
    ~ServicePeers();
    ServicePeers(const ServicePeers &) = delete;
    ServicePeers &operator=(const ServicePeers &) = delete;

    // Every peer asked for runs; error() says otherwise what failed.
    bool isRunning() const { return error_.isEmpty(); }
    QString error() const { return error_; }

    webservice::WebServiceServer &server() { return *server_; }
    const webservice::WebServiceServer &server() const { return *server_; }
    webservice::WebServiceControl &control() { return *control_; }
    // Only with withS3.
    ContentService &content() { return *content_; }
    S3rverProcess &s3() { return *s3_; }
    S3FaultFront &s3Front() { return *front_; }
    const TestCertificateAuthority &authority() const { return authority_; }

    // "localhost:PORT": the program's "debug/master_domain" setting.
    QString host() const;
    // The S3 domain that clients put after a bucket name ("s3.localhost:PORT"):
    // the front's.
    QString s3Domain() const;

    // Stops the double, then the front and s3rver; the destructor calls it.
    void stop();

private:
    bool startS3(const Options &options, S3Endpoint &endpoint);
    bool startS3rver(const Options &options);
    void removeSharedBucket();

    const TestCertificateAuthority &authority_;
    std::unique_ptr<S3rverProcess> s3_;
    std::unique_ptr<S3FaultFront> front_;
    std::unique_ptr<webservice::WebServiceServer> server_;
    std::unique_ptr<ContentService> content_;
    std::unique_ptr<webservice::WebServiceControl> control_;
    // The bucket made on the shared s3rver; empty on an own one.
    QString sharedBucket_;
    QString error_;
};
