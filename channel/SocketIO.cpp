#include "channel/SocketIO.h"

#include "channel/FrameBudget.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QMutexLocker>

namespace {
// A write in a host without event loop is pushed out by the caller; a large
// message may not fit the socket buffer in one go. Whatever is left after
// this long goes out with the caller's next wait on the socket.
constexpr int FlushWaitMs = 1000;
constexpr int FlushStepMs = 100;
} // namespace

SocketIO::SocketIO(QLocalSocket *socket, QObject *parent)
    : QObject(parent)
    , socket_(socket)
{
    connect(socket_, &QLocalSocket::readyRead, this, &SocketIO::incomingData);
}

SocketIO::~SocketIO()
{
    if (budget_)
        budget_->release(this);
}

void SocketIO::dropPartialFrame()
{
    qint64 held = 0;
    {
        QMutexLocker lock(&mutex_);
        held = buffer_.size();
        broken_ = true;
        expectedLength_ = -1;
        buffer_ = QByteArray();
    }
    if (budget_)
        budget_->release(this);
    emit partialFrameDropped(held);
}

bool SocketIO::holdsPartialFrame()
{
    QMutexLocker lock(&mutex_);
    return !broken_ && (expectedLength_ != -1 || socket_->bytesAvailable() > 0);
}

void SocketIO::prepareStream(QDataStream &stream)
{
    stream.setVersion(QDataStream::Qt_4_8);
    stream.setByteOrder(QDataStream::BigEndian);
}

void SocketIO::write(const QByteArray &message)
{
    QByteArray frame(4, '\0');
    frame.append(message);
    {
        QDataStream out(&frame, QIODevice::WriteOnly);
        prepareStream(out);
        out << qint32(frame.size() - 4);
    }
    {
        QMutexLocker lock(&mutex_);
        // A message for a closed connection is lost, as the other end is gone.
        if (!socket_->isOpen())
            return;
        socket_->write(frame);
    }
    // Not under the lock: a wait on the socket delivers readyRead on this very
    // thread, and incomingData takes the lock.
    if (!QCoreApplication::instance())
        flushWithoutEventLoop();
}

void SocketIO::flushWithoutEventLoop()
{
    const QDeadlineTimer deadline(FlushWaitMs);
    socket_->flush();
    while (socket_->bytesToWrite() > 0 && socket_->state() == QLocalSocket::ConnectedState &&
           !deadline.hasExpired() && !stopToken_.stop_requested())
        socket_->waitForBytesWritten(int(qMin(deadline.remainingTime(), qint64(FlushStepMs))));
}

bool SocketIO::readLength()
{
    const QByteArray prefix = socket_->read(4);
    QDataStream in(prefix);
    prepareStream(in);
    qint32 length = 0;
    in >> length;
    if (length < 0 || length > MaxFrameLength) {
        broken_ = true;
        emit invalidFrame(length);
        return false;
    }
    expectedLength_ = length;
    buffer_.clear();
    return true;
}

void SocketIO::incomingData()
{
    QMutexLocker lock(&mutex_);
    while (!broken_ && !paused_) {
        if (expectedLength_ == -1) {
            if (socket_->bytesAvailable() < 4 || !readLength())
                return;
        } else if (socket_->bytesAvailable() <= 0 && buffer_.size() < expectedLength_) {
            return;
        }
        buffer_.append(socket_->read(expectedLength_ - buffer_.size()));
        if (buffer_.size() == expectedLength_) {
            if (budget_)
                budget_->release(this);
            emit messageRead(buffer_);
            buffer_.clear();
            expectedLength_ = -1;
        } else if (budget_) {
            budget_->hold(this, buffer_.size());
        }
    }
}
