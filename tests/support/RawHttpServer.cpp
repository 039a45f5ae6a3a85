#include "tests/support/RawHttpServer.h"

#include <QRegularExpression>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {
constexpr int ReadLimitMs = 30000;

qsizetype headEnd(const QByteArray &request)
{
    const qsizetype end = request.indexOf("\r\n\r\n");
    return end < 0 ? -1 : end + 4;
}

qint64 contentLength(const QByteArray &head)
{
    static const QRegularExpression pattern(QStringLiteral("\\r\\ncontent-length:\\s*(\\d+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(QString::fromLatin1(head));
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

bool isChunked(const QByteArray &head)
{
    return head.toLower().contains("\r\ntransfer-encoding: chunked");
}

// True once a chunked body (starting at from) has its last, empty chunk.
bool chunkedComplete(const QByteArray &request, qsizetype from)
{
    qsizetype pos = from;
    while (true) {
        const qsizetype lineEnd = request.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return false;
        bool ok = false;
        const qint64 size =
            request.mid(pos, lineEnd - pos).split(';').first().trimmed().toLongLong(&ok, 16);
        if (!ok)
            return true; // malformed: stop reading
        if (size == 0)
            return request.indexOf("\r\n\r\n", lineEnd) >= 0 || request.endsWith("\r\n\r\n");
        pos = lineEnd + 2 + size + 2;
        if (pos > request.size())
            return false;
    }
}

void writeAll(int socket, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.constData() + sent,
                                 static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}
} // namespace

RawHttpServer::RawHttpServer(const QByteArray &reply)
    : reply_(reply)
{
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0)
        return;
    listenSocket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket_ < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(listenSocket_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::listen(listenSocket_, 16) != 0 ||
        ::getsockname(listenSocket_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer()
{
    stop();
    for (int fd : {listenSocket_, wakePipe_[0], wakePipe_[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void RawHttpServer::stop()
{
    if (!thread_.joinable())
        return;
    const char wake = 'x';
    [[maybe_unused]] const ssize_t written = ::write(wakePipe_[1], &wake, 1);
    thread_.join();
}

QUrl RawHttpServer::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(pathAndQuery));
}

void RawHttpServer::setReply(const QByteArray &reply)
{
    std::lock_guard lock(mutex_);
    reply_ = reply;
}

QList<QByteArray> RawHttpServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

bool RawHttpServer::waitForRequests(int count, int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    return recorded_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return requests_.size() >= count; });
}

// Waits until socket has data or the server is told to stop.
bool RawHttpServer::waitReadable(int socket) const
{
    pollfd fds[2] = {{socket, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, ReadLimitMs) <= 0)
        return false;
    return (fds[1].revents & POLLIN) == 0;
}

bool RawHttpServer::readRequest(int socket, QByteArray &request) const
{
    char buffer[65536];
    while (true) {
        const qsizetype end = headEnd(request);
        if (end > 0) {
            const QByteArray head = request.left(end);
            if (isChunked(head) ? chunkedComplete(request, end)
                                : request.size() >= end + contentLength(head))
                return true;
        }
        if (!waitReadable(socket))
            return false;
        const ssize_t n = ::recv(socket, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return !request.isEmpty();
        request.append(buffer, n);
    }
}

void RawHttpServer::serve()
{
    while (waitReadable(listenSocket_)) {
        const int socket = ::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        QByteArray request;
        const bool complete = readRequest(socket, request);
        QByteArray reply;
        {
            std::lock_guard lock(mutex_);
            if (!request.isEmpty())
                requests_.append(request);
            reply = reply_;
        }
        recorded_.notify_all();
        if (complete && !reply.isEmpty())
            writeAll(socket, reply);
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
    }
}

QByteArray RawHttpServer::okReply()
{
    return reply("HTTP/1.1 200 OK", {}, {});
}

QByteArray RawHttpServer::reply(const QByteArray &statusLine, const QList<QByteArray> &headerLines,
                                const QByteArray &body)
{
    QByteArray bytes = statusLine + "\r\n";
    for (const QByteArray &line : headerLines)
        bytes += line + "\r\n";
    bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return bytes + body;
}

QByteArray RawHttpServer::head(const QByteArray &request)
{
    const qsizetype end = headEnd(request);
    return end < 0 ? request : request.left(end);
}

QList<QByteArray> RawHttpServer::headerLines(const QByteArray &request)
{
    QList<QByteArray> lines = head(request).split('\n');
    QList<QByteArray> result;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (!line.isEmpty())
            result.append(line);
    }
    return result;
}

QByteArray RawHttpServer::body(const QByteArray &request)
{
    const qsizetype end = headEnd(request);
    return end < 0 ? QByteArray() : request.mid(end);
}

QList<QByteArray> RawHttpServer::partNames(const QByteArray &request)
{
    static const QRegularExpression pattern(
        QStringLiteral("Content-Disposition: form-data; name=\"([^\"]*)\""));
    QList<QByteArray> names;
    auto matches = pattern.globalMatch(QString::fromLatin1(body(request)));
    while (matches.hasNext())
        names.append(matches.next().captured(1).toLatin1());
    return names;
}
