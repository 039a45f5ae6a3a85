#pragma once

#include "channel/ComRequest.h"
#include "channel/FunctionCode.h"
#include "channel/PendingRequest.h"
#include "channel/Result.h"
#include "channel/SocketIO.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QTimer>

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
    // Incoming requests whose handler has not finished; while this many are,
    // nothing more is read from the connection.
    static constexpr int MaxRequestsInFlight = 32;
    // Replies written but not yet taken by the peer; past this the peer is
    // taken not to read, and the connection is dropped.
    static constexpr qint64 MaxUnsentReplyBytes = 1024 * 1024;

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
    // With an event loop: the connection is closed once it has sent no whole
    // message this end could use for limitMs while it waited for nothing of
    // this end, and once a frame it began is not whole limitMs after its
    // first byte, however many bytes of it trickle in.
    void setIdleLimit(int limitMs);

    // With an event loop: how long the peer has sent nothing this end could
    // use while it waited for nothing of it (-1 while it waits).
    qint64 quietMs() const;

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
    // The peer sent nothing for the idle limit; the socket is aborted.
    void idleTimedOut();
    // A frame of the peer was not whole within the idle limit; the socket is
    // aborted.
    void frameTimedOut();
    // The peer left this many bytes of replies unread; the socket is aborted.
    void repliesUnread(qint64 bytes);

public slots:
    void requestsAvailable();
    void resultAvailable(int requestId);
    void incomingMessage(const QByteArray &message);

private:
    struct InFlight
    {
        std::shared_ptr<QFutureWatcher<Result>> watcher;
        QDeadlineTimer deadline;
    };

    // Both true when the message was one this end could use.
    bool incomingRequest(const ComRequest &request);
    void answerLater(int id, const QFuture<Result> &future);
    void runWithoutReply(const QFuture<Result> &future);
    static std::shared_ptr<QFutureWatcher<Result>> makeWatcher();
    void requestLeft();
    void giveUpOverdue();
    void checkIdle();
    void noteFrameProgress();
    int inFlight() const { return int(watchers_.size() + silent_.size()); }
    void writeReply(int requestId, const QByteArray &data);
    static Result resultOf(const QFuture<Result> &future);
    bool incomingReply(const ComReply &reply);
    void waitWithoutEventLoop(RequestCompletion &completion, int timeoutMs);
    void writeMessage(ComMessageKind kind, const auto &record);
    void rejectFrame(qint64 length);
    void dropConnection(qint64 held);
    void giveUp(int requestId);

    QLocalSocket *socket_;
    SocketIO io_;
    ComHandlerRegistry *registry_;
    quint64 connectionId_;
    // Requests whose sender waits for the reply.
    QHash<int, InFlight> watchers_;
    // Requests without reply whose handler has not finished.
    QHash<QFutureWatcher<Result> *, std::shared_ptr<QFutureWatcher<Result>>> silent_;
    // One deadline for all the requests: it fires for the earliest of them.
    QTimer deadlineTimer_;
    QTimer idleTimer_;
    int idleLimitMs_ = 0;
    // Since the last whole message came in or the last request was done with.
    QElapsedTimer sinceNews_;
    // Since the first byte of a frame not yet whole; invalid between frames.
    QElapsedTimer frameClock_;
    QHash<int, QSharedPointer<PendingRequest>> pending_;
    QMutex pendingMutex_;
    QList<ComRequest> sendQueue_;
    QList<ComRequest> waitQueue_;
    QMutex queueMutex_;
    std::stop_token stopToken_;
};
