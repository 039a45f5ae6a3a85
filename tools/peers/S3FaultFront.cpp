#include "tools/peers/S3FaultFront.h"

#include "tools/webcontent/S3rverConnections.h"
#include "tools/webservice/model/XmlWriter.h"
#include "tools/webservice/server/WorkerPool.h"

#include <httplib.h>
#include <strings.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::size_t MaxBodyBytes = 1024u * 1024u * 1024u;
constexpr std::size_t MaxWorkers = 64;
// A client's connection serves this many exchanges before it must reconnect.
constexpr std::size_t KeepAliveRequests = 100000;

struct FormPart
{
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
};

// What goes on to s3rver, and what faults are matched against.
struct Exchange
{
    const char *route = S3FaultFront::Other;
    std::string key;
    std::string body;
    std::string contentType;
};

const char *routeOf(const std::string &method)
{
    if (method == "POST")
        return S3FaultFront::Upload;
    if (method == "PUT")
        return S3FaultFront::Put;
    if (method == "GET" || method == "HEAD")
        return S3FaultFront::Download;
    return S3FaultFront::Other;
}

// The key in the path: after the bucket's name in path style, all of it when
// the bucket is named in the host (BUCKET.s3.localhost).
std::string keyInPath(const httplib::Request &in)
{
    std::string path = in.path.empty() ? std::string() : in.path.substr(1);
    if (in.get_header_value("Host").find(".s3.") != std::string::npos)
        return path;
    const auto slash = path.find('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

// The form's key, with "${filename}" standing for the file part's name as S3
// reads it.
std::string keyInForm(const std::vector<FormPart> &parts)
{
    std::string key;
    std::string filename;
    for (const FormPart &part : parts) {
        if (part.name == "key")
            key = part.content;
        if (part.name == "file")
            filename = part.filename;
    }
    const std::string placeholder = "${filename}";
    const auto at = key.find(placeholder);
    if (at != std::string::npos)
        key.replace(at, placeholder.size(), filename);
    return key;
}

std::string formBody(const std::vector<FormPart> &parts, const std::string &boundary)
{
    std::string body;
    for (const FormPart &part : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
        if (!part.filename.empty())
            body += "; filename=\"" + part.filename + "\"";
        body += "\r\n";
        if (!part.contentType.empty())
            body += "Content-Type: " + part.contentType + "\r\n";
        body += "\r\n" + part.content + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

// Reads the request's body: a form into its parts (in wire order, then
// written again under a boundary of ours), anything else as it is.
bool readExchange(const httplib::Request &in, const httplib::ContentReader *reader,
                  Exchange &exchange)
{
    exchange.route = routeOf(in.method);
    exchange.key = keyInPath(in);
    exchange.contentType = in.get_header_value("Content-Type");
    if (!reader)
        return true;
    if (!in.is_multipart_form_data()) {
        return (*reader)([&](const char *data, std::size_t length) {
            exchange.body.append(data, length);
            return true;
        });
    }
    std::vector<FormPart> parts;
    const bool read = (*reader)(
        [&](const httplib::MultipartFormData &part) {
            parts.push_back({part.name, part.filename, part.content_type, std::string()});
            return true;
        },
        [&](const char *data, std::size_t length) {
            if (parts.empty())
                return false;
            parts.back().content.append(data, length);
            return true;
        });
    if (!read)
        return false;
    const std::string boundary = "corvane-s3-front-boundary";
    exchange.key = keyInForm(parts);
    exchange.body = formBody(parts, boundary);
    exchange.contentType = "multipart/form-data; boundary=" + boundary;
    return true;
}

bool isHopHeader(const std::string &name)
{
    for (const char *hop :
         {"Host", "Content-Length", "Content-Type", "Transfer-Encoding", "Connection", "Keep-Alive",
          "Expect", "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
        if (::strcasecmp(name.c_str(), hop) == 0)
            return true;
    }
    return false;
}

// The client's host with s3rver's port: s3rver tells virtual-host from
// path-style addressing by it.
std::string upstreamHost(const std::string &host, int port)
{
    const auto colon = host.rfind(':');
    const std::string name = colon == std::string::npos ? host : host.substr(0, colon);
    return (name.empty() ? std::string("localhost") : name) + ":" + std::to_string(port);
}

// Headers go out, then the connection closes before the promised body.
void cut(httplib::Response &out, std::size_t promised)
{
    out.set_content_provider(promised == 0 ? 64 : promised, "application/octet-stream",
                             [](std::size_t, std::size_t, httplib::DataSink &) { return false; });
}

// A HEAD answer has no body but tells the object's size as its length: the
// length s3rver gave goes out (the server library would give the empty
// body's), and nothing follows the headers.
void passOnHead(const httplib::Response &answer, httplib::Response &out)
{
    const std::string type = answer.get_header_value("Content-Type");
    const std::uint64_t length = answer.get_header_value<std::uint64_t>("Content-Length");
    if (length == 0) {
        if (answer.has_header("Content-Type"))
            out.set_content(std::string(), type);
        return;
    }
    out.set_content_provider(length, type,
                             [](std::size_t, std::size_t, httplib::DataSink &) { return false; });
}

// S3 answers with the bytes it stores and never encodes an answer of its
// own accord: s3rver's body goes out as it came, whatever encodings the
// client accepts (the server library would compress a body set as content).
void passOn(const std::string &method, httplib::Response answer, httplib::Response &out)
{
    if (method == "HEAD") {
        passOnHead(answer, out);
        return;
    }
    const std::string type = answer.get_header_value("Content-Type");
    if (answer.body.empty()) {
        if (answer.has_header("Content-Type"))
            out.set_content(std::string(), type);
        return;
    }
    auto body = std::make_shared<std::string>(std::move(answer.body));
    out.set_content_provider(
        body->size(), type,
        [body](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            return sink.write(body->data() + offset, length);
        });
}

} // namespace

S3FaultFront::S3FaultFront(Options options)
    : options_(std::move(options))
{}

S3FaultFront::~S3FaultFront()
{
    stop();
}

webservice::Fault S3FaultFront::filenameRefusal()
{
    webservice::XmlWriter xml;
    xml.open("Error")
        .leaf("Code", "AccessDenied")
        .leaf("Message", "Invalid according to Policy: Policy Condition failed: "
                         "[\"starts-with\", \"$Filename\", \"\"]");
    return webservice::Fault::withStatus(403, xml.document());
}

QString S3FaultFront::serviceDomain() const
{
    return QStringLiteral("s3.localhost:%1").arg(port_);
}

bool S3FaultFront::start()
{
    if (http_)
        return false;
    http_ = std::make_unique<httplib::SSLServer>(options_.certificatePath.c_str(),
                                                 options_.keyPath.c_str());
    if (!http_->is_valid()) {
        http_.reset();
        return false;
    }
    http_->set_payload_max_length(MaxBodyBytes);
    http_->set_tcp_nodelay(true);
    http_->set_keep_alive_max_count(KeepAliveRequests);
    s3rver_ = std::make_unique<S3rverConnections>("localhost", options_.s3rverPort, options_.caFile,
                                                  std::chrono::seconds(120));
    // Stalled exchanges hold their workers; the others must still be served.
    http_->new_task_queue = [] { return new webservice::WorkerPool(MaxWorkers); };
    auto withBody = [this](const httplib::Request &in, httplib::Response &out,
                           const httplib::ContentReader &reader) { serve(in, out, &reader); };
    http_->Get(".*", [this](const httplib::Request &in, httplib::Response &out) {
        serve(in, out, nullptr);
    });
    http_->Post(".*", withBody);
    http_->Put(".*", withBody);
    http_->Delete(".*", withBody);
    port_ = listening_.start(*http_, "127.0.0.1", options_.port);
    if (port_ <= 0) {
        http_.reset();
        return false;
    }
    return true;
}

void S3FaultFront::stop()
{
    faults_.shutdown();
    listening_.stop();
    http_.reset();
    s3rver_.reset();
}

void S3FaultFront::serve(const httplib::Request &in, httplib::Response &out,
                         const httplib::ContentReader *reader)
{
    ++exchanges_;
    Exchange exchange;
    if (!readExchange(in, reader, exchange)) {
        out.status = 400;
        return;
    }
    const std::optional<webservice::Fault> fault = faults_.take(exchange.route, exchange.key);
    using Kind = webservice::Fault::Kind;
    if (fault && fault->kind == Kind::Status) {
        out.status = fault->status;
        if (!fault->body.empty())
            out.set_content(fault->body, "application/xml");
        return;
    }
    if (fault && fault->kind == Kind::Hang)
        faults_.hang();
    const bool drop = fault && fault->kind == Kind::Drop;
    if (drop && !fault->handleBeforeDrop) {
        out.status = 200;
        cut(out, 0);
        return;
    }

    httplib::Request request;
    request.method = in.method;
    request.path = in.target;
    for (const auto &[name, value] : in.headers) {
        if (!isHopHeader(name))
            request.headers.emplace(name, value);
    }
    request.headers.emplace("Host", upstreamHost(in.get_header_value("Host"), options_.s3rverPort));
    if (!exchange.contentType.empty())
        request.headers.emplace("Content-Type", exchange.contentType);
    request.body = std::move(exchange.body);

    httplib::Response answer;
    httplib::Error error = httplib::Error::Success;
    if (!s3rver_->send(request, answer, error)) {
        out.status = 502;
        out.set_content("s3rver did not answer: " + httplib::to_string(error), "text/plain");
        return;
    }
    out.status = answer.status;
    for (const auto &[name, value] : answer.headers) {
        if (!isHopHeader(name))
            out.headers.emplace(name, value);
    }
    if (drop) {
        cut(out, answer.body.size());
        return;
    }
    passOn(in.method, std::move(answer), out);
}
