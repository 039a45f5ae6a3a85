/*
 * Plays the program's end of the channel and reads frames by hand, so it can stop in the middle of
 * a large one. Each connection has a Reader for the frame in progress. A frame longer than
 * LargeFrame makes the peer send an unasked reply and then leave the rest unread for StallMs.
 * Large menu queries are counted and answered with an empty item list after LateMs. Small queries
 * get one refresh item named after the first path's last part, and root polls get the root. Setup
 * and teardown use the same blocking hand-offs to its thread as ScriptedProgramPeer.
 */
#pragma once

#include "app/shell/ShellResponder.h"
#include "channel/ChannelSocketPath.h"
#include "channel/ComReply.h"
#include "channel/ComRequest.h"
#include "channel/FunctionCode.h"
#include "channel/SocketIO.h"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>

// A program end of the channel, on a thread of its own, that reads a large
// frame slowly: on seeing the length of one it first sends a few bytes of its
// own (a reply nobody waits for), then leaves the rest unread for a while, and
// it answers a large selection only after the extension's bound. Small
// selections get their refresh item at once; the status poll gets the root.
class SlowReadingPeer : public QObject
{
public:
    // Frame and request-data size in bytes above which the slow path applies.
    static constexpr qint32 LargeFrame = 64 * 1024;
    static constexpr int StallMs = 300;
    static constexpr int LateMs = 800;

    explicit SlowReadingPeer(const QString &root)
        : root_(root)
    {
        connect(&server_, &QLocalServer::newConnection, this, &SlowReadingPeer::accept);
        moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            this,
            [this] {
                QLocalServer::removeServer(ChannelSocketPath::socketPath());
                server_.listen(ChannelSocketPath::socketPath());
            },
            Qt::BlockingQueuedConnection);
    }

    ~SlowReadingPeer() override
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                server_.close();
                for (QLocalSocket *socket : server_.findChildren<QLocalSocket *>())
                    delete socket;
            },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    // Large menu requests read whole.
    int largeRequests() const { return largeRequests_.load(); }

private:
    // length -1 means the prefix of the next frame is not read yet. stalled pauses reading until
    // the timer ends it, and stalledThisFrame makes each large frame stall only once.
    struct Reader
    {
        qint32 length = -1;
        QByteArray payload;
        bool stalled = false;
        bool stalledThisFrame = false;
    };

    void accept()
    {
        while (QLocalSocket *socket = server_.nextPendingConnection()) {
            auto *reader = new Reader;
            connect(socket, &QObject::destroyed, [reader] { delete reader; });
            connect(socket, &QLocalSocket::readyRead, this,
                    [this, socket, reader] { read(socket, *reader); });
        }
    }

    void read(QLocalSocket *socket, Reader &reader)
    {
        // Loops over frames in the socket until it runs out of bytes, a frame is incomplete, or a
        // stall begins.
        while (!reader.stalled) {
            if (reader.length < 0) {
                if (socket->bytesAvailable() < 4)
                    return;
                QDataStream in(socket->read(4));
                SocketIO::prepareStream(in);
                in >> reader.length;
                reader.payload.clear();
                reader.stalledThisFrame = false;
            }
            // The stall starts right after the prefix, before any payload is read, so the writer's
            // side of a near-limit frame fills up while the peer waits.
            if (reader.length > LargeFrame && !reader.stalledThisFrame) {
                stall(socket, reader);
                return;
            }
            if (socket->bytesAvailable() <= 0)
                return;
            // Reads at most what this frame still lacks, so bytes of the next frame stay in the
            // socket for the next pass.
            reader.payload.append(socket->read(reader.length - reader.payload.size()));
            if (reader.payload.size() < reader.length)
                return;
            answer(socket, reader.payload);
            reader.length = -1;
        }
    }

    void stall(QLocalSocket *socket, Reader &reader)
    {
        reader.stalled = reader.stalledThisFrame = true;
        // A reply whose id answers no query, sent while the extension is still writing its large
        // frame.
        reply(socket, ComReply(-7, "late"));
        socket->flush();
        // The socket is the timer's context, so the call is dropped if the socket goes first. The
        // Reader is freed only with the socket, so the captured reference is still valid when the
        // timer fires.
        QTimer::singleShot(StallMs, socket, [this, socket, &reader] {
            reader.stalled = false;
            read(socket, reader);
        });
    }

    void answer(QLocalSocket *socket, const QByteArray &payload)
    {
        QDataStream in(payload);
        SocketIO::prepareStream(in);
        qint8 kind = -1;
        ComRequest request;
        in >> kind >> request;
        // Only requests of kind 0 that want a reply are answered.
        if (kind != 0 || request.wantsReply != 1)
            return;
        if (request.functionCode == int(FUNCTION_CODE::GET_ROOT_PATH)) {
            reply(socket, ComReply(request.requestId, root_.toUtf8()));
        } else if (request.functionCode == int(FUNCTION_CODE::MENU_ITEMS)) {
            // Judged by the request's data size; such a query is counted and gets an empty item
            // list only after LateMs.
            if (request.data.size() > LargeFrame) {
                ++largeRequests_;
                QTimer::singleShot(LateMs, socket, [socket, id = request.requestId] {
                    reply(socket, ComReply(id, QByteArray(1, '\0')));
                });
                return;
            }
            const QStringList paths = ShellResponder::decodePaths(request.data);
            reply(socket, ComReply(request.requestId, refreshItem(paths.value(0))));
        }
    }

    static QByteArray refreshItem(const QString &path)
    {
        // One item: a count byte of 1, an 8-byte id of zero, then the label. For
        // "/d/Corvane/Photos" the label is "Refresh Photos".
        QByteArray out(1, '\1');
        out.append(QByteArray(8, '\0'));
        out.append(("Refresh " + path.section('/', -1)).toUtf8());
        return out;
    }

    // Writes kind 1 and the record, prefixed with the message size as a qint32, in one write.
    static void reply(QLocalSocket *socket, const ComReply &record)
    {
        QByteArray message;
        {
            QDataStream out(&message, QIODevice::WriteOnly);
            SocketIO::prepareStream(out);
            out << qint8(1) << record;
        }
        QByteArray frame;
        {
            QDataStream out(&frame, QIODevice::WriteOnly);
            SocketIO::prepareStream(out);
            out << qint32(message.size());
        }
        socket->write(frame + message);
    }

    QString root_;
    QThread thread_;
    QLocalServer server_{this};
    // Atomic because it is raised on the peer thread and read from the test thread.
    std::atomic<int> largeRequests_{0};
};
