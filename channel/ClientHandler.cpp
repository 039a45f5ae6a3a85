#include "channel/ClientHandler.h"

#include "channel/ComHandlerRegistry.h"
#include "channel/FunctionCode.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

namespace {
QAtomicInteger<quint64> nextConnectionId(1);

constexpr int PollStepMs = 100;
} // namespace

ClientHandler::ClientHandler(QLocalSocket *socket, ComHandlerRegistry *registry, QObject *parent)
    : QObject(parent)
    , socket_(socket)
    , io_(socket, this)
    , registry_(registry)
    , connectionId_(nextConnectionId.fetchAndAddOrdered(1))
{
    connect(socket_, &QLocalSocket::disconnected, this, &ClientHandler::disconnected);
    connect(&io_, &SocketIO::messageRead, this, &ClientHandler::incomingMessage);
    connect(&io_, &SocketIO::invalidFrame, this, &ClientHandler::rejectFrame);
    connect(&io_, &SocketIO::partialFrameDropped, this, &ClientHandler::dropConnection);
    connect(this, &ClientHandler::requestToSend, this, &ClientHandler::requestsAvailable);
}

ClientHandler::~ClientHandler()
{
    // io_ is destroyed after this body; it must not see the socket's signals
    // from here on, and the socket is not ours to close.
    disconnect(socket_, nullptr, &io_, nullptr);
    disconnect(socket_, nullptr, this, nullptr);
}

void ClientHandler::send(int functionCode, const QByteArray &data)
{
    {
        QMutexLocker lock(&queueMutex_);
        sendQueue_.append(ComRequest(0, functionCode, data));
    }
    if (QCoreApplication::instance())
        emit requestToSend();
    else
        requestsAvailable();
}

bool ClientHandler::sendAndWait(int functionCode, const QByteArray &data, QByteArray *reply,
                                int timeoutMs)
{
    auto pending = QSharedPointer<PendingRequest>::create();
    pending->setRequest(ComRequest(1, functionCode, data));
    const int id = pending->request().requestId;
    {
        QMutexLocker lock(&pendingMutex_);
        pending_.insert(id, pending);
    }
    {
        QMutexLocker lock(&queueMutex_);
        waitQueue_.append(pending->request());
    }
    emit requestToSend();

    if (QCoreApplication::instance())
        pending->completion().wait(timeoutMs);
    else
        waitWithoutEventLoop(pending->completion(), timeoutMs);

    const bool done = pending->completion().isDone();
    {
        QMutexLocker lock(&pendingMutex_);
        pending_.remove(id);
    }
    if (done && reply)
        *reply = pending->reply().data;
    return done;
}

void ClientHandler::waitWithoutEventLoop(RequestCompletion &completion, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    do {
        if (socket_->waitForReadyRead(PollStepMs))
            QMetaObject::invokeMethod(&io_, &SocketIO::incomingData, Qt::DirectConnection);
        else
            QThread::msleep(PollStepMs);
    } while (clock.elapsed() < timeoutMs && !completion.isDone() &&
             socket_->state() == QLocalSocket::ConnectedState && !stopToken_.stop_requested());
}

void ClientHandler::setStopToken(const std::stop_token &token)
{
    stopToken_ = token;
    io_.setStopToken(token);
}

void ClientHandler::close()
{
    socket_->close();
}

void ClientHandler::requestsAvailable()
{
    ComRequest request;
    {
        QMutexLocker lock(&queueMutex_);
        if (!waitQueue_.isEmpty())
            request = waitQueue_.takeFirst();
        else if (!sendQueue_.isEmpty())
            request = sendQueue_.takeFirst();
        else
            return;
    }
    writeMessage(ComMessageKind::Request, request);
}

void ClientHandler::writeMessage(ComMessageKind kind, const auto &record)
{
    QByteArray message;
    {
        QDataStream out(&message, QIODevice::WriteOnly);
        SocketIO::prepareStream(out);
        out << qint8(kind) << record;
    }
    io_.write(message);
}

void ClientHandler::resultAvailable(int requestId)
{
    const auto watcher = watchers_.take(requestId);
    if (!watcher)
        return;
    writeMessage(ComMessageKind::Reply, ComReply(requestId, watcher->result().data()));
}

void ClientHandler::giveUp(int requestId)
{
    const auto watcher = watchers_.take(requestId);
    // A call still waiting for a thread never starts; one that runs ends
    // unheard.
    watcher->cancel();
    writeMessage(ComMessageKind::Reply, ComReply(requestId, QByteArray()));
}

void ClientHandler::incomingMessage(const QByteArray &message)
{
    QDataStream in(message);
    SocketIO::prepareStream(in);
    qint8 kind = -1;
    in >> kind;
    if (kind == qint8(ComMessageKind::Request)) {
        ComRequest request;
        in >> request;
        incomingRequest(request);
    } else if (kind == qint8(ComMessageKind::Reply)) {
        ComReply reply;
        in >> reply;
        incomingReply(reply);
    }
}

void ClientHandler::incomingRequest(const ComRequest &request)
{
    const auto code = FUNCTION_CODE(quint32(request.functionCode));
    if (request.wantsReply == 1) {
        // The watcher is let go from inside its own finished() signal.
        const std::shared_ptr<QFutureWatcher<Result>> watcher(
            new QFutureWatcher<Result>, [](QObject *object) { object->deleteLater(); });
        const int id = request.requestId;
        connect(watcher.get(), &QFutureWatcherBase::finished, this,
                [this, id, raw = watcher.get()] {
                    // A later request with the same id may have replaced this one.
                    if (watchers_.value(id).get() == raw)
                        resultAvailable(id);
                });
        if (QCoreApplication::instance())
            QTimer::singleShot(RequestBoundMs, watcher.get(), [this, id, raw = watcher.get()] {
                if (watchers_.value(id).get() == raw)
                    giveUp(id);
            });
        watchers_.insert(id, watcher);
        watcher->setFuture(registry_->dispatch(code, request.data, connectionId_));
    } else if (request.wantsReply == 0) {
        registry_->dispatch(code, request.data, connectionId_);
    }
}

void ClientHandler::incomingReply(const ComReply &reply)
{
    QMutexLocker lock(&pendingMutex_);
    if (const auto pending = pending_.value(reply.requestId))
        pending->setReply(reply);
}

void ClientHandler::setBudget(std::shared_ptr<FrameBudget> budget)
{
    io_.setBudget(std::move(budget));
}

void ClientHandler::dropConnection(qint64 held)
{
    emit partialFrameDropped(held);
    socket_->abort();
}

void ClientHandler::rejectFrame(qint64 length)
{
    emit invalidFrame(length);
    socket_->abort();
}
