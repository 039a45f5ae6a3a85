#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <condition_variable>
#include <mutex>
#include <thread>

// A plain TCP listener on the loopback interface that records each request
// byte for byte, as it came on the wire, and answers it with scripted bytes.
// Tests use it where the order of headers, query items or form parts
// matters, and to drop a connection before any answer. Connections are
// served one after the other; each is closed after its answer.
class RawHttpServer
{
public:
    // Answers every request with reply; an empty reply closes the connection
    // without answering.
    explicit RawHttpServer(const QByteArray &reply = okReply());
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer &) = delete;
    RawHttpServer &operator=(const RawHttpServer &) = delete;

    bool isListening() const { return port_ > 0; }
    quint16 port() const { return static_cast<quint16>(port_); }
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

    void setReply(const QByteArray &reply);
    QList<QByteArray> requests() const;
    bool waitForRequests(int count, int timeoutMs = 30000) const;
    void stop();

    // "HTTP/1.1 200 OK" with an empty body and Connection: close.
    static QByteArray okReply();
    // A complete answer with the given status line, header lines and body.
    static QByteArray reply(const QByteArray &statusLine, const QList<QByteArray> &headerLines,
                            const QByteArray &body);

    // The parts of a recorded request.
    static QByteArray head(const QByteArray &request);
    static QList<QByteArray> headerLines(const QByteArray &request);
    static QByteArray body(const QByteArray &request);
    // The names of a multipart body's parts, in the order they were sent.
    static QList<QByteArray> partNames(const QByteArray &request);

private:
    void serve();
    bool readRequest(int socket, QByteArray &request) const;
    bool waitReadable(int socket) const;

    int listenSocket_ = -1;
    int wakePipe_[2] = {-1, -1};
    int port_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    QByteArray reply_;
    QList<QByteArray> requests_;
};
