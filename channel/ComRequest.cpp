#include "channel/ComRequest.h"

#include <QAtomicInt>

namespace {
QAtomicInt nextRequestId(0);
}

ComRequest::ComRequest()
    : requestId(nextRequestId.fetchAndAddOrdered(1))
{}

ComRequest::ComRequest(int wantsReply_, int functionCode_, const QByteArray &data_)
    : requestId(nextRequestId.fetchAndAddOrdered(1))
    , wantsReply(wantsReply_)
    , functionCode(functionCode_)
    , data(data_)
{}

int nextRequestIdPeek()
{
    return nextRequestId.loadAcquire();
}

QDataStream &operator<<(QDataStream &out, const ComRequest &request)
{
    out << qint32(request.requestId) << qint8(request.wantsReply) << quint32(request.functionCode)
        << request.data;
    return out;
}

QDataStream &operator>>(QDataStream &in, ComRequest &request)
{
    qint32 id = 0;
    qint8 wantsReply = 0;
    quint32 functionCode = 0;
    QByteArray data;
    in >> id >> wantsReply >> functionCode >> data;
    request.requestId = id;
    request.wantsReply = wantsReply;
    request.functionCode = int(functionCode);
    request.data = data;
    return in;
}
