#pragma once

#include "tools/devserver/FaultSettings.h"
#include "tools/devserver/ModelChanges.h"
#include "tools/devserver/ReleaseOffers.h"
#include "tools/webservice/server/ListeningThread.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

namespace webservice {
class FaultInjector;
class WebServiceControl;
class WebServiceServer;
} // namespace webservice

class AdminRequest;
class ContentService;

// The control interface of the running double on its own loopback-only port,
// for end-to-end tests and for a person trying the program: list the server
// tree, change it as another device would, inject faults and read the
// recorded requests. Every request must carry "Authorization: Bearer TOKEN".
class AdminServer
{
public:
    // s3Faults: those of the front clients reach S3 through, when there is one.
    AdminServer(webservice::WebServiceServer &service, webservice::WebServiceControl &control,
                ContentService &content, std::string token,
                webservice::FaultInjector *s3Faults = nullptr);
    ~AdminServer();
    AdminServer(const AdminServer &) = delete;
    AdminServer &operator=(const AdminServer &) = delete;

    // Listens on 127.0.0.1:port (0: a free one) over https.
    bool start(const QString &certPath, const QString &keyPath, int port);
    void stop();
    int port() const { return port_; }

    // A random token of 32 hexadecimal digits.
    static std::string newToken();

    // The largest body a change takes (a document's content).
    static constexpr std::size_t MaxBodyBytes = 64 * 1024 * 1024;

private:
    using Handler =
        std::function<void(const httplib::Request &, const std::string &body, httplib::Response &)>;
    using Reply = std::function<std::string(const AdminRequest &)>;

    void route();
    void get(const std::string &path, Handler handler);
    void post(const std::string &path, Handler handler);
    Handler guarded(Handler handler) const;
    Handler answer(Reply reply) const;
    Handler change(Reply reply) const;
    bool authorized(const httplib::Request &request, httplib::Response &response) const;
    std::string tree() const;
    std::string requests(const std::string &route) const;

    webservice::WebServiceServer &service_;
    webservice::WebServiceControl &control_;
    std::string token_;
    ModelChanges changes_;
    FaultSettings faults_;
    ReleaseOffers releases_;
    std::unique_ptr<httplib::SSLServer> http_;
    webservice::ListeningThread listening_;
    int port_ = 0;
};
