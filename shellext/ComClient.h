#pragma once

#include "channel/ClientHandler.h"
#include "channel/ComChannel.h"
#include "channel/ComHandlerRegistry.h"
#include "channel/FunctionCode.h"

#include <QLocalSocket>
#include <QObject>

// The extension's connection to the program's local server: a server run
// by another user is left at once, as if none listened.
class ComClient : public QObject
{
    Q_OBJECT
public:
    explicit ComClient(const QString &serverName, QObject *parent = nullptr);

    bool isConnected() const;
    bool waitForConnected(int ms);
    ComChannel channel();
    // Every wait of this client ends early once stop is requested.
    void setStopToken(const std::stop_token &token) { handler_.setStopToken(token); }

    // The reply to a request without data as UTF-8 text; null when none came.
    QString getString(FUNCTION_CODE code);
    // "Y" is true, "N" false, anything else fallback.
    bool getBool(FUNCTION_CODE code, bool fallback);

public slots:
    bool connect();
    void disconnect();
    void socketError(QLocalSocket::LocalSocketError error);

private:
    QString serverName_;
    QLocalSocket socket_;
    ComHandlerRegistry registry_;
    ClientHandler handler_;
};
