#include "tests/support/TestHttpServer.h"

#include "tools/peers/TestCertificateAuthority.h"

#include <QFile>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {
// Bytes per provider call when a reply sets no chunkSize: 262144, and never more than httplib asks
// for.
constexpr qint64 DefaultPiece = 256 * 1024;

QByteArray toBytes(const std::string &text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toStd(const QByteArray &bytes)
{
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

TestHttpServer::Request convert(const httplib::Request &in)
{
    TestHttpServer::Request request;
    request.method = toBytes(in.method);
    request.path = toBytes(in.path);
    request.target = toBytes(in.target);
    // Repeated headers each keep an entry of their own, so headerValues returns every value.
    for (const auto &[name, value] : in.headers)
        request.headers.append({toBytes(name), toBytes(value)});
    for (const auto &[name, value] : in.params)
        request.queryItems.append({QString::fromStdString(name), QString::fromStdString(value)});
    request.body = toBytes(in.body);
    // Each multipart file becomes one Part, with its field name, filename, type and content.
    for (const auto &[name, file] : in.files) {
        request.parts.append({toBytes(file.name), toBytes(file.filename),
                              toBytes(file.content_type), toBytes(file.content)});
    }
    return request;
}

bool isPlain(const TestHttpServer::Reply &reply)
{
    // A negative value, or a chunkSize of zero or less, means unset. chunkDelayMs is not checked
    // here, so a delay alone still yields a plain reply.
    return reply.generatedLength < 0 && reply.chunkSize <= 0 && reply.stallAfter < 0 &&
           reply.dropAfter < 0;
}
} // namespace

// Case-insensitive and first match. An absent header and an empty value both give an empty array,
// and hasHeader tells them apart.
QByteArray TestHttpServer::Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QList<QByteArray> TestHttpServer::Request::headerValues(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            values.append(value);
    }
    return values;
}

bool TestHttpServer::Request::hasHeader(const QByteArray &name) const
{
    return std::any_of(headers.cbegin(), headers.cend(), [&](const auto &entry) {
        return entry.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

QString TestHttpServer::Request::queryItem(const QString &name) const
{
    for (const auto &[key, value] : queryItems) {
        if (key == name)
            return value;
    }
    return {};
}

// Points into parts, so the pointer is valid only while this Request lives unchanged.
const TestHttpServer::Part *TestHttpServer::Request::part(const QByteArray &name) const
{
    for (const Part &p : parts) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

TestHttpServer::Reply TestHttpServer::Reply::text(int status, const QByteArray &body)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

// Sets only the status and a Location header, with no body.
TestHttpServer::Reply TestHttpServer::Reply::redirect(const QByteArray &location, int status)
{
    Reply reply;
    reply.status = status;
    reply.headers.append({"Location", location});
    return reply;
}

TestHttpServer::TestHttpServer()
    : scheme_(Scheme::Http)
    , server_(std::make_unique<httplib::Server>())
{
    start();
}

TestHttpServer::TestHttpServer(const TestCertificateAuthority &authority)
    : TestHttpServer(authority.certPath(), authority.keyPath())
{}

TestHttpServer::TestHttpServer(const QString &certPath, const QString &keyPath)
    : scheme_(Scheme::Https)
    , server_(std::make_unique<httplib::SSLServer>(QFile::encodeName(certPath).constData(),
                                                   QFile::encodeName(keyPath).constData()))
{
    start();
}

TestHttpServer::~TestHttpServer()
{
    stop();
}

void TestHttpServer::start()
{
    // A TLS server whose certificate or key failed to load registers no routes and starts no
    // thread, and port_ keeps its default.
    if (!server_->is_valid())
        return;
    const auto handler = [this](const httplib::Request &in, httplib::Response &out) {
        dispatch(in, out);
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
    server_->Options(".*", handler);
    // One request per connection: stopping never waits for an idle client,
    // and no client reuses a connection that the server is closing.
    server_->set_keep_alive_max_count(1);
    // The promise is fulfilled when listen_after_bind returns, and stop() polls its future to know
    // the listener has ended.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ > 0) {
        std::promise<void> done;
        listenerDone_ = done.get_future();
        listener_ = std::thread([this, done = std::move(done)]() mutable {
            server_->listen_after_bind();
            done.set_value();
        });
    }
}

void TestHttpServer::stop()
{
    {
        std::lock_guard lock(mutex_);
        // Setting stopping_ and notifying lets a reply blocked in waitWhileStalled give up, so
        // shutdown does not hang on a stalled download.
        stopping_ = true;
    }
    changed_.notify_all();
    // cpp-httplib ignores stop() until its listener runs: a server stopped
    // right after it was made is told again until its listener has ended.
    server_->stop();
    // Re-sends stop every 20 ms until the listener has returned. A server that never bound has no
    // valid future and skips the loop.
    while (listenerDone_.valid() &&
           listenerDone_.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        server_->stop();
    if (listener_.joinable())
        listener_.join();
}

QUrl TestHttpServer::url(const QString &path, const QString &host) const
{
    QUrl url;
    url.setScheme(scheme_ == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port_);
    url.setPath(path);
    return url;
}

void TestHttpServer::route(const QByteArray &method, const QString &pathPattern, Handler handler)
{
    std::lock_guard lock(mutex_);
    // Anchored, so "/a" matches only "/a" and not "/a/b". The groups of the pattern become
    // request.captures.
    routes_.push_back(Route{method,
                            QRegularExpression(QRegularExpression::anchoredPattern(pathPattern)),
                            std::move(handler)});
}

void TestHttpServer::route(const QByteArray &method, const QString &pathPattern, const Reply &reply)
{
    // The reply is copied into the handler, so every matching request gets the same reply.
    route(method, pathPattern, [reply](const Request &) { return reply; });
}

QList<TestHttpServer::Request> TestHttpServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

TestHttpServer::Request TestHttpServer::lastRequest() const
{
    std::lock_guard lock(mutex_);
    return requests_.isEmpty() ? Request() : requests_.last();
}

int TestHttpServer::requestCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(requests_.size());
}

void TestHttpServer::clearRequests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

bool TestHttpServer::waitForRequests(int count, int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock. The result is true if count requests were recorded
    // before the timeout, and dispatch notifies after each one.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return requests_.size() >= count; });
}

// Wakes every content provider waiting at its stall offset. Each one then sends the rest of its
// reply.
void TestHttpServer::releaseStalls()
{
    {
        std::lock_guard lock(mutex_);
        stalled_ = false;
    }
    changed_.notify_all();
}

bool TestHttpServer::waitWhileStalled()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !stalled_ || stopping_; });
    // True when released, false when the server is stopping, which ends the reply.
    return !stopping_;
}

QByteArray TestHttpServer::generatedBytes(qint64 offset, qint64 length)
{
    // The pattern repeats every 65521 bytes, so any slice of a long generated body can be produced
    // on its own. Example: offset 65520 with length 3 copies one byte from pattern[65520], then
    // two from pattern[0].
    constexpr qint64 Period = 65521; // prime
    static const QByteArray pattern = [] {
        QByteArray bytes(Period, Qt::Uninitialized);
        for (qint64 i = 0; i < Period; ++i)
            bytes[i] = static_cast<char>((i * 131 + (i >> 8)) & 0xff);
        return bytes;
    }();
    QByteArray bytes(length, Qt::Uninitialized);
    for (qint64 done = 0; done < length;) {
        const qint64 start = (offset + done) % Period;
        const qint64 piece = std::min(length - done, Period - start);
        std::memcpy(bytes.data() + done, pattern.constData() + start, static_cast<size_t>(piece));
        done += piece;
    }
    return bytes;
}

void TestHttpServer::dispatch(const httplib::Request &in, httplib::Response &out)
{
    Request request = convert(in);
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        const QString path = QString::fromUtf8(request.path);
        // Searched newest first, so a later route overrides an earlier one. An empty method
        // matches any method, and a GET route also answers HEAD.
        for (auto route = routes_.crbegin(); route != routes_.crend(); ++route) {
            if (!route->method.isEmpty() && route->method != request.method &&
                !(route->method == "GET" && request.method == "HEAD"))
                continue;
            const QRegularExpressionMatch match = route->pattern.match(path);
            if (match.hasMatch()) {
                request.captures = match.capturedTexts().mid(1);
                handler = route->handler;
                break;
            }
        }
        // Recorded even when no route matches, and before the handler runs, so waitForRequests
        // sees it during a slow or stalled reply.
        requests_.append(request);
    }
    changed_.notify_all();
    // The handler runs outside the lock, so it can itself call route() or requests(). Without a
    // match the reply is an empty 404.
    sendReply(handler ? handler(request) : Reply::text(404, {}), out);
}

void TestHttpServer::sendReply(const Reply &reply, httplib::Response &out)
{
    out.status = reply.status;
    for (const auto &[name, value] : reply.headers)
        out.headers.emplace(toStd(name), toStd(value));
    if (isPlain(reply)) {
        // With no body and no content type, only the status and headers are sent.
        if (!reply.body.isEmpty() || !reply.contentType.isEmpty())
            out.set_content(toStd(reply.body), toStd(reply.contentType));
        return;
    }
    const auto paced = std::make_shared<Reply>(reply);
    const auto stallPassed = std::make_shared<bool>(false);
    // The length is declared up front, and generatedLength takes precedence over body.
    const qint64 total = reply.generatedLength >= 0 ? reply.generatedLength : reply.body.size();
    out.set_content_provider(
        static_cast<size_t>(total), toStd(reply.contentType),
        [this, paced, stallPassed](size_t offsetIn, size_t lengthIn, httplib::DataSink &sink) {
            const auto offset = static_cast<qint64>(offsetIn);
            qint64 piece = std::min<qint64>(static_cast<qint64>(lengthIn),
                                            paced->chunkSize > 0 ? paced->chunkSize : DefaultPiece);
            // Example with dropAfter 1000 and no chunkSize: the first call sends bytes 0 to 999.
            // The next call, at offset 1000, returns false and the connection ends after exactly
            // 1000 bytes.
            if (paced->dropAfter >= 0) {
                if (offset >= paced->dropAfter)
                    return false;
                piece = std::min(piece, paced->dropAfter - offset);
            }
            // stallPassed is shared by every call for this reply, so the stall happens once.
            // Pieces are trimmed to end at stallAfter, and the call at that offset waits for
            // release.
            if (paced->stallAfter >= 0 && !*stallPassed) {
                if (offset >= paced->stallAfter) {
                    if (!waitWhileStalled())
                        return false;
                    *stallPassed = true;
                } else {
                    piece = std::min(piece, paced->stallAfter - offset);
                }
            }
            const QByteArray bytes = paced->generatedLength >= 0 ? generatedBytes(offset, piece)
                                                                 : paced->body.mid(offset, piece);
            // A failed write, such as a client that went away, ends the reply.
            if (!sink.write(bytes.constData(), static_cast<size_t>(bytes.size())))
                return false;
            // The pause comes after each piece, so a paced reply of n pieces takes about n times
            // chunkDelayMs.
            if (paced->chunkDelayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(paced->chunkDelayMs));
            return true;
        });
}
