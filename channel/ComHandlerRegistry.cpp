#include "channel/ComHandlerRegistry.h"

#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentRun>

ComHandlerRegistry::ComHandlerRegistry()
{
    pool_.setMaxThreadCount(ThreadCount);
}

// The handlers outlive every call that still runs.
ComHandlerRegistry::~ComHandlerRegistry()
{
    pool_.waitForDone();
}

void ComHandlerRegistry::waitForDone()
{
    pool_.waitForDone();
}

void ComHandlerRegistry::registerHandler(FUNCTION_CODE code, ComHandler *handler)
{
    registerHandler(code, QSharedPointer<ComHandler>(handler));
}

void ComHandlerRegistry::registerHandler(FUNCTION_CODE code,
                                         const QSharedPointer<ComHandler> &handler)
{
    QMutexLocker lock(&mutex_);
    handlers_[quint32(code)] = handler;
}

void ComHandlerRegistry::unregisterHandler(FUNCTION_CODE code)
{
    QMutexLocker lock(&mutex_);
    handlers_.remove(quint32(code));
}

QFuture<Result> ComHandlerRegistry::dispatch(FUNCTION_CODE code, const QByteArray &data,
                                             quint64 connection)
{
    QMutexLocker lock(&mutex_);
    const QSharedPointer<ComHandler> handler = handlers_.value(quint32(code));
    if (!handler)
        return QtConcurrent::run(&pool_, [] { return Result(); });
    return QtConcurrent::run(
        &pool_, [handler, data, connection] { return Result(handler->handle(data, connection)); });
}
