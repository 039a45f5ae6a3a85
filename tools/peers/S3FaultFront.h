#pragma once

#include "tools/webservice/server/Fault.h"
#include "tools/webservice/server/FaultInjector.h"
#include "tools/webservice/server/ListeningThread.h"

#include <QString>

#include <atomic>
#include <memory>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
} // namespace httplib

class S3rverConnections;

// An https front for s3rver in the double's process. Clients reach the
// bucket through it (the S3 domain they are given names its port) and it
// hands every exchange on to s3rver, unless a fault waits for the exchange.
// Faults take the double's own vocabulary, injected under the kind of
// exchange, their path text looked for in the object key (for a form POST,
// the form's "key" field):
//   Fault::withStatus(code, body)  refuses: s3rver never sees the exchange;
//   Fault::hang()                  stalls until releaseHangs() or stop();
//   Fault::drop(handleFirst)       cuts the answer after its headers, with
//                                  handleFirst once s3rver has taken it.
//
//     front.faults().inject(S3FaultFront::Upload,
//                           S3FaultFront::filenameRefusal().onPath("doc-1"));
class S3FaultFront
{
public:
    // The kinds of exchange, as route names for faults; FaultInjector::AnyRoute
    // takes every kind.
    static constexpr const char *Upload = "s3.upload";     // form POST
    static constexpr const char *Put = "s3.put";           // object or part PUT
    static constexpr const char *Download = "s3.download"; // GET and HEAD
    static constexpr const char *Other = "s3.other";       // any other method

    struct Options
    {
        // PEM files of the server certificate (it must name *.s3.localhost).
        std::string certificatePath;
        std::string keyPath;
        // s3rver, over https, and the CA bundle that verifies it.
        int s3rverPort = 0;
        std::string caFile;
        // 0: a free port.
        int port = 0;
    };

    explicit S3FaultFront(Options options);
    ~S3FaultFront();
    S3FaultFront(const S3FaultFront &) = delete;
    S3FaultFront &operator=(const S3FaultFront &) = delete;

    // Binds and starts answering; false when the port or the certificate
    // cannot be used.
    bool start();
    // Releases stalled exchanges and stops; called by the destructor.
    void stop();

    int port() const { return port_; }
    // The S3 domain that follows a bucket name: "s3.localhost:PORT".
    QString serviceDomain() const;
    webservice::FaultInjector &faults() { return faults_; }
    // Exchanges handed on or refused so far.
    int exchangeCount() const { return exchanges_.load(); }

    // The refusal S3 gives a form POST whose file name breaks the policy's
    // condition on $Filename.
    static webservice::Fault filenameRefusal();

private:
    void serve(const httplib::Request &in, httplib::Response &out,
               const httplib::ContentReader *reader);

    Options options_;
    webservice::FaultInjector faults_;
    std::unique_ptr<httplib::Server> http_;
    std::unique_ptr<S3rverConnections> s3rver_;
    webservice::ListeningThread listening_;
    int port_ = 0;
    std::atomic<int> exchanges_{0};
};
