#pragma once

#include <QByteArray>

class ClientHandler;

// A copyable handle on one connection handler that forwards sending to it.
class ComChannel
{
public:
    explicit ComChannel(ClientHandler *handler = nullptr)
        : handler_(handler)
    {}

    void send(int functionCode, const QByteArray &data) const;
    bool sendAndWait(int functionCode, const QByteArray &data, QByteArray *reply,
                     int timeoutMs) const;

private:
    ClientHandler *handler_;
};
