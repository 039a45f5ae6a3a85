#pragma once

#include "tools/webservice/model/ServiceModel.h"
#include "tools/webservice/server/FaultInjector.h"
#include "tools/webservice/server/ListeningThread.h"
#include "tools/webservice/server/ReadDeadline.h"
#include "tools/webservice/server/RequestRecorder.h"
#include "tools/webservice/server/Router.h"
#include "tools/webservice/server/ServiceContext.h"
#include "tools/webservice/server/WebServiceConfig.h"

#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
} // namespace httplib

namespace webservice {

// The service on the network: reads each request, checks its session,
// applies the faults injected for its route, hands it to the route's
// handler and records it with its answer.
class WebServiceServer
{
public:
    explicit WebServiceServer(WebServiceConfig config);
    ~WebServiceServer();
    WebServiceServer(const WebServiceServer &) = delete;
    WebServiceServer &operator=(const WebServiceServer &) = delete;

    // Binds and starts answering; false when the port or the certificate
    // cannot be used. After stop() it binds the port it had before.
    bool start();
    // Releases hanging requests and stops; called by the destructor.
    void stop();

    int port() const { return port_; }
    // Scheme and authority, e.g. "https://localhost:40123".
    std::string baseUrl() const { return context_.baseUrl; }
    bool isHttps() const { return config_.https; }

    ServiceModel &model() { return model_; }
    FaultInjector &faults() { return faults_; }
    RequestRecorder &recorder() { return recorder_; }
    Router &router() { return router_; }
    ServiceContext &context() { return context_; }

private:
    void serve(const httplib::Request &in, httplib::Response &out,
               const httplib::ContentReader *reader);
    ServiceReply dispatch(ServiceRequest &request, const Route &route, RecordedRequest &record,
                          bool &drop);
    bool authenticate(ServiceRequest &request) const;

    WebServiceConfig config_;
    ServiceModel model_;
    FaultInjector faults_;
    RequestRecorder recorder_;
    Router router_;
    ServiceContext context_;
    ReadDeadline deadline_;
    std::unique_ptr<httplib::Server> http_;
    ListeningThread listening_;
    int port_ = 0;
};

} // namespace webservice
