/*
 * Passes each send unchanged to the held handler; a handle built without a handler must not be
 * used to send.
 */
#include "channel/ComChannel.h"

#include "channel/ClientHandler.h"

void ComChannel::send(int functionCode, const QByteArray &data) const
{
    handler_->send(functionCode, data);
}

bool ComChannel::sendAndWait(int functionCode, const QByteArray &data, QByteArray *reply,
                             int timeoutMs) const
{
    return handler_->sendAndWait(functionCode, data, reply, timeoutMs);
}
