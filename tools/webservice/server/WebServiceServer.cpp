#include "tools/webservice/server/WebServiceServer.h"

#include "tools/webservice/server/OpenConnections.h"
#include "tools/webservice/server/Routes.h"
#include "tools/webservice/server/WireText.h"
#include "tools/webservice/server/WorkerPool.h"

#include <httplib.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace webservice {

namespace {
const char *faultName(Fault::Kind kind)
{
    switch (kind) {
    case Fault::Kind::Status:
        return "status";
    case Fault::Kind::Refusal:
        return "refusal";
    case Fault::Kind::Hang:
        return "hang";
    case Fault::Kind::Drop:
        return "drop";
    case Fault::Kind::ForeignUser:
        return "foreign-user";
    case Fault::Kind::After:
        return "after";
    }
    return "";
}

enum class BodyRead
{
    Read,
    Malformed,
    TooLarge,
};

// Reads the body: a multipart form into its parts, in wire order, anything
// else as it is. A chunked body has no announced length: its size is checked
// as it arrives, and the rest of one over the limit is read and dropped, so
// that the connection stays in step for the next request.
BodyRead readBody(const httplib::Request &in, const httplib::ContentReader *reader,
                  std::size_t maxBytes, ServiceRequest &request)
{
    if (!reader) {
        request.body = in.body;
        return BodyRead::Read;
    }
    std::size_t received = 0;
    auto fits = [&](std::size_t length) {
        received += length;
        return received <= maxBytes;
    };
    bool read = false;
    if (in.is_multipart_form_data()) {
        read = (*reader)(
            [&](const httplib::MultipartFormData &part) {
                request.form.emplace_back(part.name, std::string());
                return true;
            },
            [&](const char *data, std::size_t length) {
                if (request.form.empty())
                    return false;
                if (fits(length))
                    request.form.back().second.append(data, length);
                return true;
            });
    } else {
        read = (*reader)([&](const char *data, std::size_t length) {
            if (fits(length))
                request.body.append(data, length);
            return true;
        });
    }
    if (!read)
        return BodyRead::Malformed;
    return received > maxBytes ? BodyRead::TooLarge : BodyRead::Read;
}

// Two Content-Length headers that disagree leave the body's end open to
// guesses: such a request is refused rather than read one way.
bool hasConflictingLengths(const httplib::Request &in)
{
    const std::size_t count = in.get_header_value_count("Content-Length");
    for (std::size_t i = 1; i < count; ++i) {
        if (in.get_header_value("Content-Length", i) != in.get_header_value("Content-Length", 0))
            return true;
    }
    return false;
}

void writeReply(const ServiceReply &reply, httplib::Response &out)
{
    out.status = reply.status;
    for (const auto &[name, value] : reply.headers)
        out.set_header(name, value);
    if (!reply.body.empty() || !reply.contentType.empty())
        out.set_content(reply.body, reply.contentType);
}
} // namespace

WebServiceServer::WebServiceServer(WebServiceConfig config)
    : config_(std::move(config))
    , context_{model_, config_, {}}
    , deadline_(std::chrono::milliseconds(config_.requestReadMs),
                std::chrono::seconds(config_.requestReadMs > 0 ? config_.keepAliveSeconds : 0))
{
    registerServiceRoutes(router_, context_);
}

WebServiceServer::~WebServiceServer()
{
    stop();
}

bool WebServiceServer::start()
{
    if (http_)
        return false;
    if (config_.https) {
        http_ = std::make_unique<httplib::SSLServer>(config_.certificatePath.c_str(),
                                                     config_.keyPath.c_str());
    } else {
        http_ = std::make_unique<httplib::Server>();
    }
    if (!http_->is_valid()) {
        http_.reset();
        return false;
    }
    http_->set_payload_max_length(config_.maxBodyBytes);
    // The library's keep-alive wait also runs before a connection's first
    // request: bounded by the idle limit, a client slowed down between its
    // handshake and its request would find the connection closed, with
    // nothing answered. The deadline tells new and idle connections apart,
    // so the library's own wait only has to outlast both limits.
    const int readLimitSeconds = (config_.requestReadMs + 999) / 1000;
    http_->set_keep_alive_timeout(config_.requestReadMs > 0
                                      ? std::max(config_.keepAliveSeconds, readLimitSeconds) + 1
                                      : config_.keepAliveSeconds);
    http_->set_keep_alive_max_count(config_.keepAliveRequests);
    http_->new_task_queue = [this] { return new WorkerPool(config_.maxWorkers); };
    http_->set_logger([this](const httplib::Request &in, const httplib::Response &) {
        deadline_.answered(peerKey(in.remote_addr, in.remote_port));
    });
    // Answers go out at once: Nagle plus delayed ACK would hold each one ~40 ms.
    http_->set_tcp_nodelay(true);
    auto plain = [this](const httplib::Request &in, httplib::Response &out) {
        serve(in, out, nullptr);
    };
    auto withBody = [this](const httplib::Request &in, httplib::Response &out,
                           const httplib::ContentReader &reader) { serve(in, out, &reader); };
    http_->Get(".*", plain);
    http_->Post(".*", withBody);
    http_->Put(".*", withBody);
    http_->Patch(".*", withBody);
    http_->Delete(".*", withBody);
    // Started again after a stop, the service comes back where its clients
    // knew it.
    port_ = listening_.start(*http_, config_.bindAddress, port_ > 0 ? port_ : config_.port);
    if (port_ <= 0) {
        http_.reset();
        return false;
    }
    context_.baseUrl = std::string(config_.https ? "https" : "http") + "://" + config_.hostName +
                       ":" + std::to_string(port_);
    deadline_.start(port_);
    return true;
}

void WebServiceServer::stop()
{
    faults_.shutdown();
    deadline_.stop();
    listening_.stop();
    http_.reset();
}

void WebServiceServer::serve(const httplib::Request &in, httplib::Response &out,
                             const httplib::ContentReader *reader)
{
    RecordedRequest record;
    ServiceRequest &request = record.request;
    request.method = in.method;
    request.path = in.path;
    request.target = in.target;
    for (const auto &[name, value] : in.headers)
        request.headers.emplace_back(name, value);

    // A request read from a connection that was already closed under it
    // (here for being late, or by its peer) can get no answer: its client
    // sends it again on a new connection. Served here too, it would be done
    // twice, or use up a fault meant for the one that gets the answer.
    const std::string peer =
        in.remote_port < 0 ? std::string() : peerKey(in.remote_addr, in.remote_port);
    if (!deadline_.requestRead(peer)) {
        out.status = 503;
        out.set_header("Connection", "close");
        return;
    }
    bool drop = false;
    ServiceReply reply;
    const auto queryStart = in.target.find('?');
    const auto query = parseQuery(
        queryStart == std::string::npos ? std::string() : in.target.substr(queryStart + 1));
    // A request with lengths that disagree is read as the library reads it
    // (by the first), then refused.
    const bool conflictingLengths = hasConflictingLengths(in);
    BodyRead body = readBody(in, reader, config_.maxBodyBytes, request);
    // The library skips a body whose announced length is over the limit, and says so.
    if (out.status == 413)
        body = BodyRead::TooLarge;
    const Route *route = router_.match(in.method, in.path, request.pathArguments);
    record.route = route ? route->name : "unknown";
    if (conflictingLengths) {
        reply = ServiceReply::badRequest("conflicting Content-Length headers");
    } else if (body == BodyRead::TooLarge) {
        reply = ServiceReply::error(413, "request body too large");
    } else if (!query || body != BodyRead::Read) {
        reply = ServiceReply::badRequest(!query ? "malformed query" : "malformed body");
    } else if (!route) {
        reply = router_.knowsPath(in.path) ? ServiceReply::error(405, "method not allowed")
                                           : ServiceReply::notFound();
    } else {
        request.query = *query;
        reply = dispatch(request, *route, record, drop);
    }

    record.status = reply.status;
    record.dropped = drop;
    if (drop) {
        // Headers go out, then the connection closes before the promised body.
        out.status = 200;
        out.set_content_provider(
            64, "application/xml",
            [](std::size_t, std::size_t, httplib::DataSink &) { return false; });
    } else {
        writeReply(reply, out);
    }
    recorder_.record(std::move(record));
}

ServiceReply WebServiceServer::dispatch(ServiceRequest &request, const Route &route,
                                        RecordedRequest &record, bool &drop)
{
    if (route.access == Access::Session && !authenticate(request))
        return ServiceReply::error(401, "session required");

    const std::optional<Fault> fault = faults_.take(route.name, request.path);
    if (fault)
        record.fault = faultName(fault->kind);
    if (fault && fault->kind == Fault::Kind::Status) {
        ServiceReply reply = ServiceReply::xml(fault->body, fault->status);
        if (fault->body.empty())
            reply.contentType.clear();
        return reply;
    }
    if (fault && fault->kind == Fault::Kind::Refusal)
        return route.refusal(fault->errorCode);
    if (fault && fault->kind == Fault::Kind::Hang)
        faults_.hang();
    if (fault && fault->kind == Fault::Kind::Drop && !fault->handleBeforeDrop) {
        drop = true;
        return ServiceReply::empty(200);
    }

    if (fault && fault->first)
        fault->first(request);
    ServiceReply reply;
    try {
        reply = route.handler(request);
    } catch (const std::exception &) {
        reply = ServiceReply::error(500, "internal error");
    }
    if (request.userId != 0)
        reply.setHeader("X-UserID", std::to_string(request.userId));
    if (fault && fault->kind == Fault::Kind::ForeignUser)
        reply.setHeader("X-UserID", std::to_string(fault->userId));
    if (fault && fault->kind == Fault::Kind::Drop)
        drop = true;
    if (fault && fault->kind == Fault::Kind::After && fault->action)
        fault->action(request);
    return reply;
}

bool WebServiceServer::authenticate(ServiceRequest &request) const
{
    const std::string cookie = cookieValue(request.header("Cookie"), sessionCookieName);
    if (cookie.empty())
        return false;
    const auto guard = model_.lock();
    const std::optional<int> user = model_.sessionUser(cookie);
    if (!user)
        return false;
    const std::string claimed = request.header("X-UserID");
    if (!claimed.empty() && parseInteger(claimed) != std::optional<std::int64_t>(*user))
        return false;
    request.userId = *user;
    return true;
}

} // namespace webservice
