#pragma once

#include "channel/ComHandler.h"
#include "channel/FunctionCode.h"
#include "channel/Result.h"

#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QSharedPointer>
#include <QThreadPool>

// The handlers of incoming requests, at most one per function code.
class ComHandlerRegistry
{
public:
    // Handler calls that run at once; more wait for a free thread. The
    // channel's pool is its own, so that stuck handlers hold nothing else of
    // the program and nothing else holds them.
    static constexpr int ThreadCount = 4;

    ComHandlerRegistry();
    ~ComHandlerRegistry();

    // Takes ownership; a second registration of a code replaces the first.
    void registerHandler(FUNCTION_CODE code, ComHandler *handler);
    void registerHandler(FUNCTION_CODE code, const QSharedPointer<ComHandler> &handler);
    // A call already running keeps its handler alive.
    void unregisterHandler(FUNCTION_CODE code);

    // Runs the handler on the registry's own thread pool; without handler
    // the future carries an invalid result.
    QFuture<Result> dispatch(FUNCTION_CODE code, const QByteArray &data, quint64 connection);
    // Blocks until every handler call started so far has returned.
    void waitForDone();

private:
    QHash<quint32, QSharedPointer<ComHandler>> handlers_;
    QMutex mutex_;
    QThreadPool pool_;
};
