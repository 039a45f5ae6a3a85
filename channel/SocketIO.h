#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>

#include <atomic>
#include <memory>
#include <stop_token>

class FrameBudget;
class QLocalSocket;

// Cuts the byte stream of one local socket into messages and writes framed
// messages: each frame is a big-endian qint32 payload length, then the payload.
class SocketIO : public QObject
{
    Q_OBJECT
public:
    // The longest payload accepted from the other end; a longer or negative
    // length means the peer is broken or hostile and its frames cannot be cut.
    static constexpr qint32 MaxFrameLength = 1024 * 1024;

    SocketIO(QLocalSocket *socket, QObject *parent);
    ~SocketIO() override;

    // The partial frame held here counts against budget from now on.
    void setBudget(std::shared_ptr<FrameBudget> budget) { budget_ = std::move(budget); }
    // Lets go of the partial frame for good: nothing more is read, and
    // partialFrameDropped tells the owner to end the connection.
    void dropPartialFrame();

    // While paused nothing more is read: the bytes wait in the socket, and
    // once its buffer is full, in the sender's. Reading on again needs a call
    // of incomingData.
    void setPaused(bool paused) { paused_ = paused; }
    bool isPaused() const { return paused_; }
    // True while bytes of a frame have come in but not the whole frame (its
    // length included). Not from a slot of messageRead.
    bool holdsPartialFrame();

    void write(const QByteArray &message);
    // Ends a write's wait without event loop early once stop is requested.
    void setStopToken(std::stop_token token) { stopToken_ = std::move(token); }

    // The QDataStream format of every message on the channel.
    static void prepareStream(class QDataStream &stream);

signals:
    void messageRead(QByteArray message);
    // Emitted once when a frame length cannot be honoured; nothing more is read.
    void invalidFrame(qint64 length);
    // The budget took this connection's partial frame of held bytes.
    void partialFrameDropped(qint64 held);

public slots:
    void incomingData();

private:
    bool readLength();
    void flushWithoutEventLoop();

    QLocalSocket *socket_;
    QMutex mutex_;
    qint32 expectedLength_ = -1;
    QByteArray buffer_;
    bool broken_ = false;
    // Set from the slot of messageRead too, which runs under mutex_.
    std::atomic<bool> paused_ = false;
    std::stop_token stopToken_;
    std::shared_ptr<FrameBudget> budget_;
};
