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
    , deadlineTimer_(this)
    , idleTimer_(this)
{
    deadlineTimer_.setSingleShot(true);
    connect(&deadlineTimer_, &QTimer::timeout, this, &ClientHandler::giveUpOverdue);
    idleTimer_.setSingleShot(true);
    connect(&idleTimer_, &QTimer::timeout, this, &ClientHandler::checkIdle);
    sinceNews_.start();
    connect(socket_, &QLocalSocket::disconnected, this, &ClientHandler::disconnected);
    // After the framing's own slot, connected in io_'s constructor: the bytes
    // are read by now.
    connect(socket_, &QLocalSocket::readyRead, this, &ClientHandler::noteFrameProgress);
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
    // Answers for this connection would go nowhere; the calls that have not
    // started are not run. Calls without reply still run.
    for (const InFlight &request : std::as_const(watchers_))
        request.watcher->cancel();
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

Result ClientHandler::resultOf(const QFuture<Result> &future)
{
    // A call that was cancelled before it ran has no result.
    return future.resultCount() > 0 ? future.result() : Result();
}

void ClientHandler::resultAvailable(int requestId)
{
    const InFlight request = watchers_.take(requestId);
    if (!request.watcher)
        return;
    writeReply(requestId, resultOf(request.watcher->future()).data());
    requestLeft();
}

void ClientHandler::writeReply(int requestId, const QByteArray &data)
{
    writeMessage(ComMessageKind::Reply, ComReply(requestId, data));
    const qint64 unsent = socket_->bytesToWrite();
    if (unsent > MaxUnsentReplyBytes) {
        emit repliesUnread(unsent);
        socket_->abort();
    }
}

void ClientHandler::giveUp(int requestId)
{
    const InFlight request = watchers_.take(requestId);
    // A call still waiting for a thread never starts; one that runs ends
    // unheard.
    request.watcher->cancel();
    writeReply(requestId, QByteArray());
}

void ClientHandler::giveUpOverdue()
{
    QList<int> overdue;
    qint64 nextMs = -1;
    for (auto it = watchers_.cbegin(); it != watchers_.cend(); ++it) {
        const qint64 remaining = it->deadline.remainingTime();
        if (remaining <= 0)
            overdue.append(it.key());
        else if (nextMs < 0 || remaining < nextMs)
            nextMs = remaining;
    }
    for (const int id : std::as_const(overdue))
        giveUp(id);
    if (nextMs >= 0)
        deadlineTimer_.start(int(nextMs));
    requestLeft();
}

void ClientHandler::requestLeft()
{
    if (inFlight() == 0)
        sinceNews_.restart();
    if (io_.isPaused() && inFlight() < MaxRequestsInFlight) {
        io_.setPaused(false);
        // Bytes that waited while this end read nothing do not count against
        // their frame's time.
        frameClock_.invalidate();
        // Queued: this may run inside a read, under the framing's lock.
        QMetaObject::invokeMethod(&io_, &SocketIO::incomingData, Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, &ClientHandler::noteFrameProgress, Qt::QueuedConnection);
    }
}

void ClientHandler::setIdleLimit(int limitMs)
{
    idleLimitMs_ = limitMs;
    sinceNews_.restart();
    idleTimer_.start(limitMs);
}

void ClientHandler::checkIdle()
{
    // A peer that waits for this end is not idle.
    if (inFlight() > 0 || io_.isPaused()) {
        idleTimer_.start(idleLimitMs_);
        return;
    }
    // A frame begun counts from its first byte: bytes that trickle in do not
    // keep a connection that never completes one.
    const bool inFrame = frameClock_.isValid();
    const qint64 quietMs = inFrame ? frameClock_.elapsed() : sinceNews_.elapsed();
    if (quietMs < idleLimitMs_) {
        idleTimer_.start(int(idleLimitMs_ - quietMs));
        return;
    }
    if (inFrame)
        emit frameTimedOut();
    else
        emit idleTimedOut();
    socket_->abort();
}

void ClientHandler::noteFrameProgress()
{
    if (!io_.holdsPartialFrame())
        frameClock_.invalidate();
    else if (!frameClock_.isValid())
        frameClock_.start();
}

// A frame this end cannot use (of an unknown kind, empty, a reply to
// nothing) is no sign of life: a peer that sends only such frames is idle.
void ClientHandler::incomingMessage(const QByteArray &message)
{
    // The next frame, if its bytes have begun, gets its own time.
    frameClock_.invalidate();
    QDataStream in(message);
    SocketIO::prepareStream(in);
    qint8 kind = -1;
    in >> kind;
    bool used = false;
    if (kind == qint8(ComMessageKind::Request)) {
        ComRequest request;
        in >> request;
        used = incomingRequest(request);
    } else if (kind == qint8(ComMessageKind::Reply)) {
        ComReply reply;
        in >> reply;
        used = incomingReply(reply);
    }
    // An empty message reads as a request of zeros: it still runs as one,
    // and says nothing all the same.
    if (used && !message.isEmpty())
        sinceNews_.restart();
}

qint64 ClientHandler::quietMs() const
{
    if (inFlight() > 0 || io_.isPaused())
        return -1;
    return sinceNews_.elapsed();
}

bool ClientHandler::incomingRequest(const ComRequest &request)
{
    const auto code = FUNCTION_CODE(quint32(request.functionCode));
    bool used = false;
    if (request.wantsReply == 1) {
        // Without an event loop no handler's result could ever reach this
        // thread: nothing would answer the request, so nothing of it is kept.
        if (!QCoreApplication::instance())
            return false;
        answerLater(request.requestId, registry_->dispatch(code, request.data, connectionId_));
        used = true;
    } else if (request.wantsReply == 0) {
        runWithoutReply(registry_->dispatch(code, request.data, connectionId_));
        used = true;
    }
    if (inFlight() >= MaxRequestsInFlight)
        io_.setPaused(true);
    return used;
}

std::shared_ptr<QFutureWatcher<Result>> ClientHandler::makeWatcher()
{
    // A watcher is let go from inside its own finished() signal.
    return {new QFutureWatcher<Result>, [](QObject *object) { object->deleteLater(); }};
}

void ClientHandler::answerLater(int id, const QFuture<Result> &future)
{
    // A later request with the same id replaces an earlier one.
    if (const InFlight replaced = watchers_.take(id); replaced.watcher)
        replaced.watcher->cancel();
    // Even a result that is there already goes out through the watcher: this
    // runs inside a read, where the framing's lock forbids a write.
    const auto watcher = makeWatcher();
    connect(watcher.get(), &QFutureWatcherBase::finished, this, [this, id, raw = watcher.get()] {
        const auto it = watchers_.constFind(id);
        if (it != watchers_.cend() && it->watcher.get() == raw)
            resultAvailable(id);
    });
    watchers_.insert(id, InFlight{watcher, QDeadlineTimer(RequestBoundMs)});
    if (!deadlineTimer_.isActive())
        deadlineTimer_.start(RequestBoundMs);
    watcher->setFuture(future);
}

void ClientHandler::runWithoutReply(const QFuture<Result> &future)
{
    if (future.isFinished() || !QCoreApplication::instance())
        return;
    const auto watcher = makeWatcher();
    connect(watcher.get(), &QFutureWatcherBase::finished, this, [this, raw = watcher.get()] {
        silent_.remove(raw);
        requestLeft();
    });
    silent_.insert(watcher.get(), watcher);
    watcher->setFuture(future);
}

bool ClientHandler::incomingReply(const ComReply &reply)
{
    QMutexLocker lock(&pendingMutex_);
    const auto pending = pending_.value(reply.requestId);
    if (!pending)
        return false;
    pending->setReply(reply);
    return true;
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
