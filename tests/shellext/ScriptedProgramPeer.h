/*
 * Plays the program's end of the local channel on a thread of its own, so tests can feed the
 * extension replies the program would not send. The constructor moves the object to that thread
 * and starts listening there, blocking until the socket is ready. The destructor closes the server
 * and deletes sockets on the same thread before stopping it. Each connection may first receive a
 * burst of requests, then incoming bytes are buffered and split into length-prefixed frames.
 * Root-path queries get the root, menu queries get the scripted reply, and anything else is
 * ignored.
 */
#pragma once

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

// A program end of the channel, on a thread of its own, that answers the
// status poll with a root and every menu query with a reply the test sets,
// and that may first send each new connection requests of its own that want
// an answer.
class ScriptedProgramPeer : public QObject
{
public:
    ScriptedProgramPeer(const QString &root, const QByteArray &menuReply, int requestsFirst = 0)
        : root_(root)
        , menuReply_(menuReply)
        , requestsFirst_(requestsFirst)
    {
        connect(&server_, &QLocalServer::newConnection, this, &ScriptedProgramPeer::accept);
        // The server is a child of this object, so it moves along to the peer thread, where its
        // socket work must happen.
        moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Runs on the peer thread after it has started; removing first clears a socket
                // file left by an earlier run, so listen can bind the path.
                QLocalServer::removeServer(ChannelSocketPath::socketPath());
                server_.listen(ChannelSocketPath::socketPath());
            },
            Qt::BlockingQueuedConnection);
    }

    ~ScriptedProgramPeer() override
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                server_.close();
                // Deleting each socket also frees its buffer through the destroyed connection.
                for (QLocalSocket *socket : server_.findChildren<QLocalSocket *>())
                    delete socket;
            },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

private:
    void accept()
    {
        while (QLocalSocket *socket = server_.nextPendingConnection()) {
            QByteArray requests;
            // requestsFirst_ copies of one framed root-path request, written in a single call
            // before the connection reads anything.
            for (int i = 0; i < requestsFirst_; ++i)
                requests += frame(qint8(ComMessageKind::Request),
                                  ComRequest(1, int(FUNCTION_CODE::GET_ROOT_PATH), {}));
            socket->write(requests);
            // One buffer per connection, allocated here and freed when its socket is destroyed.
            auto *buffer = new QByteArray;
            connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
            connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                read(socket, *buffer);
            });
        }
    }

    void read(QLocalSocket *socket, QByteArray &buffer)
    {
        // A frame is a 4-byte length in SocketIO's stream settings followed by that many payload
        // bytes. With length 10 nothing is answered until 14 bytes are buffered, and each complete
        // frame is removed before the next one is parsed.
        while (buffer.size() >= 4) {
            QDataStream prefix(buffer.left(4));
            SocketIO::prepareStream(prefix);
            qint32 length = 0;
            prefix >> length;
            if (buffer.size() < 4 + length)
                return;
            answer(socket, buffer.mid(4, length));
            buffer.remove(0, 4 + length);
        }
    }

    void answer(QLocalSocket *socket, const QByteArray &payload)
    {
        QDataStream in(payload);
        SocketIO::prepareStream(in);
        qint8 kind = -1;
        ComRequest request;
        in >> kind >> request;
        // Replies and requests that want no reply are dropped, so the extension's answers to the
        // requests sent first are never kept here.
        if (kind != qint8(ComMessageKind::Request) || request.wantsReply != 1)
            return;
        if (request.functionCode == int(FUNCTION_CODE::GET_ROOT_PATH))
            socket->write(
                frame(qint8(ComMessageKind::Reply), ComReply(request.requestId, root_.toUtf8())));
        else if (request.functionCode == int(FUNCTION_CODE::MENU_ITEMS))
            socket->write(
                frame(qint8(ComMessageKind::Reply), ComReply(request.requestId, menuReply_)));
    }

    // Serializes kind then record into a message, then prefixes it with the message size as a
    // qint32. The inner scope ends the first stream before the message's size is read.
    static QByteArray frame(qint8 kind, const auto &record)
    {
        QByteArray message;
        {
            QDataStream out(&message, QIODevice::WriteOnly);
            SocketIO::prepareStream(out);
            out << kind << record;
        }
        QByteArray out;
        QDataStream stream(&out, QIODevice::WriteOnly);
        SocketIO::prepareStream(stream);
        stream << qint32(message.size());
        return out + message;
    }

    QString root_;
    QByteArray menuReply_;
    int requestsFirst_;
    QThread thread_;
    // Declared after the thread, so it is destroyed first; constructed with this as parent so
    // moveToThread carries it along.
    QLocalServer server_{this};
};
