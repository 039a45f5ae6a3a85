#include "channel/ChannelSocketPath.h"
#include "shellext/ComClient.h"

#include <gtest/gtest.h>

#include <QFile>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr uid_t NobodyId = 65534;

// A socket listening at path in a child process that runs as the user uid:
// the credentials a client reads of a listening socket are those its
// listen(2) was made with.
class ListenerOfUser
{
public:
    ListenerOfUser(const QString &path, uid_t uid)
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        if (size_t(encoded.size()) >= sizeof address.sun_path)
            return;
        std::copy(encoded.begin(), encoded.end(), address.sun_path);
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe after a fork of a threaded process.
            ::close(ready[0]);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const bool ok =
                fd >= 0 &&
                ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
                (uid == ::getuid() || ::setresuid(uid, uid, uid) == 0) && ::listen(fd, 8) == 0;
            const char answer = ok ? '1' : '0';
            static_cast<void>(::write(ready[1], &answer, 1));
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char answer = '0';
        listening_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == '1';
        ::close(ready[0]);
    }

    ~ListenerOfUser()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    ListenerOfUser(const ListenerOfUser &) = delete;
    ListenerOfUser &operator=(const ListenerOfUser &) = delete;

    bool listening() const { return listening_; }

private:
    pid_t pid_ = -1;
    bool listening_ = false;
};

struct PeerCase
{
    const char *name;
    uid_t uid;
    bool connects;
};

// The extension talks only to a program of its own user: another user's
// socket at the channel's name is left at once, as if nobody listened.
TEST(ComClientPeerTest, OnlyAServerOfThisUserIsTalkedTo)
{
    const PeerCase cases[] = {{"this user", ::getuid(), true}, {"another user", NobodyId, false}};
    for (const PeerCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.uid != ::getuid() && ::getuid() != 0)
            GTEST_SKIP() << "only root can listen as another user (the tests run as root in CI)";
        const QString path = ChannelSocketPath::socketPath();
        QFile::remove(path);
        const ListenerOfUser listener(path, c.uid);
        ASSERT_TRUE(listener.listening());

        ComClient client(ChannelSocketPath::ServerName);
        EXPECT_EQ(client.connect(), c.connects);
        EXPECT_EQ(client.isConnected(), c.connects);
    }
}

} // namespace
