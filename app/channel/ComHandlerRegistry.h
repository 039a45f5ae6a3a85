#pragma once

#include "app/channel/ComHandler.h"
#include "app/channel/FunctionCode.h"
#include "app/channel/Result.h"

#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QSharedPointer>

// The handlers of incoming requests, at most one per function code.
class ComHandlerRegistry
{
public:
    // Takes ownership; a second registration of a code replaces the first.
    void registerHandler(FUNCTION_CODE code, ComHandler *handler);
    void registerHandler(FUNCTION_CODE code, const QSharedPointer<ComHandler> &handler);
    // A call already running keeps its handler alive.
    void unregisterHandler(FUNCTION_CODE code);

    // Runs the handler on the global thread pool; without handler the future
    // carries an invalid result.
    QFuture<Result> dispatch(FUNCTION_CODE code, const QByteArray &data, quint64 connection);

private:
    QHash<quint32, QSharedPointer<ComHandler>> handlers_;
    QMutex mutex_;
};
