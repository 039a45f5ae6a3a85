#pragma once

#include "channel/ComRequest.h"
#include "channel/FunctionCode.h"
#include "channel/PendingRequest.h"
#include "channel/Result.h"
#include "channel/SocketIO.h"

#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>

#include <memory>
#include <stop_token>

class ComHandlerRegistry;
class FrameBudget;
class QLocalSocket;

// Serves one connected local socket at either end of the channel: answers
// incoming requests through the registry and sends this end's own requests,
// with or without waiting for the reply. Works with an event loop (the
// program) and without any application object (inside the file manager,
// where every call must come from the handler's own thread).
class ClientHandler : public QObject
{
    Q_OBJECT
public:
    // With an event loop, a request whose handler has not answered within
    // this long is answered empty: longer than any wait of the extension.
    static constexpr int RequestBoundMs = 6000;

    ClientHandler(QLocalSocket *socket, ComHandlerRegistry *registry, QObject *parent);
    ~ClientHandler() override;

    void send(int functionCode, const QByteArray &data);
    // True when the reply came within timeoutMs; its data then goes to reply.
    bool sendAndWait(int functionCode, const QByteArray &data, QByteArray *reply, int timeoutMs);
    void close();
    // The partial frame held here counts against budget.
    void setBudget(std::shared_ptr<FrameBudget> budget);
    // Without event loop: a wait for a reply or a write ends early once stop
    // is requested.
    void setStopToken(const std::stop_token &token);

    // Names this connection to the request handlers; unique in the process.
    quint64 connectionId() const { return connectionId_; }

signals:
    void disconnected();
    void requestToSend();
    // The peer sent a frame length that cannot be honoured; the socket is aborted.
    void invalidFrame(qint64 length);
    // The shared budget took this connection's partial frame of held bytes;
    // the socket is aborted.
    void partialFrameDropped(qint64 held);

public slots:
    void requestsAvailable();
    void resultAvailable(int requestId);
    void incomingMessage(const QByteArray &message);

private:
    void incomingRequest(const ComRequest &request);
    void incomingReply(const ComReply &reply);
    void waitWithoutEventLoop(RequestCompletion &completion, int timeoutMs);
    void writeMessage(ComMessageKind kind, const auto &record);
    void rejectFrame(qint64 length);
    void dropConnection(qint64 held);
    void giveUp(int requestId);

    QLocalSocket *socket_;
    SocketIO io_;
    ComHandlerRegistry *registry_;
    quint64 connectionId_;
    QHash<int, std::shared_ptr<QFutureWatcher<Result>>> watchers_;
    QHash<int, QSharedPointer<PendingRequest>> pending_;
    QMutex pendingMutex_;
    QList<ComRequest> sendQueue_;
    QList<ComRequest> waitQueue_;
    QMutex queueMutex_;
    std::stop_token stopToken_;
};
