/*
 * Connects the extension to the program's local socket server and makes plain requests over it.
 * connect finds the socket path from the server name, waits up to a second, and drops a peer that
 * runs as another user. Requests go through the ClientHandler built on the socket and the
 * registry; getString and getBool wait up to five seconds for a reply.
 */
#include "shellext/ComClient.h"

#include "channel/ChannelSocketPath.h"

namespace {
constexpr int ConnectWaitMs = 1000;
constexpr int StringReplyWaitMs = 5000;
} // namespace

ComClient::ComClient(const QString &serverName, QObject *parent)
    : QObject(parent)
    , serverName_(serverName)
    , socket_(this)
    , handler_(&socket_, &registry_, this)
{
    QObject::connect(&socket_, &QLocalSocket::errorOccurred, this, &ComClient::socketError);
}

bool ComClient::isConnected() const
{
    return socket_.state() == QLocalSocket::ConnectedState;
}

bool ComClient::waitForConnected(int ms)
{
    return socket_.waitForConnected(ms);
}

ComChannel ComClient::channel()
{
    return ComChannel(&handler_);
}

bool ComClient::connect()
{
    if (isConnected())
        return true;
    // A socket that is still connecting or closing is reset, so that connectToServer starts from
    // the unconnected state.
    if (socket_.state() != QLocalSocket::UnconnectedState)
        socket_.abort();
    const QString path = ChannelSocketPath::socketPath(serverName_);
    // When no path can be formed for the name, no server can be reached.
    if (path.isEmpty())
        return false;
    socket_.connectToServer(path, QIODevice::ReadWrite);
    if (!socket_.waitForConnected(ConnectWaitMs))
        return false;
    // Only the user's own program is asked anything, or told the selection.
    if (!ChannelSocketPath::peerIsSameUser(socket_.socketDescriptor())) {
        // Aborting drops the connection at once, and this returns false as if no server were
        // listening.
        socket_.abort();
        return false;
    }
    return true;
}

void ComClient::disconnect()
{
    socket_.disconnectFromServer();
}

void ComClient::socketError(QLocalSocket::LocalSocketError) {}

QString ComClient::getString(FUNCTION_CODE code)
{
    QByteArray reply;
    // A failed send, a timeout and an empty reply all give null text, so an empty answer cannot be
    // told apart from no answer.
    if (!handler_.sendAndWait(int(code), QByteArray(), &reply, StringReplyWaitMs) ||
        reply.isEmpty())
        return {};
    return QString::fromUtf8(reply);
}

bool ComClient::getBool(FUNCTION_CODE code, bool fallback)
{
    const QString text = getString(code);
    // Only the exact texts count: "y" or "Yes" gives the fallback, as does no reply at all.
    if (text == QLatin1String("Y"))
        return true;
    if (text == QLatin1String("N"))
        return false;
    return fallback;
}
