#pragma once

#include <QByteArray>
#include <QDataStream>

// One request on the local channel. Every construction draws a new id from
// the process-wide counter, also the default one that a read overwrites.
struct ComRequest
{
    ComRequest();
    ComRequest(int wantsReply, int functionCode, const QByteArray &data);

    int requestId = 0;
    int wantsReply = 0;
    int functionCode = 0;
    QByteArray data;
};

// The id that the next request of this process takes.
int nextRequestIdPeek();

QDataStream &operator<<(QDataStream &out, const ComRequest &request);
QDataStream &operator>>(QDataStream &in, ComRequest &request);
