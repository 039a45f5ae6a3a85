#include "channel/ComReply.h"

QDataStream &operator<<(QDataStream &out, const ComReply &reply)
{
    out << qint32(reply.requestId) << reply.data;
    return out;
}

QDataStream &operator>>(QDataStream &in, ComReply &reply)
{
    qint32 id = 0;
    QByteArray data;
    in >> id >> data;
    reply.requestId = id;
    reply.data = data;
    return in;
}
