#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>

#include <stop_token>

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

    void write(const QByteArray &message);
    // Ends a write's wait without event loop early once stop is requested.
    void setStopToken(std::stop_token token) { stopToken_ = std::move(token); }

    // The QDataStream format of every message on the channel.
    static void prepareStream(class QDataStream &stream);

signals:
    void messageRead(QByteArray message);
    // Emitted once when a frame length cannot be honoured; nothing more is read.
    void invalidFrame(qint64 length);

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
    std::stop_token stopToken_;
};
