#pragma once

#include "channel/ChannelSocketPath.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A raw connection that sends the bytes of a frame and then stalls.
class StalledSender
{
public:
    explicit StalledSender(const QByteArray &bytes)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(ChannelSocketPath::socketPath());
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return;
        // A connection the server closes takes the rest of the bytes nowhere.
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n =
                ::send(fd_, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += n;
        }
        sent_ = true;
    }
    ~StalledSender() { ::close(fd_); }
    StalledSender(const StalledSender &) = delete;
    StalledSender &operator=(const StalledSender &) = delete;

    bool sent() const { return sent_; }
    // True once the server has ended the connection.
    bool closedByServer(int waitMs) const
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return false;
        char byte = 0;
        return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
    }

private:
    int fd_ = -1;
    bool sent_ = false;
};
