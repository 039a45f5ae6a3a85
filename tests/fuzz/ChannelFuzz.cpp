#include "channel/ComReply.h"
#include "channel/ComRequest.h"
#include "channel/FunctionCode.h"
#include "channel/SocketIO.h"
#include "tests/fuzz/FuzzTargets.h"

#include <QDataStream>
#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace FuzzTargets {

namespace {

struct Frames
{
    std::vector<QByteArray> messages;
    bool invalid = false;
};

// The framing as the wire defines it, for comparison: a big-endian length,
// then that many bytes; a length out of range ends the stream, a frame cut
// short is never delivered.
Frames expectedFrames(const QByteArray &bytes)
{
    Frames frames;
    qsizetype at = 0;
    while (bytes.size() - at >= 4) {
        const auto *raw = reinterpret_cast<const unsigned char *>(bytes.constData() + at);
        const auto length =
            qint32(quint32(raw[0]) << 24 | quint32(raw[1]) << 16 | quint32(raw[2]) << 8 | raw[3]);
        if (length < 0 || length > SocketIO::MaxFrameLength) {
            frames.invalid = true;
            break;
        }
        if (bytes.size() - at - 4 < length)
            break;
        frames.messages.push_back(bytes.mid(at + 4, length));
        at += 4 + length;
    }
    return frames;
}

// The frames that the channel's own reader cuts from these bytes, sent
// through a real local socket as a peer would send them. It reads as the
// extension does, without an event loop: wait, then read.
std::optional<Frames> readFrames(const QByteArray &bytes)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends) != 0)
        return std::nullopt;
    QLocalSocket socket;
    if (!socket.setSocketDescriptor(ends[0])) {
        ::close(ends[0]);
        ::close(ends[1]);
        return std::nullopt;
    }
    Frames frames;
    SocketIO io(&socket, nullptr);
    QObject::connect(&io, &SocketIO::messageRead,
                     [&frames](const QByteArray &message) { frames.messages.push_back(message); });
    QObject::connect(&io, &SocketIO::invalidFrame, [&frames](qint64) { frames.invalid = true; });
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(ends[1], bytes.constData() + written, bytes.size() - written);
        if (n > 0) {
            written += n;
            continue;
        }
        // A full socket buffer: the reader takes its share first.
        if (n < 0 && errno != EAGAIN)
            break;
        if (!socket.waitForReadyRead(1000))
            break;
        io.incomingData();
    }
    ::close(ends[1]);
    if (written != bytes.size())
        return std::nullopt;
    while (socket.waitForReadyRead(100))
        io.incomingData();
    io.incomingData();
    return frames;
}

// One message as the connection handler reads it: the kind, then the
// record. A record read whole must write back as the very bytes it came from.
std::string checkMessage(const QByteArray &message)
{
    QDataStream in(message);
    SocketIO::prepareStream(in);
    qint8 kind = -1;
    in >> kind;
    QByteArray again;
    QDataStream out(&again, QIODevice::WriteOnly);
    SocketIO::prepareStream(out);
    out << kind;
    if (kind == qint8(ComMessageKind::Request)) {
        ComRequest request;
        in >> request;
        out << request;
    } else if (kind == qint8(ComMessageKind::Reply)) {
        ComReply reply;
        in >> reply;
        out << reply;
    } else {
        return {};
    }
    if (in.status() != QDataStream::Ok)
        return {};
    const qsizetype used = message.size() - in.device()->bytesAvailable();
    if (again != message.left(used))
        return "a message read whole does not write back as the same bytes";
    return {};
}

} // namespace

// The input is the byte stream that a peer writes to the local channel.
std::string channel(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<Frames> read = readFrames(bytes);
    if (!read)
        return "the bytes could not be sent through a local socket";
    const Frames expected = expectedFrames(bytes);
    if (read->invalid != expected.invalid)
        return "a frame length out of range was not refused as the framing says";
    if (read->messages != expected.messages)
        return "the frames read differ from the frames sent";
    for (const QByteArray &message : read->messages) {
        if (std::string fault = checkMessage(message); !fault.empty())
            return fault;
    }
    return {};
}

} // namespace FuzzTargets
