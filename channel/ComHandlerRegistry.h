#pragma once

#include "channel/ComHandler.h"
#include "channel/FunctionCode.h"
#include "channel/RequestScheduler.h"
#include "channel/Result.h"

#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QSharedPointer>

// The handlers of incoming requests, at most one per function code.
class ComHandlerRegistry
{
public:
    using Lane = RequestScheduler::Lane;

    // Handler calls that run at once; more wait for a free thread. The
    // channel's threads are its own, so that stuck handlers hold nothing
    // else of the program and nothing else holds them.
    static constexpr int ThreadCount = 4;
    // Calls of one connection that wait for a thread, per lane; a call
    // beyond is answered at once with an invalid result.
    static constexpr int MaxQueuedPerConnection = 64;

    ComHandlerRegistry();
    ~ComHandlerRegistry();

    // Takes ownership; a second registration of a code replaces the first.
    // A light handler answers at once, whatever it is asked: it is run ahead
    // of heavy ones.
    void registerHandler(FUNCTION_CODE code, ComHandler *handler, Lane lane = Lane::Heavy);
    void registerHandler(FUNCTION_CODE code, const QSharedPointer<ComHandler> &handler,
                         Lane lane = Lane::Heavy);
    // A call already running keeps its handler alive.
    void unregisterHandler(FUNCTION_CODE code);

    // Queues the handler's call on the registry's own threads, in turn with
    // the other connections; without handler, or with the connection's queue
    // full, the future is finished at once and carries an invalid result.
    // A call whose future is cancelled before it starts is not run.
    QFuture<Result> dispatch(FUNCTION_CODE code, const QByteArray &data, quint64 connection);
    // Blocks until every handler call started so far has returned.
    void waitForDone();

private:
    struct Entry
    {
        QSharedPointer<ComHandler> handler;
        Lane lane = Lane::Heavy;
    };

    QHash<quint32, Entry> handlers_;
    QMutex mutex_;
    RequestScheduler scheduler_;
};
