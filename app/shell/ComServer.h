#pragma once

#include "channel/ComChannel.h"
#include "channel/ComHandlerRegistry.h"
#include "channel/FrameBudget.h"

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QRecursiveMutex>

#include <memory>

class ClientHandler;
class Logger;

// The program's end of the local channel: listens on the user's private
// socket, serves each connection with a ClientHandler and runs the requests
// through the registry's handlers. Lives in a worker thread of its own.
class ComServer : public QObject
{
    Q_OBJECT
public:
    // Far more than the file managers of one session; a connection beyond
    // takes the place of the one that has sent nothing of use the longest,
    // or is refused while every one waits for an answer.
    static constexpr int MaxConnections = 256;
    // A connection that sends no whole message the program can use (a frame
    // of an unknown kind, an empty one, a reply to nothing are of no use)
    // for this long while it waits for nothing of the program is closed, and so is one whose frame
    // is not whole this long after its first byte, so that idle or trickling ones cannot fill the
    // connections. The extension asks at least once a second.
    static constexpr int IdleLimitMs = 5000;
    // What one connection's socket takes in ahead of the framing; a
    // connection whose reading waits holds no more than this.
    static constexpr qint64 ReadBufferBytes = 64 * 1024;

    // logger may be null; it is not owned.
    ComServer(const QString &name, Logger *logger, QObject *parent = nullptr);
    ~ComServer() override;

    // Takes ownership of handler.
    void registerHandler(FUNCTION_CODE code, ComHandler *handler,
                         ComHandlerRegistry::Lane lane = ComHandlerRegistry::Lane::Heavy);
    Q_INVOKABLE void unregister(FUNCTION_CODE code);
    QList<ComChannel> channels();
    // A request without reply to every connected client.
    void send(FUNCTION_CODE code, const QByteArray &data);

    // For the connections accepted from now on; on the server's thread.
    void setIdleLimit(int limitMs) { idleLimitMs_ = limitMs; }

    bool isListening() const;
    QString fullServerName() const;
    // The partial frames held over all connections.
    const FrameBudget &frameBudget() const { return *budget_; }

signals:
    // A connection is served, before any of its requests is read; connection
    // is its id (ClientHandler::connectionId).
    void connectionOpened(quint64 connection);
    // A connection has gone; its id is free.
    void connectionClosed(quint64 connection);

public slots:
    void start();
    void stop();

private slots:
    void newClient();
    void disconnectedClient();

private:
    void log(const QString &message) const;
    void closeClients();
    bool dropQuietest();
    void watchClosings(ClientHandler *handler);

    QString name_;
    Logger *logger_;
    QLocalServer server_;
    QList<ClientHandler *> clients_;
    QRecursiveMutex mutex_;
    int idleLimitMs_ = IdleLimitMs;
    ComHandlerRegistry registry_;
    // Shared with the connections, which may outlive this object's members.
    std::shared_ptr<FrameBudget> budget_ = std::make_shared<FrameBudget>();
};
