#pragma once

#include <QByteArray>
#include <QDataStream>

// The answer to one request: the request's id and the handler's data.
struct ComReply
{
    ComReply() = default;
    ComReply(int requestId_, const QByteArray &data_)
        : requestId(requestId_)
        , data(data_)
    {}

    int requestId = -1;
    QByteArray data;
};

QDataStream &operator<<(QDataStream &out, const ComReply &reply);
QDataStream &operator>>(QDataStream &in, ComReply &reply);
