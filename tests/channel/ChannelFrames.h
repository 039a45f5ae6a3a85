/*
 * Builds and reads raw frames of the local channel for tests, and supplies a blocking client and a
 * handler that blocks until released. frame prefixes any payload with its length as a qint32,
 * requestMessage writes a kind byte of 0 followed by a ComRequest, and decodeReply reads a kind
 * byte and then a ComReply, all through streams set up by SocketIO::prepareStream.
 * RawChannelClient connects once, in its constructor, to ChannelSocketPath::socketPath().
 * readReply then reads a four-byte prefix and exactly that many payload bytes under one deadline.
 * HeldHandler shares a semaphore and a counter with the test, so the test can see how many calls
 * are waiting and let them go.
 */
#pragma once

#include "channel/ChannelSocketPath.h"
#include "channel/ComHandler.h"
#include "channel/ComReply.h"
#include "channel/ComRequest.h"
#include "channel/SocketIO.h"

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QSemaphore>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Raw frames of the local channel, as a client of any kind could write them.
inline QByteArray frame(const QByteArray &payload)
{
    // The prefix counts only the payload, not its own four bytes: a 17-byte message becomes a
    // 21-byte frame.
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    SocketIO::prepareStream(stream);
    stream << qint32(payload.size());
    return out + payload;
}

// wantsReply and code are passed through unchecked, so tests can build values the server must
// reject, such as a wantsReply of 5.
inline QByteArray requestMessage(int id, int wantsReply, quint32 code, const QByteArray &data)
{
    ComRequest request(wantsReply, int(code), data);
    // The constructor assigned its own id; overwriting it lets the test choose the id that the
    // reply will carry.
    request.requestId = id;
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    SocketIO::prepareStream(stream);
    stream << qint8(0) << request;
    return out;
}

inline QByteArray requestFrame(int id, int wantsReply, quint32 code, const QByteArray &data)
{
    return frame(requestMessage(id, wantsReply, code, data));
}

// The kind byte is read only to skip it, and the stream status is never checked.
inline ComReply decodeReply(const QByteArray &payload)
{
    QDataStream in(payload);
    SocketIO::prepareStream(in);
    qint8 kind = -1;
    ComReply reply;
    in >> kind >> reply;
    return reply;
}

// A blocking connection to the program's socket, usable from any thread.
class RawChannelClient
{
public:
    RawChannelClient()
    {
        // Failure to create or connect the socket is only recorded in connected_, so callers must
        // check connected() before relying on the client.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(ChannelSocketPath::socketPath());
        // The address is value-initialised and at most size minus one bytes are copied, so the
        // path stays terminated even when it is too long.
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawChannelClient() { ::close(fd_); }
    // Copying is disabled so that only one object ever closes the descriptor.
    RawChannelClient(const RawChannelClient &) = delete;
    RawChannelClient &operator=(const RawChannelClient &) = delete;

    bool connected() const { return connected_; }

    // False once the other end has gone.
    bool send(const QByteArray &bytes)
    {
        // send may write fewer bytes than asked, so the loop resumes at the first unsent byte.
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE. EINTR is
        // retried, and zero or any other error ends with false.
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n =
                ::send(fd_, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // The next reply, or none when the connection ended or waitMs passed.
    std::optional<ComReply> readReply(int waitMs)
    {
        // One deadline covers both the prefix and the payload, so waitMs bounds the whole reply
        // rather than each read.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        char prefix[4];
        if (!readExactly(prefix, 4, deadline))
            return std::nullopt;
        QDataStream in(QByteArray(prefix, 4));
        SocketIO::prepareStream(in);
        qint32 length = 0;
        in >> length;
        // A negative or oversized prefix gives no reply rather than a huge allocation; the limit
        // is the server's own MaxFrameLength.
        if (length < 0 || length > SocketIO::MaxFrameLength)
            return std::nullopt;
        QByteArray payload(length, '\0');
        if (!readExactly(payload.data(), size_t(length), deadline))
            return std::nullopt;
        return decodeReply(payload);
    }

    // True once the server has ended the connection (what it sent is skipped).
    bool closedByServer(int waitMs)
    {
        // Data that arrives is drained and thrown away. Only recv returning 0, or an error other
        // than EINTR or EAGAIN, counts as closed. A poll timeout returns false.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        char buffer[65536];
        for (;;) {
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     deadline - std::chrono::steady_clock::now())
                                     .count());
            pollfd p{fd_, POLLIN, 0};
            // qMax keeps a passed deadline from becoming a negative timeout, which would make poll
            // wait forever; with waitMs 0 this checks the present state once.
            if (::poll(&p, 1, qMax(0, left)) <= 0)
                return false;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return true;
        }
    }

private:
    // Loops until size bytes are in or the deadline passes; recv returning 0 means the peer closed
    // before the bytes came.
    bool readExactly(char *out, size_t size, std::chrono::steady_clock::time_point deadline)
    {
        size_t done = 0;
        while (done < size) {
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     deadline - std::chrono::steady_clock::now())
                                     .count());
            if (left <= 0)
                return false;
            pollfd p{fd_, POLLIN, 0};
            // A poll timeout or interruption goes back to recompute the time left, which ends the
            // loop once the deadline is reached.
            if (::poll(&p, 1, left) <= 0)
                continue;
            const ssize_t n = ::recv(fd_, out + done, size - done, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
};

// Holds every call until the test opens the gate, counting the calls that
// have come in.
class HeldHandler : public ComHandler
{
public:
    // Both referents belong to the test and must outlive the handler.
    HeldHandler(QSemaphore &gate, std::atomic<int> &entered)
        : gate_(gate)
        , entered_(entered)
    {}
    QByteArray handle(const QByteArray &request, quint64) override
    {
        // The count rises before the wait, so entered counts calls that have reached the handler,
        // not calls that have finished.
        ++entered_;
        gate_.acquire();
        return request;
    }

private:
    QSemaphore &gate_;
    std::atomic<int> &entered_;
};
