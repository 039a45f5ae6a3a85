#include "app/shell/ComServer.h"

#include "channel/ChannelSocketPath.h"
#include "channel/ClientHandler.h"
#include "core/base/Logger.h"

#include <QLocalSocket>
#include <QMutexLocker>

namespace {
// Long enough for a busy machine: a live server's socket takes the
// connection into its backlog without waiting for the server to accept it.
constexpr int ProbeWaitMs = 2000;

// Whether a server answers at path. Only a socket that refuses connections
// (or no socket at all) is free to be replaced: a socket someone listens on
// belongs to another instance, and taking it would cut that instance off
// from the file manager and send its clients here.
bool isServed(const QString &path)
{
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(ProbeWaitMs)) {
        probe.abort();
        return true;
    }
    const QLocalSocket::LocalSocketError error = probe.error();
    return error != QLocalSocket::ConnectionRefusedError &&
           error != QLocalSocket::ServerNotFoundError;
}
} // namespace

ComServer::ComServer(const QString &name, Logger *logger, QObject *parent)
    : QObject(parent)
    , name_(name)
    , logger_(logger)
    , server_(this)
{
    // Only this user may reach the socket, whatever folder it lies in.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &ComServer::newClient);
}

ComServer::~ComServer()
{
    server_.close();
    closeClients();
    registry_.waitForDone();
}

void ComServer::log(const QString &message) const
{
    if (logger_)
        logger_->log(message);
}

void ComServer::registerHandler(FUNCTION_CODE code, ComHandler *handler,
                                ComHandlerRegistry::Lane lane)
{
    registry_.registerHandler(code, handler, lane);
}

void ComServer::start()
{
    QString error;
    const QString path = ChannelSocketPath::socketPath(name_, &error);
    if (path.isEmpty()) {
        log(QStringLiteral("ComServer error: no private folder for the local socket (%1)")
                .arg(error));
        return;
    }
    if (isServed(path)) {
        log(QStringLiteral("ComServer warning: another instance holds the channel at %1; this one "
                           "runs without it")
                .arg(path));
        return;
    }
    // A socket that nobody listens on is what a process that died left.
    QLocalServer::removeServer(path);
    if (!server_.listen(path))
        log(QStringLiteral("ComServer error: cannot listen on %1: %2")
                .arg(path, server_.errorString()));
}

void ComServer::stop()
{
    server_.close();
}

bool ComServer::isListening() const
{
    return server_.isListening();
}

QString ComServer::fullServerName() const
{
    return server_.fullServerName();
}

void ComServer::newClient()
{
    QMutexLocker lock(&mutex_);
    QLocalSocket *socket = server_.nextPendingConnection();
    if (!socket)
        return;
    if (!ChannelSocketPath::peerIsSameUser(socket->socketDescriptor())) {
        log(QStringLiteral("ComServer warning: refused a connection from another user"));
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (clients_.size() >= MaxConnections && !dropQuietest()) {
        log(QStringLiteral("ComServer warning: refused a connection beyond %1")
                .arg(MaxConnections));
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setReadBufferSize(ReadBufferBytes);
    auto *handler = new ClientHandler(socket, &registry_, this);
    handler->setBudget(budget_);
    handler->setIdleLimit(idleLimitMs_);
    // The socket goes with its handler, so closed connections do not pile up.
    socket->setParent(handler);
    connect(handler, &ClientHandler::disconnected, this, &ComServer::disconnectedClient);
    watchClosings(handler);
    clients_.append(handler);
    emit connectionOpened(handler->connectionId());
}

// At the cap, the connection that has sent nothing of use the longest while
// it waited for nothing makes room: connections that keep the cap full
// without asking anything cannot keep the extension out. Only when every
// one of them waits for an answer is a new one refused.
bool ComServer::dropQuietest()
{
    ClientHandler *quietest = nullptr;
    qint64 quietestMs = -1;
    for (ClientHandler *handler : std::as_const(clients_)) {
        if (const qint64 quiet = handler->quietMs(); quiet > quietestMs) {
            quietest = handler;
            quietestMs = quiet;
        }
    }
    if (!quietest)
        return false;
    log(QStringLiteral("ComServer warning: closed the connection that sent nothing of use for the "
                       "longest, %1 ms, to let a new one in beyond %2")
            .arg(quietestMs)
            .arg(MaxConnections));
    clients_.removeOne(quietest);
    emit connectionClosed(quietest->connectionId());
    quietest->close();
    quietest->deleteLater();
    return true;
}

void ComServer::watchClosings(ClientHandler *handler)
{
    connect(handler, &ClientHandler::invalidFrame, this, [this](qint64 length) {
        log(QStringLiteral("ComServer warning: closed a connection that sent a frame of %1 bytes")
                .arg(length));
    });
    connect(handler, &ClientHandler::partialFrameDropped, this, [this](qint64 held) {
        log(QStringLiteral("ComServer warning: closed a connection whose partial frame of %1 "
                           "bytes was the largest, to stay within the bytes held for all")
                .arg(held));
    });
    connect(handler, &ClientHandler::idleTimedOut, this, [this] {
        log(QStringLiteral("ComServer warning: closed a connection that sent nothing for %1 ms")
                .arg(idleLimitMs_));
    });
    connect(handler, &ClientHandler::frameTimedOut, this, [this] {
        log(QStringLiteral("ComServer warning: closed a connection whose frame was not whole "
                           "%1 ms after its first byte")
                .arg(idleLimitMs_));
    });
    connect(handler, &ClientHandler::repliesUnread, this, [this](qint64 bytes) {
        log(QStringLiteral("ComServer warning: closed a connection that left %1 bytes of "
                           "replies unread")
                .arg(bytes));
    });
}

void ComServer::disconnectedClient()
{
    QMutexLocker lock(&mutex_);
    auto *handler = qobject_cast<ClientHandler *>(sender());
    if (!handler || !clients_.removeOne(handler))
        return;
    emit connectionClosed(handler->connectionId());
    handler->deleteLater();
}

void ComServer::closeClients()
{
    QMutexLocker lock(&mutex_);
    // A closed socket reports its disconnection at once, which edits the list.
    const QList<ClientHandler *> clients = clients_;
    for (ClientHandler *handler : clients)
        handler->close();
}

void ComServer::unregister(FUNCTION_CODE code)
{
    registry_.unregisterHandler(code);
    const bool wasListening = server_.isListening();
    if (wasListening)
        server_.close();
    closeClients();
    registry_.waitForDone();
    if (wasListening)
        start();
}

QList<ComChannel> ComServer::channels()
{
    QMutexLocker lock(&mutex_);
    QList<ComChannel> result;
    for (ClientHandler *handler : std::as_const(clients_))
        result.append(ComChannel(handler));
    return result;
}

void ComServer::send(FUNCTION_CODE code, const QByteArray &data)
{
    QMutexLocker lock(&mutex_);
    for (ClientHandler *handler : std::as_const(clients_))
        handler->send(int(code), data);
}
