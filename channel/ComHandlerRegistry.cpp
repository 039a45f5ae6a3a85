#include "channel/ComHandlerRegistry.h"

#include <QMutexLocker>
#include <QPromise>

#include <memory>

ComHandlerRegistry::ComHandlerRegistry()
    : scheduler_(ThreadCount, MaxQueuedPerConnection)
{}

// The handlers outlive every call that still runs.
ComHandlerRegistry::~ComHandlerRegistry()
{
    scheduler_.waitForDone();
}

void ComHandlerRegistry::waitForDone()
{
    scheduler_.waitForDone();
}

void ComHandlerRegistry::registerHandler(FUNCTION_CODE code, ComHandler *handler, Lane lane)
{
    registerHandler(code, QSharedPointer<ComHandler>(handler), lane);
}

void ComHandlerRegistry::registerHandler(FUNCTION_CODE code,
                                         const QSharedPointer<ComHandler> &handler, Lane lane)
{
    QMutexLocker lock(&mutex_);
    handlers_[quint32(code)] = Entry{handler, lane};
}

void ComHandlerRegistry::unregisterHandler(FUNCTION_CODE code)
{
    QMutexLocker lock(&mutex_);
    handlers_.remove(quint32(code));
}

QFuture<Result> ComHandlerRegistry::dispatch(FUNCTION_CODE code, const QByteArray &data,
                                             quint64 connection)
{
    Entry entry;
    {
        QMutexLocker lock(&mutex_);
        entry = handlers_.value(quint32(code));
    }
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    const auto run = [promise, handler = entry.handler, data, connection] {
        if (!promise->isCanceled())
            promise->addResult(Result(handler->handle(data, connection)));
        promise->finish();
    };
    if (!entry.handler || !scheduler_.post(connection, entry.lane, run)) {
        promise->addResult(Result());
        promise->finish();
    }
    return future;
}
